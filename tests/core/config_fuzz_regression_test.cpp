// Replays the example file, the configuration fixtures and every input the config round-trip fuzzer
// ever failed on (tests/fixtures/config/fuzz/) through its harness, so that the sanitizer build
// checks them on each run.
#include <gtest/gtest.h>

#include "fuzz/config_roundtrip_harness.h"
#include "support/paths.h"

namespace vantorel {
namespace {

TEST(ConfigFuzzRegressions, EverySavedInputPasses) {
  std::vector<std::filesystem::path> inputs{std::filesystem::path(VANTOREL_SOURCE_DIR) /
                                            "config.example.toml"};
  for (const char* dir : {"config", "config/fuzz"}) {
    for (auto& path : test::fixture_files(dir)) inputs.push_back(std::move(path));
  }
  for (const auto& path : inputs) {
    const std::string input = test::read_whole_file(path);
    ASSERT_FALSE(input.empty()) << path;
    EXPECT_EQ(fuzz::check_config_roundtrip(input), std::nullopt) << path;
  }
  EXPECT_GE(inputs.size(), 4u);
}

}  // namespace
}  // namespace vantorel
