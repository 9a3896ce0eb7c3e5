/*
 * Converts between New York calendar days, UTC epoch milliseconds and the journal's time texts.
 * Epoch milliseconds are the common form: texts are parsed into them, days become a window of
 * them, and they are turned back into New York or UTC text. Only the day window and the local time
 * consult the time zone; plain day arithmetic and the UTC texts do not.
 */
#include "journal/trading_days.h"

#include <charconv>
#include <chrono>

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

namespace vantorel::gui::trade_journal {

namespace {

using Milliseconds = std::chrono::milliseconds;
using SysMs = std::chrono::sys_time<Milliseconds>;

// The pointer belongs to the date library and must not be deleted. locate_zone throws when the
// zone cannot be found; the static then stays unset and the next call tries again.
const date::time_zone* trading_zone() {
  // Looked up once: the zone database is read from /usr/share/zoneinfo on first use.
  static const date::time_zone* zone = date::locate_zone(kTradingZone);
  return zone;
}

date::year_month_day to_ymd(const Day& day) {
  return date::year{day.year} / date::month{day.month} / date::day{day.day};
}

Day from_ymd(const date::year_month_day& ymd) {
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day())};
}

// Local midnight of a day as an instant; a midnight that does not exist (no such transition in New
// York, but the zone database decides) is taken at its first valid instant.
std::int64_t local_midnight_ms(const Day& day) {
  const date::local_days local{to_ymd(day)};
  const auto info = trading_zone()->get_info(local);
  std::chrono::sys_seconds instant;
  if (info.result == date::local_info::nonexistent) {
    // For a skipped local time, the second period's begin is the moment the clocks jumped.
    instant = info.second.begin;
  } else {
    // A midnight that occurs twice is taken at its first occurrence, so the day includes both.
    instant = trading_zone()->to_sys(local, date::choose::earliest);
  }
  return std::chrono::duration_cast<Milliseconds>(instant.time_since_epoch()).count();
}

// Reads a field of fixed width. The digits are checked first because from_chars alone would accept
// a minus sign and would stop quietly at the first other character, reading "1x" as 1.
bool read_int(std::string_view text, std::size_t at, std::size_t length, int& out) {
  if (at + length > text.size()) return false;
  for (std::size_t i = at; i < at + length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return std::from_chars(text.data() + at, text.data() + at + length, out).ec == std::errc();
}

}  // namespace

tl::expected<Day, std::string> parse_day(std::string_view text) {
  int year = 0;
  int month = 0;
  int day = 0;
  // The length is tested first, so the indexing after it stays within the text.
  const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                      read_int(text, 0, 4, year) && read_int(text, 5, 2, month) &&
                      read_int(text, 8, 2, day);
  const auto ymd = date::year{year} / date::month{static_cast<unsigned>(month)} /
                   date::day{static_cast<unsigned>(day)};
  // ok() refuses days the calendar lacks, such as 2026-02-30. When the shape is wrong the numbers
  // may still be 0, which does no harm because `shaped` is tested as well.
  if (!shaped || !ymd.ok() || year < 1900) {
    return tl::unexpected(fmt::format("Not a date (YYYY-MM-DD): {}", text));
  }
  return from_ymd(ymd);
}

std::string day_text(const Day& day) {
  return fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day);
}

// Goes through a day count, so month and year ends roll over: 2026-12-31 gives 2027-01-01. No time
// zone is involved, so clock changes cannot shift the result.
Day next_day(const Day& day) {
  return from_ymd(date::year_month_day{date::sys_days{to_ymd(day)} + date::days{1}});
}

// `month` must be 1 to 12; February follows the leap year.
unsigned days_in_month(int year, unsigned month) {
  return static_cast<unsigned>((date::year{year} / date::month{month} / date::last).day());
}

// The end is the midnight after `last`, not start plus 24 hours, since days with a clock change
// differ: 2026-03-08 runs from 05:00 UTC to 04:00 UTC the next day, 23 hours.
Window trading_days_window(const Day& first, const Day& last) {
  return {local_midnight_ms(first), local_midnight_ms(next_day(last))};
}

