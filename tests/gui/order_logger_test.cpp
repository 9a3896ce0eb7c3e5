// The order journal on real SQLite files.
#include "orders/order_logger.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "support/child_process.h"
#include "types.h"
#include "util/json.h"

namespace vantorel::gui::test {
namespace {

struct Row {
  std::int64_t id = 0;
  std::string logged_at;
  std::optional<std::string> account_id;
  std::optional<std::string> order_id;
  std::optional<std::int64_t> version;
  std::optional<std::int64_t> final_status;
  std::optional<double> quantity;
  std::optional<std::string> tif;
  std::string raw_json;
};

std::optional<std::string> text_column(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
}
std::optional<std::int64_t> int_column(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

std::vector<Row> read_rows(const std::filesystem::path& db_path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT id, logged_at, account_id, order_id, version, final_status, "
                               "quantity, tif, raw_json FROM orders ORDER BY id",
                               -1, &statement, nullptr),
            SQLITE_OK);
  std::vector<Row> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    Row row;
    row.id = sqlite3_column_int64(statement, 0);
    row.logged_at = text_column(statement, 1).value_or("");
    row.account_id = text_column(statement, 2);
    row.order_id = text_column(statement, 3);
    row.version = int_column(statement, 4);
    row.final_status = int_column(statement, 5);
    if (sqlite3_column_type(statement, 6) != SQLITE_NULL) {
      row.quantity = sqlite3_column_double(statement, 6);
    }
    row.tif = text_column(statement, 7);
    row.raw_json = text_column(statement, 8).value_or("");
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::string query_text(const std::filesystem::path& db_path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  std::string out;
  if (sqlite3_step(statement) == SQLITE_ROW) out = text_column(statement, 0).value_or("");
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

Order order(std::optional<std::string> id, std::optional<std::int64_t> version) {
  Order out;
  out.order_id = std::move(id);
  out.version = version;
  out.account = "own-account";
  out.instrument = "AAPL";
  out.side = "BUY";
  out.quantity = 100.0;
  out.tif = "DAY";
  out.time_in_force = "GTC";
  return out;
}

// Sends the batches, shuts the journal down and waits for its thread.
void journal(const std::filesystem::path& db_path,
             const std::vector<std::pair<std::string, std::vector<Order>>>& batches) {
  auto logger = OrderLogger::start(db_path);
  ASSERT_TRUE(logger) << logger.error();
  for (const auto& [account, orders] : batches) logger->log_orders(account, orders);
  logger->shutdown();
  ASSERT_TRUE(logger->wait_until_finished(10s));
}

class OrderLoggerTest : public ::testing::Test {
 protected:
  TemporaryHome home;
  std::filesystem::path db_path = home.path() / "journal" / "nested" / "orders.db";
};

TEST_F(OrderLoggerTest, WritesRowsWithTheBatchAccountAndTheOrderFields) {
  Order filled = order("1", 3);
  filled.final_status = true;
  Order open = order("2", 1);  // final_status absent
  testing::internal::CaptureStderr();
  journal(db_path, {{"ACC-9", {filled, open}}});
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_NE(log.find("[order-logger] started, db=" + db_path.string() + "\n"), std::string::npos);
  EXPECT_NE(log.find("[order-logger] shutting down\n"), std::string::npos);

  const auto rows = read_rows(db_path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].account_id, "ACC-9");  // the batch's account, not the order's own
  EXPECT_EQ(rows[0].order_id, "1");
  EXPECT_EQ(rows[0].version, 3);
  EXPECT_EQ(rows[0].final_status, 1);
  EXPECT_EQ(rows[1].final_status, std::nullopt);
  EXPECT_EQ(rows[0].quantity, 100.0);
  EXPECT_EQ(rows[0].tif, "DAY");  // tif, not time_in_force
  EXPECT_EQ(rows[0].logged_at.size(), 19u);  // YYYY-MM-DD HH:MM:SS

  // raw_json parses back to the same order, with the 24 written keys.
  auto parsed = parse_json(rows[0].raw_json);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 24u);
  auto back = from_json<Order>(*parsed);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, filled);

  EXPECT_EQ(query_text(db_path, "PRAGMA journal_mode"), "wal");
}

TEST_F(OrderLoggerTest, ReplacesByOrderIdAndVersionButAddsRowsWithoutThem) {
  const std::vector<Order> orders = {order("1", 1), order("1", 2), order(std::nullopt, 1),
                                     order("3", std::nullopt)};
  journal(db_path, {{"A", orders}});
  const auto first = read_rows(db_path);
  ASSERT_EQ(first.size(), 4u);

  journal(db_path, {{"A", orders}});
  const auto second = read_rows(db_path);
  // The two keyed orders were replaced (new ids); the two with a NULL key were added again.
  ASSERT_EQ(second.size(), 6u);
  std::vector<std::int64_t> keyed_ids;
  for (const auto& row : second) {
    if (row.order_id == "1") keyed_ids.push_back(row.id);
  }
  ASSERT_EQ(keyed_ids.size(), 2u);
  EXPECT_GT(keyed_ids[0], first.back().id);
}

