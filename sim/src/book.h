// The simulated order book of one instrument: levels on the tick grid on both sides of the quote,
// each with its size split among the venues quoting it, kept from one change to the next so that a
// trader's level 2 shows levels that stay, grow, shrink, appear and go as the quote walks. And the
// sizes and venues of the prints the tape makes.
//
// Plain data; the market calls it under its own lock.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::sim {

struct BookLevel {
  std::int64_t ticks = 0;  // price in whole ticks
  std::vector<std::pair<std::string, std::int64_t>> venues;  // exchange code, shares
  std::int64_t size() const;
};

class SimBook {
 public:
  // Levels kept on each side: at least kMinLevels, at most kMaxLevels.
  static constexpr std::size_t kMinLevels = 12;
  static constexpr std::size_t kMaxLevels = 16;

  // Moves the book to a quote of `bid_ticks` / `ask_ticks` (bid < ask, both >= 1): levels the quote
  // crossed go, the touch gets a level if it had none, levels that were there stay as they were,
  // and new levels (with gaps now and then) fill the side up to its depth.
  void follow_quote(std::int64_t bid_ticks, std::int64_t ask_ticks, std::mt19937_64& random);
  // A change with the quote still: one or two levels change size or venues, sometimes a level
  // away from the touch goes or a new one fills a gap. The touch always keeps a level.
  void churn(std::mt19937_64& random);

  // Best first: bids from the highest price down, asks from the lowest up.
  const std::vector<BookLevel>& bids() const { return bids_; }
  const std::vector<BookLevel>& asks() const { return asks_; }
  bool empty() const { return bids_.empty() && asks_.empty(); }

 private:
  std::vector<BookLevel> bids_;
  std::vector<BookLevel> asks_;
  std::int64_t bid_ticks_ = 0;
  std::int64_t ask_ticks_ = 0;
};

// A venue as the U.S. tape spreads them (Nasdaq and NYSE Arca most often, IEX least).
std::string random_venue(std::mt19937_64& random);
// A print's size: odd lots (1-99) about a quarter of the time, mostly round lots of 100-500, now
// and then a few thousand, and about one print in a hundred a block of 10,000 or more.
std::int64_t random_print_size(std::mt19937_64& random);

}  // namespace vantorel::sim
