// New York trading days and the journal's time texts.
#include "journal/trading_days.h"

#include <gtest/gtest.h>

namespace vantorel::gui::trade_journal {
namespace {

// Checks how New York calendar days map to UTC instants, and how journal times are read and
// written. Days are parsed, widened to a window and printed back as UTC text, so the parser,
// window and formatter are tested together.
TEST(TradingDays, ADayIsMidnightToMidnightInNewYorkAcrossDaylightSaving) {
  struct Case {
    const char* day;
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {"2026-12-17", "2026-12-17T05:00:00Z", "2026-12-18T05:00:00Z"},
      {"2026-07-01", "2026-07-01T04:00:00Z", "2026-07-02T04:00:00Z"},
      // The spring-forward day has 23 hours, the fall-back day 25.
      {"2026-03-08", "2026-03-08T05:00:00Z", "2026-03-09T04:00:00Z"},
      {"2026-11-01", "2026-11-01T04:00:00Z", "2026-11-02T05:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    const auto day = parse_day(c.day);
    ASSERT_TRUE(day);
    // First and last day are the same, giving a window of one day whose end is the next New York
    // midnight. Each end needs its own UTC offset: on 2026-03-08 it is five hours at the start and
    // four at the end.
    const auto window = trading_days_window(*day, *day);
    EXPECT_EQ(iso_time_text(window.start_ms), c.start);
    EXPECT_EQ(iso_time_text(window.end_ms), c.end);
  }
  // An evening fill in New York is on that New York day, though UTC has moved on.
  const auto evening = trading_local_time(*parse_journal_time("2026-12-18T01:30:00Z"));
  EXPECT_EQ(evening.date, "2026-12-17");
  EXPECT_EQ(evening.time, "20:30:00");
}

TEST(TradingDays, JournalTimeTexts) {
  // Returns an optional, so comparing it with base also fails when the text is refused.
  const auto at = [](const char* text) { return parse_journal_time(text); };
  const std::int64_t base = *at("2026-12-17T14:31:05Z");
  EXPECT_EQ(iso_time_text(base), "2026-12-17T14:31:05Z");
  EXPECT_EQ(sqlite_time_text(base), "2026-12-17 14:31:05");
  EXPECT_EQ(at("2026-12-17 14:31:05"), base);
  EXPECT_EQ(at("2026-12-17T14:31:05"), base);
  EXPECT_EQ(at("2026-12-17T14:31:05.250Z"), base + 250);
  // The digits are a decimal fraction of a second: .5 is 500 ms, not 5.
  EXPECT_EQ(at("2026-12-17 14:31:05.5"), base + 500);
  EXPECT_EQ(at("2026-12-17T09:31:05-05:00"), base);
  // The whole text must match and name a real date.
  for (const char* bad : {"", "2026-12-17", "2026-13-17T14:31:05Z", "2026-12-17T14:31:05Zx",
                          "2026-12-17T14:31:05.Z", "yesterday", "2026-02-30 10:00:00"}) {
    EXPECT_FALSE(at(bad)) << bad;
  }
  for (const char* bad : {"2026-12-32", "2026-1-01", "26-12-01", "2026-12-01x", ""}) {
    EXPECT_FALSE(parse_day(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantorel::gui::trade_journal
