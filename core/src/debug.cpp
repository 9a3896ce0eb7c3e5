#include "debug.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "size_limits.h"
#include "util/utf8.h"

namespace vantorel {

namespace {

// A diagnostic must never end the process: when standard error is a pipe whose reader has gone
// (a pager or grep that was quit), write(2) raises SIGPIPE, whose default action kills us. The
// signal is blocked for this thread during the write and the one the write raised is taken back,
// so the process-wide disposition stays whatever the rest of the program chose.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // A SIGPIPE already pending belongs to someone else; leave it alone.
    already_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    held_ = pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_) == 0;
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;
  ~SigpipeHold() {
    if (!held_) return;
    if (broken_pipe_ && !already_pending_) {
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void note_broken_pipe() { broken_pipe_ = true; }

 private:
  sigset_t pipe_only_;
  sigset_t previous_;
  bool already_pending_ = false;
  bool held_ = false;
  bool broken_pipe_ = false;
};

// One write(2) keeps a line whole only up to the pipe's atomic size: a longer line is split by the
// kernel and a partial write needs a second call, so the lines of this process take turns.
void write_whole(const std::string& line) {
  static std::mutex one_line_at_a_time;
  const std::lock_guard lock(one_line_at_a_time);
  SigpipeHold hold;
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) hold.note_broken_pipe();
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

namespace detail {

bool debug_value_enables(const char* value) {
  return value != nullptr && utf8::is_valid(value);
}

}  // namespace detail

bool debug_enabled() {
  // A function-local static is initialised exactly once even when the first calls race.
  static const bool enabled = detail::debug_value_enables(std::getenv("VANTOREL_DEBUG"));
  return enabled;
}

namespace {

// A line past the bound keeps its beginning and says how much was left out: a peer's megabytes
// must not become megabytes of log, yet the line still shows what it was about.
std::string bounded(std::string_view message) {
  if (message.size() <= limits::log_line_bytes) return std::string(message);
  const std::string_view kept = utf8::prefix_bytes(message, limits::log_line_bytes);
  return fmt::format("{} [... {} more bytes not logged]", kept, message.size() - kept.size());
}

}  // namespace

void write_line(std::string_view message) {
  std::string line = bounded(message);
  line.push_back('\n');
  write_whole(line);
}

void log_always(std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  tzset();  // localtime_r is not required to notice a changed TZ on its own
  localtime_r(&seconds, &local);
  char stamp[32];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  write_whole(
      fmt::format("[{}.{:03}] {}\n", std::string_view(stamp, length), millis, bounded(message)));
}

}  // namespace vantorel
