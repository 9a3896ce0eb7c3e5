// Executions from the journal's order versions. The journal keeps one row per (order id, version),
// each with the order's cumulative filled quantity and average price at that version; a fill is
// the quantity that changed from one version to the next, priced so that the order's executions
// add up to its average price. Versions that change nothing filled (a new order, a price change, a
// cancel) give no execution; a version written twice is one row. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::gui::trade_journal {

// How the broker marked an order's first leg: it opens or adds to a position, or closes one.
// Unknown where the record does not say (IBKR, an unreadable raw_json).
enum class PositionEffect { Unknown, Opening, Closing };

// One journal row, as much of it as the view reads.
struct JournalRow {
  std::int64_t id = 0;  // the row's id: the order rows were written in
  std::string logged_at;
  std::optional<std::string> account_id;
  std::optional<std::string> order_id;
  std::optional<std::int64_t> version;
  std::optional<std::string> instrument;
  std::optional<std::string> side;
  std::optional<std::string> order_type;
  std::optional<std::string> status;
  std::optional<double> filled_quantity;
  std::optional<double> average_price;
  std::optional<std::string> transaction_time;
  PositionEffect effect = PositionEffect::Unknown;
  bool raw_json_readable = true;
};

struct Execution {
  std::int64_t time_ms = 0;   // UTC epoch milliseconds
  std::int64_t sequence = 0;  // the journal row it came from: the order of executions of one time
  std::string account;
  std::string order_id;
  std::string symbol;
  std::string side;  // "BUY" or "SELL"
  std::string order_type;
  double quantity = 0.0;  // > 0
  double price = 0.0;
  PositionEffect effect = PositionEffect::Unknown;
};

struct ExecutionsFound {
  std::vector<Execution> executions;  // in execution order: time, then journal order
  // Fills the rows show but that cannot become an execution: no price, no symbol or no side.
  std::size_t fills_left_out = 0;
};

// The executions of the rows, which may hold many orders in any order. Rows without an order id
// are not given here (they cannot be told apart from a repeat of the same version).
ExecutionsFound executions_from_rows(std::vector<JournalRow> rows);

const char* effect_name(PositionEffect effect);

}  // namespace vantorel::gui::trade_journal
