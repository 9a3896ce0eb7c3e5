// IBKR market data against the loopback fake gateway: quotes, level 2 and time & sales through the
// handle and the market-data thread; delayed data; the refusals TWS answers with, none of which
// ends the connection; pacing under a burst; requests made again after 1101; the tick-by-tick
// spacing; and which quote lines make room.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "ibkr/connector.h"
#include "ibkr/handle.h"
#include "ibkr/market_data.h"
#include "ibkr/tws/encode.h"
#include "support/fake_tws_gateway.h"

namespace vantorel::ibkr {
namespace {

using namespace std::chrono_literals;
using test::FakeTwsGateway;

IbkrTiming fast_timing() {
  IbkrTiming t;
  t.poll_tick = 50ms;
  t.poll_ticks = 1000;  // no position polls in these tests
  t.order_idle = 5ms;
  t.market_idle = 5ms;
  t.tick_by_tick_spacing = 300ms;
  t.request = 10s;
  return t;
}

struct Connected {
  std::unique_ptr<FakeTwsGateway> gateway;
  BrokerSession session;
  std::optional<EventStream> stream;
  IbkrHandle& handle() { return static_cast<IbkrHandle&>(*session.handle); }
  ~Connected() {
    if (session.handle) session.handle->disconnect();
    if (stream && stream->producer.joinable()) stream->producer.join();
  }
};

std::unique_ptr<Connected> connect_to(int version = test::tws::kCurrentVersion,
                                      test::FakeTwsScript script = test::default_fake_tws_script(),
                                      IbkrTiming timing = fast_timing()) {
  // The fake holds the client to a spacing a little under the client's own.
  script.tick_by_tick_spacing = timing.tick_by_tick_spacing - 50ms;
  auto c = std::make_unique<Connected>();
  c->gateway = std::make_unique<FakeTwsGateway>(std::move(script), version);
  Config config;
  config.broker.broker_type = BrokerType::ibkr;
  config.broker.gateway_address = c->gateway->address();
  config.broker.client_id = 4001;
  testing::internal::CaptureStderr();
  auto session = connect(config, timing);
  testing::internal::GetCapturedStderr();
  if (!session) throw std::runtime_error(session.error().display());
  c->session = std::move(*session);
  auto stream = c->session.streamer->start();
  if (!stream) throw std::runtime_error(stream.error().display());
  c->stream = std::move(*stream);
  return c;
}

// Receives until an event of type E matching `pick` comes; nothing after 10 s or the end.
template <class E, class Pick>
std::optional<E> wait_for(Connected& c, Pick pick, std::vector<BrokerEvent>* seen = nullptr,
                          std::chrono::milliseconds within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    BrokerEvent event;
    const auto status = c.stream->events.recv_timeout(50ms, event);
    if (status == RecvStatus::Disconnected) return std::nullopt;
    if (status != RecvStatus::Value) continue;
    if (seen) seen->push_back(event);
    if (auto* e = std::get_if<E>(&event); e && pick(*e)) return *e;
  }
  return std::nullopt;
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::size_t subscriptions(const FakeTwsGateway& gateway, const std::string& kind, const std::string& symbol) {
  std::size_t n = 0;
  for (const auto& s : gateway.market_subscriptions()) n += s.kind == kind && s.symbol == symbol;
  return n;
}

TEST(IbkrMarketData, QuotesLevel2AndPrintsFlowAndStop) {
  auto c = connect_to();
  auto& gateway = *c->gateway;
  // The account is asked for live data where it has it, delayed elsewhere.
  const auto type = gateway.wait_for_request(59);
  ASSERT_TRUE(type);
  EXPECT_EQ(type->fields, (test::tws::Fields{"59", "1", "3"}));

  ASSERT_TRUE(c->handle().subscribe_quotes({"aapl"}).has_value());
  auto first = wait_for<event::PriceUpdate>(*c, [](const auto& e) {
    return e.quote.symbol == "AAPL" && e.quote.bid && e.quote.ask && e.quote.last && e.quote.volume;
  });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->quote.data_type, "live");
  EXPECT_EQ(first->quote.bid_size, 300.0);
  EXPECT_EQ(first->quote.ask_size, 200.0);
  EXPECT_EQ(first->quote.volume, 125000);
  ASSERT_TRUE(first->quote.timestamp);

