// Where the tests find the source tree and the recorded broker payloads. Safe from any thread.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::test {

// Absolute path of a file under tests/fixtures, e.g. fixture_path("dxtrade/ws_orders.json").
std::filesystem::path fixture_path(const std::string& relative);

// Whole contents of a fixture file; throws std::runtime_error naming the path when it is missing.
std::string read_fixture(const std::string& relative);

// Whole contents of any file, bytes as they are; throws std::runtime_error naming a missing path.
std::string read_whole_file(const std::filesystem::path& path);

// The regular files of a fixture folder, by name, leaving out hidden ones; none when it is missing.
std::vector<std::filesystem::path> fixture_files(const std::string& relative_dir);

}  // namespace vantorel::test
