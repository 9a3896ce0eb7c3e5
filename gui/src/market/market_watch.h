// The symbols the market view watches (the order bar's symbol, then the pinned ones) and what the
// broker was asked for them: which connection's handle holds their depth and time & sales
// subscriptions, so that a change of the set subscribes only the symbols that came in and
// unsubscribes only those that left, and a new connection gets the whole set. Also the print
// numbering and the memory that keeps a print the broker sends again (its time & sales snapshot
// after a resubscription) from reaching the page twice.
//
// Thread safety: every member may be called from any thread; the lock is its own (it may be used
// under a GuiState lock) and is never held across a broker call. Commands that subscribe hold
// subscribe_order() for the whole change, so changes reach the broker in the order they were made.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "broker.h"
#include "util/json.h"

namespace vantorel::gui {

// The order bar's symbol and up to this many pinned ones.
inline constexpr std::size_t kMaxPinnedSymbols = 8;
inline constexpr std::size_t kMaxWatchedSymbols = 1 + kMaxPinnedSymbols;

// Symbols as the trader typed them, trimmed, upper-cased and without repeats, in their order.
// Refused: an empty or over-long symbol, characters a ticker does not have, more than `limit`.
tl::expected<std::vector<std::string>, std::string> normalize_symbols(
    const std::vector<std::string>& symbols, std::size_t limit);

// What one change of the watched set asks of the broker.
struct WatchChange {
  std::vector<std::string> symbols;  // the set in force
  std::vector<std::string> added;    // to subscribe (all of them on a handle not yet subscribed)
  std::vector<std::string> removed;  // to unsubscribe (remove lists)
  std::shared_ptr<BrokerHandle> handle;  // the handle to ask; null when not connected
};

class MarketWatch {
 public:
  // Held by a command for the whole of a change: diff, broker calls, record.
  std::mutex& subscribe_order() { return subscribe_order_; }

  // Replaces the watched set and answers what to ask `handle` for: against what that handle was
  // last asked, or everything when it was never asked (a new connection).
  WatchChange change(std::vector<std::string> symbols, std::shared_ptr<BrokerHandle> handle);
  // `handle` now holds the subscriptions of `symbols` (after the broker calls of a change or a
  // resubscription).
  void subscribed(std::vector<std::string> symbols, const std::shared_ptr<BrokerHandle>& handle);
  // Nothing is subscribed anywhere any more (disconnect).
  void forget_subscriptions();
  std::vector<std::string> symbols() const;

  // The pinned symbols remembered in memory (the demo's watchlist).
  std::vector<std::string> remembered_pins() const;
  void remember_pins(std::vector<std::string> pins);

  // The next print number: one more than the last, from 1, for the life of the process.
  std::uint64_t next_print_sequence();

  // The time & sales of `symbols` were just subscribed: the broker's first answer is a snapshot of
  // recent prints, some of which the page may already have had.
  void expect_replay(const std::vector<std::string>& symbols);
  // True when the print is one the page already had, sent again in a snapshot: after
  // expect_replay and until the first print later than any seen before, a print matching one of
  // the last prints seen (each match used once). Otherwise the print is remembered and false;
  // outside a snapshot nothing is ever taken for a repeat, so two real prints alike both go.
  bool seen_before(const event::Trade& print);

 private:
  using PrintKey = std::tuple<std::int64_t, double, double, std::string>;
  struct Tape {
    std::int64_t latest_ms = 0;
    std::deque<PrintKey> recent;
    bool replaying = false;
    std::vector<PrintKey> replay;  // the recent prints a snapshot may repeat, each once
  };

  mutable std::mutex mutex_;
  std::mutex subscribe_order_;
  std::vector<std::string> symbols_;
  std::vector<std::string> subscribed_symbols_;
  std::weak_ptr<BrokerHandle> subscribed_on_;
  std::vector<std::string> pins_;
  std::uint64_t last_print_ = 0;
  std::map<std::string, Tape> tapes_;
};

}  // namespace vantorel::gui
