// The simulated broker's arithmetic and the market's own movement, on the Market itself: fills,
// average cost, realised and open P&L, buying power, rejections, the locate desk, the quote walk.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "instruments.h"
#include "market.h"
#include "walk.h"

namespace vantorel::sim::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A market whose scheduled tasks wait until the test runs them, and whose pushes are kept.
struct Bench {
  std::deque<std::function<void()>> tasks;
  std::mutex mutex;
  std::condition_variable pushed;
  std::vector<Push> pushes;
  std::unique_ptr<Market> market;

  explicit Bench(MarketOptions options = {}) {
    market = std::make_unique<Market>(
        std::move(options),
        [this](std::chrono::milliseconds, std::function<void()> task) {
          tasks.push_back(std::move(task));
        },
        [this](Pushes out) {
          std::lock_guard lock(mutex);
          for (auto& p : out) pushes.push_back(std::move(p));
          pushed.notify_all();
        });
  }
  void run_tasks() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
  // A fill at exactly `price`: the touch the order meets is set there first.
  OrderAck trade(const std::string& side, double quantity, double price,
                 const std::string& symbol = "AAPL") {
    if (side == "BUY") {
      EXPECT_TRUE(market->set_quote(symbol, {price - 0.01, price, std::nullopt}));
    } else {
      EXPECT_TRUE(market->set_quote(symbol, {price, price + 0.01, std::nullopt}));
    }
    auto ack = market->place_order(ticket(side, "MARKET", quantity, {}, {}, symbol));
    EXPECT_TRUE(ack);
    return ack ? *ack : OrderAck{};
  }
  static OrderTicket ticket(const std::string& side, const std::string& type, double quantity,
                            std::optional<double> limit = {}, std::optional<double> stop = {},
                            const std::string& symbol = "AAPL") {
    OrderTicket t;
    t.account_id = "1001";
    t.symbol = symbol;
    t.side = side;
    t.order_type = type;
    t.quantity = side == "SELL" ? -quantity : quantity;
    t.limit_price = limit;
    t.stop_price = stop;
    t.time_in_force = "DAY";
    t.request_id = "gwt-uid-1-test";
    return t;
  }
  // The body of the account's message of that type in a fresh snapshot.
  json snapshot(const std::string& type) const {
    for (const auto& text : market->account_snapshot("1001")) {
      auto message = json::parse(text);
      if (message["type"] == type) return message["body"];
    }
    return nullptr;
  }
  json metrics() const { return snapshot("ACCOUNT_METRICS")["allMetrics"]; }
  json position(const std::string& symbol = "AAPL") const {
    for (const auto& p : snapshot("POSITIONS")) {
      if (p["symbol"] == symbol) return p;
    }
    return nullptr;
  }
  json order(std::int64_t id) const {
    for (const auto& o : snapshot("ORDERS")) {
      if (o["orderId"] == id) return o;
    }
    return nullptr;
  }
  json locate(std::int64_t id) const {
    for (const auto& l : snapshot("SHORT_LOCATE_ORDER")) {
      if (l["orderId"] == id) return l;
    }
    return nullptr;
  }
};

struct Fill {
  const char* side;
  double quantity;
  double price;
};

