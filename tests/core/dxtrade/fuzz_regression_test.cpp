// Replays every input the DXtrade frame fuzzer ever failed on (tests/fixtures/dxtrade/fuzz/) and
// every recorded payload through the fuzz harness, so that the sanitizer build checks them on each
// run.
#include <gtest/gtest.h>

#include "fuzz/dxtrade_frame_harness.h"
#include "support/paths.h"

namespace vantorel {
namespace {

TEST(DxtradeFuzzRegressions, EverySavedInputPasses) {
  std::size_t replayed = 0;
  testing::internal::CaptureStderr();  // rejection lines
  for (const char* dir : {"dxtrade", "dxtrade/fuzz"}) {
    for (const auto& path : test::fixture_files(dir)) {
      EXPECT_EQ(fuzz::check_dxtrade_frame(test::read_whole_file(path)), std::nullopt) << path;
      ++replayed;
    }
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(replayed, 20u);
}

}  // namespace
}  // namespace vantorel