// Example: 2026-12-18 01:30 UTC is five hours earlier in New York, so the day is 2026-12-17 and
// the time 20:30:00. Milliseconds are cut off, not rounded.
LocalTime trading_local_time(std::int64_t epoch_ms) {
  const auto local = trading_zone()->to_local(SysMs{Milliseconds{epoch_ms}});
  const auto midnight = date::floor<date::days>(local);
  // Measured between local times, so this is the clock reading even on a day when the clocks
  // change.
  const date::hh_mm_ss clock{date::floor<std::chrono::seconds>(local - midnight)};
  LocalTime out;
  out.day = from_ymd(date::year_month_day{midnight});
  out.date = day_text(out.day);
  out.time = fmt::format("{:02}:{:02}:{:02}", clock.hours().count(), clock.minutes().count(),
                         clock.seconds().count());
  return out;
}

Day trading_today() {
  const auto now = std::chrono::time_point_cast<Milliseconds>(std::chrono::system_clock::now());
  return trading_local_time(now.time_since_epoch().count()).day;
}

std::optional<std::int64_t> parse_journal_time(std::string_view text) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The size test comes first because it guards the fixed positions read after it.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':' || !read_int(text, 0, 4, year) ||
      !read_int(text, 5, 2, month) || !read_int(text, 8, 2, day) || !read_int(text, 11, 2, hour) ||
      !read_int(text, 14, 2, minute) || !read_int(text, 17, 2, second)) {
    return std::nullopt;
  }
  const auto ymd = date::year{year} / date::month{static_cast<unsigned>(month)} /
                   date::day{static_cast<unsigned>(day)};
  // A second of 60 is let through for leap seconds and counts as the first second of the next
  // minute.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t fraction_ms = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the third are read but dropped, so ".123456" gives 123 ms.
      if (digits < 3) fraction_ms = fraction_ms * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    // Short fractions are scaled up: ".5" is read as 5 and becomes 500 ms.
    for (int i = digits; i < 3; ++i) fraction_ms *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (at < text.size()) {
    if (text[at] == 'Z' && at + 1 == text.size()) {
      ++at;
    } else if ((text[at] == '+' || text[at] == '-') && text.size() == at + 6 && text[at + 3] == ':') {
      int offset_hours = 0;
      int offset_mins = 0;
      if (!read_int(text, at + 1, 2, offset_hours) || !read_int(text, at + 4, 2, offset_mins)) {
        return std::nullopt;
      }
      // The offset says how far local time is ahead of UTC, so it is subtracted below:
      // 09:31:05-05:00 has -300 minutes and becomes 14:31:05 UTC.
      offset_minutes = (offset_hours * 60 + offset_mins) * (text[at] == '-' ? -1 : 1);
      at = text.size();
    } else {
      return std::nullopt;
    }
  }
  if (at != text.size()) return std::nullopt;
  const auto days = date::sys_days{ymd}.time_since_epoch().count();
  const std::int64_t seconds = static_cast<std::int64_t>(days) * 86'400 + hour * 3600 +
                               minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + fraction_ms;
}

// Each field is padded to a fixed width, so for four-digit years comparing the texts orders them
// by time. Part seconds are floored.
std::string sqlite_time_text(std::int64_t epoch_ms) {
  const SysMs instant{Milliseconds{epoch_ms}};
  const auto midnight = date::floor<date::days>(instant);
  const date::year_month_day ymd{midnight};
  const date::hh_mm_ss clock{date::floor<std::chrono::seconds>(instant - midnight)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::string iso_time_text(std::int64_t epoch_ms) {
  std::string text = sqlite_time_text(epoch_ms);
  // Position 10 is the space after the ten characters of the date, so this relies on the layout
  // sqlite_time_text writes.
  text[10] = 'T';
  return text + "Z";
}

}  // namespace vantorel::gui::trade_journal