// A broker resends the whole list on every change: within one journal an unchanged version keeps
// its row (its first id and time), a changed one is written again.
TEST_F(OrderLoggerTest, AVersionSeenAgainUnchangedKeepsItsRow) {
  Order working = order("1", 1);
  working.status = "WORKING";
  Order other = order("2", 1);
  Order changed = other;
  changed.status = "CANCELED";
  auto logger = OrderLogger::start(db_path);
  ASSERT_TRUE(logger);
  logger->log_orders("A", {working, other});
  // The first list is in the file before the second is sent.
  for (int i = 0; i < 1000 && query_text(db_path, "SELECT count(*) FROM orders") != "2"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  logger->log_orders("A", {working, changed});
  logger->shutdown();
  ASSERT_TRUE(logger->wait_until_finished(10s));

  const auto rows = read_rows(db_path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].order_id, "1");
  EXPECT_EQ(rows[0].id, 1);  // never rewritten
  EXPECT_EQ(rows[1].order_id, "2");
  EXPECT_EQ(rows[1].id, 3);
  auto parsed = parse_json(rows[1].raw_json);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(from_json<Order>(*parsed)->status, "CANCELED");
}

TEST_F(OrderLoggerTest, ADirectoryThatCannotBeCreatedEndsTheThreadWithOneLine) {
  // A plain file where the directory should be.
  std::ofstream(home.path() / "blocker") << "x";
  const auto bad_path = home.path() / "blocker" / "sub" / "orders.db";
  testing::internal::CaptureStderr();
  auto logger = OrderLogger::start(bad_path);
  ASSERT_TRUE(logger);
  ASSERT_TRUE(logger->wait_until_finished(10s));
  logger->log_orders("A", {order("1", 1)});  // silently lost, never blocks
  logger->shutdown();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[order-logger] thread error: Failed to create DB directory: Not a directory\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("started"), std::string::npos);
}

