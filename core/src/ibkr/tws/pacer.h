// Pacing of the messages a client sends to TWS: TWS disconnects a client that sends more than 50
// messages in a second, so every send first takes a slot in a sliding one-second window. Two
// classes of sender share the window: market-data requests may fill it only up to a lower mark, so
// that an order or a cancel sent during a burst of subscriptions finds a slot at once instead of
// queueing behind them. Any thread may call reserve(); it blocks until the slot is free.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>

namespace vantorel::ibkr::tws {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `limit` reservations in any `window`; background ones only while fewer than
  // `background_limit` are in the window.
  Pacer(std::size_t limit, std::size_t background_limit,
        std::chrono::milliseconds window = std::chrono::seconds(1));

  // Blocks until a send is allowed, records it and returns the moment it was granted.
  Clock::time_point reserve(bool background);

 private:
  const std::size_t limit_;
  const std::size_t background_limit_;
  const std::chrono::milliseconds window_;
  std::mutex mutex_;
  std::deque<Clock::time_point> sent_;  // grants inside the window, oldest first
};

// TWS's limit is 50 a second; market data may use 40 of them.
inline constexpr std::size_t tws_messages_per_second = 50;
inline constexpr std::size_t tws_market_data_per_second = 40;
// The window the client counts those in. TWS counts on its own clock, as it reads: a message held
// up between its grant and the wire, or read late by a busy TWS, lands nearer the next ones than
// it was granted. Counted over exactly a second, such a bunch makes 51 and TWS hangs up; the
// margin absorbs that much delay, for a little less throughput in a long burst.
inline constexpr std::chrono::milliseconds tws_pacing_window{1250};

}  // namespace vantorel::ibkr::tws
