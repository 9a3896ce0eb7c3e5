// The periods and time limits of one IBKR connection. The defaults are the product's; tests pass
// shorter ones so that they do not wait ten seconds for a position poll. A plain value.
#pragma once

#include <chrono>

namespace vantorel::ibkr {

struct IbkrTiming {
  // Connecting and the handshake up to TWS's first valid order id.
  std::chrono::milliseconds handshake{10'000};
  // How long a request waits for the end of its answer before it counts as failed; a gateway that
  // hangs must not hang the caller for ever.
  std::chrono::milliseconds request{30'000};
  // How long cancel_order waits for TWS to confirm or refuse.
  std::chrono::milliseconds cancel_wait{5'000};
  // The position thread polls every `poll_ticks` ticks and looks at the shutdown flag every tick.
  std::chrono::milliseconds poll_tick{1'000};
  int poll_ticks = 10;
  // The order thread's sleep when no order update is waiting.
  std::chrono::milliseconds order_idle{100};
  // How often the market-data thread looks at the shutdown flag and at waiting tick-by-tick
  // requests when no market data comes.
  std::chrono::milliseconds market_idle{100};
  // TWS allows one tick-by-tick request per instrument within 15 seconds.
  std::chrono::milliseconds tick_by_tick_spacing{15'000};
};

}  // namespace vantorel::ibkr
