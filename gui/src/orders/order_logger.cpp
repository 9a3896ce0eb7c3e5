#include "orders/order_logger.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "debug.h"
#include "util/json.h"

namespace vantorel::gui {

namespace {

// The journal is background work: a broker resends its whole order list on every change, so one
// fill among 300 orders is 300 row commits. At a lower priority than the pump and the window the
// writes wait for spare CPU instead of delaying what the trader sees; they are never dropped.
constexpr int kJournalNiceness = 10;

void lower_this_thread_priority() {
  // On Linux a thread has its own nice value, set through its thread id.
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(current + kJournalNiceness, 19));
}

}  // namespace

struct OrderLogger::Finished {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;

  void mark() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    changed.notify_all();
  }
};

namespace {

constexpr int busy_timeout_ms = 10'000;

// One SQLite connection, closed with its statement when the journal thread ends.
class Journal {
 public:
  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal() {
    if (insert_latency_ != nullptr) sqlite3_finalize(insert_latency_);
    if (insert_ != nullptr) sqlite3_finalize(insert_);
    if (db_ != nullptr) sqlite3_close(db_);
  }

  // Steps 1-4 of the thread: directory, database, WAL, table. The error is that step's text.
  tl::expected<void, std::string> open(const std::filesystem::path& db_path) {
    std::error_code ec;
    if (db_path.has_parent_path()) {
      std::filesystem::create_directories(db_path.parent_path(), ec);
      if (ec) return tl::unexpected(fmt::format("Failed to create DB directory: {}", ec.message()));
    }
    if (sqlite3_open_v2(db_path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      return tl::unexpected(fmt::format("Failed to open orders DB: {}", last_error()));
    }
    // A reconnect starts a new journal thread while the previous one may still be finishing its
    // writes on the same file: wait for its lock rather than lose the new connection's journal.
    sqlite3_busy_timeout(db_, busy_timeout_ms);
    if (set_wal_mode() != SQLITE_OK) {
      return tl::unexpected(fmt::format("Failed to set WAL mode: {}", last_error()));
    }
    // Every row is its own commit, and a broker resends its whole order list on each change: with
    // a sync to disk per commit (~5 ms) a 300-order list takes seconds and the queue falls behind
    // an active session. In WAL mode NORMAL syncs at checkpoints only; the file stays consistent,
    // and only the last commits before a power cut (not an application crash) can be lost.
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db_, orders_table_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return tl::unexpected(fmt::format("Failed to create orders table: {}", last_error()));
    }
    // Without it only the latency rows are lost; the orders are journalled as before.
    if (sqlite3_exec(db_, latency_table_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      write_line(fmt::format("[order-logger] latency table error: {}", last_error()));
    }
    return {};
  }

  // Switching a file to WAL takes a lock SQLite does not wait for through the busy handler (it
  // answers "database is locked" at once where waiting could deadlock), so when two journals open
  // the same new file together the second would give up and lose its connection's orders. Tried
  // again until the busy time-out has passed.
  int set_wal_mode() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_timeout_ms);
    while (true) {
      const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
      if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline) {
        return rc;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Writes one latency row; the SQLite error text on failure.
  tl::expected<void, std::string> insert(const log_event::Latency& row) {
    auto statement = prepared(insert_latency_, insert_latency_sql);
    if (!statement) return tl::unexpected(statement.error());
    sqlite3_stmt* s = *statement;
    bind_text(s, 1, row.account_id);
    bind_text(s, 2, row.broker_answer);
    sqlite3_bind_int(s, 3, row.accepted ? 1 : 0);
    bind_text(s, 4, row.symbol);
    bind_text(s, 5, row.side);
    bind_text(s, 6, row.order_type);
    bind_real(s, 7, row.quantity);
    bind_real(s, 8, row.price);
    bind_real(s, 9, row.key_to_ack_ms);
    bind_real(s, 10, row.page_ms);
    bind_real(s, 11, row.backend_ms);
    return step(s);
  }

  // Writes one order row; the SQLite error text on failure.
  tl::expected<void, std::string> insert(const std::string& account_id, const Order& order) {
    auto statement = prepared(insert_, insert_order_sql);
    if (!statement) return tl::unexpected(statement.error());
    std::string raw_json;
    try {
      raw_json = to_json_text(to_json(order));
    } catch (...) {
      raw_json.clear();
    }
    sqlite3_stmt* s = *statement;
    bind_text(s, 1, account_id);
    bind_text(s, 2, order.order_id);
    bind_text(s, 3, order.order_chain_id);
    bind_int(s, 4, order.version);
    bind_text(s, 5, order.instrument);
    bind_text(s, 6, order.side);
    bind_text(s, 7, order.order_type);
    bind_text(s, 8, order.status);
    bind_int(s, 9, order.final_status ? std::optional<std::int64_t>(*order.final_status ? 1 : 0)
                                      : std::nullopt);
    bind_real(s, 10, order.quantity);
    bind_real(s, 11, order.limit_price);
    bind_real(s, 12, order.average_price);
    bind_real(s, 13, order.filled_quantity);
    bind_text(s, 14, order.tif);
    bind_text(s, 15, order.issue_time);
    bind_text(s, 16, order.transaction_time);
    bind_text(s, 17, raw_json);
    return step(s);
  }

 private:
  std::string last_error() const {
    return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
  }
  // The statement, prepared on first use and kept for the life of the thread.
  tl::expected<sqlite3_stmt*, std::string> prepared(sqlite3_stmt*& slot, const char* sql) {
    if (slot == nullptr && sqlite3_prepare_v2(db_, sql, -1, &slot, nullptr) != SQLITE_OK) {
      slot = nullptr;
      return tl::unexpected(last_error());
    }
    return slot;
  }
  // Runs the bound statement and makes it ready for the next row.
  tl::expected<void, std::string> step(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    tl::expected<void, std::string> result;
    if (rc != SQLITE_DONE) result = tl::unexpected(last_error());
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result;
  }
  static void bind_text(sqlite3_stmt* statement, int index, const std::string& value) {
    sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
  }
  static void bind_text(sqlite3_stmt* statement, int index,
                        const std::optional<std::string>& value) {
    if (value) {
      bind_text(statement, index, *value);
    } else {
      sqlite3_bind_null(statement, index);
    }
  }
  static void bind_int(sqlite3_stmt* statement, int index,
                       const std::optional<std::int64_t>& value) {
    if (value) {
      sqlite3_bind_int64(statement, index, *value);
    } else {
      sqlite3_bind_null(statement, index);
    }
  }
  static void bind_real(sqlite3_stmt* statement, int index, const std::optional<double>& value) {
    if (value) {
      sqlite3_bind_double(statement, index, *value);
    } else {
      sqlite3_bind_null(statement, index);
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* insert_latency_ = nullptr;
};

void journal_thread(const std::filesystem::path& db_path, Receiver<LogEvent>& events) {
  Journal journal;
  if (auto opened = journal.open(db_path); !opened) {
    write_line(fmt::format("[order-logger] thread error: {}", opened.error()));
    return;
  }
  write_line(fmt::format("[order-logger] started, db={}", db_path.string()));
  while (auto event = events.recv()) {
    if (std::holds_alternative<log_event::Shutdown>(*event)) {
      write_line("[order-logger] shutting down");
      return;
    }
    if (const auto* latency = std::get_if<log_event::Latency>(&*event)) {
      if (auto written = journal.insert(*latency); !written) {
        write_line(fmt::format("[order-logger] latency insert error: {}", written.error()));
      }
      continue;
    }
    const auto& batch = std::get<log_event::Orders>(*event);
    for (const auto& order : batch.orders) {
      if (auto written = journal.insert(batch.account_id, order); !written) {
        write_line(fmt::format("[order-logger] insert error: {}", written.error()));
      }
    }
  }
}

}  // namespace

tl::expected<OrderLogger, std::string> OrderLogger::start(std::filesystem::path db_path) {
  auto [sender, receiver] = make_channel<LogEvent>();
  auto finished = std::make_shared<Finished>();
  try {
    std::thread thread([db_path = std::move(db_path), receiver = std::move(receiver),
                        finished]() mutable {
      pthread_setname_np(pthread_self(), "order-logger");
      lower_this_thread_priority();
      try {
        journal_thread(db_path, receiver);
      } catch (const std::exception& error) {
        write_line(fmt::format("[order-logger] thread error: {}", error.what()));
      } catch (...) {
        write_line("[order-logger] thread error: unknown exception");
      }
      // Orders sent after the end are dropped: the receiver goes before the thread reports done.
      { Receiver<LogEvent> gone = std::move(receiver); }
      finished->mark();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return tl::unexpected(
        fmt::format("Failed to spawn order-logger thread: {}", error.code().message()));
  }
  return OrderLogger(std::make_shared<Sender<LogEvent>>(std::move(sender)), std::move(finished));
}

void OrderLogger::log_orders(const std::string& account_id,
                             const std::vector<Order>& orders) const {
  if (orders.empty() || !sender_) return;
  sender_->send(log_event::Orders{account_id, orders});
}

void OrderLogger::log_latency(log_event::Latency latency) const {
  if (sender_) sender_->send(std::move(latency));
}

void OrderLogger::shutdown() const {
  if (sender_) sender_->send(log_event::Shutdown{});
}

bool OrderLogger::wait_until_finished(std::chrono::milliseconds timeout) const {
  if (!finished_) return true;
  std::unique_lock lock(finished_->mutex);
  return finished_->changed.wait_for(lock, timeout, [&] { return finished_->done; });
}

}  // namespace vantorel::gui