TEST(SimBroker, PositionsKeepAverageCostAndRealisedAndOpenProfitAndLoss) {
  struct Case {
    const char* name;
    std::vector<Fill> fills;
    double mark;
    double quantity;
    double average;
    double realised;
    double open;
  };
  const std::vector<Case> cases = {
      {"adds average the cost", {{"BUY", 100, 100.00}, {"BUY", 50, 103.00}}, 102.00, 150, 101.00, 0,
       150.0},
      {"a partial close realises against the average and keeps it",
       {{"BUY", 100, 100.00}, {"BUY", 100, 102.00}, {"SELL", 50, 105.00}}, 104.00, 150, 101.00,
       200.0, 450.0},
      {"a short gains as the price falls", {{"SELL", 100, 50.00}, {"BUY", 40, 45.00}}, 48.00, -60,
       50.00, 200.0, 120.0},
      {"a flip realises the old side and opens the rest at the fill",
       {{"BUY", 100, 20.00}, {"SELL", 150, 19.00}}, 18.50, -50, 19.00, -100.0, 25.0},
      {"flat again: nothing open", {{"SELL", 30, 10.00}, {"BUY", 30, 11.00}}, 11.00, 0, 0, -30.0,
       0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    for (const auto& f : c.fills) {
      const auto ack = bench.trade(f.side, f.quantity, f.price);
      EXPECT_EQ(bench.order(ack.order_id)["status"], "COMPLETED");
      EXPECT_DOUBLE_EQ(bench.order(ack.order_id)["averagePrice"].get<double>(), f.price);
    }
    ASSERT_TRUE(bench.market->set_quote("AAPL", {c.mark - 0.01, c.mark + 0.01, c.mark}));
    const auto held = bench.market->position_quantity("1001", "AAPL");
    EXPECT_DOUBLE_EQ(held.value_or(0.0), c.quantity);
    if (c.quantity != 0) {
      EXPECT_NEAR(bench.position()["costBasis"].get<double>(), c.average, 1e-9);
    } else {
      EXPECT_TRUE(bench.position().is_null());
    }
    const auto m = bench.metrics();
    EXPECT_NEAR(m["dayClosedPl"].get<double>(), c.realised, 1e-6);
    EXPECT_NEAR(m["openPl"].get<double>(), c.open, 1e-6);
    EXPECT_NEAR(m["dayNetPl"].get<double>(), c.realised + c.open, 1e-6);
  }
}

TEST(SimBroker, CashEquityAndBuyingPowerFollowFillsAndMarks) {
  Bench bench;  // account 1001: 100,000 cash, margin at 25% initial
  bench.trade("BUY", 100, 200.00);
  auto m = bench.metrics();
  EXPECT_DOUBLE_EQ(m["cashWithoutLoan"].get<double>(), 80000.0);
  EXPECT_DOUBLE_EQ(m["equity"].get<double>(), 100000.0);
  EXPECT_DOUBLE_EQ(m["initialMargin"].get<double>(), 5000.0);
  EXPECT_DOUBLE_EQ(m["maintenanceMargin"].get<double>(), 4000.0);
  EXPECT_DOUBLE_EQ(m["availableFunds"].get<double>(), 95000.0);
  EXPECT_DOUBLE_EQ(m["stockBuyingPower"].get<double>(), 380000.0);

  // The mark moves: equity and margin follow, and the holder is told without asking.
  {
    std::lock_guard lock(bench.mutex);
    bench.pushes.clear();
  }
  ASSERT_TRUE(bench.market->set_quote("AAPL", {209.99, 210.01, 210.00}));
  m = bench.metrics();
  EXPECT_DOUBLE_EQ(m["equity"].get<double>(), 101000.0);
  EXPECT_DOUBLE_EQ(m["initialMargin"].get<double>(), 5250.0);
  EXPECT_DOUBLE_EQ(m["stockBuyingPower"].get<double>(), (101000.0 - 5250.0) * 4);
  bool metrics_pushed = false;
  for (const auto& p : bench.pushes) {
    metrics_pushed |= p.audience == Push::Audience::Account && p.key == "1001" &&
                      json::parse(p.envelope)["type"] == "ACCOUNT_METRICS";
  }
  EXPECT_TRUE(metrics_pushed);

  // Selling it all at the new mark leaves the gain in cash.
  bench.trade("SELL", 100, 210.00);
  m = bench.metrics();
  EXPECT_DOUBLE_EQ(m["cashWithoutLoan"].get<double>(), 101000.0);
  EXPECT_DOUBLE_EQ(m["stockBuyingPower"].get<double>(), 404000.0);
}

TEST(SimBroker, WorkingOrdersFillWhenTheMarketCrossesThemAtTheTouch) {
  struct Case {
    const char* name;
    const char* side;
    const char* type;
    std::optional<double> limit;
    std::optional<double> stop;
    QuoteUpdate still;    // the order keeps working
    QuoteUpdate crossed;  // the order fills
    double fill;
  };
  const std::vector<Case> cases = {
      {"buy limit", "BUY", "LIMIT", 99.00, {}, {99.50, 99.52, {}}, {98.90, 98.95, {}}, 98.95},
      {"sell limit", "SELL", "LIMIT", 101.00, {}, {100.50, 100.52, {}}, {101.05, 101.10, {}}, 101.05},
      {"buy stop", "BUY", "STOP_MARKET", {}, 101.00, {100.50, 100.98, {}}, {101.00, 101.02, {}},
       101.02},
      {"sell stop", "SELL", "STOP_MARKET", {}, 99.00, {99.01, 99.03, {}}, {98.97, 99.00, {}}, 98.97},
      {"buy stop limit: triggered, then waits for its limit", "BUY", "STOP_LIMIT", 101.50, 101.00,
       {101.50, 101.60, {}}, {101.40, 101.45, {}}, 101.45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    ASSERT_TRUE(bench.market->set_quote("AAPL", {100.00, 100.02, 100.01}));
    if (std::string(c.side) == "SELL") bench.trade("BUY", 10, 100.02);  // something to sell
    const auto ack = bench.market->place_order(Bench::ticket(c.side, c.type, 10, c.limit, c.stop));
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->status, "WORKING");
    ASSERT_TRUE(bench.market->set_quote("AAPL", c.still));
    EXPECT_EQ(bench.order(ack->order_id)["status"], "WORKING");
    ASSERT_TRUE(bench.market->set_quote("AAPL", c.crossed));
    const auto order = bench.order(ack->order_id);
    EXPECT_EQ(order["status"], "COMPLETED");
    EXPECT_DOUBLE_EQ(order["averagePrice"].get<double>(), c.fill);
  }
}

TEST(SimBroker, RefusalsCarryTheirReason) {
  Bench bench;
  // 10,000 AAPL at 187.26 is far past the 400,000 of buying power: rejected, nothing booked.
  const auto big = bench.market->place_order(Bench::ticket("BUY", "MARKET", 10000));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, "REJECTED");
  EXPECT_EQ(bench.order(big->order_id)["rejectReason"], "Insufficient buying power");
  EXPECT_DOUBLE_EQ(bench.market->cash("1001"), 100000.0);

  // GME is hard to borrow: a short without a locate is refused already at the pre-check, and
  // rejected if sent anyway. An easy-to-borrow short and a hard-to-borrow buy pass.
  const auto check = bench.market->pre_check(Bench::ticket("SELL", "MARKET", 100, {}, {}, "GME"));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().reason, "Short sale not allowed: no locate for GME 100 shares");
  EXPECT_FALSE(check.error().not_found);
  const auto sent = bench.market->place_order(Bench::ticket("SELL", "MARKET", 100, {}, {}, "GME"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, "REJECTED");
  EXPECT_TRUE(bench.market->pre_check(Bench::ticket("SELL", "MARKET", 100)));
  EXPECT_TRUE(bench.market->pre_check(Bench::ticket("BUY", "MARKET", 100, {}, {}, "GME")));

  // Selling shares held is no short sale, even on a hard-to-borrow symbol.
  bench.trade("BUY", 50, 22.45, "GME");
  EXPECT_TRUE(bench.market->pre_check(Bench::ticket("SELL", "MARKET", 50, {}, {}, "GME")));
  EXPECT_FALSE(bench.market->pre_check(Bench::ticket("SELL", "MARKET", 51, {}, {}, "GME")));
}

