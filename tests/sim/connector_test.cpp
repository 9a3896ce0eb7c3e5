// The application's DXtrade connector against the simulated platform: a whole connect with an
// account switch and the default stock route, then orders and locates through the handle, their
// effects arriving as events from the streamer. What the platform saw is checked from its recording.
#include <gtest/gtest.h>

#include "dxtrade/connector.h"
#include "platform.h"

namespace vantorel::sim::test {
namespace {

using namespace std::chrono_literals;

dxtrade::ConnectOptions quick() {
  dxtrade::ConnectOptions options;
  options.handshake.burst = 10s;
  options.handshake.settle = 300ms;
  // The platform is quiet after its burst: a read outlasting the settle time would hold it up.
  options.handshake.read_timeout = 300ms;
  options.switch_wait = 100ms;
  options.drain = 300ms;
  options.route_wait = 50ms;
  return options;
}

Config config_for(const Platform& platform, std::optional<std::string> account) {
  Config config;
  config.broker.base_url = platform.base_url() + "/";
  config.account.id = std::move(account);
  return config;
}

// Receives events until one satisfies the predicate; false after 20 s without it.
template <class Event, class Pred>
bool wait_event(Receiver<BrokerEvent>& events, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    BrokerEvent event;
    if (events.recv_timeout(1s, event) != RecvStatus::Value) continue;
    if (const auto* e = std::get_if<Event>(&event); e && pred(*e)) return true;
  }
  return false;
}

TEST(SimWithConnector, ConnectSwitchesTradesAndLocates) {
  auto started = Platform::start({});
  ASSERT_TRUE(started) << started.error().display();
  auto& platform = **started;

  auto session = dxtrade::connect(config_for(platform, "1002"), Credentials{"trader", "secret"}, quick());
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->state.current_account_id(), "1002");
  EXPECT_TRUE(session->state.connected);

  // Page, login, push socket, switch, a fresh push socket for the new account, in that order.
  std::vector<std::string> seen;
  for (const auto& r : platform.requests()) seen.push_back(r.method + " " + r.path);
  const std::vector<std::string> expected{"GET /", "POST /api/auth/login", "GET /client/connector",
                                          "POST /api/accounts/switch", "GET /client/connector"};
  EXPECT_EQ(seen, expected);
  const auto route = platform.wait_for_client_message(
      [](const ClientMessage& m) { return m.text.find("SAVE_USER_SETTINGS") != std::string::npos; }, 20s);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->text,
            R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_1002 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})");

  auto stream = session->streamer->start();
  ASSERT_TRUE(stream) << stream.error().display();
  auto& handle = *session->handle;
  const auto placed =
      handle.place_order(OrderRequest{"AAPL", OrderSide::Buy, OrderType::Market, 10, std::nullopt,
                                      std::nullopt, TimeInForce::Day, std::nullopt, "2201"});
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_TRUE(wait_event<event::Orders>(stream->events, [](const auto& e) {
    return e.account_id == "1002" && !e.orders.empty() && e.orders.back().status == "COMPLETED";
  }));
  EXPECT_EQ(platform.market().position_quantity("1002", "AAPL"), 10.0);
  const auto order = platform.wait_for_request("POST", "/api/orders/single", 1s);
  ASSERT_TRUE(order);
  EXPECT_NE(order->body.find(R"("additionalParameters":{"DXBRO_ROUTING":"SMART"})"), std::string::npos)
      << order->body;

  ASSERT_TRUE(handle.request_short_locate("GME", 100, "LOCATE_A"));
  std::string locate_id;
  EXPECT_TRUE(wait_event<event::ShortLocateUpdate>(stream->events, [&](const auto& e) {
    locate_id = e.request.id;
    return e.request.status == ShortLocateStatus::Quoted;
  }));
  ASSERT_TRUE(handle.accept_short_locate(locate_id));
  EXPECT_TRUE(wait_event<event::ShortLocateUpdate>(stream->events, [](const auto& e) {
    return e.request.status == ShortLocateStatus::Accepted;
  }));
  // A second accept is refused by the platform, and the connector reports the platform's reason.
  const auto again = handle.accept_short_locate(locate_id);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("has no open offer"), std::string::npos) << again.error().message();

  handle.disconnect();
  session->handle.reset();
  { auto dropped = std::move(stream->events); }
  platform.close_push();
  stream->producer.join();
}

TEST(SimWithConnector, LiveAccountAndRefusedLoginFailTheConnect) {
  auto started = Platform::start({});
  ASSERT_TRUE(started);
  auto& platform = **started;
  const auto live = dxtrade::connect(config_for(platform, "7001"), Credentials{"trader", "secret"}, quick());
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error().kind(), Error::Kind::LiveAccountGuard);

  const auto refused = dxtrade::connect(config_for(platform, std::nullopt), Credentials{"trader", "nope"}, quick());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Login);
  EXPECT_NE(refused.error().message().find("Invalid username or password"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::sim::test
