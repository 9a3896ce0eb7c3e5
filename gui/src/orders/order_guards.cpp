/*
 * Checks an order against the quote it was priced from and against orders still in flight, and
 * sums up order timings. QuoteStamps yields the kind of age that stale_quote_refusal compares with
 * its limit. DuplicateGuard needs one acknowledged call for each order it admitted and recorded;
 * until then the entry stays and repeats are measured against it. Stamps, sent orders and samples
 * each sit behind their own object's mutex.
 */
#include "orders/order_guards.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "orders/number_text.h"

namespace vantorel::gui {

std::optional<std::string> stale_quote_refusal(const std::string& symbol,
                                               std::optional<double> age_seconds,
                                               double limit_seconds) {
  // An age equal to the limit still goes: with a limit of 5, 5.0 passes and 5.1 is refused.
  if (limit_seconds <= 0 || !age_seconds || *age_seconds <= limit_seconds) return std::nullopt;
  return fmt::format("Order refused: the {} quote is {:.1f} s old (limit {} s)", symbol,
                     *age_seconds, display_float(limit_seconds));
}

std::optional<std::string> delayed_quote_refusal(const std::string& symbol,
                                                 const std::optional<std::string>& data_type) {
  if (!data_type || *data_type == "live") return std::nullopt;
  return fmt::format("Order refused: the {} quote is {} data, not live (allow delayed quotes in the "
                     "settings to trade from it)",
                     symbol, *data_type);
}

void QuoteStamps::stamp(const std::string& symbol, SteadyTime at) {
  std::lock_guard lock(mutex_);
  // Assign in place for a known symbol: no allocation on the hot path.
  if (auto found = stamps_.find(symbol); found != stamps_.end()) {
    found->second = at;
  } else {
    stamps_.emplace(symbol, at);
  }
}

std::optional<double> QuoteStamps::age_seconds(const std::string& symbol, SteadyTime now) const {
  std::string upper_symbol = symbol;
  std::transform(upper_symbol.begin(), upper_symbol.end(), upper_symbol.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The upper-cased copy is built before this lock, so a thread stamping quotes waits only for the
  // lookups.
  std::lock_guard lock(mutex_);
  auto found = stamps_.find(symbol);
  if (found == stamps_.end()) found = stamps_.find(upper_symbol);
  if (found == stamps_.end()) return std::nullopt;
  // Negative when a stamp later than `now` got in first; stale_quote_refusal then lets the order
  // go.
  return std::chrono::duration<double>(now - found->second).count();
}

void QuoteStamps::clear() {
  std::lock_guard lock(mutex_);
  stamps_.clear();
}

std::optional<std::string> DuplicateGuard::admit(const OrderFingerprint& order, SteadyTime now,
                                                 double window_seconds) {
  if (window_seconds <= 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = std::find_if(sent_.begin(), sent_.end(),
                            [&](const Sent& sent) { return sent.order == order; });
  if (found != sent_.end()) {
    const double since = std::chrono::duration<double>(now - found->last_sent).count();
    // With a 2 s window: sent at 0, refused at 0.5, let through at 1.0, refused again at 1.2,
    // because the send at 1.0 cleared the flag and restarted the window.
    if (since < window_seconds && !found->refused) {
      found->refused = true;
      return fmt::format(
          "Order refused: the same {} {} {} order was sent {:.1f} s ago and is not yet "
          "acknowledged; press again to send it",
          word(order.side), display_float(order.quantity), order.symbol, since);
    }
    ++found->unanswered;
    found->last_sent = now;
    found->refused = false;
    return std::nullopt;
  }
  sent_.push_back(Sent{order, 1, now, false});
  return std::nullopt;
}

void DuplicateGuard::acknowledged(const OrderFingerprint& order) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(sent_.begin(), sent_.end(),
                            [&](const Sent& sent) { return sent.order == order; });
  if (found == sent_.end()) return;
  // Two admitted copies share one entry, so the first answer takes the count from 2 to 1 and only
  // the second removes it.
  if (--found->unanswered <= 0) sent_.erase(found);
}

std::size_t DuplicateGuard::pending() const {
  std::lock_guard lock(mutex_);
  return sent_.size();
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  // Nearest rank: the smallest sample with at least p% of the samples at or below it.
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
  // Ten samples at p = 95 give 9.5, rounded up to rank 10, index 9. The clamp keeps a rank of 0
  // from wrapping round when 1 is subtracted.
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

LatencyFigures::Summary LatencyFigures::add(double ms) {
  std::lock_guard lock(mutex_);
  samples_.push_back(ms);
  // percentile sorts its own copy, so samples_ stays in arrival order.
  return {samples_.size(), percentile(samples_, 50), percentile(samples_, 95)};
}

LatencyFigures::Summary LatencyFigures::summary() const {
  std::lock_guard lock(mutex_);
  return {samples_.size(), percentile(samples_, 50), percentile(samples_, 95)};
}

}  // namespace vantorel::gui
