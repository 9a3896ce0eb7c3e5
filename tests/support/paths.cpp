#include "support/paths.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantorel::test {

std::filesystem::path fixture_path(const std::string& relative) {
  return std::filesystem::path(VANTOREL_FIXTURES_DIR) / relative;
}

std::string read_fixture(const std::string& relative) {
  const auto path = fixture_path(relative);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vantorel::test