TEST_F(OrderLoggerTest, AnExistingTableOfAnotherShapeIsKeptAndFailingRowsAreReportedOneByOne) {
  std::filesystem::create_directories(db_path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE orders (id INTEGER PRIMARY KEY, note TEXT)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  testing::internal::CaptureStderr();
  journal(db_path, {{"A", {order("1", 1), order("2", 1)}}});
  const std::string log = testing::internal::GetCapturedStderr();
  std::size_t errors = 0;
  for (auto at = log.find("[order-logger] insert error: "); at != std::string::npos;
       at = log.find("[order-logger] insert error: ", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 2u) << log;
  EXPECT_NE(log.find("[order-logger] shutting down"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::gui::test

namespace vantorel::gui::test {
namespace {

// A reconnect starts a new journal while the old one is still closing on the same file.
TEST_F(OrderLoggerTest, AFileFromBeforeLatencyGainsItsTableAndKeepsItsOrders) {
  // A journal written before latencies were kept: the orders table alone, with a row in it.
  journal(db_path, {{"A1", {order("O-1", 1)}}});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE order_latency", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string orders_shape = query_text(db_path, "SELECT sql FROM sqlite_master WHERE name = 'orders'");

  auto logger = OrderLogger::start(db_path);
  ASSERT_TRUE(logger);
  log_event::Latency latency;
  latency.account_id = "A1";
  latency.symbol = "AAPL";
  latency.accepted = true;
  latency.broker_answer = "O-2";
  latency.key_to_ack_ms = 41.5;
  latency.backend_ms = 30;
  latency.page_ms = 11.5;
  logger->log_latency(latency);
  logger->log_orders("A1", {order("O-2", 1)});
  logger->shutdown();
  ASSERT_TRUE(logger->wait_until_finished(10s));

  EXPECT_EQ(read_rows(db_path).size(), 2u);
  EXPECT_EQ(query_text(db_path, "SELECT sql FROM sqlite_master WHERE name = 'orders'"), orders_shape);
  EXPECT_EQ(query_text(db_path,
                       "SELECT broker_answer || '|' || accepted || '|' || key_to_ack_ms || '|' || "
                       "page_ms || '|' || backend_ms FROM order_latency"),
            "O-2|1|41.5|11.5|30.0");
  // Milliseconds in the time, so the rows of one second keep their order.
  EXPECT_EQ(query_text(db_path, "SELECT length(logged_at) FROM order_latency"), "23");
}

TEST_F(OrderLoggerTest, TwoJournalsOnOneFileBothWrite) {
  for (int round = 0; round < 5; ++round) {
    auto first = OrderLogger::start(db_path);
    auto second = OrderLogger::start(db_path);
    ASSERT_TRUE(first && second);
    first->log_orders("A", {order("first-" + std::to_string(round), 1)});
    second->log_orders("A", {order("second-" + std::to_string(round), 1)});
    first->shutdown();
    second->shutdown();
    ASSERT_TRUE(first->wait_until_finished(20s));
    ASSERT_TRUE(second->wait_until_finished(20s));
  }
  EXPECT_EQ(read_rows(db_path).size(), 10u);
}

}  // namespace
}  // namespace vantorel::gui::test

namespace vantorel::gui::test {
namespace {

bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) return true;
  }
  return false;
}

// Journals retired while they still write, then waited for: every one is joined by the time the
// wait returns (no journal thread is left, not even one on its way out), and wrote what it was
// sent. One retired after another has ended gets that one joined too.
TEST_F(OrderLoggerTest, RetiredJournalsWaitedForAreJoinedAndLeaveNoThread) {
  EndingJournals ending;
  for (int round = 0; round < 3; ++round) {
    std::vector<OrderLogger> loggers;
    for (int i = 0; i < 3; ++i) {
      auto logger = OrderLogger::start(home.path() / ("journal-" + std::to_string(i)) / "orders.db");
      ASSERT_TRUE(logger) << logger.error();
      logger->log_orders("A", {order("round-" + std::to_string(round), 1)});
      loggers.push_back(std::move(*logger));
    }
    for (auto& logger : loggers) ending.retire(std::move(logger));
    ASSERT_TRUE(ending.wait_all(20s));
    EXPECT_FALSE(thread_named("order-logger")) << "round " << round;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_rows(home.path() / ("journal-" + std::to_string(i)) / "orders.db").size(), 3u);
  }
  EXPECT_TRUE(ending.wait_all(0ms)) << "nothing is left to wait for";
}

// An OrderLogger dropped without shutdown or retire still writes what it was sent: its thread
// drains the queue once the sending side is gone, and the drop joins it.
TEST_F(OrderLoggerTest, ADroppedJournalWritesWhatItWasSentAndIsJoined) {
  {
    auto logger = OrderLogger::start(db_path);
    ASSERT_TRUE(logger);
    logger->log_orders("A", {order("kept", 1), order("also kept", 1)});
  }
  EXPECT_FALSE(thread_named("order-logger"));
  EXPECT_EQ(read_rows(db_path).size(), 2u);
}

// Another program holds the file's write lock, so the journal waits for it (its busy time-out,
// 10 s) past the close's wait; then the application's state goes and the process exits, static
// destructors and all, while the journal thread still waits.
VANTOREL_CHILD_SCENARIO(journal_still_writing_at_exit) {
  const char* dir = std::getenv("VANTOREL_TEST_JOURNAL_DIR");
  if (dir == nullptr) std::_Exit(2);
  const std::filesystem::path db_path = std::filesystem::path(dir) / "orders.db";
  sqlite3* holder = nullptr;
  if (sqlite3_open(db_path.c_str(), &holder) != SQLITE_OK) std::_Exit(3);
  if (sqlite3_exec(holder, "PRAGMA journal_mode=WAL; BEGIN EXCLUSIVE;", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    std::_Exit(4);
  }
  {
    EndingJournals ending;
    auto logger = OrderLogger::start(db_path);
    if (!logger) std::_Exit(5);
    logger->log_orders("A", {order("late", 1)});
    ending.retire(std::move(*logger));
    std::printf("waited %s\n", ending.wait_all(200ms) ? "true" : "false");
  }
  std::printf("let go\n");
  std::fflush(stdout);
  std::exit(0);
}

TEST_F(OrderLoggerTest, AJournalStillWritingWhenTheProcessEndsNeitherCrashesNorHoldsTheExit) {
  const auto started = std::chrono::steady_clock::now();
  const auto child = vantorel::test::run_child_scenario(
      "journal_still_writing_at_exit", {{"VANTOREL_TEST_JOURNAL_DIR", home.path().string()}});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(child.out, "waited false\nlet go\n") << child.err;
  EXPECT_LT(took, 8s) << "the exit waited for the journal";
}

TEST_F(OrderLoggerTest, TheJournalRunsOnAThreadNamedOrderLogger) {
  auto logger = OrderLogger::start(db_path);
  ASSERT_TRUE(logger);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool named = false;
  while (!(named = thread_named("order-logger")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(named);
  logger->shutdown();
  ASSERT_TRUE(logger->wait_until_finished(10s));
}

}  // namespace
}  // namespace vantorel::gui::test
