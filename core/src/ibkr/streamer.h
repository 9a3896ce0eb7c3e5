// IbkrStreamer: the IBKR connector's BrokerStreamer. start() runs four threads that feed one
// event channel: position polling (every timing.poll_ticks ticks), order updates (open-order and
// order-status records folded into the order book and sent as the whole list), P&L (each update,
// with a fresh account summary, as AccountMetrics) and market data (the client's market-data feed
// through the handle's MarketData: quotes, books, prints and notices). start() may be called
// once, from any thread.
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

  // The receiving side and the position thread. The other three threads run detached; the stream
  // ends for the receiver once all four have ended.
  Result<EventStream> start() override;

 private:
  std::optional<tws::Subscription> order_updates_;
  std::optional<tws::Subscription> pnl_;
  std::optional<tws::Subscription> market_feed_;
  std::shared_ptr<IbkrHandle> handle_;
  std::vector<Order> known_orders_;
};

}  // namespace vantorel::ibkr
