// OrderLogger: the order journal. One "order-logger" thread owns the SQLite connection to orders.db
// and writes every order list it is sent; callers only push into an unbounded channel and never
// touch the disk. An OrderLogger is the sending side and the owner of that thread: one thread at a
// time may use one object (the command layer keeps it behind a lock); the journal thread ends
// after shutdown(), or once its OrderLogger is gone and the queue is drained, and is joined by
// the OrderLogger (or by EndingJournals, which takes over ending ones).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "types.h"
#include "util/channel.h"

namespace vantorel::gui {

namespace log_event {
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
};
struct Shutdown {};
// One order's key-to-acknowledgement time: a row of the table order_latency.
struct Latency {
  std::string account_id;
  std::string symbol;
  std::string side;
  std::string order_type;
  double quantity = 0.0;
  std::optional<double> price;
  bool accepted = false;       // the broker accepted the order (false: it answered with an error)
  std::string broker_answer;   // the broker's text for the order, or its error text
  double key_to_ack_ms = 0.0;  // page_ms (when the page sent it) + backend_ms
  std::optional<double> page_ms;
  double backend_ms = 0.0;
};
}  // namespace log_event

using LogEvent = std::variant<log_event::Orders, log_event::Shutdown, log_event::Latency>;

class OrderLogger {
 public:
  // Starts the journal thread for db_path and returns at once, before the database is opened.
  // Setup failures (directory, open, WAL, table) end that thread with one "[order-logger] thread
  // error: {}" line and are not reported here. Error: "Failed to spawn order-logger thread: {}".
  static tl::expected<OrderLogger, std::string> start(std::filesystem::path db_path);

  OrderLogger(OrderLogger&&) noexcept = default;
  // Ends this one's journal as the destructor does, then takes over other's.
  OrderLogger& operator=(OrderLogger&& other) noexcept;
  // Lets go of the sending side, then joins the thread: at once when it has ended, else once it
  // has written what it was sent (a slow disk makes this wait). Where that wait must not happen,
  // retire the journal to EndingJournals instead.
  ~OrderLogger();

  // Journals the orders under account_id. Does nothing for an empty list; never blocks; a journal
  // thread that has ended drops them silently.
  void log_orders(const std::string& account_id, const std::vector<Order>& orders) const;

  // Journals one order's latency in order_latency; never blocks.
  void log_latency(log_event::Latency latency) const;

  // Asks the thread to write what it was sent so far, close the database and end.
  void shutdown() const;

  // Waits until the journal thread has ended; true when it did within the time. For tests and
  // orderly exits; never called under a lock.
  bool wait_until_finished(std::chrono::milliseconds timeout) const;

 private:
  friend class EndingJournals;
  struct Finished;
  OrderLogger(std::shared_ptr<Sender<LogEvent>> sender, std::shared_ptr<Finished> finished,
              std::thread thread)
      : sender_(std::move(sender)), finished_(std::move(finished)), thread_(std::move(thread)) {}

  // Drops the sending side and joins the thread (see the destructor).
  void end() noexcept;
  // Drops the sending side and lets the thread run on unowned; for the end of the process only.
  void abandon() noexcept;

  std::shared_ptr<Sender<LogEvent>> sender_;
  std::shared_ptr<Finished> finished_;
  std::thread thread_;  // joinable until end() or abandon()
};

// Journals of replaced or closed connections, asked to end and perhaps still writing their last
// lists. Joining one where it is dropped would hold up the connect or disconnect behind the disk;
// they are kept here instead, joined as they are found ended, so that an orderly close waits for
// every journal thread, not only the current one's. Its own lock; never held while waiting. May be
// used from any thread.
//
// A journal that has not ended when wait_all's time runs out (a disk that hangs) stays here, and a
// later retire or wait_all still joins it once it has. The window's close waits that long and then
// ends the process without destroying anything, which stops such a thread where it is. Should an
// EndingJournals be destroyed with one still running, that one is let go unjoined: the exit must
// neither wait for the disk for ever nor crash on a thread still owned. Either way what the
// journal had committed is in the file, the rest of its last lists is lost as in a crash, and the
// file stays whole (WAL).
class EndingJournals {
 public:
  EndingJournals() = default;
  EndingJournals(const EndingJournals&) = delete;
  EndingJournals& operator=(const EndingJournals&) = delete;
  // Joins the journals that have ended and lets go of the rest (see above).
  ~EndingJournals();

  // Asks `logger` to end (its thread writes what it was sent first) and keeps it until it has;
  // the ones already ended are joined and let go.
  void retire(OrderLogger logger);
  // Waits until every one has ended and joins them; true when they did within the time.
  bool wait_all(std::chrono::milliseconds timeout);

 private:
  // Takes the ones that have ended out of loggers_; the caller drops them outside the lock.
  std::vector<OrderLogger> take_ended();

  std::mutex mutex_;
  std::vector<OrderLogger> loggers_;
};

// The journal's table; an existing table of another shape is left as it is.
inline constexpr const char* orders_table_sql =
    "CREATE TABLE IF NOT EXISTS orders (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    logged_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "    account_id TEXT,\n"
    "    order_id TEXT,\n"
    "    order_chain_id TEXT,\n"
    "    version INTEGER,\n"
    "    instrument TEXT,\n"
    "    side TEXT,\n"
    "    order_type TEXT,\n"
    "    status TEXT,\n"
    "    final_status INTEGER,\n"
    "    quantity REAL,\n"
    "    limit_price REAL,\n"
    "    average_price REAL,\n"
    "    filled_quantity REAL,\n"
    "    tif TEXT,\n"
    "    issue_time TEXT,\n"
    "    transaction_time TEXT,\n"
    "    raw_json TEXT,\n"
    "    UNIQUE(order_id, version)\n"
    ")";

// One row per (order id, version): a later write of the same pair replaces the row.
inline constexpr const char* insert_order_sql =
    "INSERT OR REPLACE INTO orders (account_id, order_id, order_chain_id, version, instrument, "
    "side, order_type, status, final_status, quantity, limit_price, average_price, "
    "filled_quantity, tif, issue_time, transaction_time, raw_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

// Key-to-acknowledgement times, one row per order the broker answered. A table of its own so the
// orders table keeps the columns other programs read; created beside it in files that lack it.
// logged_at has milliseconds, so rows of one second stay apart.
inline constexpr const char* latency_table_sql =
    "CREATE TABLE IF NOT EXISTS order_latency (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    logged_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')),\n"
    "    account_id TEXT,\n"
    "    broker_answer TEXT,\n"
    "    accepted INTEGER NOT NULL,\n"
    "    symbol TEXT,\n"
    "    side TEXT,\n"
    "    order_type TEXT,\n"
    "    quantity REAL,\n"
    "    price REAL,\n"
    "    key_to_ack_ms REAL NOT NULL,\n"
    "    page_ms REAL,\n"
    "    backend_ms REAL NOT NULL\n"
    ")";

inline constexpr const char* insert_latency_sql =
    "INSERT INTO order_latency (account_id, broker_answer, accepted, symbol, side, order_type, "
    "quantity, price, key_to_ack_ms, page_ms, backend_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11)";

}  // namespace vantorel::gui
