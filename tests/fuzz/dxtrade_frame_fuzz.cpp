// libFuzzer entry for the DXtrade push path (see dxtrade_frame_harness.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dxtrade_frame_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto broken = vantorel::fuzz::check_dxtrade_frame(text)) {
    std::fprintf(stderr, "dxtrade frame: %s\n", broken->c_str());
    std::abort();
  }
  return 0;
}
