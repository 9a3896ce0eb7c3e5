// The libFuzzer entry points shared by the targets: each target defines `check(text)`, which gives
// a description of the promise an input broke, and VANTOREL_FUZZ_ENTRY(check) wires it up.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::fuzz {

// run-fuzz passes -close_fd_mask=2 to silence the targets' own diagnostic lines, which closes
// standard error before the first input. A broken promise must still say which one it was, so
// the entry keeps a descriptor of its own, taken while standard error is still open.
inline int report_fd = -1;

inline void report(const std::string& line) {
  const int fd = report_fd >= 0 ? report_fd : STDERR_FILENO;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace vantorel::fuzz

#define VANTOREL_FUZZ_ENTRY(name, check)                                                  \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                                  \
    ::vantorel::fuzz::report_fd = ::dup(STDERR_FILENO);                                 \
    return 0;                                                                             \
  }                                                                                       \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {   \
    const std::string_view text(reinterpret_cast<const char*>(data), size);              \
    if (auto broken = check(text)) {                                                      \
      ::vantorel::fuzz::report(std::string(name) + ": " + *broken + "\n");               \
      std::abort();                                                                       \
    }                                                                                     \
    return 0;                                                                             \
  }
