// The figures of a selection of the journal: realised P&L and its curve, round-trip statistics and
// the key-to-acknowledgement times. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "journal/round_trips.h"

namespace vantorel::gui::trade_journal {

struct Summary {
  double net_pnl = 0.0;  // every realised P&L of the selection, closed round trips or not
  std::size_t round_trips = 0;  // closed ones; the statistics below are theirs
  std::size_t wins = 0;         // P&L above 0
  std::size_t losses = 0;       // P&L below 0 (a round trip at exactly 0 is neither)
  std::optional<double> win_rate;  // wins / round trips, 0..1; none without round trips
  std::optional<double> average_win;
  std::optional<double> average_loss;  // negative
  std::optional<double> largest_win;
  std::optional<double> largest_loss;  // negative
  // Gross wins / gross losses; none without a loss (nothing to divide by).
  std::optional<double> profit_factor;
  std::size_t latency_count = 0;
  std::optional<double> latency_median_ms;  // nearest rank, as the order bar's figures
  std::optional<double> latency_p95_ms;
};

Summary summarise(const FifoResult& fifo, const std::vector<double>& key_to_ack_ms);

// Cumulative realised P&L after each execution that realised any, in execution order.
struct CurvePoint {
  std::int64_t time_ms = 0;
  double cumulative = 0.0;
};
std::vector<CurvePoint> pnl_curve(const std::vector<Execution>& executions, const FifoResult& fifo);

}  // namespace vantorel::gui::trade_journal