TEST(SimLocateDesk, QuotesExpireAcceptAndDecline) {
  Bench bench;
  // Accepted: the located shares allow that many shares short, and are used up by the sale.
  const auto accepted = bench.market->issue_locate("1001", "GME", 100);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(bench.locate(*accepted)["state"], "PRICE_INQUIRED");
  EXPECT_FALSE(bench.market->accept_locate("1001", std::to_string(*accepted)));  // no offer yet
  bench.tasks.front()();  // the desk quotes
  bench.tasks.pop_front();
  EXPECT_EQ(bench.locate(*accepted)["state"], "LOCATE_OFFER_RECEIVED");
  ASSERT_TRUE(bench.market->accept_locate("1001", std::to_string(*accepted)));
  EXPECT_EQ(bench.locate(*accepted)["state"], "LOCATE_FILLED");
  EXPECT_TRUE(bench.market->pre_check(Bench::ticket("SELL", "MARKET", 100, {}, {}, "GME")));
  EXPECT_FALSE(bench.market->pre_check(Bench::ticket("SELL", "MARKET", 101, {}, {}, "GME")));
  EXPECT_EQ(bench.trade("SELL", 100, 22.40, "GME").status, "COMPLETED");
  EXPECT_FALSE(bench.market->pre_check(Bench::ticket("SELL", "MARKET", 1, {}, {}, "GME")));

  // Expired: the offer's time passes and it can no longer be accepted.
  const auto expired = bench.market->issue_locate("1001", "GME", 100);
  ASSERT_TRUE(expired);
  bench.run_tasks();  // quoted, then its lifetime ends
  EXPECT_EQ(bench.locate(*expired)["state"], "EXPIRED");
  EXPECT_FALSE(bench.market->accept_locate("1001", std::to_string(*expired)));

  // Declined.
  const auto declined = bench.market->issue_locate("1001", "GME", 100);
  ASSERT_TRUE(declined);
  bench.tasks.front()();
  bench.tasks.pop_front();
  ASSERT_TRUE(bench.market->decline_locate("1001", std::to_string(*declined)));
  EXPECT_EQ(bench.locate(*declined)["state"], "DECLINED");
  EXPECT_FALSE(bench.market->accept_locate("1001", std::to_string(*declined)));
}

