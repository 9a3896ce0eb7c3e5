/*
 * Turns a range of trading days from the journal into JSON for the view or CSV for export. The
 * entry points check the range first, then go through select, which reads the journal and keeps
 * the executions inside the window. Those go to match_fifo, whose result feeds the summary, the
 * curve, the round trips and the notes; the month calendar matches each day separately. Nothing is
 * kept between calls, and errors come back as text for the caller.
 */
#include "journal/journal_report.h"

#include <cmath>
#include <map>

#include <date/date.h>
#include <fmt/format.h>

#include "journal/journal_csv.h"
#include "journal/journal_reader.h"
#include "journal/round_trips.h"
#include "journal/summary.h"

namespace vantorel::gui::trade_journal {

namespace {

// JSON has no infinity or NaN, so those become null just like a missing value.
Json optional_number(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

// Counts both ends: a day to itself is 1, and 30 January to 2 February is 4. Going through
// sys_days takes care of month lengths and leap years. The result is zero or less when last lies
// before first.
int days_between(const Day& first, const Day& last) {
  const auto to_days = [](const Day& day) {
    return date::sys_days{date::year{day.year} / date::month{day.month} / date::day{day.day}};
  };
  return static_cast<int>((to_days(last) - to_days(first)).count()) + 1;
}

// What a selection gives the reports: the accounts, latencies and notes in read, and the
// executions beside them. read.rows is empty here, as select has used the rows up.
struct Selected {
  JournalRead read;
  std::vector<Execution> executions;  // those in the window, in execution order
  std::size_t fills_left_out = 0;
};

// The reader returns more than the window holds: earlier versions, needed to measure a fill, and
// rows logged up to an hour late. Executions are therefore worked out from all the rows first and
// filtered by their own time after that; filtering rows first would lose the version a fill is
// measured from.
tl::expected<Selected, std::string> select(const std::filesystem::path& journal, const Day& first,
                                           const Day& last, const std::string& account) {
  const Window window = trading_days_window(first, last);
  auto read = read_journal(journal, account, window);
  if (!read) return tl::unexpected(read.error());
  Selected out;
  out.read = std::move(*read);
  auto found = executions_from_rows(std::move(out.read.rows));
  // A moved-from vector has no promised content, so it is emptied explicitly.
  out.read.rows.clear();
  out.fills_left_out = found.fills_left_out;
  for (auto& execution : found.executions) {
    // The end is exclusive, so an execution exactly at end_ms belongs to the following day and is
    // not counted in two adjoining ranges.
    if (execution.time_ms >= window.start_ms && execution.time_ms < window.end_ms) {
      out.executions.push_back(std::move(execution));
    }
  }
  return out;
}

// Puts the reader's notes first, then fills left out, then closings without an opening, then
// positions still open.
std::vector<std::string> notes_of(const Selected& selected, const FifoResult& fifo) {
  std::vector<std::string> notes = selected.read.notes;
  if (selected.fills_left_out > 0) {
    notes.push_back(fmt::format("{} fill{} without a price, symbol or side {} left out.",
                                selected.fills_left_out, selected.fills_left_out == 1 ? "" : "s",
                                selected.fills_left_out == 1 ? "was" : "were"));
  }
  // Several unmatched closings of a symbol become one note: 100 and 50 shares give 150. The map
  // also puts these notes in order of symbol.
  std::map<std::string, double> unmatched;
  for (const auto& one : fifo.unmatched) unmatched[one.symbol] += one.quantity;
  for (const auto& [symbol, quantity] : unmatched) {
    notes.push_back(fmt::format(
        "{}: {} shares closed a position opened before the selection; their P&L is not counted.",
        symbol, decimal_text(quantity)));
  }
  for (const auto& trip : fifo.round_trips) {
    // A trip without a close time is still open, and what remains is its quantity less what has
    // been sold or bought back: 300 entered and 100 exited leaves 200.
    if (trip.close_ms) continue;
    notes.push_back(fmt::format("{}: {} {} shares still open at the end of the selection.",
                                trip.symbol, decimal_text(trip.quantity - trip.exit_quantity),
                                trip.direction == Direction::Long ? "long" : "short"));
  }
  return notes;
}

// The caller passes the realised P&L because it comes from the matching, not from the execution.
// The time goes out both as milliseconds and as the trading zone's date and clock.
Json execution_json(const Execution& execution, const std::optional<double>& realised) {
  const auto local = trading_local_time(execution.time_ms);
  Json out = Json::object();
  out["time"] = execution.time_ms;
  out["date"] = local.date;
  out["clock"] = local.time;
  out["symbol"] = execution.symbol;
  out["side"] = execution.side;
  out["quantity"] = execution.quantity;
  out["price"] = execution.price;
  out["orderType"] = execution.order_type;
  out["orderId"] = execution.order_id;
  out["account"] = execution.account;
  // An unknown effect goes out as null, so the page can tell it from an opening or a closing.
  out["effect"] = execution.effect == PositionEffect::Unknown ? Json(nullptr)
                                                              : Json(effect_name(execution.effect));
  out["pnl"] = optional_number(realised);
  return out;
}

// An open trip has the same keys as a closed one, with null for the closing fields, so the page
// need not test whether a key exists.
Json round_trip_json(const RoundTrip& trip) {
  const auto opened = trading_local_time(trip.open_ms);
  Json out = Json::object();
  out["symbol"] = trip.symbol;
  out["account"] = trip.account;
  out["direction"] = direction_name(trip.direction);
  out["openTime"] = trip.open_ms;
  out["openDate"] = opened.date;
  out["openClock"] = opened.time;
  if (trip.close_ms) {
    const auto closed = trading_local_time(*trip.close_ms);
    out["closeTime"] = *trip.close_ms;
    out["closeDate"] = closed.date;
    out["closeClock"] = closed.time;
    // From milliseconds to seconds: 90,000 ms gives 90.
    out["holdSeconds"] = (*trip.close_ms - trip.open_ms) / 1000;
  } else {
    out["closeTime"] = nullptr;
    out["closeDate"] = nullptr;
    out["closeClock"] = nullptr;
    out["holdSeconds"] = nullptr;
  }
  out["quantity"] = trip.quantity;
  out["entryPrice"] = trip.entry_price;
  // Depends on shares exited, not on the close time: a trip closed in part has an exit price while
  // its closeTime is still null.
  out["exitPrice"] = trip.exit_quantity > 0 ? Json(trip.exit_price) : Json(nullptr);
  out["pnl"] = trip.pnl;
  return out;
}

// Counts and net P&L are plain numbers, whereas averages, extremes and ratios may have nothing to
// be computed from and then go out as null, not as a misleading 0.
Json summary_json(const Summary& summary) {
  Json out = Json::object();
  out["netPnl"] = summary.net_pnl;
  out["roundTrips"] = summary.round_trips;
  out["wins"] = summary.wins;
  out["losses"] = summary.losses;
  out["winRate"] = optional_number(summary.win_rate);
  out["averageWin"] = optional_number(summary.average_win);
  out["averageLoss"] = optional_number(summary.average_loss);
  out["largestWin"] = optional_number(summary.largest_win);
  out["largestLoss"] = optional_number(summary.largest_loss);
  out["profitFactor"] = optional_number(summary.profit_factor);
  Json latency = Json::object();
  latency["count"] = summary.latency_count;
  latency["medianMs"] = optional_number(summary.latency_median_ms);
  latency["p95Ms"] = optional_number(summary.latency_p95_ms);
  out["latency"] = std::move(latency);
  return out;
}

Json curve_json(const std::vector<CurvePoint>& curve) {
  Json out = Json::array();
  // Every k-th point and the last, so a year's curve stays a line the page can draw.
  const std::size_t step = curve.size() > kMaxCurvePoints ? (curve.size() + kMaxCurvePoints - 1) / kMaxCurvePoints : 1;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    // The last point is kept even off the step, since it carries the final total; the output can
    // thus exceed the limit by one.
    if (i % step != 0 && i + 1 != curve.size()) continue;
    Json point = Json::object();
    point["time"] = curve[i].time_ms;
    point["cumulative"] = curve[i].cumulative;
    out.push_back(std::move(point));
  }
  return out;
}

// The calendar of one month from its executions (in execution order): each day matched on its
// own, as the day's view shows it.
Json month_json(const std::vector<Execution>& month_executions, int year, unsigned month,
                const std::string& account);

}  // namespace

// The order of the ends is tested first: a reversed range has a day count of zero or less and
// would pass the length test.
tl::expected<void, std::string> check_selection(const Selection& selection, int max_days) {
  if (selection.last < selection.first) {
    return tl::unexpected(fmt::format("The range ends ({}) before it starts ({})",
                                      day_text(selection.last), day_text(selection.first)));
  }
  if (days_between(selection.first, selection.last) > max_days) {
    return tl::unexpected(fmt::format("Pick at most {} days", max_days));
  }
  return {};
}

// Refuses a bad range or a calendar request for part of a month before the journal is opened. The
// calendar is added to the answer only when asked for.
tl::expected<Json, std::string> journal_report(const std::filesystem::path& journal,
                                               const Selection& selection, bool with_calendar) {
  if (auto checked = check_selection(selection, kMaxViewDays); !checked) {
    return tl::unexpected(checked.error());
  }
  // Both ends have to be in the same month and on its first and last day, so 1 to 28 February is a
  // whole month in 2023 but not in 2024.
  const bool whole_month = selection.first.day == 1 && selection.first.year == selection.last.year &&
                           selection.first.month == selection.last.month &&
                           selection.last.day == days_in_month(selection.last.year, selection.last.month);
  if (with_calendar && !whole_month) {
    return tl::unexpected(fmt::format("The calendar comes with a whole month's range, not {} to {}",
                                      day_text(selection.first), day_text(selection.last)));
  }
  auto selected = select(journal, selection.first, selection.last, selection.account);
  if (!selected) return tl::unexpected(selected.error());
  std::optional<Json> calendar;
  // The calendar matches day by day, the rest of the report over the whole range. A position
  // opened on Monday and closed on Tuesday counts in the summary but in neither day's P&L, so the
  // days need not add up to netPnl.
  if (with_calendar) {
    calendar = month_json(selected->executions, selection.first.year, selection.first.month,
                          selection.account);
  }
  // fifo.realised runs parallel to selected->executions and is read by the same index below, so
  // the executions must not be reordered or filtered after this.
  const FifoResult fifo = match_fifo(selected->executions);
  const Summary summary = summarise(fifo, selected->read.key_to_ack_ms);

  Json out = Json::object();
  out["from"] = day_text(selection.first);
  out["to"] = day_text(selection.last);
  out["account"] = selection.account;
  out["accounts"] = selected->read.accounts;
  out["timeZone"] = kTradingZone;
  Json executions = Json::array();
  // The cap shortens the list alone: executionsTotal gives the full number, and summary, curve and
  // notes are worked out from all executions.
  for (std::size_t i = 0; i < selected->executions.size() && i < kMaxListed; ++i) {
    executions.push_back(execution_json(selected->executions[i], fifo.realised[i]));
  }
  out["executions"] = std::move(executions);
  out["executionsTotal"] = selected->executions.size();
  Json trips = Json::array();
  for (std::size_t i = 0; i < fifo.round_trips.size() && i < kMaxListed; ++i) {
    trips.push_back(round_trip_json(fifo.round_trips[i]));
  }
  out["roundTrips"] = std::move(trips);
  out["roundTripsTotal"] = fifo.round_trips.size();
  out["summary"] = summary_json(summary);
  out["curve"] = curve_json(pnl_curve(selected->executions, fifo));
  out["notes"] = notes_of(*selected, fifo);
  if (calendar) out["calendar"] = std::move(*calendar);
  return out;
}

tl::expected<Json, std::string> journal_month(const std::filesystem::path& journal, int year,
                                              unsigned month, const std::string& account) {
  // Comes before days_in_month so that it gets a real month, and keeps the year to four digits for
  // the date texts.
  if (month < 1 || month > 12 || year < 1900 || year > 9999) {
    return tl::unexpected(fmt::format("Not a month: {}-{}", year, month));
  }
  const Day first{year, month, 1};
  const Day last{year, month, days_in_month(year, month)};
  auto selected = select(journal, first, last, account);
  if (!selected) return tl::unexpected(selected.error());
  return month_json(selected->executions, year, month, account);
}

namespace {

// Groups the executions by their date in the trading zone, then matches and sums up each group.
// Days without executions are left out of the result, not listed with zero.
Json month_json(const std::vector<Execution>& month_executions, int year, unsigned month,
                const std::string& account) {
  std::map<std::string, std::vector<Execution>> by_day;
  for (const auto& execution : month_executions) {
    // Appending keeps the execution order inside a day, which the first-in-first-out matching
    // depends on.
    by_day[trading_local_time(execution.time_ms).date].push_back(execution);
  }
  Json days = Json::array();
  for (const auto& [date_text, executions] : by_day) {
    const FifoResult fifo = match_fifo(executions);
    // The calendar shows no latency, so the summary gets an empty list.
    const Summary summary = summarise(fifo, {});
    Json day = Json::object();
    day["date"] = date_text;
    day["pnl"] = summary.net_pnl;
    day["roundTrips"] = summary.round_trips;
    day["executions"] = executions.size();
    days.push_back(std::move(day));
  }
  Json out = Json::object();
  // Padded with zeros: year 2024 and month 3 give 2024-03.
  out["month"] = fmt::format("{:04}-{:02}", year, month);
  out["account"] = account;
  out["days"] = std::move(days);
  return out;
}

}  // namespace

// Exports use their own limit on days and do not cut the lists at kMaxListed. The executions
// layout returns before any matching, since it does not need it.
tl::expected<CsvExport, std::string> journal_csv(const std::filesystem::path& journal,
                                                 const Selection& selection, CsvLayout layout) {
  if (auto checked = check_selection(selection, kMaxExportDays); !checked) {
    return tl::unexpected(checked.error());
  }
  auto selected = select(journal, selection.first, selection.last, selection.account);
  if (!selected) return tl::unexpected(selected.error());
  CsvExport out;
  if (layout == CsvLayout::Executions) {
    out.text = executions_csv(selected->executions);
    out.rows = selected->executions.size();
    return out;
  }
  const FifoResult fifo = match_fifo(selected->executions);
  out.text = round_trips_csv(fifo.round_trips);
  // An open trip adds 0: three trips with one still open give 2 rows.
  for (const auto& trip : fifo.round_trips) out.rows += trip.close_ms ? 1 : 0;
  return out;
}

}  // namespace vantorel::gui::trade_journal
