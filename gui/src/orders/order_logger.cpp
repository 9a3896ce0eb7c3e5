// What is queued when the journal thread comes round is written in one transaction, in the order it
// was sent, so an order version the back end holds reaches the file within milliseconds and
// survives the process being killed from then on (a burst of lists is one commit, not one per
// row). A broker resends the account's whole order list on every change; a version this journal
// already wrote, unchanged, is not written again (its row keeps the time it was first seen).
#include "orders/order_logger.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "debug.h"
#include "journal/journal_indexes.h"
#include "orders/journal_figures.h"
#include "util/json.h"

namespace vantorel::gui {

// The journal thread runs at the priority of the rest of the application. (It once ran lower, to
// keep a fill among 300 orders, then 300 separate commits, from delaying the window; on a busy
// machine that left it over a second behind the state, and a crash lost what the trader had
// seen.) Now a list is one transaction of a few milliseconds, and falling behind is what costs.

namespace {

// Rows one transaction takes at most: a backlog is written in steps of this size, so one commit
// (and the wait of the list queued behind it) stays short.
constexpr std::size_t kMaxRowsPerCommit = 2048;

struct CommitLags {
  static constexpr std::size_t kKept = 20'000;
  std::mutex mutex;
  std::deque<double> milliseconds;

  void add(double lag_ms) {
    std::lock_guard lock(mutex);
    milliseconds.push_back(lag_ms);
    if (milliseconds.size() > kKept) milliseconds.pop_front();
  }

  CommitLagFigures figures() {
    std::vector<double> sorted;
    {
      std::lock_guard lock(mutex);
      sorted.assign(milliseconds.begin(), milliseconds.end());
    }
    CommitLagFigures out;
    out.lists = sorted.size();
    if (sorted.empty()) return out;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double share) {
      const auto index = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5);
      return sorted[std::min(index, sorted.size() - 1)];
    };
    out.p50_ms = at(0.50);
    out.p99_ms = at(0.99);
    out.max_ms = sorted.back();
    return out;
  }
};

// The figures of the journal last started on each path (journal_figures.h). Built on first use:
// a journal may start before this file's statics exist (a test's child runs during start-up).
struct LagsByPath {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<CommitLags>> lags;
};
LagsByPath& lags_by_path() {
  static LagsByPath held;
  return held;
}

}  // namespace

CommitLagFigures journal_commit_lag(const std::filesystem::path& db_path) {
  std::shared_ptr<CommitLags> lags;
  {
    LagsByPath& held = lags_by_path();
    std::lock_guard lock(held.mutex);
    const auto found = held.lags.find(db_path.string());
    if (found != held.lags.end()) lags = found->second;
  }
  return lags ? lags->figures() : CommitLagFigures{};
}

// What the sending side and the journal thread share besides the channel: the end of the thread,
// when each order list was queued (in the channel's order), and the commit lags.
struct OrderLogger::Finished {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::shared_ptr<CommitLags> lags = std::make_shared<CommitLags>();

  // log_orders stamps each list under this lock as it sends it, so the stamps keep the channel's
  // order; the journal thread takes one per list it writes.
  std::mutex queued_mutex;
  std::deque<std::chrono::steady_clock::time_point> queued;

  std::chrono::steady_clock::time_point take_queued_time() {
    std::lock_guard lock(queued_mutex);
    if (queued.empty()) return std::chrono::steady_clock::now();
    const auto at = queued.front();
    queued.pop_front();
    return at;
  }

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
    // The journal view's indexes, added once to a file of any age; without them it only reads
    // slower, so a failure is told and the journal goes on.
    for (const auto& problem : trade_journal::add_journal_indexes(db_)) {
      write_line(fmt::format("[order-logger] index error: {}", problem));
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

 // One transaction around a batch. BEGIN IMMEDIATE takes the write lock at once (waiting through
  // the busy handler for another journal on the same file), so the commit cannot fail on a lock.
  tl::expected<void, std::string> begin() { return execute("BEGIN IMMEDIATE"); }
  tl::expected<void, std::string> commit() {
    auto done = execute("COMMIT");
    if (!done) execute("ROLLBACK");
    return done;
  }

 private:
  tl::expected<void, std::string> execute(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return tl::unexpected(last_error());
    }
    return {};
  }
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

// "<order id>\0<version>" for an order with both; absent otherwise (such rows are always added).
std::optional<std::string> version_key(const Order& order) {
  if (!order.order_id || !order.version) return std::nullopt;
  std::string key = *order.order_id;
  key.push_back('\0');
  key += std::to_string(*order.version);
  return key;
}

// What the thread takes from the queue in one go: every event queued when it comes round, ending
// early at a Shutdown (what follows it is never written) or once kMaxRowsPerCommit rows are to be
// written.
//
// A broker resends the account's whole order list on every change, so a backlog holds the same
// (order id, version) many times. Within one transaction only its last occurrence is written: the
// file ends exactly as writing every occurrence in turn would leave it (INSERT OR REPLACE keeps
// the last), with the rows in the same order, for a fraction of the work.
class Batch {
 public:
  void add(LogEvent event) {
    if (std::holds_alternative<log_event::Shutdown>(event)) {
      shutdown_ = true;
      return;
    }
    if (const auto* orders = std::get_if<log_event::Orders>(&event)) {
      for (const auto& order : orders->orders) note(order);
    } else {
      ++rows_to_write_;
    }
    events_.push_back(std::move(event));
  }

