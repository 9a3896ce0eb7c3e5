// Replays every input the DXtrade frame fuzzer ever failed on (tests/fixtures/dxtrade/fuzz/) and
// every recorded payload through the fuzz harness, so that the sanitizer build checks them on each
// run.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fuzz/dxtrade_frame_harness.h"
#include "support/paths.h"

namespace vantorel {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DxtradeFuzzRegressions, EverySavedInputPasses) {
  std::size_t replayed = 0;
  testing::internal::CaptureStderr();  // rejection lines
  for (const auto& dir : {test::fixture_path("dxtrade"), test::fixture_path("dxtrade/fuzz")}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (!entry.is_regular_file() || entry.path().filename().string().front() == '.') continue;
      const std::string input = read_file(entry.path());
      EXPECT_EQ(fuzz::check_dxtrade_frame(input), std::nullopt) << entry.path();
      ++replayed;
    }
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(replayed, 20u);
}

}  // namespace
}  // namespace vantorel
