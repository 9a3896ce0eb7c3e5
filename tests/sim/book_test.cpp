// The simulated market's depth and tape: books that look like a real market's as the quote walks
// and churns (at least ten levels a side, best bid and ask equal to the quote, sizes the sum of
// their venues, levels that come and go), prints of realistic sizes at and between the quote, and
// the platform's tape thread serving only the symbols somebody watches.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "instruments.h"
#include "market.h"
#include "tape.h"
#include "walk.h"

namespace vantorel::sim::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Recorder {
  std::mutex mutex;
  std::vector<Push> pushes;
  std::unique_ptr<Market> market;

  explicit Recorder(MarketOptions options) {
    market = std::make_unique<Market>(
        std::move(options), [](std::chrono::milliseconds, std::function<void()>) {},
        [this](Pushes out) {
          std::lock_guard lock(mutex);
          for (auto& p : out) pushes.push_back(std::move(p));
        });
  }
  std::vector<Push> take() {
    std::lock_guard lock(mutex);
    return std::exchange(pushes, {});
  }
};

MarketOptions two_stocks() {
  MarketOptions options;
  options.instruments = {
      InstrumentSetup{2201, "AAPL", "Apple Inc.", "STOCK", "NSDQ", 0.01, 187.25, 187.27, 187.26},
      InstrumentSetup{2202, "MSFT", "Microsoft", "STOCK", "NSDQ", 0.01, 410.10, 410.11, 410.10}};
  options.seed = 11;
  return options;
}

// Checks one book against the quote in force and answers its bid prices (best first).
std::vector<double> expect_sound_book(Market& market, const std::string& symbol,
                                      std::set<std::string>& venues) {
  const auto quote = json::parse(*market.quote_envelope({symbol}))["body"][0];
  const auto ladder = json::parse(*market.ladder_envelope(symbol));
  EXPECT_EQ(ladder["type"], "LADDER");
  const auto& book = ladder["body"][0];
  EXPECT_EQ(book["orderBookSymbol"]["modelFilter"], "ORDER");
  std::vector<double> bid_prices;
  for (const char* side : {"bids", "asks"}) {
    const auto& levels = book[side];
    EXPECT_GE(levels.size(), 10u) << side;
    double previous = 0.0;
    for (std::size_t n = 0; n < levels.size(); ++n) {
      const double price = levels[n]["price"].get<double>();
      if (n > 0) {
        // Strictly worse with every level: bids fall, asks rise.
        if (std::string(side) == "bids") {
          EXPECT_LT(price, previous);
        } else {
          EXPECT_GT(price, previous);
        }
      }
      previous = price;
      EXPECT_NEAR(price * 100, std::round(price * 100), 1e-6);
      std::int64_t sum = 0;
      std::set<std::string> here;
      for (const auto& mm : levels[n]["marketMakerTOs"]) {
        sum += mm["size"].get<std::int64_t>();
        EXPECT_GT(mm["size"].get<std::int64_t>(), 0);
        EXPECT_TRUE(here.insert(mm["exchangeCode"].get<std::string>()).second) << "a venue twice";
      }
      venues.insert(here.begin(), here.end());
      EXPECT_EQ(levels[n]["size"].get<std::int64_t>(), sum);
      if (std::string(side) == "bids") bid_prices.push_back(price);
    }
  }
  // The touch is the quote, to the last bit, and so are the quote's sizes.
  EXPECT_EQ(book["bids"][0]["price"].get<double>(), quote["bid"].get<double>());
  EXPECT_EQ(book["asks"][0]["price"].get<double>(), quote["ask"].get<double>());
  EXPECT_EQ(book["bids"][0]["size"], quote["bidSize"]);
  EXPECT_EQ(book["asks"][0]["size"], quote["askSize"]);
  return bid_prices;
}

TEST(SimBook, FollowsTheWalkAndChurnsWithTheQuoteStillLikeARealBook) {
  Recorder recorder(two_stocks());
  Market& market = *recorder.market;
  QuoteWalk walk(market, {0, 1, 5});  // AAPL only
  std::set<std::string> venues;
  std::set<std::int64_t> sizes;
  int appeared_inside = 0;  // a price inside the old book's range that had no level now has one
  auto previous = expect_sound_book(market, "AAPL", venues);
  for (int n = 0; n < 600; ++n) {
    if (n % 2 == 0) {
      walk.step();
    } else {
      const auto before = market.quote_envelope({"AAPL"});
      market.churn_book("AAPL");
      auto after = market.quote_envelope({"AAPL"});
      // The quote stands still through a churn (its date aside).
      EXPECT_EQ(json::parse(*before)["body"][0]["bid"], json::parse(*after)["body"][0]["bid"]);
    }
    auto prices = expect_sound_book(market, "AAPL", venues);
    if (::testing::Test::HasFailure()) return;
    const std::set<double> old(previous.begin(), previous.end());
    for (double p : prices) {
      if (p < *old.rbegin() && p > *old.begin() && old.count(p) == 0) ++appeared_inside;
    }
    const auto ladder = json::parse(*market.ladder_envelope("AAPL"));
    for (const auto& level : ladder["body"][0]["bids"]) sizes.insert(level["size"].get<std::int64_t>());
    previous = std::move(prices);
  }
  EXPECT_GE(venues.size(), 6u);
  EXPECT_GE(sizes.size(), 30u);
  EXPECT_GT(appeared_inside, 5);
  // Every quote change and churn went out as a book (no watcher filter set: everybody watches).
  int ladders = 0;
  for (const auto& p : recorder.take()) ladders += p.audience == Push::Audience::Depth;
  EXPECT_GE(ladders, 600);
}

