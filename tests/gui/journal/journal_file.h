// Test journals: orders.db files written the way the app's journal writes them (its own table
// statements), with rows whose times the test chooses.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "orders/order_logger.h"

namespace vantorel::gui::trade_journal::test {

// Builds SQLite journals for tests to read back. A test fills an OrderRow, whose defaults describe
// a completed AAPL buy, and JournalFile::add inserts it with bound parameters; optional members
// left unset are stored as NULL, except raw_json, which is then made up from the effect. The
// constructor creates the tables, so rows can be added straight away. A SQLite error while setting
// up or writing throws std::runtime_error, which fails the test that caused it.
struct OrderRow {
  std::string logged_at;  // "2026-12-17 15:00:00" (UTC)
  std::string account = "ACC";
  std::optional<std::string> order_id;
  std::optional<std::int64_t> version;
  std::string symbol = "AAPL";
  std::string side = "BUY";
  std::string status = "COMPLETED";
  double quantity = 100;
  double filled = 0;
  std::optional<double> average;
  std::optional<std::string> transaction_time;
  // The whole order's JSON; by default one leg with this position effect.
  std::optional<std::string> raw_json;
  // Used only while raw_json is unset.
  std::string effect = "OPENING";
};

// Owns one open connection from construction to destruction. Tests may keep it open while the code
// under test reads the same file through its own.
class JournalFile {
 public:
  // A file with the journal's tables (`with_latency`: also order_latency), or, with `orders_sql`,
  // the orders table of an older shape.
  explicit JournalFile(const std::filesystem::path& path, bool with_latency = true,
                       const char* orders_sql = orders_table_sql) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    // In WAL mode readers and the writer do not block each other, which the test that reads during
    // writes depends on.
    exec("PRAGMA journal_mode=WAL");
    exec(orders_sql);
    if (with_latency) exec(latency_table_sql);
  }
  // A copy would close the same connection a second time.
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  ~JournalFile() { sqlite3_close(db_); }

  // Lent, not handed over: the destructor still closes it.
  sqlite3* db() const { return db_; }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // Copied first, because the message belongs to SQLite and is freed before the throw.
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text + " in " + sql);
    }
  }

  void add(const OrderRow& row) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_,
                       "INSERT OR REPLACE INTO orders (logged_at, account_id, order_id, version, "
                       "instrument, side, order_type, status, quantity, filled_quantity, "
                       "average_price, transaction_time, raw_json) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'LIMIT', ?7, ?8, ?9, ?10, ?11, ?12)",
                       -1, &statement, nullptr);
    text(statement, 1, row.logged_at);
    text(statement, 2, row.account);
    text(statement, 3, row.order_id);
    // A parameter that is never bound is NULL in SQLite, so an unset version needs no else branch.
    if (row.version) sqlite3_bind_int64(statement, 4, *row.version);
    text(statement, 5, row.symbol);
    text(statement, 6, row.side);
    text(statement, 7, row.status);
    sqlite3_bind_double(statement, 8, row.quantity);
    sqlite3_bind_double(statement, 9, row.filled);
    if (row.average) sqlite3_bind_double(statement, 10, *row.average);
    text(statement, 11, row.transaction_time);
    // With the effect "CLOSING" this gives {"legs":[{"positionEffect":"CLOSING"}]}. An empty
    // raw_json that was set is stored as empty, not replaced.
    text(statement, 12, row.raw_json ? *row.raw_json
                                     : std::string(R"({"legs":[{"positionEffect":")") + row.effect + "\"}]}");
    const int rc = sqlite3_step(statement);
    // Finalized before the result is checked, so the statement is released even when the insert
    // failed.
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  }

  void add_latency(const std::string& logged_at, const std::string& account, double ms) {
    exec("INSERT INTO order_latency (logged_at, account_id, accepted, key_to_ack_ms, backend_ms) "
         "VALUES ('" + logged_at + "', '" + account + "', 1, " + std::to_string(ms) + ", 1)");
  }

 private:
  static void text(sqlite3_stmt* statement, int index, const std::optional<std::string>& value) {
    if (value) {
      // SQLITE_TRANSIENT makes SQLite take its own copy. That is needed because plain strings
      // arrive here as temporary optionals, gone before the statement is stepped.
      sqlite3_bind_text(statement, index, value->c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(statement, index);
    }
  }
  sqlite3* db_ = nullptr;
};

}  // namespace vantorel::gui::trade_journal::test
