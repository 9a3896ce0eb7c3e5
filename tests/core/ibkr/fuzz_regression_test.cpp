// Replays every input the TWS frame fuzzer ever failed on (tests/fixtures/ibkr/fuzz/) and every
// recorded TWS frame through the fuzz harness, so that the sanitizer build checks them on each run.
#include <gtest/gtest.h>

#include "fuzz/ibkr_frame_harness.h"
#include "support/paths.h"

namespace vantorel {
namespace {

TEST(IbkrFuzzRegressions, EverySavedInputPasses) {
  std::size_t replayed = 0;
  std::string all;
  for (const char* dir : {"ibkr", "ibkr/fuzz"}) {
    for (const auto& path : test::fixture_files(dir)) {
      const auto bytes = test::read_whole_file(path);
      EXPECT_EQ(fuzz::check_ibkr_frame(bytes), std::nullopt) << path;
      all += bytes;
      ++replayed;
    }
  }
  EXPECT_EQ(fuzz::check_ibkr_frame(all), std::nullopt);
  EXPECT_GT(replayed, 10u);
}

}  // namespace
}  // namespace vantorel