TEST(SimBook, BooksNobodyWatchesAreNotBuiltButStillFollowTheQuote) {
  Recorder recorder(two_stocks());
  Market& market = *recorder.market;
  market.set_interest([](Push::Audience audience, const std::string& key) {
    return audience != Push::Audience::Depth || key == "MSFT";
  });
  ASSERT_TRUE(market.set_quote("AAPL", {187.30, 187.31, std::nullopt}));
  market.churn_book("AAPL");
  market.churn_book("MSFT");
  std::set<std::string> depth;
  for (const auto& p : recorder.take()) {
    if (p.audience == Push::Audience::Depth) depth.insert(p.key);
  }
  EXPECT_EQ(depth, std::set<std::string>{"MSFT"});
  std::set<std::string> venues;
  expect_sound_book(market, "AAPL", venues);  // a later subscriber sees the moved quote's book
}

TEST(SimTape, PrintsAtAndBetweenTheQuoteInRealisticSizes) {
  Recorder recorder(two_stocks());
  Market& market = *recorder.market;
  ASSERT_TRUE(market.set_quote("AAPL", {187.25, 187.28, std::nullopt}));
  recorder.take();
  for (int n = 0; n < 4000; ++n) market.tape_print("AAPL");
  market.tape_print("NOPE");  // unknown: nothing
  std::map<std::string, int> where;
  std::set<std::string> venues;
  int odd = 0, round = 0, blocks = 0;
  for (const auto& p : recorder.take()) {
    ASSERT_EQ(p.audience, Push::Audience::TimeAndSale);
    ASSERT_EQ(p.key, "AAPL");
    const auto entry = json::parse(p.envelope)["body"][0]["list"][0];
    const double price = entry["price"].get<double>();
    const auto size = entry["size"].get<std::int64_t>();
    where[price > 187.28 ? "above" : price == 187.28 ? "ask" : price > 187.25 ? "between"
          : price == 187.25 ? "bid" : "below"] += 1;
    venues.insert(entry["exchangeCode"].get<std::string>());
    odd += size < 100;
    round += size >= 100 && size % 100 == 0 && size < 10000;
    blocks += size >= 10000;
  }
  EXPECT_GT(where["bid"], 1200);
  EXPECT_GT(where["ask"], 1200);
  EXPECT_GT(where["between"], 100);
  EXPECT_GT(where["above"] + where["below"], 10);
  EXPECT_LT(where["above"] + where["below"], 400);
  EXPECT_GT(odd, 600);
  EXPECT_GT(round, 2000);
  EXPECT_GT(blocks, 5);
  EXPECT_LT(blocks, 150);
  EXPECT_GE(venues.size(), 8u);
}

TEST(SimTape, ItsThreadServesOnlyWatchedSymbolsAtTheRatesSet) {
  Recorder recorder(two_stocks());
  std::mutex watched_mutex;
  std::vector<std::string> watched_books{"AAPL"}, watched_prints{"MSFT"};
  MarketTape tape(*recorder.market, {}, [&](Push::Audience audience) {
    std::lock_guard lock(watched_mutex);
    return audience == Push::Audience::Depth ? watched_books : watched_prints;
  });
  tape.start();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(recorder.take().empty());  // rates 0: idle
  tape.set_rates({200, 400});
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::map<std::pair<Push::Audience, std::string>, int> seen;
  while (std::chrono::steady_clock::now() < until &&
         (seen[{Push::Audience::Depth, "AAPL"}] < 20 || seen[{Push::Audience::TimeAndSale, "MSFT"}] < 40)) {
    std::this_thread::sleep_for(10ms);
    for (const auto& p : recorder.take()) seen[{p.audience, p.key}] += 1;
  }
  EXPECT_GE((seen[{Push::Audience::Depth, "AAPL"}]), 20);
  EXPECT_GE((seen[{Push::Audience::TimeAndSale, "MSFT"}]), 40);
  EXPECT_EQ((seen[{Push::Audience::Depth, "MSFT"}]), 0);
  EXPECT_EQ((seen[{Push::Audience::TimeAndSale, "AAPL"}]), 0);
  tape.set_rates({0, 0});
  std::this_thread::sleep_for(30ms);
  recorder.take();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(recorder.take().empty());
  tape.stop();
  tape.stop();
}

}  // namespace
}  // namespace vantorel::sim::test