  // Bid and ask are two ticks: a quote may go out between them with the new bid and the old ask.
  gateway.push_quote("AAPL", 187.25, 187.27, std::nullopt);
  auto moved = wait_for<event::PriceUpdate>(*c, [](const auto& e) {
    return e.quote.bid == 187.25 && e.quote.ask == 187.27;
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->quote.symbol, "AAPL");
  EXPECT_EQ(moved->quote.bid_size, 300.0);

  ASSERT_TRUE(c->handle().subscribe_depth({"AAPL"}, {}).has_value());
  auto book = wait_for<event::DepthUpdate>(*c, [](const auto& e) { return e.bids.size() == 3 && e.asks.size() == 3; });
  ASSERT_TRUE(book);
  EXPECT_EQ(book->symbol, "AAPL");
  EXPECT_EQ(book->bids[0].price, 187.25);
  EXPECT_EQ(book->bids[0].exchanges.at(0).exchange, "NSDQ");
  EXPECT_EQ(book->asks[0].exchanges.at(0).exchange, "ARCA");
  gateway.push_depth("AAPL", 0, "EDGX", 1, 1, 187.26, 700);
  auto updated = wait_for<event::DepthUpdate>(*c, [](const auto& e) { return !e.bids.empty() && e.bids[0].size == 700; });
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->bids[0].exchanges.at(0).exchange, "EDGX");
  EXPECT_EQ(updated->bids.size(), 3u);

  ASSERT_TRUE(c->handle().subscribe_timeandsale({"AAPL"}, {}).has_value());
  ASSERT_TRUE(eventually([&] { return subscriptions(gateway, "prints", "AAPL") == 1; }));
  // The quote that came before a print goes out before it.
  gateway.push_quote("AAPL", 187.30, std::nullopt, std::nullopt);
  gateway.push_print("AAPL", 187.31, 200, "ARCA", 1765000000);
  std::vector<BrokerEvent> seen;
  auto print = wait_for<event::Trade>(*c, [](const auto&) { return true; }, &seen);
  ASSERT_TRUE(print);
  EXPECT_EQ(print->symbol, "AAPL");
  EXPECT_EQ(print->time_ms, 1765000000000);
  EXPECT_EQ(print->price, 187.31);
  EXPECT_EQ(print->size, 200.0);
  EXPECT_EQ(print->exchange, "ARCA");
  const bool quote_first = std::any_of(seen.begin(), seen.end(), [](const BrokerEvent& e) {
    auto* q = std::get_if<event::PriceUpdate>(&e);
    return q && q->quote.bid == 187.30;
  });
  EXPECT_TRUE(quote_first);

