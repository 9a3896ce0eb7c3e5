/*
 * Resolves names against the fixtures folder compiled in as VANTOREL_FIXTURES_DIR, and reads or
 * lists what is found there.
 */
#include "support/paths.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantorel::test {

std::filesystem::path fixture_path(const std::string& relative) {
  // An absolute argument would replace the base folder, because that is how operator/ joins paths.
  return std::filesystem::path(VANTOREL_FIXTURES_DIR) / relative;
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing file " + path.string());
  std::ostringstream text;
  // An empty file inserts nothing and sets failbit on text, but str() still gives the empty
  // string.
  text << in.rdbuf();
  return text.str();
}

std::string read_fixture(const std::string& relative) {
  const auto path = fixture_path(relative);
  if (!std::filesystem::exists(path)) throw std::runtime_error("missing fixture " + path.string());
  return read_whole_file(path);
}

std::vector<std::filesystem::path> fixture_files(const std::string& relative_dir) {
  std::vector<std::filesystem::path> files;
  const auto dir = fixture_path(relative_dir);
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
      files.push_back(entry.path());
    }
  }
  // directory_iterator promises no order, so sorting keeps runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vantorel::test
