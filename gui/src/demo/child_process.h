// ChildProcess: a helper program started as a child that cannot outlive this process. Its standard
// input is a pipe held open here (the child may treat its end as "the parent is gone"); the kernel
// also sends it SIGTERM when the thread that started it ends (PR_SET_PDEATHSIG), so start it from
// a thread that lives as long as the child. Standard output is read line by line; standard error
// is kept (its last line explains an early exit) and copied to this process's standard error.
//
// Thread safety: start, first_line and wait_for_exit belong to one thread (the starting one);
// terminate and kill may be called from any thread at any time. The child is reaped only by
// wait_for_exit or the destructor, and signals are never sent after it was reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace vantorel::gui {

struct ChildPlan {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Added to (or replacing in) this process's environment for the child only.
  std::vector<std::pair<std::string, std::string>> env;
  // Prefix of the child's standard-error lines when they are copied to ours.
  std::string error_tag;
};

class ChildProcess {
 public:
  // Starts the program. Fails when it cannot be run at all: "Cannot start {program}: {reason}".
  static tl::expected<std::unique_ptr<ChildProcess>, std::string> start(const ChildPlan& launch);
  // Kills a child still running and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The first line of standard output (without its newline), waiting at most `timeout`.
  // Fails when the child ends first ("{name} exited with status 3: {its last error line}") or the
  // time passes ("{name} printed nothing within 20 s").
  tl::expected<std::string, std::string> first_line(std::chrono::milliseconds timeout);

  // Blocks until the child has ended, draining its output, then reaps it. Returns how it ended
  // ("exited with status 0", "was killed by signal 9"), followed by its last error line if any.
  std::string wait_for_exit();

  // Asks the child to end: closes its standard input and sends SIGTERM.
  void terminate();
  // SIGKILL.
  void kill();

 private:
  ChildProcess() = default;
  // Reads what is available on the output pipes, waiting at most `timeout` for something.
  // False once both are closed.
  bool pump_output(std::chrono::milliseconds timeout);
  void take_error_text(const char* data, std::size_t size);
  std::string exit_description(int status) const;
  void signal(int number);
  void close_input();

  std::string name_;
  std::string error_tag_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string stdout_buffer_;
  std::string stderr_partial_;
  std::string last_error_line_;

  std::mutex mutex_;  // guards reaped_ and stdin_fd_ against terminate/kill from other threads
  bool reaped_ = false;
  int stdin_fd_ = -1;
};

}  // namespace vantorel::gui
