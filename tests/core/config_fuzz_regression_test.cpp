// Replays the example file, the configuration fixtures and every input the config round-trip fuzzer
// ever failed on (tests/fixtures/config/fuzz/) through its harness, so that the sanitizer build
// checks them on each run.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fuzz/config_roundtrip_harness.h"
#include "support/paths.h"

namespace vantorel {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConfigFuzzRegressions, EverySavedInputPasses) {
  std::vector<std::filesystem::path> inputs{std::filesystem::path(VANTOREL_SOURCE_DIR) /
                                            "config.example.toml"};
  for (const auto& dir : {test::fixture_path("config"), test::fixture_path("config/fuzz")}) {
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
        inputs.push_back(entry.path());
      }
    }
  }
  for (const auto& path : inputs) {
    const std::string input = read_file(path);
    ASSERT_FALSE(input.empty()) << path;
    EXPECT_EQ(fuzz::check_config_roundtrip(input), std::nullopt) << path;
  }
  EXPECT_GE(inputs.size(), 4u);
}

}  // namespace
}  // namespace vantorel
