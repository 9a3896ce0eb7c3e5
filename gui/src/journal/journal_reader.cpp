/*
 * Reads orders, accounts and latency figures out of a SQLite journal file into one JournalRead.
 * read_journal opens a Connection, starts a transaction and hands the handle to read_all, which
 * looks at the tables and columns first, then picks the accounts, reads their rows account by
 * account and finishes with the latency table. The SQL is built from the columns found, so the
 * schema check has to come before the queries. SQLite failures travel up as plain text and get the
 * file's path added in read_journal; gaps in the schema become notes and still count as success.
 */
#include "journal/journal_reader.h"

#include <sqlite3.h>

#include <set>
#include <system_error>

#include <fmt/format.h>

namespace vantorel::gui::trade_journal {

namespace {

// A reader waits this long at most for the file (a WAL file being recovered by its writer).
constexpr int kBusyTimeoutMs = 2000;
// A fill journalled just after midnight belongs to the day before: rows journalled this long after
// the window are looked at too (their executions are then kept or not by their own time).
constexpr std::int64_t kLateJournallingMs = 3'600'000;

// Owns one SQLite handle for the length of a read. It is opened with NOMUTEX, so SQLite does not
// guard the handle itself and two threads must not use it at the same time. Copying is disabled
// because two copies would close the same handle twice.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // sqlite3_close refuses to close while a prepared statement is still alive, so each Statement
  // has to be gone before its Connection. Here they are locals of functions that return while the
  // connection still stands.
  ~Connection() {
    if (db_ != nullptr) sqlite3_close(db_);
  }

  // SQLite usually hands back a handle even when opening fails: error() reads the reason from it
  // and the destructor still closes it. Call this once per Connection, since a second call would
  // overwrite db_ without closing the first handle.
  tl::expected<void, std::string> open(const std::filesystem::path& path) {
    // Without SQLITE_OPEN_CREATE a file that disappears after the existence check gives an error
    // here, not a new empty database.
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) return tl::unexpected(error());
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Pages read straight from the mapped file instead of copied in by a read call each: a month
    // is some thousands of pages. (Reading only; SQLite falls back to reads where it cannot map.)
    sqlite3_exec(db_, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
    return {};
  }

  // The handle is null when SQLite could not even allocate it, and then there is no message to ask
  // for.
  std::string error() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }

  tl::expected<void, std::string> exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return tl::unexpected(error());
    return {};
  }

  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Wraps one prepared statement and finalizes it on destruction. Look at prepare_error() before
