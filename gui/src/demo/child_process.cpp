/*
 * Runs a helper program behind pipes: start forks and execs it, learns of a failed exec through a
 * fourth pipe, and returns an object that owns the pid and the parent's pipe ends. Both output
 * pipes are read in pump_output alone; first_line and wait_for_exit loop over it, so the child
 * cannot block on a full error pipe while either one waits. The flag reaped_, guarded by mutex_,
 * links the reading thread with those that signal: a signal goes out only while the pid still
 * belongs to the child.
 */
#include "demo/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "debug.h"

extern char** environ;

namespace vantorel::gui {

namespace {

std::string seconds_text(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return fmt::format("{} s", time.count() / 1000);
  return fmt::format("{} ms", time.count());
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Inherited variables that the plan also names are left out before the plan's own are appended, so
// an old value cannot compete with the new one.
std::vector<std::string> child_environment(const ChildPlan& launch) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : launch.env) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [key, value] : launch.env) out.push_back(key + "=" + value);
  return out;
}

}  // namespace

tl::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::start(const ChildPlan& launch) {
  const std::string program = launch.program.string();
  const auto cannot = [&](const char* what, int error) {
    return tl::unexpected(fmt::format("Cannot start {}: {}{}", program, what, std::strerror(error)));
  };

  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> args{program};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  // These pointers lead into args, which must not change again before execve; the list has to end
  // with a null.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(launch);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2], exec_status[2];
  // Close-on-exec keeps the pipe ends out of the new program, while the copies made by dup2 lose
  // the flag and survive as 0, 1 and 2. Otherwise the child would hold a write end of its own
  // input and never see that input end.
  if (::pipe2(in, O_CLOEXEC) != 0) return cannot("pipe: ", errno);
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(in[0]), ::close(in[1]);
    return cannot("pipe: ", error);
  }
  if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(exec_status, O_CLOEXEC) != 0) {
    const int error = errno;
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    return cannot("pipe: ", error);
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the parent died before prctl took effect
    // A signal mask survives exec, so it is emptied here; a SIGTERM blocked in the starting thread
    // would otherwise stay blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] auto written = ::write(exec_status[1], &error, sizeof error);
    ::_exit(127);
  }
  const int fork_error = errno;
  // The child's ends must be closed here too: a write end left open would keep the read of
  // exec_status, and later those of the output pipes, from reaching end of file.
  for (int fd : {in[0], out[1], err[1], exec_status[1]}) ::close(fd);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0], exec_status[0]}) ::close(fd);
    return cannot("fork: ", fork_error);
  }

  // Closed by a successful exec (close-on-exec); holds errno when exec failed.
  int exec_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(exec_status[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(exec_status[0]);
  // A whole int means that exec failed and the child is already leaving, so the wait is short.
  // Zero bytes mean that the program is running.
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    ::waitpid(pid, nullptr, 0);
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return cannot("", exec_error);
  }

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->name_ = launch.program.filename().string();
  child->error_tag_ = launch.error_tag;
  child->pid_ = pid;
  child->stdin_fd_ = in[1];
  child->stdout_fd_ = out[0];
  child->stderr_fd_ = err[0];
  return child;
}

ChildProcess::~ChildProcess() {
  bool reaped = false;
  {
    // The lock covers only this read, because kill() takes the same non-recursive mutex again.
    std::lock_guard lock(mutex_);
    reaped = reaped_;
  }
  if (!reaped) {
    kill();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close_input();
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

// A chunk may end in mid-line: "ab\ncd" handles "ab" and keeps "cd" until its newline comes. Empty
// lines are skipped, so last_error_line_ keeps the last line that had text.
void ChildProcess::take_error_text(const char* data, std::size_t size) {
  stderr_partial_.append(data, size);
  std::size_t newline = 0;
  while ((newline = stderr_partial_.find('\n')) != std::string::npos) {
    std::string line = stderr_partial_.substr(0, newline);
    stderr_partial_.erase(0, newline + 1);
    if (line.empty()) continue;
    write_line(error_tag_ + line);
    last_error_line_ = std::move(line);
  }
}

bool ChildProcess::pump_output(std::chrono::milliseconds timeout) {
  // poll ignores negative descriptors, so a closed pipe can stay in its slot. A time-out also
  // answers true: the result says that a pipe is open, not that data came.
  pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
  if (stdout_fd_ < 0 && stderr_fd_ < 0) return false;
  const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return true;
  char buffer[4096];
  for (int index = 0; index < 2; ++index) {
    // Any event counts, not just POLLIN: a hang-up may come alone, and the read must then see end
    // of file and close the pipe, or poll would return at once each time.
    if (fds[index].fd < 0 || fds[index].revents == 0) continue;
    const ssize_t got = ::read(fds[index].fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close_fd(index == 0 ? stdout_fd_ : stderr_fd_);
      continue;
    }
    if (index == 0) {
      stdout_buffer_.append(buffer, static_cast<std::size_t>(got));
    } else {
      take_error_text(buffer, static_cast<std::size_t>(got));
    }
  }
  return stdout_fd_ >= 0 || stderr_fd_ >= 0;
}

tl::expected<std::string, std::string> ChildProcess::first_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The buffer is searched before the closed pipe is noticed, so a line printed just before the
    // child ended is still returned.
    if (const auto newline = stdout_buffer_.find('\n'); newline != std::string::npos) {
      std::string line = stdout_buffer_.substr(0, newline);
      stdout_buffer_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (stdout_fd_ < 0) return tl::unexpected(name_ + " " + wait_for_exit());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return tl::unexpected(fmt::format("{} printed nothing within {}", name_, seconds_text(timeout)));
    }
    pump_output(std::min(left, std::chrono::milliseconds(1000)));
  }
}

std::string ChildProcess::exit_description(int status) const {
  std::string out;
  if (WIFEXITED(status)) {
    out = fmt::format("exited with status {}", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    out = fmt::format("was killed by signal {}", WTERMSIG(status));
  } else {
    out = "ended";
  }
  if (!last_error_line_.empty()) out += ": " + last_error_line_;
  return out;
}

std::string ChildProcess::wait_for_exit() {
  while (pump_output(std::chrono::milliseconds(1000))) {
  }
  // The added newline completes a last line that the child left without one, so it can appear in
  // the exit description.
  if (!stderr_partial_.empty()) take_error_text("\n", 1);
  // Wait without reaping, so that terminate/kill on other threads never signal a reused pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  // The child has ended by now, so waitpid returns at once and the lock is held only briefly; a
  // signal() that was waiting for it then finds reaped_ set.
  std::lock_guard lock(mutex_);
  int status = 0;
  if (!reaped_) {
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  close_fd(stdin_fd_);
  return exit_description(status);
}

void ChildProcess::signal(int number) {
  std::lock_guard lock(mutex_);
  if (!reaped_) ::kill(pid_, number);
}

void ChildProcess::close_input() {
  std::lock_guard lock(mutex_);
  close_fd(stdin_fd_);
}

void ChildProcess::terminate() {
  close_input();
  signal(SIGTERM);
}

void ChildProcess::kill() { signal(SIGKILL); }

}  // namespace vantorel::gui