  // More may be taken: no Shutdown yet, and the transaction and the gathering stay bounded.
  bool open() const {
    return !shutdown_ && rows_to_write_ < kMaxRowsPerCommit &&
           write_.size() < kMaxRowsGathered;
  }
  bool shutdown() const { return shutdown_; }
  const std::vector<LogEvent>& events() const { return events_; }
  // Per order row of events(), in order: whether it is the last of its (order id, version).
  const std::vector<bool>& write() const { return write_; }

 private:
  static constexpr std::size_t kMaxRowsGathered = 16 * kMaxRowsPerCommit;

  void note(const Order& order) {
    if (auto key = version_key(order)) {
      auto [slot, added] = last_.try_emplace(std::move(*key), write_.size());
      if (!added) {
        write_[slot->second] = false;
        slot->second = write_.size();
      } else {
        ++rows_to_write_;
      }
    } else {
      ++rows_to_write_;
    }
    write_.push_back(true);
  }

  std::vector<LogEvent> events_;
  std::vector<bool> write_;
  std::unordered_map<std::string, std::size_t> last_;
  std::size_t rows_to_write_ = 0;
  bool shutdown_ = false;
};

// What this journal last wrote for each order id, so a version that comes again unchanged (every
// list repeats the account's whole day) is not written again: its row keeps the time it was first
// seen, and a fill among 2,000 orders costs one row instead of 2,000. A list carries only each
// order's current version, so one entry per order is enough. Bounded: past kMaxKept orders it
// starts afresh (which only means rewriting some unchanged rows once).
class WrittenRows {
 public:
  bool unchanged(const std::string& account_id, const Order& order) const {
    if (!order.order_id || !order.version) return false;
    const auto found = rows_.find(*order.order_id);
    return found != rows_.end() && found->second.first == account_id && found->second.second == order;
  }
  void note(const std::string& account_id, const Order& order) {
    if (!order.order_id || !order.version) return;
    if (rows_.size() >= kMaxKept) rows_.clear();
    rows_.insert_or_assign(*order.order_id, std::pair(account_id, order));
  }
  void forget() { rows_.clear(); }

 private:
  static constexpr std::size_t kMaxKept = 20'000;
  std::unordered_map<std::string, std::pair<std::string, Order>> rows_;
};

void write_batch(Journal& journal, const Batch& batch, WrittenRows& written_rows) {
  const std::vector<bool>& write = batch.write();
  // Without a transaction (another program holds the file's write lock past the busy time-out)
  // each row still commits on its own, as far as it can.
  const bool in_transaction = [&] {
    auto begun = journal.begin();
    if (!begun) write_line(fmt::format("[order-logger] transaction error: {}", begun.error()));
    return begun.has_value();
  }();
  std::size_t row = 0;
  for (const auto& event : batch.events()) {
    if (const auto* latency = std::get_if<log_event::Latency>(&event)) {
      if (auto written = journal.insert(*latency); !written) {
        write_line(fmt::format("[order-logger] latency insert error: {}", written.error()));
      }
      continue;
    }
    const auto& orders = std::get<log_event::Orders>(event);
    for (const auto& order : orders.orders) {
      if (!write[row++]) continue;
      if (written_rows.unchanged(orders.account_id, order)) continue;
      if (auto written = journal.insert(orders.account_id, order); !written) {
        write_line(fmt::format("[order-logger] insert error: {}", written.error()));
      } else {
        written_rows.note(orders.account_id, order);
      }
    }
  }
  if (in_transaction) {
    if (auto committed = journal.commit(); !committed) {
      write_line(fmt::format("[order-logger] commit error: {}", committed.error()));
      written_rows.forget();  // rolled back: nothing of this batch is in the file
    }
  }
}

void journal_thread(const std::filesystem::path& db_path, Receiver<LogEvent>& events,
                    const std::function<void(std::chrono::steady_clock::time_point)>& committed_list) {
  Journal journal;
  if (auto opened = journal.open(db_path); !opened) {
    write_line(fmt::format("[order-logger] thread error: {}", opened.error()));
    return;
  }
  write_line(fmt::format("[order-logger] started, db={}", db_path.string()));
  WrittenRows written_rows;
  while (auto first = events.recv()) {
    Batch batch;
    batch.add(std::move(*first));
    while (batch.open()) {
      auto next = events.try_recv();
      if (!next) break;
      batch.add(std::move(*next));
    }
    if (!batch.events().empty()) {
      write_batch(journal, batch, written_rows);
      const auto committed = std::chrono::steady_clock::now();
      for (const auto& event : batch.events()) {
        if (std::holds_alternative<log_event::Orders>(event)) committed_list(committed);
      }
    }
    if (batch.shutdown()) {
      write_line("[order-logger] shutting down");
      return;
    }
  }
}

}  // namespace

