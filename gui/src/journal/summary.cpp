/*
 * Reduces the result of the FIFO matching to the view's figures. summarise takes the net P&L from
 * the single executions but the win and loss statistics from closed round trips, so the two need
 * not add up while a position is open. pnl_curve adds up the same realised amounts over time, so
 * its last point equals the net P&L.
 */
#include "journal/summary.h"

#include <algorithm>

#include "orders/order_guards.h"

namespace vantorel::gui::trade_journal {

Summary summarise(const FifoResult& fifo, const std::vector<double>& key_to_ack_ms) {
  Summary out;
  for (const auto& realised : fifo.realised) out.net_pnl += realised.value_or(0.0);
  double gross_win = 0.0;
  double gross_loss = 0.0;
  for (const auto& trip : fifo.round_trips) {
    // A trip that is half sold at a gain of 50 adds 50 to net_pnl but is not yet a win.
    if (!trip.close_ms) continue;
    ++out.round_trips;
    if (trip.pnl > 0) {
      ++out.wins;
      gross_win += trip.pnl;
      out.largest_win = std::max(out.largest_win.value_or(trip.pnl), trip.pnl);
    } else if (trip.pnl < 0) {
      ++out.losses;
      gross_loss += trip.pnl;
      out.largest_loss = std::min(out.largest_loss.value_or(trip.pnl), trip.pnl);
    }
  }
  if (out.round_trips > 0) {
    out.win_rate = static_cast<double>(out.wins) / static_cast<double>(out.round_trips);
  }
  if (out.wins > 0) out.average_win = gross_win / static_cast<double>(out.wins);
  if (out.losses > 0) {
    out.average_loss = gross_loss / static_cast<double>(out.losses);
    // gross_loss is negative, hence the sign: wins of 300 and 100 with one loss of -200 give 400 /
    // 200 = 2. With losses and no win the factor is 0.
    out.profit_factor = gross_win / -gross_loss;
  }
  out.latency_count = key_to_ack_ms.size();
  if (!key_to_ack_ms.empty()) {
    out.latency_median_ms = percentile(key_to_ack_ms, 50);
    out.latency_p95_ms = percentile(key_to_ack_ms, 95);
  }
  return out;
}

std::vector<CurvePoint> pnl_curve(const std::vector<Execution>& executions, const FifoResult& fifo) {
  std::vector<CurvePoint> out;
  double cumulative = 0.0;
  // `fifo` must come from these same executions, because the two lists are paired by index.
  for (std::size_t i = 0; i < executions.size() && i < fifo.realised.size(); ++i) {
    if (!fifo.realised[i]) continue;
    cumulative += *fifo.realised[i];
    out.push_back({executions[i].time_ms, cumulative});
  }
  return out;
}

}  // namespace vantorel::gui::trade_journal
