// The journal view's answers, built from a read of the journal: a selection's executions, round
// trips, summary and P&L curve, a month's daily P&L, and the CSV export of a selection. Rows are
// matched within the selection: a position opened before its first day counts as opened elsewhere.
// Any worker thread (each call reads the file through its own connection).
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "journal/trading_days.h"
#include "util/json.h"

namespace vantorel::gui::trade_journal {

// At most this many days in one selection of the view (a quarter); the export takes any range of
// up to kMaxExportDays.
inline constexpr int kMaxViewDays = 92;
inline constexpr int kMaxExportDays = 3660;
// The view lists at most this many executions and round trips (the figures count them all).
inline constexpr std::size_t kMaxListed = 5000;
// The curve is thinned to about this many points.
inline constexpr std::size_t kMaxCurvePoints = 2000;

struct Selection {
  Day first;
  Day last;
  std::string account;  // empty: every account
};

// Checks the selection's days: first no later than last, at most `max_days` days. The error says
// which.
tl::expected<void, std::string> check_selection(const Selection& selection, int max_days);

// {"from", "to", "account", "accounts", "timeZone", "executions", "executionsTotal",
//  "roundTrips", "roundTripsTotal", "summary", "curve", "notes"} — see README.md.
// With `with_calendar` the selection must be one whole month (its first to its last day), and
// the answer also holds "calendar": that month's journal_month answer, from the same read of the
// file (a month's view then reads the month once, not twice).
tl::expected<Json, std::string> journal_report(const std::filesystem::path& journal,
                                               const Selection& selection,
                                               bool with_calendar = false);

// {"month": "2026-12", "account", "days": [{"date", "pnl", "roundTrips", "executions"}]} for the
// days of the month with executions; each day matched on its own, as the day's view shows it.
tl::expected<Json, std::string> journal_month(const std::filesystem::path& journal, int year,
                                              unsigned month, const std::string& account);

enum class CsvLayout { Executions, RoundTrips };

// The selection as CSV text, and how many rows it has.
struct CsvExport {
  std::string text;
  std::size_t rows = 0;
};
tl::expected<CsvExport, std::string> journal_csv(const std::filesystem::path& journal,
                                                 const Selection& selection, CsvLayout layout);

}  // namespace vantorel::gui::trade_journal
