// libFuzzer entry for the DXtrade push path (see dxtrade_frame_harness.h).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dxtrade_frame_harness.h"

namespace {

// run-fuzz passes -close_fd_mask=2 to silence the target's own diagnostic lines, which closes
// standard error before the first input. A broken promise must still say which one it was, so
// the entry keeps a descriptor of its own, taken while standard error is still open.
int report_fd = -1;

void report(const std::string& line) {
  const int fd = report_fd >= 0 ? report_fd : STDERR_FILENO;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  report_fd = ::dup(STDERR_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto broken = vantorel::fuzz::check_dxtrade_frame(text)) {
    report("dxtrade frame: " + *broken + "\n");
    std::abort();
  }
  return 0;
}