  // The remove lists cancel at the gateway.
  ASSERT_TRUE(c->handle().subscribe_depth({}, {"aapl"}).has_value());
  ASSERT_TRUE(c->handle().subscribe_timeandsale({}, {"AAPL"}).has_value());
  EXPECT_TRUE(eventually([&] {
    return subscriptions(gateway, "depth", "AAPL") == 0 && subscriptions(gateway, "prints", "AAPL") == 0;
  }));
  EXPECT_EQ(subscriptions(gateway, "quote", "AAPL"), 1u);
  EXPECT_TRUE(gateway.protocol_errors().empty()) << gateway.protocol_errors().front();
}

TEST(IbkrMarketData, AnOldServerStreamsQuotesAndSaysWhyLevel2AndPrintsAreMissing) {
  auto c = connect_to(test::tws::kOldVersion);
  ASSERT_TRUE(c->handle().subscribe_quotes({"MSFT"}).has_value());
  ASSERT_TRUE(wait_for<event::PriceUpdate>(*c, [](const auto& e) { return e.quote.symbol == "MSFT" && e.quote.bid; }));
  ASSERT_TRUE(c->handle().subscribe_depth({"MSFT"}, {}).has_value());
  auto depth = wait_for<event::MarketNotice>(*c, [](const auto& e) { return e.scope == "depth"; });
  ASSERT_TRUE(depth);
  EXPECT_EQ(depth->symbol, "MSFT");
  EXPECT_NE(depth->text.find("level 2 needs TWS or IB Gateway with API server version 146"), std::string::npos);
  ASSERT_TRUE(c->handle().subscribe_timeandsale({"MSFT"}, {}).has_value());
  auto prints = wait_for<event::MarketNotice>(*c, [](const auto& e) { return e.scope == "prints"; });
  ASSERT_TRUE(prints);
  EXPECT_NE(prints->text.find("time & sales needs"), std::string::npos);
  EXPECT_TRUE(c->gateway->requests(10).empty());
  EXPECT_TRUE(c->gateway->requests(97).empty());
  EXPECT_TRUE(c->gateway->protocol_errors().empty());
}

TEST(IbkrMarketData, ADelayedAccountsQuotesSayDelayed) {
  auto script = test::default_fake_tws_script();
  script.market_data_type = 3;
  auto c = connect_to(test::tws::kCurrentVersion, script);
  ASSERT_TRUE(c->handle().subscribe_quotes({"TSLA"}).has_value());
  auto notice = wait_for<event::MarketNotice>(*c, [](const auto& e) { return e.code == 10167; });
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->scope, "quote");
  EXPECT_EQ(notice->text, "TSLA: no live data subscription \u2014 showing delayed data");
  auto quote = wait_for<event::PriceUpdate>(*c, [](const auto& e) { return e.quote.bid && e.quote.last; });
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->quote.data_type, "delayed");
  c->gateway->push_quote("TSLA", 241.5, std::nullopt, std::nullopt);
  auto moved = wait_for<event::PriceUpdate>(*c, [](const auto& e) { return e.quote.bid == 241.5; });
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->quote.data_type, "delayed");
}

TEST(IbkrMarketData, RefusalsBecomeNoticesAndNeverEndTheConnection) {
  auto script = test::default_fake_tws_script();
  script.quote_errors = {{"NOSUB", 354}, {"APIONLY", 10089}, {"PART", 10090}, {"ZZZZ", 200}, {"NODELAY", 10168}};
  script.depth_errors = {{"SPY", 10092}};
  script.prints_errors = {{"TSLA", 10190}};
  script.max_depth_books = 1;
  auto c = connect_to(test::tws::kCurrentVersion, script);
  auto& handle = c->handle();
  ASSERT_TRUE(handle.subscribe_quotes({"NOSUB", "APIONLY", "PART", "ZZZZ", "NODELAY"}).has_value());
  ASSERT_TRUE(handle.subscribe_depth({"AAPL"}, {}).has_value());
  ASSERT_TRUE(handle.subscribe_depth({"MSFT", "SPY"}, {}).has_value());
  ASSERT_TRUE(handle.subscribe_timeandsale({"TSLA"}, {}).has_value());

  struct Expect {
    const char* symbol;
    std::int64_t code;
    const char* scope;
  };
  const Expect expected[] = {{"NOSUB", 354, "quote"},  {"APIONLY", 10089, "quote"}, {"PART", 10090, "quote"},
                             {"ZZZZ", 200, "quote"},   {"NODELAY", 10168, "quote"}, {"MSFT", 309, "depth"},
                             {"SPY", 10092, "depth"},  {"TSLA", 10190, "prints"}};
  std::map<std::string, event::MarketNotice> notices;
  ASSERT_TRUE(wait_for<event::MarketNotice>(*c, [&](const auto& e) {
    if (e.symbol) notices[*e.symbol] = e;
    return notices.size() == std::size(expected);
  })) << notices.size();
  for (const auto& e : expected) {
    SCOPED_TRACE(e.symbol);
    ASSERT_TRUE(notices.count(e.symbol));
    EXPECT_EQ(notices[e.symbol].code, e.code);
    EXPECT_EQ(notices[e.symbol].scope, e.scope);
    EXPECT_EQ(notices[e.symbol].text.rfind(std::string(e.symbol) + ": ", 0), 0u) << notices[e.symbol].text;
  }
  // A refused request is forgotten; one that only lacks part of its data keeps streaming.
  auto& market = *handle.market_data();
  EXPECT_FALSE(market.request_id(FeedKind::Quote, "NOSUB"));
  EXPECT_FALSE(market.request_id(FeedKind::Depth, "MSFT"));
  EXPECT_TRUE(market.request_id(FeedKind::Quote, "PART"));
  EXPECT_TRUE(market.request_id(FeedKind::Depth, "AAPL"));

  // A connectivity loss and its end are notices for the connection, and the connection lives on.
  c->gateway->push_error(-1, 1100, "Connectivity between IB and Trader Workstation has been lost.");
  c->gateway->push_error(-1, 1102, "Connectivity between IB and Trader Workstation has been restored - data maintained.");
  auto restored = wait_for<event::MarketNotice>(*c, [](const auto& e) { return e.code == 1102; });
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->scope, "connection");
  EXPECT_FALSE(restored->symbol);
  ASSERT_TRUE(handle.subscribe_quotes({"AAPL"}).has_value());
  EXPECT_TRUE(wait_for<event::PriceUpdate>(*c, [](const auto& e) { return e.quote.symbol == "AAPL" && e.quote.bid; }));
  auto order =
      handle.place_order(OrderRequest{"AAPL", OrderSide::Buy, OrderType::Limit, 1, 10.0,
                                      std::nullopt, TimeInForce::Day, std::nullopt, std::nullopt});
  EXPECT_TRUE(order.has_value());
  EXPECT_EQ(c->gateway->open_connections(), 1u);
}

