/*
 * Starts the running executable again as a child process with an edited environment and collects
 * what it writes. The scenario name travels in one environment variable: the parent sets it, and
 * in the child run_if_child compares it with a registered name, runs the matching body and ends
 * the process. The parent reads both output pipes to their end before it waits for the exit
 * status.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantorel::test {

namespace {

constexpr const char* kScenarioVariable = "VANTOREL_TEST_CHILD";

std::vector<std::string> child_environment(const std::string& scenario,
                                           const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  // Compares the name before '='. Entries about to be changed are left out of the copy, so a
  // variable given a new value does not appear twice and one given nullopt disappears.
  const auto changed = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    if (name == kScenarioVariable) return true;
    for (const auto& [key, value] : changes) {
      if (key == name) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!changed(*entry)) env.emplace_back(*entry);
  }
  for (const auto& [key, value] : changes) {
    if (value) env.push_back(key + "=" + *value);
  }
  env.push_back(std::string(kScenarioVariable) + "=" + scenario);
  return env;
}

}  // namespace

ChildOutput run_child_scenario(const std::string& scenario, const std::vector<EnvChange>& env) {
  char path[4096];
  // readlink adds no terminating NUL, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("cannot find the test executable");
  std::string program(path, static_cast<std::size_t>(length));
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  std::vector<std::string> env_strings = child_environment(scenario, env);
  std::vector<char*> envp;
  // These pointers refer into env_strings, which must stay alive and unchanged until posix_spawn
  // returns.
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go, or read would never report end of file once the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(spawned));
  }

  ChildOutput output;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  int open_count = 2;
  // Polling both pipes keeps the child from blocking on a full one while the parent waits on the
  // other.
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (const auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  output.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

bool run_if_child(const char* name, void (*body)()) {
  const char* wanted = std::getenv(kScenarioVariable);
  if (wanted == nullptr || std::strcmp(wanted, name) != 0) return false;
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips static destructors and need not flush stdio buffers, hence the two fflush calls
  // before it.
  std::_Exit(0);
}

}  // namespace vantorel::test
