// The trade journal view on a synthetic year of journal: 250 trading days x 500 orders x 3
// versions (new, half filled, filled), 375,000 rows written with the journal's own table, a full
// order JSON in each raw_json, and 500 key-to-acknowledgement rows a day. Times a day's view, a
// month's view (a month's range and its calendar of daily P&L) and the export of the whole year to
// CSV, with the journal's indexes and without them (a file the migration has not reached yet).
// Figures only; nothing is asserted. Run: build/release/bench/gui_journal_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "journal/journal_csv.h"
#include "journal/journal_indexes.h"
#include "journal/journal_reader.h"
#include "journal/journal_report.h"
#include "journal/trading_days.h"
#include "orders/order_logger.h"
#include "support/temp_dir.h"
#include "types.h"
#include "util/json.h"

namespace vantorel::gui::trade_journal {
namespace {

// Writes a synthetic year of orders to disk when first asked for, then times the journal's own
// reader, report and CSV calls on it. The rows are written once without indexes and the file is
// copied before the indexes go on the copy, so both files hold the same rows. Sides, prices and
// times are computed from an order's place in its day, so runs can be compared. The benchmarks
// reach the data through year(), ahead of their timed loops.
constexpr int kDays = 250;
constexpr int kOrdersPerDay = 500;
constexpr int kSymbols = 40;

// Accepts SQLITE_ROW and SQLITE_DONE besides SQLITE_OK, because sqlite3_step reports success with
// those two. The message comes from the connection, so call this straight after the SQLite call it
// checks.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

struct Year {
  vantorel::test::TempDir dir;
  std::filesystem::path indexed = dir / "orders.db";
  std::filesystem::path bare = dir / "bare.db";
  std::vector<Day> days;

  Year() {
    Day day{2025, 1, 2};
    while (static_cast<int>(days.size()) < kDays) {
      const auto start = trading_days_window(day, day).start_ms;
      // Counts whole UTC days since the epoch, shifted so that Sunday is 0 and Saturday 6. For 2
      // January 2025 the count is 20090, and 20094 % 7 is 4, a Thursday. Holidays are kept, so 250
      // weekdays make exactly 50 weeks and the last day is 17 December.
      const int weekday = static_cast<int>(((start / 86'400'000) + 4) % 7);  // 1970-01-01: Thursday
      if (weekday != 0 && weekday != 6) days.push_back(day);
      day = next_day(day);
    }
    // Has to follow the loop, since write() walks days, and closes its connection before the copy
    // is taken.
    write(bare);
    std::filesystem::copy_file(bare, indexed);
    sqlite3* db = nullptr;
    check(sqlite3_open(indexed.c_str(), &db), db);
    add_journal_indexes(db);
    sqlite3_close(db);
  }

