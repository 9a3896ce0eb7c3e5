// The journal view read from real orders.db files: a day, a month, files of older versions, the
// export, and reading while the journal's writer writes.
#include "journal/journal_report.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "journal/journal_indexes.h"
#include "journal/journal_reader.h"
#include "journal_file.h"
#include "support/temp_dir.h"


// The cases' tables leave their trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
namespace vantorel::gui::trade_journal {
namespace {

using test::JournalFile;
using test::OrderRow;

const Day kDay{2026, 12, 17};

Json report(const std::filesystem::path& path, const std::string& account = "ACC",
            Day first = kDay, Day last = kDay) {
  auto out = journal_report(path, {first, last, account});
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : Json::object();
}

bool has_note(const Json& report, const std::string& part) {
  for (const auto& note : report.at("notes")) {
    if (note.get<std::string>().find(part) != std::string::npos) return true;
  }
  return false;
}

// A trading day on 2026-12-17 (New York is UTC-5): a partial fill and its rest, an exit, a trade
// of the day before, another account's trade, and an evening exit that is still the 17th.
void write_day(JournalFile& file) {
  // Order 1: buy 100, filled 40 then 60; its last version was written again the next morning
  // (a broker resends its order list), so its row's logged_at is outside the day.
  file.add({"2026-12-17 14:30:00", "ACC", "1", 1, "AAPL", "BUY", "WORKING", 100, 0, std::nullopt, "2026-12-17T14:30:00Z"});
  file.add({"2026-12-17 14:30:01", "ACC", "1", 2, "AAPL", "BUY", "WORKING", 100, 40, 10.0, "2026-12-17T14:30:01Z"});
  file.add({"2026-12-18 13:00:00", "ACC", "1", 3, "AAPL", "BUY", "COMPLETED", 100, 100, 10.6, "2026-12-17T14:30:02Z"});
  // Order 2: sell 100 at 12, closing.
  file.add({"2026-12-17 15:00:00", "ACC", "2", 2, "AAPL", "SELL", "COMPLETED", -100, -100, 12.0,
            "2026-12-17T15:00:00Z", std::nullopt, "CLOSING"});
  // Order 3: a short in the evening (still the 17th in New York), covered at a loss.
  file.add({"2026-12-18 01:00:00", "ACC", "3", 2, "TSLA", "SELL", "COMPLETED", -10, -10, 200.0, "2026-12-18T01:00:00Z"});
  file.add({"2026-12-18 01:30:00", "ACC", "4", 2, "TSLA", "BUY", "COMPLETED", 10, 10, 201.5,
            "2026-12-18T01:30:00Z", std::nullopt, "CLOSING"});
  // The day before, and another account.
  file.add({"2026-12-16 15:00:00", "ACC", "5", 2, "MSFT", "BUY", "COMPLETED", 5, 5, 300.0, "2026-12-16T15:00:00Z"});
  file.add({"2026-12-17 15:00:00", "OTHER", "6", 2, "NVDA", "BUY", "COMPLETED", 1, 1, 100.0, "2026-12-17T15:00:00Z"});
  file.add_latency("2026-12-17 14:29:59.900", "ACC", 40);
  file.add_latency("2026-12-17 14:59:59.950", "ACC", 20);
  file.add_latency("2026-12-17 23:59:00.000", "ACC", 90);
  file.add_latency("2026-12-16 15:00:00.000", "ACC", 999);
  file.add_latency("2026-12-17 15:00:00.000", "OTHER", 999);
}

TEST(JournalReport, ADayOfOneAccount) {
  vantorel::test::TempDir dir;
  JournalFile file(dir / "orders.db");
  write_day(file);
  const Json day = report(dir / "orders.db");

  EXPECT_EQ(day["accounts"], Json::array({"ACC", "OTHER"}));
  EXPECT_EQ(day["timeZone"], "America/New_York");
  const auto& executions = day["executions"];
  ASSERT_EQ(executions.size(), 5u) << executions.dump();
  const std::vector<std::tuple<std::string, std::string, double, double, std::string>> expected = {
      {"09:30:01", "BUY", 40, 10.0, "1"}, {"09:30:02", "BUY", 60, 11.0, "1"},
      {"10:00:00", "SELL", 100, 12.0, "2"}, {"20:00:00", "SELL", 10, 200.0, "3"},
      {"20:30:00", "BUY", 10, 201.5, "4"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [clock, side, quantity, price, order] = expected[i];
    EXPECT_EQ(executions[i]["date"], "2026-12-17");
    EXPECT_EQ(executions[i]["clock"], clock);
    EXPECT_EQ(executions[i]["side"], side);
    EXPECT_DOUBLE_EQ(executions[i]["quantity"].get<double>(), quantity);
    EXPECT_NEAR(executions[i]["price"].get<double>(), price, 1e-9);
    EXPECT_EQ(executions[i]["orderId"], order);
    EXPECT_EQ(executions[i]["orderType"], "LIMIT");
  }
  const auto& trips = day["roundTrips"];
  ASSERT_EQ(trips.size(), 2u);
  EXPECT_EQ(trips[0]["symbol"], "AAPL");
  EXPECT_EQ(trips[0]["direction"], "LONG");
  EXPECT_NEAR(trips[0]["entryPrice"].get<double>(), 10.6, 1e-9);
  EXPECT_NEAR(trips[0]["pnl"].get<double>(), 40 * 2.0 + 60 * 1.0, 1e-9);
  EXPECT_EQ(trips[0]["holdSeconds"], 1799);
  EXPECT_EQ(trips[1]["direction"], "SHORT");
  EXPECT_NEAR(trips[1]["pnl"].get<double>(), -15.0, 1e-9);

  const auto& summary = day["summary"];
  EXPECT_NEAR(summary["netPnl"].get<double>(), 125.0, 1e-9);
  EXPECT_EQ(summary["roundTrips"], 2);
  EXPECT_EQ(summary["winRate"], 0.5);
  EXPECT_NEAR(summary["profitFactor"].get<double>(), 140.0 / 15.0, 1e-9);
  // Only this account's acknowledgements of this New York day.
  EXPECT_EQ(summary["latency"]["count"], 3);
  EXPECT_EQ(summary["latency"]["medianMs"], 40);
  EXPECT_EQ(summary["latency"]["p95Ms"], 90);
  ASSERT_EQ(day["curve"].size(), 2u);
  EXPECT_NEAR(day["curve"][1]["cumulative"].get<double>(), 125.0, 1e-9);
  EXPECT_EQ(day["notes"], Json::array());

  // Every account: the other account's trade is there too, in its own lots.
  const Json all = report(dir / "orders.db", "");
  EXPECT_EQ(all["executionsTotal"], 6);
  EXPECT_TRUE(has_note(all, "NVDA: 1 long shares still open"));
}

TEST(JournalReport, AFillIsMeasuredFromTheVersionBeforeItEvenOnAnEarlierDay) {
  vantorel::test::TempDir dir;
  JournalFile file(dir / "orders.db");
  // A GTC order: 40 filled on the 16th, the rest on the 17th.
  file.add({"2026-12-16 20:00:00", "ACC", "9", 2, "AAPL", "BUY", "WORKING", 100, 40, 10.0, "2026-12-16T20:00:00Z"});
  file.add({"2026-12-17 15:00:00", "ACC", "9", 3, "AAPL", "BUY", "COMPLETED", 100, 100, 10.6, "2026-12-17T15:00:00Z"});
  const Json day = report(dir / "orders.db");
  ASSERT_EQ(day["executions"].size(), 1u);
  EXPECT_EQ(day["executions"][0]["quantity"], 60.0);
  EXPECT_NEAR(day["executions"][0]["price"].get<double>(), 11.0, 1e-9);
}

TEST(JournalReport, AMonthsDailyPnlMatchesEachDaysView) {
  vantorel::test::TempDir dir;
  JournalFile file(dir / "orders.db");
  write_day(file);
  // The 3rd: a loss.
  file.add({"2026-12-03 15:00:00", "ACC", "20", 2, "AMD", "BUY", "COMPLETED", 10, 10, 100.0, "2026-12-03T15:00:00Z"});
  file.add({"2026-12-03 16:00:00", "ACC", "21", 2, "AMD", "SELL", "COMPLETED", 10, 10, 99.0, "2026-12-03T16:00:00Z"});
  auto month = journal_month(dir / "orders.db", 2026, 12, "ACC");
  ASSERT_TRUE(month) << month.error();
  EXPECT_EQ((*month)["month"], "2026-12");
  const auto& days = (*month)["days"];
  ASSERT_EQ(days.size(), 3u) << days.dump();
  EXPECT_EQ(days[0]["date"], "2026-12-03");
  EXPECT_NEAR(days[0]["pnl"].get<double>(), -10.0, 1e-9);
  EXPECT_EQ(days[1]["date"], "2026-12-16");
  EXPECT_EQ(days[1]["pnl"], 0.0);
  EXPECT_EQ(days[2]["date"], "2026-12-17");
  EXPECT_EQ(days[2]["pnl"], report(dir / "orders.db")["summary"]["netPnl"]);
  EXPECT_EQ(days[2]["roundTrips"], 2);

  // The month's own view carries the same calendar from its one read, beside the same report.
  const Selection december{{2026, 12, 1}, {2026, 12, 31}, "ACC"};
  auto with_calendar = journal_report(dir / "orders.db", december, true);
  ASSERT_TRUE(with_calendar) << with_calendar.error();
  EXPECT_EQ((*with_calendar)["calendar"], *month);
  auto without = journal_report(dir / "orders.db", december);
  ASSERT_TRUE(without) << without.error();
  with_calendar->erase("calendar");
  EXPECT_EQ(*with_calendar, *without);
  // Only a whole month has one.
  for (const Selection& part : {Selection{{2026, 12, 1}, {2026, 12, 30}, "ACC"},
                                Selection{{2026, 12, 2}, {2026, 12, 31}, "ACC"},
                                Selection{{2026, 11, 1}, {2026, 12, 31}, "ACC"}}) {
    auto refused = journal_report(dir / "orders.db", part, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("The calendar comes with a whole month's range, not ", 0), 0u)
        << refused.error();
  }
}

TEST(JournalReport, FilesOfOlderVersionsGiveANoteInsteadOfAFailure) {
  vantorel::test::TempDir dir;
  {
    // No file at all; a file that is no database is an error that names it.
    const Json none = report(dir / "orders.db");
    EXPECT_TRUE(has_note(none, "No journal yet"));
    EXPECT_EQ(none["executions"], Json::array());
    vantorel::test::write_file(dir / "junk.db", std::string(4096, 'x'));
    const auto junk = journal_report(dir / "junk.db", {kDay, kDay, "ACC"});
    ASSERT_FALSE(junk);
    EXPECT_NE(junk.error().find("Cannot read the journal"), std::string::npos) << junk.error();
  }
  {
    // A file without tables.
    JournalFile empty(dir / "empty.db", false, "CREATE TABLE other (x)");
    EXPECT_TRUE(has_note(report(dir / "empty.db"), "no orders yet"));
  }
  {
    // The first journal's shape: no order_latency, no raw_json nor transaction_time; rows without
    // an order id; times only in logged_at.
    JournalFile old(dir / "old.db", false,
                    "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, logged_at TEXT NOT "
                    "NULL DEFAULT (datetime('now')), account_id TEXT, order_id TEXT, version INTEGER, "
                    "instrument TEXT, side TEXT, order_type TEXT, status TEXT, quantity REAL, "
                    "filled_quantity REAL, average_price REAL, UNIQUE(order_id, version))");
    old.exec("INSERT INTO orders (logged_at, account_id, order_id, version, instrument, side, status, "
             "filled_quantity, average_price) VALUES "
             "('2026-12-17 15:00:00', 'ACC', '1', 1, 'AAPL', 'BUY', 'FILLED', 10, 5),"
             "('2026-12-17 15:01:00', 'ACC', '2', 1, 'AAPL', 'SELL', 'FILLED', 10, 6),"
             "('2026-12-17 15:02:00', 'ACC', NULL, 1, 'AAPL', 'BUY', 'FILLED', 10, 6),"
             "('2026-12-17 15:03:00', 'ACC', NULL, 1, 'AAPL', 'BUY', 'FILLED', 10, 6),"
             // A refused order (never at the broker): no id and nothing filled, nothing to note.
             "('2026-12-17 15:04:00', 'ACC', NULL, NULL, 'AAPL', 'BUY', 'REJECTED', 0, NULL)");
    EXPECT_TRUE(add_journal_indexes(old.db()).empty());
    const Json day = report(dir / "old.db");
    EXPECT_EQ(day["executions"].size(), 2u);
    EXPECT_NEAR(day["summary"]["netPnl"].get<double>(), 10.0, 1e-9);
    EXPECT_TRUE(has_note(day, "2 journal rows with a fill but without an order id were left out")) << day["notes"].dump();
    EXPECT_TRUE(has_note(day, "no key-to-acknowledgement times")) << day["notes"].dump();
  }
  {
    // A table without order ids at all.
    JournalFile bare(dir / "bare.db", true, "CREATE TABLE orders (id INTEGER PRIMARY KEY, logged_at TEXT)");
    EXPECT_TRUE(has_note(report(dir / "bare.db"), "no account_id column"));
  }
  {
    // An unreadable raw_json: the fill is still an execution, matched by its side.
    JournalFile file(dir / "raw.db");
    OrderRow buy{"2026-12-17 15:00:00", "ACC", "1", 2, "AAPL", "BUY", "COMPLETED", 10, 10, 5.0};
    buy.raw_json = "{not json";
    file.add(buy);
    OrderRow sell{"2026-12-17 15:01:00", "ACC", "2", 2, "AAPL", "SELL", "COMPLETED", 10, 10, 6.0};
    sell.raw_json = "";
    file.add(sell);
    const Json day = report(dir / "raw.db");
    EXPECT_EQ(day["executions"].size(), 2u);
    EXPECT_EQ(day["executions"][0]["effect"], nullptr);
    EXPECT_NEAR(day["summary"]["netPnl"].get<double>(), 10.0, 1e-9);
    EXPECT_TRUE(has_note(day, "2 fills had no readable raw_json")) << day["notes"].dump();
  }
}

TEST(JournalReport, SelectionsAreChecked) {
  vantorel::test::TempDir dir;
  EXPECT_EQ(journal_report(dir / "orders.db", {Day{2026, 12, 17}, Day{2026, 12, 16}, ""}).error(),
            "The range ends (2026-12-16) before it starts (2026-12-17)");
  EXPECT_EQ(journal_report(dir / "orders.db", {Day{2026, 1, 1}, Day{2026, 12, 31}, ""}).error(),
            "Pick at most 92 days");
  EXPECT_TRUE(journal_csv(dir / "orders.db", {Day{2026, 1, 1}, Day{2026, 12, 31}, ""}, CsvLayout::Executions));
}

TEST(JournalReport, TheExportHoldsTheSelectionsRows) {
  vantorel::test::TempDir dir;
  JournalFile file(dir / "orders.db");
  write_day(file);
  auto executions = journal_csv(dir / "orders.db", {kDay, kDay, "ACC"}, CsvLayout::Executions);
  ASSERT_TRUE(executions) << executions.error();
  EXPECT_EQ(executions->rows, 5u);
  EXPECT_EQ(executions->text,
            "Date,Time (America/New_York),Symbol,Quantity,Price,Side,Order ID,Account\r\n"
            "2026-12-17,09:30:01,AAPL,40,10,BUY,1,ACC\r\n"
            "2026-12-17,09:30:02,AAPL,60,11,BUY,1,ACC\r\n"
            "2026-12-17,10:00:00,AAPL,100,12,SELL,2,ACC\r\n"
            "2026-12-17,20:00:00,TSLA,10,200,SELL,3,ACC\r\n"
            "2026-12-17,20:30:00,TSLA,10,201.5,BUY,4,ACC\r\n");
  auto trips = journal_csv(dir / "orders.db", {kDay, kDay, "ACC"}, CsvLayout::RoundTrips);
  ASSERT_TRUE(trips) << trips.error();
  EXPECT_EQ(trips->rows, 2u);
  EXPECT_NE(trips->text.find("\r\nAAPL,LONG,2026-12-17 09:30:01,2026-12-17 10:00:00,100,10.6,12,140,ACC\r\n"),
            std::string::npos) << trips->text;
  EXPECT_NE(trips->text.find("\r\nTSLA,SHORT,2026-12-17 20:00:00,2026-12-17 20:30:00,10,200,201.5,-15,ACC\r\n"),
            std::string::npos) << trips->text;
}

TEST(JournalIndexes, TheMigrationLeavesTheTableAndRowsAsTheyAre) {
  vantorel::test::TempDir dir;
  JournalFile file(dir / "orders.db");
  write_day(file);
  const auto dump = [&](const char* sql) {
    std::string out;
    sqlite3_exec(file.db(), sql, [](void* into, int columns, char** values, char**) {
      auto& text = *static_cast<std::string*>(into);
      for (int i = 0; i < columns; ++i) text += std::string(values[i] ? values[i] : "NULL") + "|";
      text += "\n";
      return 0;
    }, &out, nullptr);
    return out;
  };
  const char* table = "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name";
  const char* rows = "SELECT * FROM orders ORDER BY id";
  const std::string table_before = dump(table);
  const std::string rows_before = dump(rows);
  EXPECT_TRUE(add_journal_indexes(file.db()).empty());
  EXPECT_TRUE(add_journal_indexes(file.db()).empty());  // again: nothing to do
  EXPECT_EQ(dump(table), table_before);
  EXPECT_EQ(dump(rows), rows_before);
  EXPECT_EQ(dump("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            "order_latency_by_logged_at|\norders_by_account_logged_at|\norders_by_account_transaction_time|\n");
  // A day's read finds its orders through them rather than by reading the whole table.
  const std::string plan = dump(
      "EXPLAIN QUERY PLAN SELECT order_id FROM orders WHERE account_id = 'ACC' AND "
      "logged_at >= '2026-12-17' AND logged_at < '2026-12-18'");
  EXPECT_NE(plan.find("orders_by_account_logged_at"), std::string::npos) << plan;
}

TEST(JournalReader, ReadingNeverHoldsTheWriterUp) {
  vantorel::test::TempDir dir;
  JournalFile file(dir / "orders.db");
  write_day(file);
  // The writer does not wait at all for a lock: any wait would be an error here.
  sqlite3_busy_timeout(file.db(), 0);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    std::size_t seen = 0;
    while (!done) {
      auto read = read_journal(dir / "orders.db", "ACC", trading_days_window(kDay, kDay));
      if (!read) {
        ++failures;
        continue;
      }
      // Commits only, and never fewer than before.
      if (read->rows.size() < seen) ++failures;
      seen = read->rows.size();
      ++reads;
    }
  });
  for (int i = 0; i < 400 || reads < 20; ++i) {
    OrderRow row{"2026-12-17 16:00:00", "ACC", "w" + std::to_string(i), 2, "AAPL", "BUY", "COMPLETED", 1, 1, 10.0,
                 "2026-12-17T16:00:00Z"};
    file.exec("BEGIN");
    ASSERT_NO_THROW(file.add(row)) << "write " << i;
    ASSERT_NO_THROW(file.exec("COMMIT")) << "commit " << i;
  }
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GE(reads, 20);
}

}  // namespace
}  // namespace vantorel::gui::trade_journal
