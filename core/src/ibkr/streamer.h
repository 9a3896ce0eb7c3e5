// IbkrStreamer: the IBKR connector's BrokerStreamer. start() runs four threads that feed one
// event channel: position polling (every timing.poll_ticks ticks), order updates (open-order and
// order-status records folded into the order book and sent as the whole list), P&L (each update,
// with a fresh account summary, as AccountMetrics) and market data (the client's market-data feed
// through the handle's MarketData: quotes, books, prints and notices). The position thread is the
// producer: it starts the other three and joins them once its own loop ended. start() may be
// called once, from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "broker.h"
#include "ibkr/handle.h"
#include "ibkr/tws/client.h"

namespace vantorel::ibkr {

class IbkrStreamer final : public BrokerStreamer {
 public:
  // known_orders: the orders of the connect snapshot, which order updates are folded into.
  IbkrStreamer(tws::Subscription order_updates, tws::Subscription pnl,
               tws::Subscription market_feed, std::shared_ptr<IbkrHandle> handle,
               std::vector<Order> known_orders);

  // The receiving side, the position thread and the interrupt. The stream ends, all four threads
  // with it, when the handle's shutdown flag is set (disconnect), when the connection ends, when
  // the interrupt is called, or when the position thread finds the receiver gone; the receiver
  // sees the end once all four have ended. The position thread looks at all of these every poll
  // tick (timing.poll_tick; the interrupt wakes it at once), the others every timing.order_idle,
  // timing.market_idle or 100 ms (P&L). The one longer wait is a request in flight to a gateway
  // that keeps the connection up without answering (a position poll, the account summary behind
  // a P&L update): it runs to its time limit (timing.request) before its thread looks again.
  Result<EventStream> start() override;

 private:
  std::optional<tws::Subscription> order_updates_;
  std::optional<tws::Subscription> pnl_;
  std::optional<tws::Subscription> market_feed_;
  std::shared_ptr<IbkrHandle> handle_;
  std::vector<Order> known_orders_;
};

}  // namespace vantorel::ibkr