// binding or stepping: after a failed prepare statement_ is null. Parameters count from 1 in
// bind(), columns from 0 in the readers.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
      // The message is copied at once because the connection keeps only its latest error, which
      // the next SQLite call may replace.
      error_ = sqlite3_errmsg(db);
      statement_ = nullptr;
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (statement_ != nullptr) sqlite3_finalize(statement_);
  }

  const std::optional<std::string>& prepare_error() const { return error_; }
  void bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary string may be passed; the
    // callers do so with their formatted times.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // Ready to be bound and stepped again.
  void reset() {
    sqlite3_reset(statement_);
    // sqlite3_reset alone keeps the old values; after clearing, a parameter that is not bound
    // again reads as NULL.
    sqlite3_clear_bindings(statement_);
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(statement_); }
  // Belongs to the connection's latest failure, so read it right after the step that failed.
  std::string step_error() const { return sqlite3_errmsg(db_); }

  bool null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  bool blob(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_BLOB; }
  // NULL and an empty string stay apart: the first gives nullopt, the second "". The text is
  // fetched before its size because fetching may convert the value, and the byte count must be
  // that of the converted text.
  std::optional<std::string> text(int column) const {
    if (null(column)) return std::nullopt;
    const auto* value = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(size));
  }
  // Accepts numeric storage only. SQLite would turn a text such as 'n/a' into 0.0, which would
  // pass for a real price or quantity; here it gives nullopt.
  std::optional<double> real(int column) const {
    if (null(column)) return std::nullopt;
    const int type = sqlite3_column_type(statement_, column);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
    return sqlite3_column_double(statement_, column);
  }
  // Stricter than real(): a value stored as the float 3.0 gives nullopt, not 3.
  std::optional<std::int64_t> integer(int column) const {
    if (sqlite3_column_type(statement_, column) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(statement_, column);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  std::optional<std::string> error_;
};

tl::expected<std::set<std::string>, std::string> names(sqlite3* db, const std::string& sql) {
  std::set<std::string> out;
  Statement statement(db, sql);
  if (statement.prepare_error()) return tl::unexpected(*statement.prepare_error());
  int rc = 0;
  while ((rc = statement.step()) == SQLITE_ROW) {
    if (auto name = statement.text(0)) out.insert(*name);
  }
  if (rc != SQLITE_DONE) return tl::unexpected(statement.step_error());
  return out;
}

// The column if the table has it, else NULL in its place.
std::string column_or_null(const std::set<std::string>& columns, const char* name) {
  // The NULL keeps the number and order of the selected columns the same for any schema, so the
  // fixed column numbers in read_account_rows stay right. The name goes into the SQL unquoted, so
  // pass literals.
  return columns.count(name) > 0 ? std::string(name) : std::string("NULL");
}

// Every account, one index step each (the journal has a handful of accounts and many rows).
std::vector<std::string> all_accounts(sqlite3* db) {
  // Each step asks for the smallest account above the last one: rows of A, A, B give A, then B,
  // then NULL, which ends the recursion. The list therefore comes out sorted and without
  // duplicates, and rows with a NULL account add nothing.
  std::vector<std::string> out;
  Statement statement(
      db,
      "WITH RECURSIVE next(account) AS ("
      " SELECT MIN(account_id) FROM orders"
      " UNION ALL SELECT (SELECT MIN(account_id) FROM orders WHERE account_id > next.account)"
      " FROM next WHERE next.account IS NOT NULL)"
      " SELECT account FROM next WHERE account IS NOT NULL");
  if (statement.prepare_error()) return out;
  while (statement.step() == SQLITE_ROW) {
    if (auto account = statement.text(0)) out.push_back(*account);
  }
  return out;
}

// Running totals over the selected accounts, so that read_all writes one note of each kind and not
// one per account.
struct Counts {
  std::size_t without_order_id = 0;
  std::size_t unreadable_raw_json = 0;
};

// Appends one account's rows to out.rows and adds to counts. The inner query finds the orders
// touched in the window, the outer one fetches all their versions, including those outside it.
// read_all must have checked the required columns first, because account_id, order_id, logged_at
// and filled_quantity are named here without a NULL fallback.
tl::expected<void, std::string> read_account_rows(sqlite3* db, const std::set<std::string>& columns,
                                                  const std::string& account, Window window,
                                                  JournalRead& out, Counts& counts) {
  const bool has_raw_json = columns.count("raw_json") > 0;
  const bool has_transaction_time = columns.count("transaction_time") > 0;
  // The position effect is read only from rows that carry a fill: the other versions give no
  // execution, and parsing every version's JSON would be most of a month's read. One column
  // answers both questions, so each raw_json is checked once: NULL for a row without a fill (or
  // without raw_json), the effect's text ('' without one) for readable JSON, and a blob for JSON
  // that does not parse.
  const std::string effect =
      has_raw_json ? "CASE WHEN filled_quantity IS NULL OR filled_quantity = 0 OR raw_json IS NULL "
                     "THEN NULL "
                     "WHEN json_valid(raw_json) THEN "
                     "coalesce(json_extract(raw_json, '$.legs[0].positionEffect'), '') "
                     "ELSE x'00' END"
                   : "NULL";
  // UNION lets either time bring an order in, without duplicates: an order traded in the window
  // but rewritten days later is still found by its transaction_time. A NULL order_id never matches
  // the IN, so such rows stay out and are counted separately below.
  const std::string candidates = fmt::format(
      "SELECT order_id FROM orders WHERE account_id = ?1 AND logged_at >= ?2 AND logged_at < ?3"
      "{}",
      has_transaction_time ? " UNION SELECT order_id FROM orders WHERE account_id = ?1 AND "
                             "transaction_time >= ?4 AND transaction_time < ?5"
                           : "");
  // The orders' versions come through UNIQUE(order_id, version)'s index; "+account_id" keeps the
  // planner from walking every row of the account through the account's index instead.
  const std::string sql = fmt::format(
      "SELECT id, logged_at, account_id, order_id, {}, {}, {}, {}, {}, {}, {}, {}, {} "
      "FROM orders WHERE +account_id = ?1 AND order_id IN ({})",
      column_or_null(columns, "version"), column_or_null(columns, "instrument"),
      column_or_null(columns, "side"), column_or_null(columns, "order_type"),
      column_or_null(columns, "status"), column_or_null(columns, "filled_quantity"),
      column_or_null(columns, "average_price"), column_or_null(columns, "transaction_time"), effect,
      candidates);
  Statement statement(db, sql);
  if (statement.prepare_error()) return tl::unexpected(*statement.prepare_error());
  statement.bind(1, account);
  statement.bind(2, sqlite_time_text(window.start_ms));
  // Only the end is stretched, by an hour: a window ending at 10,000,000 ms looks at rows logged
  // before 13,600,000 ms. The surplus is harmless here because callers filter executions by their
  // own time.
  statement.bind(3, sqlite_time_text(window.end_ms + kLateJournallingMs));
  // ?4 and ?5 exist only when the UNION branch was added. They use a different text format from ?2
  // and ?3 because SQLite compares text character by character, so a bound has to be written the
  // way its column is.
  if (has_transaction_time) {
    statement.bind(4, iso_time_text(window.start_ms));
    statement.bind(5, iso_time_text(window.end_ms));
  }
  int rc = 0;
  while ((rc = statement.step()) == SQLITE_ROW) {
    JournalRow row;
    // The numbers from here to 12 follow the SELECT list above; a column added there in the middle
    // shifts them.
    row.id = statement.integer(0).value_or(0);
    row.logged_at = statement.text(1).value_or("");
    row.account_id = statement.text(2);
    row.order_id = statement.text(3);
    row.version = statement.integer(4);
    row.instrument = statement.text(5);
    row.side = statement.text(6);
    row.order_type = statement.text(7);
    row.status = statement.text(8);
    row.filled_quantity = statement.real(9);
    row.average_price = statement.real(10);
    row.transaction_time = statement.text(11);
    // The storage type is asked for before the value is read as text, since SQLite leaves the type
    // undefined after a conversion. A blob can only be the x'00' marker; NULL and '' both count as
    // readable and leave the effect at its default.
    row.raw_json_readable = !statement.blob(12);
    if (row.raw_json_readable) {
      const auto effect_text = statement.text(12);
      if (effect_text == "OPENING") row.effect = PositionEffect::Opening;
      if (effect_text == "CLOSING") row.effect = PositionEffect::Closing;
    }
    if (!row.raw_json_readable) ++counts.unreadable_raw_json;
    out.rows.push_back(std::move(row));
  }
  // The loop ends on any code but SQLITE_ROW. Without this check a read broken off halfway would
  // look like a complete one.
  if (rc != SQLITE_DONE) return tl::unexpected(statement.step_error());

  // These fills cannot be grouped into orders, so they are counted, not read. A NULL
  // filled_quantity fails the <> 0 test and is not counted, and the window is used here without
  // the extra hour.
  Statement without_id(db,
                       "SELECT COUNT(*) FROM orders WHERE account_id = ?1 AND order_id IS NULL "
                       "AND filled_quantity <> 0 AND logged_at >= ?2 AND logged_at < ?3");
  if (without_id.prepare_error()) return tl::unexpected(*without_id.prepare_error());
  without_id.bind(1, account);
  without_id.bind(2, sqlite_time_text(window.start_ms));
  without_id.bind(3, sqlite_time_text(window.end_ms));
  if (without_id.step() == SQLITE_ROW) {
    counts.without_order_id += static_cast<std::size_t>(without_id.integer(0).value_or(0));
  }
  return {};
}

// Runs one prepared statement for each account in turn and appends to out.key_to_ack_ms, so the
// values are grouped by account, not sorted by time. Missing columns give a note and success.
tl::expected<void, std::string> read_latency(sqlite3* db, const std::vector<std::string>& accounts,
                                             Window window, JournalRead& out) {
  const auto latency_columns = names(db, "SELECT name FROM pragma_table_info('order_latency')");
  if (!latency_columns) return tl::unexpected(latency_columns.error());
  const auto& columns = *latency_columns;
  if (columns.count("key_to_ack_ms") == 0 || columns.count("logged_at") == 0 ||
      columns.count("account_id") == 0) {
    out.notes.emplace_back(
        "This journal has no key-to-acknowledgement times (it was written by an older version).");
    return {};
  }
  Statement statement(db,
                      "SELECT key_to_ack_ms FROM order_latency WHERE logged_at >= ?1 AND "
                      "logged_at < ?2 AND account_id = ?3");
  if (statement.prepare_error()) return tl::unexpected(*statement.prepare_error());
  for (const auto& account : accounts) {
    statement.bind(1, sqlite_time_text(window.start_ms));
    statement.bind(2, sqlite_time_text(window.end_ms));
    statement.bind(3, account);
    int rc = 0;
    while ((rc = statement.step()) == SQLITE_ROW) {
      // Values that are NULL or not numeric are passed over.
      if (auto ms = statement.real(0)) out.key_to_ack_ms.push_back(*ms);
    }
    if (rc != SQLITE_DONE) return tl::unexpected(statement.step_error());
    // SQLite rejects new bindings on a statement that has been stepped and not reset, so the next
    // account needs this. The bindings are cleared too, which is why the times are bound again
    // inside the loop.
    statement.reset();
  }
  return {};
}

// Works from the schema to the data and stops early, with a note and success, once the rest cannot
// be read. An error from any account ends the whole read.
tl::expected<void, std::string> read_all(sqlite3* db, const std::string& account, Window window,
                                         JournalRead& out) {
  const auto table_names = names(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!table_names) return tl::unexpected(table_names.error());
  const auto& tables = *table_names;
  if (tables.count("orders") == 0) {
    out.notes.emplace_back("This journal has no orders yet.");
    return {};
  }
  const auto order_columns = names(db, "SELECT name FROM pragma_table_info('orders')");
  if (!order_columns) return tl::unexpected(order_columns.error());
  const auto& columns = *order_columns;
  // The first three columns select and group rows; without the last two no row gives a fill's size
  // or price. The first one missing ends the check, so the trader gets one note.
  for (const char* needed : {"account_id", "order_id", "logged_at", "filled_quantity", "average_price"}) {
    if (columns.count(needed) == 0) {
      out.notes.emplace_back(fmt::format(
          "This journal's orders table has no {} column (it was written by an older version); "
          "no executions can be read from it.",
          needed));
      return {};
    }
  }
  out.accounts = all_accounts(db);
  std::vector<std::string> selected;
  // An account given by name is not looked up in the list: an unknown one simply matches no rows.
  if (account.empty()) {
    selected = out.accounts;
  } else {
    selected.push_back(account);
  }
  Counts counts;
  for (const auto& one : selected) {
    if (auto read = read_account_rows(db, columns, one, window, out, counts); !read) return read;
  }
  if (counts.without_order_id > 0) {
    out.notes.emplace_back(fmt::format(
        "{} journal row{} with a fill but without an order id {} left out: without one a fill "
        "cannot be told from the same order journalled again.",
        counts.without_order_id, counts.without_order_id == 1 ? "" : "s",
        counts.without_order_id == 1 ? "was" : "were"));
  }
  if (counts.unreadable_raw_json > 0) {
    out.notes.emplace_back(fmt::format(
        "{} fill{} had no readable raw_json: whether {} opened or closed a position is taken from "
        "the side alone.",
        counts.unreadable_raw_json, counts.unreadable_raw_json == 1 ? "" : "s",
        counts.unreadable_raw_json == 1 ? "it" : "they"));
  }
  if (tables.count("order_latency") == 0) {
    out.notes.emplace_back(
        "This journal has no key-to-acknowledgement times (it was written by an older version).");
    return {};
  }
  return read_latency(db, selected, window, out);
}

}  // namespace

tl::expected<JournalRead, std::string> read_journal(const std::filesystem::path& path,
                                                    const std::string& account, Window window) {
  JournalRead out;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    out.notes.emplace_back("No journal yet: orders are journalled from the first connection.");
    return out;
  }
  out.file_found = true;
  // Adds the path to a failure text, so the functions below need not know which file they read.
  const auto failed = [&](const std::string& why) {
    return tl::unexpected(fmt::format("Cannot read the journal {}: {}", path.string(), why));
  };
  Connection connection;
  if (auto opened = connection.open(path); !opened) return failed(opened.error());
  // One read transaction: every query sees the same commits, whatever the writer does meanwhile.
  if (auto begun = connection.exec("BEGIN"); !begun) return failed(begun.error());
  // A plain BEGIN takes no snapshot yet; the first query inside read_all does. The result is held
  // back until after COMMIT so that the transaction ends on failure as well, and nothing was
  // written that COMMIT could lose.
  auto read = read_all(connection.get(), account, window, out);
  connection.exec("COMMIT");
  if (!read) return failed(read.error());
  return out;
}

}  // namespace vantorel::gui::trade_journal