// Every quote on the tick grid, bid below ask, both above zero.
void expect_sound_quotes(Market& market, const std::vector<InstrumentSetup>& instruments) {
  std::vector<std::string> symbols;
  for (const auto& i : instruments) symbols.push_back(i.symbol);
  const auto quotes = json::parse(*market.quote_envelope(symbols))["body"];
  ASSERT_EQ(quotes.size(), instruments.size());
  for (std::size_t n = 0; n < instruments.size(); ++n) {
    const double tick = instruments[n].price_increment;
    const double bid = quotes[n]["bid"].get<double>(), ask = quotes[n]["ask"].get<double>();
    SCOPED_TRACE(instruments[n].symbol);
    EXPECT_GT(bid, 0.0);
    EXPECT_LT(bid, ask);
    EXPECT_NEAR(bid / tick, std::round(bid / tick), 1e-6);
    EXPECT_NEAR(ask / tick, std::round(ask / tick), 1e-6);
  }
}

std::string quotes_of(Market& market, const std::vector<InstrumentSetup>& instruments) {
  std::vector<std::string> symbols;
  for (const auto& i : instruments) symbols.push_back(i.symbol);
  auto body = json::parse(*market.quote_envelope(symbols))["body"];
  for (auto& q : body) q.erase("date");
  return body.dump();
}

TEST(SimQuoteWalk, StaysOnTheTickGridWithBidBelowAskAndRepeatsForASeed) {
  // Cheap names as well, so the walk meets the floor; a wide spread that must be kept.
  MarketOptions options;
  options.instruments = real_instruments();
  options.instruments.push_back(InstrumentSetup{9001, "PENNY", "Penny Corp.", "STOCK", "NSDQ",
                                                0.0001, 0.0002, 0.0005, 0.0003});
  options.instruments.push_back(InstrumentSetup{9002, "DIME", "Dime Corp.", "STOCK", "NYSE", 0.01,
                                                0.02, 0.05, 0.03});
  Bench first(options), second(options);
  QuoteWalk walk_first(*first.market, {0, 0, 42}), walk_second(*second.market, {0, 0, 42});
  // The same calls on both markets: their books draw on the same seed as they are first built.
  const auto before = quotes_of(*first.market, options.instruments);
  EXPECT_EQ(before, quotes_of(*second.market, options.instruments));
  for (int n = 0; n < 4000; ++n) {
    walk_first.step();
    walk_second.step();
  }
  expect_sound_quotes(*first.market, options.instruments);
  const auto after = quotes_of(*first.market, options.instruments);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, quotes_of(*second.market, options.instruments));
  // The spread is the instrument's own: DIME keeps its three ticks.
  const auto dime = json::parse(*first.market->quote_envelope({"DIME"}))["body"][0];
  EXPECT_NEAR(dime["ask"].get<double>() - dime["bid"].get<double>(), 0.03, 1e-9);
}

