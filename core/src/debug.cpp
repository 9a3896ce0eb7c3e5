#include "debug.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "util/utf8.h"

namespace vantorel {

namespace {

// One write(2) per line keeps lines from different threads whole.
void write_whole(const std::string& line) {
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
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

void write_line(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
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
  write_whole(fmt::format("[{}.{:03}] {}\n", std::string_view(stamp, length), millis, message));
}

}  // namespace vantorel
