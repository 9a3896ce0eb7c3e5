#include "journal/executions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "journal/trading_days.h"
#include "util/text.h"

namespace vantorel::gui::trade_journal {

namespace {

// Quantities closer than this are the same: brokers send shares as floating point.
constexpr double kQuantityTolerance = 1e-9;

// Where a version sits in its order: by version, rows without one (IBKR journals no version, so
// every journalling adds a row) in the order they were written.
bool earlier_version(const JournalRow& a, const JournalRow& b) {
  const auto key = [](const JournalRow& row) {
    return row.version.value_or(std::numeric_limits<std::int64_t>::max());
  };
  if (key(a) != key(b)) return key(a) < key(b);
  return a.id < b.id;
}

// The instant of a fill: the broker's transaction time, else the time the row was journalled.
std::int64_t row_time_ms(const JournalRow& row) {
  if (row.transaction_time) {
    if (auto parsed = parse_journal_time(*row.transaction_time)) return *parsed;
  }
  return parse_journal_time(row.logged_at).value_or(0);
}

}  // namespace

const char* effect_name(PositionEffect effect) {
  switch (effect) {
    case PositionEffect::Opening: return "OPENING";
    case PositionEffect::Closing: return "CLOSING";
    case PositionEffect::Unknown: break;
  }
  return "";
}

ExecutionsFound executions_from_rows(std::vector<JournalRow> rows) {
  ExecutionsFound out;
  const auto by_order_and_version = [](const JournalRow& a, const JournalRow& b) {
    if (a.order_id != b.order_id) return a.order_id < b.order_id;
    return earlier_version(a, b);
  };
  // The reader's query hands the rows over in this order already (its order-id index); moving a
  // month of rows through a sort was a tenth of a month's view.
  if (!std::is_sorted(rows.begin(), rows.end(), by_order_and_version)) {
    std::stable_sort(rows.begin(), rows.end(), by_order_and_version);
  }
  std::size_t begin = 0;
  while (begin < rows.size()) {
    std::size_t end = begin + 1;
    while (end < rows.size() && rows[end].order_id == rows[begin].order_id) ++end;
    double filled_before = 0.0;
    double cost_before = 0.0;  // average price x filled quantity so far
    for (std::size_t i = begin; i < end; ++i) {
      const JournalRow& row = rows[i];
      const double filled = std::fabs(row.filled_quantity.value_or(0.0));
      if (!std::isfinite(filled) || filled <= filled_before + kQuantityTolerance) continue;
      const double quantity = filled - filled_before;
      const bool priced = row.average_price && std::isfinite(*row.average_price) && *row.average_price > 0;
      const std::string side = row.side ? upper(*row.side) : std::string();
      if (!priced || !row.instrument || row.instrument->empty() || (side != "BUY" && side != "SELL")) {
        ++out.fills_left_out;
        filled_before = filled;
        // Without a price the cost so far is unknown: the next fill is priced at its average.
        cost_before = priced ? *row.average_price * filled : std::numeric_limits<double>::quiet_NaN();
        continue;
      }
      const double cost = *row.average_price * filled;
      // The price that moves the average from its last value to this one; the average itself
      // when that is not a price (a broker that re-averages differently, or rounding).
      double price = (cost - cost_before) / quantity;
      if (!std::isfinite(price) || price <= 0) price = *row.average_price;
      Execution execution;
      execution.time_ms = row_time_ms(row);
      execution.sequence = row.id;
      execution.account = row.account_id.value_or("");
      execution.order_id = *row.order_id;
      execution.symbol = *row.instrument;
      execution.side = side;
      execution.order_type = row.order_type.value_or("");
      execution.quantity = quantity;
      execution.price = price;
      execution.effect = row.effect;
      out.executions.push_back(std::move(execution));
      filled_before = filled;
      cost_before = cost;
    }
    begin = end;
  }
  // Into execution order through a permutation: each execution is moved once, not at every step
  // of the sort. (time, journal row) is unique, so the order is the stable one.
  std::vector<std::size_t> order(out.executions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Execution& x = out.executions[a];
    const Execution& y = out.executions[b];
    if (x.time_ms != y.time_ms) return x.time_ms < y.time_ms;
    if (x.sequence != y.sequence) return x.sequence < y.sequence;
    return a < b;
  });
  std::vector<Execution> sorted;
  sorted.reserve(order.size());
  for (const std::size_t index : order) sorted.push_back(std::move(out.executions[index]));
  out.executions = std::move(sorted);
  return out;
}

}  // namespace vantorel::gui::trade_journal
