/*
 * Scratch directories and environment overrides that are undone by their destructors, with
 * whole-file read and write helpers that throw on failure.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vantorel::test {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so pattern must be a writable buffer and holds the real
  // directory name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-test.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Cleanup errors go into this code because an exception leaving a destructor would end the
  // process.
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable so removal succeeds.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // The old value is copied before the change, since setenv may invalidate getenv's pointer; old_
  // stays empty when the variable was unset.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing here exposes write errors that the stream's destructor would swallow; a failed open
  // is caught by the same test.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vantorel::test
