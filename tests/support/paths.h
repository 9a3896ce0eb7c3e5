// Where the tests find the source tree and the recorded broker payloads. Safe from any thread.
#pragma once
#include <filesystem>
#include <string>

namespace vantorel::test {

// Absolute path of a file under tests/fixtures, e.g. fixture_path("dxtrade/ws_orders.json").
std::filesystem::path fixture_path(const std::string& relative);

// Whole contents of a fixture file; throws std::runtime_error naming the path when it is missing.
std::string read_fixture(const std::string& relative);

}  // namespace vantorel::test
