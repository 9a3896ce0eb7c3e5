// Time for the trade journal: U.S. Eastern trading days and the journal's time texts. A day is the
// calendar day in America/New_York, so a fill at 20:30 New York time on a winter evening (01:30 UTC
// the next day) belongs to the day it was traded on. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vantorel::gui::trade_journal {

// The zone the journal's days and times are in; named in the view and the export's header.
inline constexpr const char* kTradingZone = "America/New_York";

// A calendar day.
struct Day {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  friend auto operator<=>(const Day&, const Day&) = default;
};

// "2026-12-17" (exactly that form, a real date); the error names the text.
tl::expected<Day, std::string> parse_day(std::string_view text);
std::string day_text(const Day& day);
// The day after / the number of days in the month.
Day next_day(const Day& day);
unsigned days_in_month(int year, unsigned month);

// [start, end) in UTC epoch milliseconds of the days first..last (inclusive), New York time.
struct Window {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};
Window trading_days_window(const Day& first, const Day& last);

// The New York day and time of day of an instant.
struct LocalTime {
  Day day;
  std::string date;  // "2026-12-17"
  std::string time;  // "09:31:05"
};
LocalTime trading_local_time(std::int64_t epoch_ms);

// Today in New York.
Day trading_today();

// Epoch milliseconds of a journal time text: ISO 8601 "2026-12-17T14:31:05Z", with optional
// fractional seconds and a "Z" or "+hh:mm" offset (no offset: UTC), or SQLite's "2026-12-17
// 14:31:05[.123]" (always UTC). Nothing for anything else.
std::optional<std::int64_t> parse_journal_time(std::string_view text);

// SQLite's datetime text of an instant, "2026-12-17 14:31:05" (UTC), and the ISO form
// "2026-12-17T14:31:05Z" the brokers' order times use: the bounds the journal's rows are compared
// with as text.
std::string sqlite_time_text(std::int64_t epoch_ms);
std::string iso_time_text(std::int64_t epoch_ms);

}  // namespace vantorel::gui::trade_journal
