// Scratch directories and environment overrides for tests. Not thread-safe: the environment is
// process-wide, so tests using ScopedEnv must not run concurrently in one process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) one environment variable and restores it on scope exit.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Whole contents of a file; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Creates or replaces a file with `content`; throws std::runtime_error on failure.
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace vantorel::test
