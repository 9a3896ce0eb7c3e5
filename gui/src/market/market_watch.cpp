/*
 * Normalizes ticker symbols and keeps the state shared by the market commands and the feed: the
 * wanted set, the set recorded as subscribed and on which handle, the pins, and a short memory of
 * prints per symbol. change() only computes a difference, so its caller must report the outcome
 * with subscribed() or forget_subscriptions(). expect_replay() must come before the subscription
 * calls, so that seen_before() can recognise the snapshot's repeats.
 */
#include "market/market_watch.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace vantorel::gui {

namespace {

// More than a broker's time & sales snapshot (the simulated platform's is 50 prints), so every
// print of a snapshot sent again is still remembered.
constexpr std::size_t kRecentPrints = 128;
constexpr std::size_t kMaxSymbolLength = 16;

bool ticker_character(char c) {
  // The cast matters: isalnum is undefined for a negative char.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '/';
}

std::vector<std::string> without(const std::vector<std::string>& from,
                                 const std::vector<std::string>& taken) {
  std::vector<std::string> out;
  for (const auto& symbol : from) {
    if (std::find(taken.begin(), taken.end(), symbol) == taken.end()) out.push_back(symbol);
  }
  return out;
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> normalize_symbols(
    const std::vector<std::string>& symbols, std::size_t limit) {
  std::vector<std::string> out;
  for (const auto& typed : symbols) {
    const auto first = typed.find_first_not_of(" \t");
    const auto last = typed.find_last_not_of(" \t");
    // Trims blanks and tabs: in " brk.b " first is 1 and last is 5, so five characters remain and
    // become "BRK.B". A blank entry becomes empty and is refused below.
    std::string symbol = first == std::string::npos ? std::string() : typed.substr(first, last - first + 1);
    for (auto& c : symbol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (symbol.empty()) return tl::unexpected(std::string("A watched symbol is empty"));
    // Letters and digits, with a class suffix after a dot, slash or dash (BRK.B, BF/B).
    if (symbol.size() > kMaxSymbolLength || !std::isalnum(static_cast<unsigned char>(symbol[0])) ||
        !std::all_of(symbol.begin(), symbol.end(), ticker_character)) {
      // Only the first characters go back: the text came from outside.
      return tl::unexpected(fmt::format("Not a symbol: {}", symbol.substr(0, kMaxSymbolLength)));
    }
    if (std::find(out.begin(), out.end(), symbol) == out.end()) out.push_back(std::move(symbol));
  }
  // Counted after repeats are dropped, so "aapl" and "AAPL" together pass a limit of 1.
  if (out.size() > limit) {
    return tl::unexpected(fmt::format("At most {} symbols can be watched ({} given)", limit, out.size()));
  }
  return out;
}

WatchChange MarketWatch::change(std::vector<std::string> symbols,
                                std::shared_ptr<BrokerHandle> handle) {
  std::lock_guard lock(mutex_);
  symbols_ = symbols;
  WatchChange out;
  out.symbols = std::move(symbols);
  out.handle = std::move(handle);
  if (!out.handle) return out;
  // An expired weak_ptr locks to null and so never equals the live handle. Nothing is listed as
  // removed, as the new connection holds nothing yet.
  if (subscribed_on_.lock() != out.handle) {
    out.added = out.symbols;  // a connection not yet asked for anything
    return out;
  }
  // With AAPL and MSFT subscribed and MSFT and NVDA wanted, NVDA is added and AAPL removed.
  out.added = without(out.symbols, subscribed_symbols_);
  out.removed = without(subscribed_symbols_, out.symbols);
  return out;
}

void MarketWatch::subscribed(std::vector<std::string> symbols,
                             const std::shared_ptr<BrokerHandle>& handle) {
  std::lock_guard lock(mutex_);
  subscribed_symbols_ = std::move(symbols);
  subscribed_on_ = handle;
}

void MarketWatch::forget_subscriptions() {
  std::lock_guard lock(mutex_);
  subscribed_symbols_.clear();
  subscribed_on_.reset();
}

std::vector<std::string> MarketWatch::symbols() const {
  std::lock_guard lock(mutex_);
  return symbols_;
}

std::vector<std::string> MarketWatch::remembered_pins() const {
  std::lock_guard lock(mutex_);
  return pins_;
}

void MarketWatch::remember_pins(std::vector<std::string> pins) {
  std::lock_guard lock(mutex_);
  pins_ = std::move(pins);
}

std::uint64_t MarketWatch::next_print_sequence() {
  std::lock_guard lock(mutex_);
  return ++last_print_;
}

void MarketWatch::expect_replay(const std::vector<std::string>& symbols) {
  std::lock_guard lock(mutex_);
  for (const auto& symbol : symbols) {
    auto found = tapes_.find(symbol);
    if (found == tapes_.end()) continue;  // nothing seen: nothing can repeat
    found->second.replaying = true;
    found->second.replay.assign(found->second.recent.begin(), found->second.recent.end());
  }
}

// Say prints at 1000 and 1001 were seen and a replay is expected. Both are dropped when they come
// again, each using up its entry, so a second identical print at 1001 passes as new. One at 1002
// ends the replay. An unmatched print no later than 1001 also passes, but the replay goes on.
bool MarketWatch::seen_before(const event::Trade& print) {
  std::lock_guard lock(mutex_);
  auto& tape = tapes_[print.symbol];
  PrintKey key{print.time_ms, print.price, print.size, print.exchange};
  if (tape.replaying) {
    if (print.time_ms > tape.latest_ms) {
      tape.replaying = false;  // the live tape again
      tape.replay.clear();
    } else if (auto match = std::find(tape.replay.begin(), tape.replay.end(), key);
               match != tape.replay.end()) {
      tape.replay.erase(match);
      return true;
    }
  }
  // An older print may arrive late, so the latest time must not move back.
  tape.latest_ms = std::max(tape.latest_ms, print.time_ms);
  tape.recent.push_back(std::move(key));
  if (tape.recent.size() > kRecentPrints) tape.recent.pop_front();
  return false;
}

}  // namespace vantorel::gui