  void write(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, orders_table_sql, nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, latency_table_sql, nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    // ?2 fills both order_id and order_chain_id, so each order is a chain of its own, shared by
    // its three versions. The literal account has to match the ACC-1 that the benchmarks select.
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO orders (logged_at, account_id, order_id, order_chain_id, "
                             "version, instrument, side, order_type, status, final_status, quantity, "
                             "limit_price, average_price, filled_quantity, tif, issue_time, "
                             "transaction_time, raw_json) VALUES (?1, 'ACC-1', ?2, ?2, ?3, ?4, ?5, "
                             "'LIMIT', ?6, ?7, ?8, ?9, ?10, ?11, 'DAY', ?12, ?13, ?14)",
                             -1, &insert, nullptr),
          db);
    sqlite3_stmt* latency = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO order_latency (logged_at, account_id, accepted, symbol, "
                             "key_to_ack_ms, backend_ms) VALUES (?1, 'ACC-1', 1, ?2, ?3, 1)",
                             -1, &latency, nullptr),
          db);
    std::int64_t order_number = 0;
    for (const Day& day : days) {
      // One transaction a day puts 2,000 inserts (500 orders, each with three versions and a
      // latency row) behind a single commit; without it SQLite would commit each row by itself.
      check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
      // 09:30 New York, and 500 orders through the session (one every 46.8 s).
      const std::int64_t open = trading_days_window(day, day).start_ms + 34'200'000;
      for (int i = 0; i < kOrdersPerDay; ++i) {
        ++order_number;
        // The remainder walks the 40 symbols and the quotient flips the side on each pass: orders
        // 0 to 39 buy, 40 to 79 sell. 500 orders make twelve and a half passes, so SYM00 to SYM19
        // end each day with a buy that has no sell that day.
        const std::string symbol = fmt::format("SYM{:02}", i % kSymbols);
        // Per symbol: buy, sell, buy, sell... so every pair is a round trip.
        const bool buy = (i / kSymbols) % 2 == 0;
        // The last term varies the cents but repeats exactly every day. For SYM00, order 0 buys at
        // 20.00 and order 40 sells at 20.60, as 40 * 7919 ends in 60; order 160 buys at 20.40 and
        // order 200 sells at 20.00. A sell is thus 0.60 above or 0.40 below the buy before it,
        // which gives both gains and losses.
        const double price = 20.0 + (i % kSymbols) + ((i * 7919) % 100) / 100.0;
        const std::int64_t placed = open + static_cast<std::int64_t>(i) * 46'800;
        const std::string id = std::to_string(order_number);
        for (int version = 1; version <= 3; ++version) {
          const std::int64_t at = placed + (version - 1) * 400;
          const double filled = version == 1 ? 0 : version == 2 ? 50 : 100;
          Order order;
          order.account = "ACC-1";
          order.order_id = id;
          order.order_chain_id = id;
          order.version = version;
          order.order_type = "LIMIT";
          order.instrument = symbol;
          order.status = version == 3 ? "COMPLETED" : "WORKING";
          order.final_status = version == 3;
          order.side = buy ? "BUY" : "SELL";
          order.tif = "DAY";
          order.legs = std::vector<OrderLeg>{OrderLeg{}};
          (*order.legs)[0].instrument = symbol;
          (*order.legs)[0].position_effect = buy ? "OPENING" : "CLOSING";
          order.issue_time = iso_time_text(placed);
          order.transaction_time = iso_time_text(at);
          order.quantity = buy ? 100 : -100;
          order.limit_price = price;
          // Stays unset until something is filled, which becomes a NULL column below. The final
          // 0.005 is the average when the first 50 fill at the price and the other 50 a cent
          // higher.
          if (filled > 0) order.average_price = price + (version == 3 ? 0.005 : 0.0);
          order.filled_quantity = buy ? filled : -filled;
          const std::string raw = to_json_text(to_json(order));
          const std::string logged = sqlite_time_text(at);
          // SQLITE_TRANSIENT makes SQLite take its own copy, because these strings end with the
          // loop pass while the binding stays on the statement.
          sqlite3_bind_text(insert, 1, logged.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(insert, 2, id.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(insert, 3, version);
          sqlite3_bind_text(insert, 4, symbol.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(insert, 5, order.side->c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(insert, 6, order.status->c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int(insert, 7, version == 3 ? 1 : 0);
          sqlite3_bind_double(insert, 8, *order.quantity);
          sqlite3_bind_double(insert, 9, price);
          if (order.average_price) sqlite3_bind_double(insert, 10, *order.average_price);
          else sqlite3_bind_null(insert, 10);
          sqlite3_bind_double(insert, 11, *order.filled_quantity);
          sqlite3_bind_text(insert, 12, order.issue_time->c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(insert, 13, order.transaction_time->c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(insert, 14, raw.c_str(), -1, SQLITE_TRANSIENT);
          check(sqlite3_step(insert), db);
          // A stepped statement has to be reset before it can be bound again; the reset alone
          // would keep the old values.
          sqlite3_reset(insert);
          sqlite3_clear_bindings(insert);
        }
        const std::string acknowledged = sqlite_time_text(placed) + ".100";
        sqlite3_bind_text(latency, 1, acknowledged.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(latency, 2, symbol.c_str(), -1, SQLITE_TRANSIENT);
        // Gives whole milliseconds from 20 to 79: 20, 57, 34 and so on. 37 shares no factor with
        // 60, so 60 orders in a row hit each value once.
        sqlite3_bind_double(latency, 3, 20.0 + (i * 37) % 60);
        check(sqlite3_step(latency), db);
        sqlite3_reset(latency);
      }
      check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    // Both statements go before the connection, because sqlite3_close refuses with SQLITE_BUSY
    // while one is still open.
    sqlite3_finalize(insert);
    sqlite3_finalize(latency);
    sqlite3_close(db);
  }
};

// Built by the first caller and kept for the whole process, so the benchmarks share one pair of
// files. Call it before a timed loop, or the first iteration pays for writing the year.
Year& year() {
  static const auto made = std::make_unique<Year>();
  return *made;
}

const std::filesystem::path& file_of(const benchmark::State& bench) {
  return bench.range(0) == 1 ? year().indexed : year().bare;
}

// A day's view as the page receives it: the report and its JSON text.
void BM_JournalDay(benchmark::State& bench) {
  const auto& path = file_of(bench);
  std::size_t index = 0;
  std::size_t executions = 0;
  for (auto _ : bench) {
    // Steps of 37 modulo 250 reach each day once before any repeats (0, 37, up to 222, then 9), so
    // successive iterations read days well apart.
    const Day day = year().days[(index++ * 37) % year().days.size()];
    auto report = journal_report(path, {day, day, "ACC-1"});
    if (!report) throw std::runtime_error(report.error());
    executions = (*report)["executionsTotal"].get<std::size_t>();
    benchmark::DoNotOptimize(to_json_text(*report));
  }
  bench.counters["executions"] = static_cast<double>(executions);
}
BENCHMARK(BM_JournalDay)->ArgName("indexed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A month's view as the page asks for it: the month's range (its lists, figures and curve) with
// its calendar, from one read.
void BM_JournalMonth(benchmark::State& bench) {
  const auto& path = file_of(bench);
  unsigned month = 0;
  std::size_t executions = 0;
  for (auto _ : bench) {
    // These are the months the data covers in full, as it runs from 2 January to 17 December. The
    // count wraps after ten, so the eleventh iteration is February again.
    const unsigned number = 2 + (month++ % 10);  // February to November 2025
    const Day first{2025, number, 1};
    const Day last{2025, number, days_in_month(2025, number)};
    auto report = journal_report(path, {first, last, "ACC-1"}, true);
    if (!report) throw std::runtime_error(report.error());
    executions = (*report)["executionsTotal"].get<std::size_t>();
    benchmark::DoNotOptimize(to_json_text(*report));
  }
  bench.counters["executions"] = static_cast<double>(executions);
}
BENCHMARK(BM_JournalMonth)->ArgName("indexed")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where a month's time goes, on the indexed file: the journal read alone (0), the range report
// without its calendar (1), the calendar alone as a day's view asks for it (2).
void BM_JournalMonthParts(benchmark::State& bench) {
  const auto& path = year().indexed;
  unsigned month = 0;
  for (auto _ : bench) {
    const unsigned number = 2 + (month++ % 10);
    const Day first{2025, number, 1};
    const Day last{2025, number, days_in_month(2025, number)};
    if (bench.range(0) == 0) {
      // Stops at the rows read, so the gap between this part and part 1 is the cost of building
      // the report and its JSON text.
      auto read = read_journal(path, "ACC-1", trading_days_window(first, last));
      if (!read) throw std::runtime_error(read.error());
      benchmark::DoNotOptimize(read->rows.size());
    } else if (bench.range(0) == 1) {
      auto report = journal_report(path, {first, last, "ACC-1"});
      if (!report) throw std::runtime_error(report.error());
      benchmark::DoNotOptimize(to_json_text(*report));
    } else {
      auto days = journal_month(path, 2025, number, "ACC-1");
      if (!days) throw std::runtime_error(days.error());
      benchmark::DoNotOptimize(to_json_text(*days));
    }
  }
}
BENCHMARK(BM_JournalMonthParts)->ArgName("part")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole year to CSV and onto the disk: executions (0) or round trips (1).
void BM_JournalExportYear(benchmark::State& bench) {
  const Selection all{year().days.front(), year().days.back(), "ACC-1"};
  const auto layout = bench.range(0) == 0 ? CsvLayout::Executions : CsvLayout::RoundTrips;
  std::size_t rows = 0;
  std::size_t bytes = 0;
  for (auto _ : bench) {
    auto csv = journal_csv(year().indexed, all, layout);
    if (!csv) throw std::runtime_error(csv.error());
    rows = csv->rows;
    bytes = csv->text.size();
    // Timed together with building the text; each iteration replaces the same file, so the exports
    // do not pile up.
    auto written = write_file_replacing(year().dir / "year.csv", csv->text);
    if (!written) throw std::runtime_error(written.error());
  }
  bench.counters["rows"] = static_cast<double>(rows);
  bench.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_JournalExportYear)->ArgName("round_trips")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace vantorel::gui::trade_journal

BENCHMARK_MAIN();