tl::expected<OrderLogger, std::string> OrderLogger::start(std::filesystem::path db_path) {
  auto [sender, receiver] = make_channel<LogEvent>();
  auto sending = std::make_shared<Sender<LogEvent>>(std::move(sender));
  auto finished = std::make_shared<Finished>();
  {
    LagsByPath& held = lags_by_path();
    std::lock_guard lock(held.mutex);
    held.lags.insert_or_assign(db_path.string(), finished->lags);
  }
  std::thread thread;
  try {
    thread = std::thread([db_path = std::move(db_path), receiver = std::move(receiver),
                          finished]() mutable {
      pthread_setname_np(pthread_self(), "order-logger");
      try {
        journal_thread(db_path, receiver, [&finished](std::chrono::steady_clock::time_point committed) {
          const auto queued = finished->take_queued_time();
          finished->lags->add(std::chrono::duration<double, std::milli>(committed - queued).count());
        });
      } catch (const std::exception& error) {
        write_line(fmt::format("[order-logger] thread error: {}", error.what()));
      } catch (...) {
        write_line("[order-logger] thread error: unknown exception");
      }
      // Orders sent after the end are dropped: the receiver goes before the thread reports done.
      { Receiver<LogEvent> gone = std::move(receiver); }
      finished->mark();
    });
  } catch (const std::system_error& error) {
    return tl::unexpected(
        fmt::format("Failed to spawn order-logger thread: {}", error.code().message()));
  }
  return OrderLogger(std::move(sending), std::move(finished), std::move(thread));
}

OrderLogger& OrderLogger::operator=(OrderLogger&& other) noexcept {
  if (this != &other) {
    end();
    sender_ = std::move(other.sender_);
    finished_ = std::move(other.finished_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

OrderLogger::~OrderLogger() { end(); }

void OrderLogger::end() noexcept {
  // Without a sender left the thread sees the end of its queue once it is drained.
  sender_.reset();
  if (!thread_.joinable()) return;
  try {
    thread_.join();
  } catch (const std::system_error&) {
    thread_.detach();  // cannot happen off the journal thread; never std::terminate
  }
}

void OrderLogger::abandon() noexcept {
  sender_.reset();
  if (thread_.joinable()) thread_.detach();
}

void OrderLogger::log_orders(const std::string& account_id,
                             const std::vector<Order>& orders) const {
  if (orders.empty() || !sender_) return;
  if (!finished_) {
    sender_->send(log_event::Orders{account_id, orders});
    return;
  }
  // Stamped before the send, under the lock the journal thread takes the stamp with, so the list
  // can never be written before its stamp is there.
  std::lock_guard lock(finished_->queued_mutex);
  finished_->queued.push_back(std::chrono::steady_clock::now());
  if (!sender_->send(log_event::Orders{account_id, orders})) finished_->queued.pop_back();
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

EndingJournals::~EndingJournals() {
  for (auto& logger : loggers_) {
    if (!logger.wait_until_finished(std::chrono::milliseconds(0))) logger.abandon();
  }
}

std::vector<OrderLogger> EndingJournals::take_ended() {
  std::vector<OrderLogger> ended;
  std::vector<OrderLogger> running;
  for (auto& logger : loggers_) {
    (logger.wait_until_finished(std::chrono::milliseconds(0)) ? ended : running)
        .push_back(std::move(logger));
  }
  loggers_ = std::move(running);
  return ended;
}

void EndingJournals::retire(OrderLogger logger) {
  logger.shutdown();
  std::vector<OrderLogger> ended;  // joined when this returns, outside the lock
  std::lock_guard lock(mutex_);
  ended = take_ended();
  loggers_.push_back(std::move(logger));
}

bool EndingJournals::wait_all(std::chrono::milliseconds timeout) {
  std::vector<OrderLogger> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting = std::exchange(loggers_, {});
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<OrderLogger> still;
  for (auto& logger : waiting) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (logger.wait_until_finished(std::max(left, std::chrono::milliseconds(0)))) {
      logger.end();  // it has ended: the join is immediate
    } else {
      still.push_back(std::move(logger));
    }
  }
  if (still.empty()) return true;
  // Ones that did not end in time stay known, so a later wait can still find them and join them.
  std::lock_guard lock(mutex_);
  for (auto& logger : still) loggers_.push_back(std::move(logger));
  return false;
}

}  // namespace vantorel::gui

