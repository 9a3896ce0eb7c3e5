#include "book.h"

#include <algorithm>
#include <numeric>

namespace vantorel::sim {

namespace {

// Exchange codes as the platform writes them, with how often each quotes a level or prints.
struct Venue {
  const char* code;
  int weight;
};
constexpr Venue kVenues[] = {{"NSDQ", 24}, {"ARCA", 18}, {"NYSE", 14}, {"BATS", 12},
                             {"EDGX", 10}, {"MEMX", 7},  {"BYX", 5},   {"EDGA", 4},
                             {"PHLX", 3},  {"IEX", 3}};

bool chance(std::mt19937_64& random, double p) { return std::bernoulli_distribution(p)(random); }

int pick(std::mt19937_64& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

// What one venue shows at a level: round lots mostly, sometimes with an odd lot on top, now and
// then a large size.
std::int64_t random_venue_size(std::mt19937_64& random) {
  std::int64_t size = 100 * pick(random, 1, 8);
  if (chance(random, 0.05)) size = 100 * pick(random, 20, 90);
  if (chance(random, 0.15)) size += pick(random, 1, 99);
  return size;
}

BookLevel random_level(std::int64_t ticks, std::mt19937_64& random) {
  BookLevel level;
  level.ticks = ticks;
  const int roll = pick(random, 0, 9);
  const int count = roll < 4 ? 1 : roll < 7 ? 2 : roll < 9 ? 3 : 4;
  while (static_cast<int>(level.venues.size()) < count) {
    auto venue = random_venue(random);
    const bool taken = std::any_of(level.venues.begin(), level.venues.end(),
                                   [&](const auto& v) { return v.first == venue; });
    if (!taken) level.venues.emplace_back(std::move(venue), random_venue_size(random));
  }
  return level;
}

// `direction`: -1 for bids (prices fall away from the touch), +1 for asks.
void follow_side(std::vector<BookLevel>& levels, std::int64_t touch, int direction,
                 std::mt19937_64& random) {
  const auto beyond_touch = [&](const BookLevel& l) {
    return direction < 0 ? l.ticks > touch : l.ticks < touch;
  };
  // The quote crossed them: they traded or were pulled.
  std::erase_if(levels, beyond_touch);
  std::erase_if(levels, [](const BookLevel& l) { return l.ticks < 1; });
  // The quote moved away from the old best level: the ticks between fill in part.
  std::vector<BookLevel> fresh;
  const std::int64_t old_best = levels.empty() ? touch : levels.front().ticks;
  for (std::int64_t t = touch; t != old_best; t += direction) {
    if (t == touch || chance(random, 0.6)) fresh.push_back(random_level(t, random));
  }
  if (levels.empty()) fresh.push_back(random_level(touch, random));
  levels.insert(levels.begin(), std::make_move_iterator(fresh.begin()),
                std::make_move_iterator(fresh.end()));
  // Deeper levels, with a gap now and then, up to the side's depth.
  const std::size_t wanted = SimBook::kMinLevels + static_cast<std::size_t>(pick(random, 0, 2));
  std::int64_t t = levels.back().ticks + direction;
  while (levels.size() < wanted && t >= 1) {
    if (chance(random, 0.8)) levels.push_back(random_level(t, random));
    t += direction;
  }
  if (levels.size() > SimBook::kMaxLevels) levels.resize(SimBook::kMaxLevels);
}

void churn_side(std::vector<BookLevel>& levels, int direction, std::mt19937_64& random) {
  if (levels.empty()) return;
  // Activity is busiest near the touch.
  const auto near = [&]() {
    const int last = static_cast<int>(levels.size()) - 1;
    return static_cast<std::size_t>(std::min(last, std::min(pick(random, 0, last), pick(random, 0, last))));
  };
  const int roll = pick(random, 0, 99);
  if (roll < 55) {
    auto& level = levels[near()];
    auto& venue = level.venues[static_cast<std::size_t>(pick(random, 0, static_cast<int>(level.venues.size()) - 1))];
    venue.second += 100 * (chance(random, 0.5) ? pick(random, 1, 4) : -pick(random, 1, 4));
    if (venue.second <= 0) {
      if (level.venues.size() > 1) {
        std::erase_if(level.venues, [](const auto& v) { return v.second <= 0; });
      } else {
        venue.second = 100;
      }
    }
  } else if (roll < 75) {
    auto& level = levels[near()];
    auto venue = random_venue(random);
    const auto found = std::find_if(level.venues.begin(), level.venues.end(),
                                    [&](const auto& v) { return v.first == venue; });
    if (found == level.venues.end()) {
      level.venues.emplace_back(std::move(venue), random_venue_size(random));
    } else {
      found->second += 100;
    }
  } else if (roll < 87 && levels.size() > 1) {
    levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, near())));
  } else {
    // A new level in the first gap from a random place on, or past the deepest one.
    const std::size_t from = near();
    std::int64_t t = levels[from].ticks + direction;
    std::size_t at = from + 1;
    while (at < levels.size() && levels[at].ticks == t) {
      t += direction;
      ++at;
    }
    if (t >= 1 && levels.size() < SimBook::kMaxLevels) {
      levels.insert(levels.begin() + static_cast<std::ptrdiff_t>(at), random_level(t, random));
    }
  }
  // Pulled levels are replaced deeper down, so the side keeps its depth.
  while (levels.size() < SimBook::kMinLevels) {
    const std::int64_t t = levels.back().ticks + direction * pick(random, 1, 2);
    if (t < 1) break;
    levels.push_back(random_level(t, random));
  }
}

}  // namespace

std::int64_t BookLevel::size() const {
  return std::accumulate(venues.begin(), venues.end(), std::int64_t{0},
                         [](std::int64_t sum, const auto& v) { return sum + v.second; });
}

void SimBook::follow_quote(std::int64_t bid_ticks, std::int64_t ask_ticks,
                           std::mt19937_64& random) {
  if (bid_ticks == bid_ticks_ && ask_ticks == ask_ticks_ && !empty()) return;
  bid_ticks_ = bid_ticks;
  ask_ticks_ = ask_ticks;
  if (bid_ticks >= 1) {
    follow_side(bids_, bid_ticks, -1, random);
  } else {
    bids_.clear();
  }
  if (ask_ticks >= 1) {
    follow_side(asks_, ask_ticks, +1, random);
  } else {
    asks_.clear();
  }
}

void SimBook::churn(std::mt19937_64& random) {
  const int changes = pick(random, 1, 2);
  for (int n = 0; n < changes; ++n) {
    if (chance(random, 0.5)) {
      churn_side(bids_, -1, random);
    } else {
      churn_side(asks_, +1, random);
    }
  }
}

std::string random_venue(std::mt19937_64& random) {
  static const int total = [] {
    int sum = 0;
    for (const auto& v : kVenues) sum += v.weight;
    return sum;
  }();
  int roll = pick(random, 0, total - 1);
  for (const auto& v : kVenues) {
    if (roll < v.weight) return v.code;
    roll -= v.weight;
  }
  return kVenues[0].code;
}

std::int64_t random_print_size(std::mt19937_64& random) {
  const int roll = pick(random, 0, 999);
  if (roll < 250) return pick(random, 1, 99);               // odd lot
  if (roll < 850) return 100 * pick(random, 1, 5);          // round lots
  if (roll < 940) return 100 * pick(random, 6, 20);
  if (roll < 990) return 100 * pick(random, 21, 99);
  return 1000 * pick(random, 10, 50);                       // block
}

}  // namespace vantorel::sim