TEST(IbkrMarketData, ABurstOfSubscriptionsKeepsUnderFiftyMessagesASecond) {
  auto c = connect_to();
  std::vector<std::string> symbols;
  for (int i = 0; i < 75; ++i) symbols.push_back("S" + std::to_string(i));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->handle().subscribe_quotes(symbols).has_value());
  ASSERT_TRUE(c->gateway->wait_for_request(1, 75));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 75 requests at 40 a second cannot all go in under a second.
  EXPECT_GE(elapsed, 900ms);
  for (const auto& line : c->gateway->protocol_errors()) ADD_FAILURE() << line;
}

TEST(IbkrMarketData, AfterDataIsLostEveryRequestIsMadeAgain) {
  auto c = connect_to();
  auto& gateway = *c->gateway;
  auto& handle = c->handle();
  ASSERT_TRUE(handle.subscribe_quotes({"AAPL", "MSFT"}).has_value());
  ASSERT_TRUE(handle.subscribe_depth({"AAPL"}, {}).has_value());
  ASSERT_TRUE(handle.subscribe_timeandsale({"AAPL"}, {}).has_value());
  ASSERT_TRUE(wait_for<event::DepthUpdate>(*c, [](const auto& e) { return e.bids.size() == 3; }));
  ASSERT_TRUE(gateway.wait_for_request(97, 1));

  gateway.push_error(-1, 1101, "Connectivity between IB and Trader Workstation has been restored - data lost.");
  auto notice = wait_for<event::MarketNotice>(*c, [](const auto& e) { return e.code == 1101; });
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->scope, "connection");
  EXPECT_TRUE(gateway.wait_for_request(1, 4));   // both quotes again
  EXPECT_TRUE(gateway.wait_for_request(10, 2));  // the book again
  EXPECT_TRUE(gateway.wait_for_request(97, 2));  // the prints again, after the spacing
  // The book was emptied and then filled from the new request.
  std::vector<BrokerEvent> seen;
  ASSERT_TRUE(wait_for<event::DepthUpdate>(*c, [](const auto& e) { return e.bids.size() == 3; }, &seen));
  // The fake records a request before it files its subscriber, so a print pushed at once may find
  // nobody yet: push until one arrives.
  bool printed = false;
  for (int attempt = 0; attempt < 10 && !printed; ++attempt) {
    gateway.push_print("AAPL", 187.5, 10, "NSDQ");
    printed = wait_for<event::Trade>(*c, [](const auto& e) { return e.price == 187.5; }, nullptr, 1s)
                  .has_value();
  }
  EXPECT_TRUE(printed);
  // Two requests for one symbol's prints never came closer than TWS allows.
  for (const auto& line : gateway.protocol_errors()) ADD_FAILURE() << line;
  EXPECT_EQ(gateway.open_connections(), 1u);
}

