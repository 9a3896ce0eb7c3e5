/*
 * Turns a moment into a trading-day text and keeps one such text in a small JSON file.
 * write_day_loss_day stores it under kDayKey, where read_day_loss_day looks it up. The text comes
 * back unchecked, so comparing it with trading_day is left to the caller.
 */
#include "orders/day_loss_record.h"

#include <fstream>
#include <sstream>

#include <date/tz.h>
#include <fmt/format.h>

#include "util/atomic_file.h"
#include "util/json.h"

namespace vantorel::gui {

namespace {
constexpr const char* kDayKey = "day_loss_reached_on";
constexpr const char* kZone = "America/New_York";
}  // namespace

std::string trading_day(std::chrono::system_clock::time_point now) {
  const auto seconds = date::floor<std::chrono::seconds>(now);
  try {
    const date::zoned_time<std::chrono::seconds> in_new_york(kZone, seconds);
    // The day is cut from New York local time: 2026-03-14 02:00 UTC is still 22:00 on the 13th
    // there, giving "2026-03-13".
    return date::format("%F", date::floor<date::days>(in_new_york.get_local_time()));
  } catch (...) {
    return date::format("%F", date::floor<date::days>(seconds));
  }
}

std::optional<std::string> read_day_loss_day(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto day = parsed->find(kDayKey);
  if (day == parsed->end() || !day->is_string()) return std::nullopt;
  return day->get<std::string>();
}

tl::expected<void, std::string> write_day_loss_day(const std::filesystem::path& file,
                                                   const std::string& day) {
  Json record = Json::object();
  record[kDayKey] = day;
  record["zone"] = kZone;
  std::error_code ec;
  // A folder that already exists leaves `ec` clear, so only a real failure stops the write.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return tl::unexpected(ec.message());
  return replace_file(file, to_json_text(record) + "\n");
}

}  // namespace vantorel::gui
