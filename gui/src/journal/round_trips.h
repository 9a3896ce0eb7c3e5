// Round trips by FIFO, per symbol: a round trip opens when a symbol's position leaves flat and
// closes when it is flat again; adding to the position (scale in) adds a lot, reducing it (scale
// out) closes the oldest lots first. An execution larger than the position closes it and opens
// the other way with the rest (a flip), so a round trip is always one direction.
//
// The matching is the orders table's realised P&L (gui/web/pnl.js): lots are matched oldest first,
// a closing BUY (short cover) makes (lot price - fill price) x matched, a closing SELL (fill
// price - lot price) x matched, and a lot is used up when 0.0001 or less of it is left. A fill
// the broker marked as closing, with no position left to close in the selection (a position
// opened before it), adds nothing and opens nothing. tests/fixtures/fifo/ holds orders both
// implementations are run on. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "journal/executions.h"

namespace vantorel::gui::trade_journal {

enum class Direction { Long, Short };

struct RoundTrip {
  std::string symbol;
  std::string account;
  Direction direction = Direction::Long;
  std::int64_t open_ms = 0;
  std::optional<std::int64_t> close_ms;  // none while the position is still open
  double quantity = 0.0;                 // shares entered (all of them, for a closed round trip)
  double entry_price = 0.0;              // average of the entries
  double exit_quantity = 0.0;
  double exit_price = 0.0;               // average of the exits (0 with none)
  double pnl = 0.0;                      // realised so far
};

// One execution's share of the realised P&L.
struct Realised {
  std::int64_t time_ms = 0;
  double pnl = 0.0;
};

struct FifoResult {
  std::vector<RoundTrip> round_trips;  // in the order they opened
  // The realised P&L of each execution, index for index with the executions given; none for an
  // execution that closed nothing.
  std::vector<std::optional<double>> realised;
  // Closing fills with no position to close in the selection: symbol and shares.
  struct Unmatched {
    std::string symbol;
    double quantity = 0.0;
  };
  std::vector<Unmatched> unmatched;
};

// `executions` in execution order. Lots are kept per account and symbol.
FifoResult match_fifo(const std::vector<Execution>& executions);

const char* direction_name(Direction direction);

}  // namespace vantorel::gui::trade_journal
