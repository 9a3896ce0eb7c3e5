#include "journal/journal_indexes.h"

#include <set>

#include <sqlite3.h>

namespace vantorel::gui::trade_journal {

namespace {

struct Index {
  const char* table;
  std::vector<const char*> columns;
  const char* sql;
};

// The view finds a selection's orders by the time their rows were journalled and by the broker's
// transaction time (a rewrite of a version refreshes its logged_at), one account at a time; all
// versions of those orders come through the table's own UNIQUE(order_id, version) index.
// Never destroyed: a journal thread that had not ended when the application closed (its disk
// hung past the close's wait) is let go unjoined, and may still be opening its file while the
// process exits and runs static destructors.
const std::vector<Index>& indexes() {
  static const std::vector<Index>& all = *new std::vector<Index>{
      {"orders", {"account_id", "logged_at"},
       "CREATE INDEX IF NOT EXISTS orders_by_account_logged_at ON orders(account_id, logged_at)"},
      {"orders", {"account_id", "transaction_time"},
       "CREATE INDEX IF NOT EXISTS orders_by_account_transaction_time "
       "ON orders(account_id, transaction_time)"},
      {"order_latency", {"logged_at"},
       "CREATE INDEX IF NOT EXISTS order_latency_by_logged_at ON order_latency(logged_at)"},
  };
  return all;
}

std::set<std::string> columns_of(sqlite3* db, const char* table) {
  std::set<std::string> out;
  sqlite3_stmt* statement = nullptr;
  const std::string sql = std::string("SELECT name FROM pragma_table_info('") + table + "')";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (const auto* name = sqlite3_column_text(statement, 0)) {
      out.insert(reinterpret_cast<const char*>(name));
    }
  }
  sqlite3_finalize(statement);
  return out;
}

}  // namespace

std::vector<std::string> add_journal_indexes(sqlite3* db) {
  std::vector<std::string> problems;
  for (const auto& index : indexes()) {
    const auto columns = columns_of(db, index.table);
    bool present = !columns.empty();
    for (const char* column : index.columns) present = present && columns.count(column) > 0;
    if (!present) continue;
    if (sqlite3_exec(db, index.sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      problems.emplace_back(sqlite3_errmsg(db));
    }
  }
  return problems;
}

}  // namespace vantorel::gui::trade_journal
