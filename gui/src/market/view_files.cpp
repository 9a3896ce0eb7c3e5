/*
 * Reads and writes the pinned symbols as a JSON object with one "symbols" list. Loading puts the
 * list through the same normalization as typed input, while saving writes it as given, so callers
 * normalize first.
 */
#include "market/view_files.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "market/market_watch.h"
#include "util/atomic_file.h"
#include "util/json.h"

namespace vantorel::gui {

tl::expected<std::vector<std::string>, std::string> load_watchlist(const std::filesystem::path& path) {
  std::error_code ec;
  // A file that does not exist yet means no pins, not an error.
  if (!std::filesystem::exists(path, ec)) return std::vector<std::string>{};
  std::ifstream file(path, std::ios::binary);
  if (!file) return tl::unexpected(fmt::format("Cannot read the watchlist {}", path.string()));
  std::stringstream text;
  text << file.rdbuf();
  const auto bad = [&] {
    return tl::unexpected(fmt::format("The watchlist {} is not a list of symbols", path.string()));
  };
  auto parsed = parse_json(text.str());
  if (!parsed || !parsed->is_object()) return bad();
  const auto found = parsed->find("symbols");
  if (found == parsed->end() || !found->is_array()) return bad();
  std::vector<std::string> symbols;
  for (const auto& symbol : *found) {
    if (!symbol.is_string()) return bad();
    symbols.push_back(symbol.get<std::string>());
  }
  // Lower-case or repeated entries are accepted and tidied, but one invalid symbol, or more than
  // eight distinct ones, refuses the whole file.
  auto normalized = normalize_symbols(symbols, kMaxPinnedSymbols);
  if (!normalized) return bad();
  return *normalized;
}

tl::expected<void, std::string> save_watchlist(const std::filesystem::path& path,
                                               const std::vector<std::string>& symbols) {
  std::error_code ec;
  // The error code is not examined here: if the folder could not be made, writing the file fails
  // and that error is returned.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  Json body = Json::object();
  body["symbols"] = symbols;
  auto written = replace_file(path, to_json_text(body) + "\n");
  if (!written) {
    return tl::unexpected(fmt::format("Cannot save the watchlist {}: {}", path.string(), written.error()));
  }
  return {};
}

}  // namespace vantorel::gui
