// The two guards beside the order gate's limits, and the session's order latency figures. Pure
// logic on times the caller passes in (steady clock), so tests drive them with a fake clock.
//
// - Stale quotes: an order priced from a quote is refused when that quote is older than the
//   trader's limit. QuoteStamps holds the time each symbol's quote last arrived; the event pump
//   stamps every quote, so the cost on the hot path is one short lock and one hash lookup.
// - Duplicate orders: an order identical to one the broker has not yet answered, within a short
//   window, is refused once; the same press again inside the window goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "order_request.h"

namespace vantorel::gui {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

// The refusal of an order priced from a quote `age` seconds old, or nothing when it may go.
// `limit_seconds` 0 switches the check off; no age (no quote ever arrived) is not this guard's
// business (the gate decides what an unpriced market order may do).
std::optional<std::string> stale_quote_refusal(const std::string& symbol,
                                               std::optional<double> age_seconds,
                                               double limit_seconds);

// The refusal of an order priced from a quote whose data type (PriceQuote::data_type) is not live
// ("delayed", "frozen", ...), or nothing when it is live or the broker does not say. The caller
// skips this when the trader allows delayed quotes.
std::optional<std::string> delayed_quote_refusal(const std::string& symbol,
                                                 const std::optional<std::string>& data_type);

// When each symbol's quote last arrived. Safe from any thread.
class QuoteStamps {
 public:
  void stamp(const std::string& symbol, SteadyTime at);
  // Seconds since the symbol's last quote (tried as given, then upper-cased); absent when none.
  std::optional<double> age_seconds(const std::string& symbol, SteadyTime now) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SteadyTime> stamps_;
};

// What makes two orders the same for the duplicate guard. Prices are compared exactly: a price
// from the same quote is the same double.
struct OrderFingerprint {
  std::string account_id;
  std::string symbol;  // upper-cased by the caller
  OrderSide side = OrderSide::Buy;
  OrderType type = OrderType::Limit;
  double quantity = 0.0;
  std::optional<double> price;
  std::optional<double> stop_price;

  friend bool operator==(const OrderFingerprint&, const OrderFingerprint&) = default;
};

// Orders sent and not yet answered by the broker. Safe from any thread.
class DuplicateGuard {
 public:
  // Called just before an order is sent. The refusal text when an identical order is still
  // unanswered, was sent less than `window_seconds` ago and has not been refused since; otherwise
  // nothing, and the order counts as sent (until acknowledged()). Window 0: always nothing and
  // nothing is recorded.
  std::optional<std::string> admit(const OrderFingerprint& order, SteadyTime now,
                                   double window_seconds);
  // The broker answered (accepted or failed) one order sent with this fingerprint.
  void acknowledged(const OrderFingerprint& order);
  // Unanswered orders held (tests).
  std::size_t pending() const;

 private:
  struct Sent {
    OrderFingerprint order;
    int unanswered = 0;
    SteadyTime last_sent;
    bool refused = false;  // a repeat was refused since the last send: the next repeat goes
  };
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;  // a handful at most: orders in flight
};

// Key-to-acknowledgement times of the session, in milliseconds.
class LatencyFigures {
 public:
  struct Summary {
    std::size_t count = 0;
    double median_ms = 0.0;
    double p95_ms = 0.0;
  };
  // Adds one order's time and answers the figures including it.
  Summary add(double ms);
  Summary summary() const;

 private:
  mutable std::mutex mutex_;
  std::vector<double> samples_;
};

// Nearest-rank percentile (0 < p <= 100) of unsorted samples; 0 for none.
double percentile(std::vector<double> samples, double p);

}  // namespace vantorel::gui