TEST(IbkrMarketData, PrintsForOneSymbolAreRequestedNoSoonerThanTheSpacingAllows) {
  auto script = test::default_fake_tws_script();
  auto c = connect_to(test::tws::kCurrentVersion, script);
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> times;
  c->gateway->set_request_observer([&](const test::TwsRequest& r) {
    if (r.message_id != 97) return;
    std::lock_guard lock(mutex);
    times.push_back(std::chrono::steady_clock::now());
  });
  auto& handle = c->handle();
  // The first request leaves after this moment and the third reaches the fake after it was sent;
  // the fake's own arrival times could lie closer together than the sends by however late it read
  // the first.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(handle.subscribe_timeandsale({"AAPL"}, {}).has_value());
  ASSERT_TRUE(handle.subscribe_timeandsale({}, {"AAPL"}).has_value());
  ASSERT_TRUE(handle.subscribe_timeandsale({"AAPL"}, {}).has_value());  // waits for the spacing
  ASSERT_TRUE(handle.subscribe_timeandsale({"MSFT"}, {}).has_value());  // another symbol does not
  ASSERT_TRUE(c->gateway->wait_for_request(97, 3));
  // The observer runs just after the request is recorded.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return times.size() == 3;
  }));
  c->gateway->set_request_observer(nullptr);
  std::lock_guard lock(mutex);
  const auto requests = c->gateway->requests(97);
  EXPECT_EQ(requests[1].fields[3], "MSFT");
  EXPECT_EQ(requests[2].fields[3], "AAPL");
  EXPECT_GE(times[2] - asked, fast_timing().tick_by_tick_spacing);
}

TEST(IbkrMarketData, TheOldestUnwatchedQuoteLineMakesRoom) {
  FakeTwsGateway gateway;
  auto client = tws::TwsClient::connect(gateway.address(), 77);
  ASSERT_TRUE(client.has_value()) << client.error();
  auto feed = (*client)->market_data_feed();
  ASSERT_TRUE(feed.has_value());
  MarketData market(MarketDataLimits{.max_quote_lines = 2});
  ASSERT_TRUE(market.subscribe_quotes(**client, {"A", "B"}).has_value());
  ASSERT_TRUE(market.subscribe_depth(**client, {"A"}, {}).has_value());  // A is watched
  ASSERT_TRUE(market.subscribe_quotes(**client, {"C"}).has_value());
  // B was the oldest unwatched line: cancelled at the gateway; A stays however old.
  EXPECT_TRUE(eventually([&] { return subscriptions(gateway, "quote", "B") == 0; }));
  EXPECT_EQ(market.quote_symbols(), (std::vector<std::string>{"A", "C"}));
  // Wanting a symbol again makes it the newest.
  ASSERT_TRUE(market.subscribe_quotes(**client, {"C"}).has_value());
  ASSERT_TRUE(market.subscribe_depth(**client, {}, {"A"}).has_value());
  ASSERT_TRUE(market.subscribe_quotes(**client, {"D"}).has_value());
  EXPECT_EQ(market.quote_symbols(), (std::vector<std::string>{"C", "D"}));
  EXPECT_TRUE(eventually([&] {
    return subscriptions(gateway, "quote", "A") == 0 && subscriptions(gateway, "quote", "C") == 1 &&
           subscriptions(gateway, "quote", "D") == 1;
  }));
}

}  // namespace
}  // namespace vantorel::ibkr