TEST(SimQuoteWalk, ItsThreadMovesQuotesAtTheRateSetFillsCrossedOrdersAndStops) {
  MarketOptions options;
  options.instruments = {InstrumentSetup{2201, "AAPL", "Apple Inc.", "STOCK", "NSDQ", 0.01, 100.00,
                                         100.01, 100.00}};
  Bench bench(options);
  // A buy limit a tick under the bid: a walk of a few hundred steps reaches it sooner or later.
  const auto ack = bench.market->place_order(Bench::ticket("BUY", "LIMIT", 1, 99.99));
  ASSERT_TRUE(ack);
  // Still at rate 0; the rate is set afterwards, as the control endpoint sets it.
  QuoteWalk walk(*bench.market, {0, 0, 7});
  walk.start();
  EXPECT_EQ(walk.walking_symbols(), std::vector<std::string>{"AAPL"});
  walk.set_rate(400);
  std::unique_lock lock(bench.mutex);
  const bool moved = bench.pushed.wait_for(lock, 20s, [&] {
    bool quote = false, print = false, filled = false;
    for (const auto& p : bench.pushes) {
      quote |= p.audience == Push::Audience::Quotes;
      print |= p.audience == Push::Audience::TimeAndSale;
      filled |= p.audience == Push::Audience::Account && p.envelope.find("COMPLETED") != std::string::npos;
    }
    return quote && print && filled;
  });
  lock.unlock();
  EXPECT_TRUE(moved);
  walk.set_rate(0);  // stops the thread: the rate is zero from now on
  std::size_t count = 0;
  {
    std::lock_guard guard(bench.mutex);
    count = bench.pushes.size();
  }
  walk.stop();
  walk.stop();  // twice is harmless
  std::lock_guard guard(bench.mutex);
  EXPECT_EQ(bench.pushes.size(), count);  // nothing after the rate went to zero
}

TEST(SimInstruments, TheRealListAndGeneratedNamesAreSoundAndDistinct) {
  auto all = real_instruments();
  EXPECT_GE(all.size(), 55u);
  const auto extra = generated_instruments(2000, 3);
  all.insert(all.end(), extra.begin(), extra.end());
  std::set<std::string> symbols;
  std::set<std::int64_t> ids;
  std::size_t hard_to_borrow = 0;
  for (const auto& i : all) {
    SCOPED_TRACE(i.symbol);
    symbols.insert(i.symbol);
    ids.insert(i.id);
    hard_to_borrow += i.easy_to_borrow ? 0 : 1;
    EXPECT_FALSE(i.description.empty());
    EXPECT_TRUE(i.exchange == "NSDQ" || i.exchange == "NYSE" || i.exchange == "ARCA");
    EXPECT_GT(i.bid, 0.0);
    EXPECT_LT(i.bid, i.ask);
    EXPECT_NEAR(i.ask / i.price_increment, std::round(i.ask / i.price_increment), 1e-6);
  }
  EXPECT_EQ(symbols.size(), all.size());
  EXPECT_EQ(ids.size(), all.size());
  EXPECT_GE(hard_to_borrow, 3u);
  EXPECT_EQ(generated_instruments(5, 3)[4].bid, extra[4].bid);  // the seed decides the prices
}

TEST(SimLoad, PositionsAndOrdersAreSeededOnTheAccountAndWork) {
  MarketOptions options;
  options.instruments = real_instruments();
  add_load(options, "1001", 50, 300);
  Bench bench(options);
  EXPECT_EQ(bench.snapshot("POSITIONS").size(), 50u);
  const auto orders = bench.snapshot("ORDERS");
  ASSERT_EQ(orders.size(), 300u);
  for (const auto& o : orders) EXPECT_EQ(o["status"], "WORKING");
  EXPECT_TRUE(bench.metrics()["stockBuyingPower"].is_number());
}

}  // namespace
}  // namespace vantorel::sim::test
