// IbkrStreamer: the IBKR connector's BrokerStreamer. start() runs three threads that feed one
// event channel: position polling (every timing.poll_ticks ticks), order updates (open-order and
// order-status records turned into one-order Orders events) and P&L (each update, with a fresh
// account summary, as AccountMetrics). start() may be called once, from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "broker.h"
#include "ibkr/handle.h"
#include "ibkr/tws/client.h"

namespace vantorel::ibkr {

class IbkrStreamer final : public BrokerStreamer {
 public:
  IbkrStreamer(tws::Subscription order_updates, tws::Subscription pnl,
               std::shared_ptr<IbkrHandle> handle);

  // The receiving side and the position thread. The other two threads run detached; the stream
  // ends for the receiver once all three have ended.
  Result<EventStream> start() override;

 private:
  std::optional<tws::Subscription> order_updates_;
  std::optional<tws::Subscription> pnl_;
  std::shared_ptr<IbkrHandle> handle_;
};

}  // namespace vantorel::ibkr
