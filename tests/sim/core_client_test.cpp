// The simulated platform over HTTPS and WSS, spoken to by the application's own network clients and
// push decoding: everything the platform pushes decodes to a known message and folds into a trading
// state the way a real platform's messages do.
#include <gtest/gtest.h>

#include "dxtrade/events.h"
#include "dxtrade/frame.h"
#include "net/http_client.h"
#include "net/websocket.h"
#include "platform.h"
#include "state.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace vantorel::sim::test {
namespace {

using namespace std::chrono_literals;

// Requests and the push socket share the cookies, the CSRF token and the tracking id kept here.
// The calls have an order: sign_in fills the cookies and token, open_push sends the cookies with
// the upgrade, and read_until needs the socket that open_push stored.
class CoreClient {
 public:
  explicit CoreClient(const std::string& base) : base_(base), http_(net::HttpClientOptions{}) {}

  // Throws only when no answer came at all; an HTTP error status is returned for the caller to
  // check.
  net::HttpResponse send(const std::string& method, const std::string& path,
                         std::optional<std::string> body = std::nullopt) {
    // Before sign_in the token is still empty, and the tracking id stays empty until read_until
    // has seen one; both headers are sent regardless.
    net::Headers headers{{"Content-Type", "application/json; charset=UTF-8"},
                         {"X-CSRF-Token", csrf_},
                         {"X-Atmosphere-tracking-id", tracking_id_},
                         {"Cookie", cookie_header()}};
    auto answer = http_.send(net::HttpRequest{method, base_ + path, headers, std::move(body)});
    if (!answer) throw std::runtime_error(answer.error().message);
    // Only the name and value are kept: "ROUTE=a1; Path=/" stores ROUTE with a1. Splitting at the
    // first '=' leaves any later '=' in the value, and a repeated name replaces the older value.
    // Attributes are dropped, so a cookie goes out on every path.
    for (const auto& set_cookie : answer->set_cookies) {
      const auto pair = set_cookie.substr(0, set_cookie.find(';'));
      cookies_[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
    }
    return *answer;
  }

  void sign_in() {
    const auto page = send("GET", "/");
    // The search for content starts at the csrf name, so the content of an earlier meta tag is not
    // picked up.
    const auto meta = page.body.find("content=\"", page.body.find("name=\"csrf\""));
    // 9 is the length of content=" and the token is the 32 characters after it.
    csrf_ = page.body.substr(meta + 9, 32);
    const auto login = send("POST", "/api/auth/login", R"({"password":"secret","username":"trader"})");
    if (login.body.find("\"successful\":true") == std::string::npos) throw std::runtime_error(login.body);
  }

  void open_push() {
    std::string ws_base = base_;
    ws_base.replace(0, 5, "wss");
    const auto host = base_.substr(8);
    auto ws = net::WebSocket::connect(
        ws_base +
            "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
            "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
            "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
            "&sessionState=dx-new&guest-mode=false",
        {{"Host", host}, {"Cookie", cookie_header()}, {"Origin", base_}, {"Connection", "Upgrade"},
         {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
         {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    if (!ws) throw std::runtime_error(ws.error().message);
    ws_ = std::move(*ws);
    // Keeps a push that never comes from hanging the test: the read gives up and read_until
    // returns false.
    ws_->set_read_timeout(20s);
  }

  // Reads frames into the state until the condition holds; false when the socket went quiet.
  bool read_until(const std::function<bool()>& done) {
    // The condition is tested before each read, so one that already holds reads nothing. It is not
    // tested between the messages of a frame, which are all folded in first.
    while (!done()) {
      const auto message = ws_->read();
      if (message.kind != net::WsMessage::Kind::Text) return false;
      auto frame = dxtrade::parse_atmosphere_frame(message.payload);
      // The first id received is kept, and send passes it on in later requests.
      if (frame.tracking_id && tracking_id_.empty()) tracking_id_ = *frame.tracking_id;
      for (auto& m : frame.messages) {
        // The type is noted before the message is moved into apply_message below.
        if (m.is<dxtrade::message::Unhandled>()) {
          unhandled_.push_back(m.as<dxtrade::message::Unhandled>().message_type);
        }
        dxtrade::apply_message(state_, std::move(m));
      }
    }
    return true;
  }

  std::string cookie_header() const {
    std::string out;
    for (const auto& [k, v] : cookies_) out += (out.empty() ? "" : "; ") + k + "=" + v;
    return out;
  }

  AppState state_;
  std::vector<std::string> unhandled_;
  std::string tracking_id_;

 private:
  std::string base_;
  net::HttpClient http_;
  std::map<std::string, std::string> cookies_;
  std::string csrf_;
  std::unique_ptr<net::WebSocket> ws_;
};

TEST(SimWithCoreClient, BurstOrdersAndLocatesDecodeIntoTheTradingState) {
  const auto& certificates = vantorel::test::test_certificates();
  // Set before the client exists and kept until the test ends, so that its TLS connections accept
  // the test CA.
  vantorel::test::ScopedEnv trust("SSL_CERT_FILE", certificates.ca_cert.string());
  PlatformOptions options;
  options.tls = TlsFiles{certificates.server_cert.string(), certificates.server_key.string()};
  options.market.positions = {{"1001", "AAPL", 100, 180.0}};
  auto platform = Platform::start(options);
  ASSERT_TRUE(platform) << platform.error().display();
  // open_push cuts the URL at fixed positions that fit only this scheme.
  ASSERT_EQ((*platform)->base_url().rfind("https://", 0), 0u);

  CoreClient client((*platform)->base_url());
  client.sign_in();
  client.open_push();
  auto& state = client.state_;
  ASSERT_TRUE(client.read_until([&] {
    return !state.positions.empty() && state.short_locate_destinations.size() == 2;
  }));
  EXPECT_EQ(client.tracking_id_, (*platform)->push_tracking_ids().at(0));
  EXPECT_EQ(state.current_account_id(), "1001");
  EXPECT_EQ(state.accounts.size(), 3u);
  ASSERT_EQ(state.positions.size(), 1u);
  EXPECT_EQ(state.positions[0].symbol, "AAPL");
  EXPECT_EQ(state.default_routes["STOCK"]["1001"], "SMART");

  const auto placed = client.send(
      "POST", "/api/orders/single",
      R"({"accountId":"1001","legs":[{"instrumentId":2201,"positionEffect":"CLOSING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"SELL","orderType":"MARKET","quantity":-40,"requestId":"gwt-uid-1000-x","timeInForce":"DAY"})");
  ASSERT_EQ(placed.status, 200) << placed.body;
  // Waits for order, position and metrics together, since one may be updated before the others.
  // Selling 40 of the 100 shares leaves 60.
  ASSERT_TRUE(client.read_until([&] {
    return !state.orders.empty() && state.orders.back().status == "COMPLETED" &&
           !state.positions.empty() && state.positions[0].quantity == 60.0 &&
           state.metrics && state.metrics->day_closed_pl != 0.0;
  }));
  EXPECT_EQ(state.orders.back().side, "SELL");
  EXPECT_EQ(state.orders.back().average_price, 187.24);
  EXPECT_EQ(state.orders.back().quantity, -40.0);
  // 40 shares sold at 187.24 against a cost of 180.00 realise 289.60.
  EXPECT_NEAR(*state.metrics->day_closed_pl, 40 * (187.24 - 180.0), 1e-6);

  ASSERT_EQ(client.send("POST", "/api/shortlocate/issue?accountId=1001&symbol=GME&quantity=200").status, 200);
  ASSERT_TRUE(client.read_until([&] {
    return !state.short_locate_requests.empty() &&
           state.short_locate_requests[0].status == ShortLocateStatus::Quoted;
  }));
  // This refers into the state, so its last use is the decline request, before more messages are
  // folded in; the wait after it reads the state afresh.
  const auto& quoted = state.short_locate_requests[0];
  ASSERT_TRUE(quoted.quote);
  EXPECT_EQ(quoted.quote->available_quantity, 200);
  // 10.00 for 200 shares is 0.05 a share.
  EXPECT_NEAR(quoted.quote->total_cost, 10.0, 1e-9);
  EXPECT_FALSE(quoted.quote->expires_at.empty());
  EXPECT_EQ(quoted.destination, "LOCATE_A");
  ASSERT_EQ(client.send("POST", "/api/shortlocate/decline?accountId=1001&locateId=" + quoted.id).status, 200);
  ASSERT_TRUE(client.read_until([&] {
    return state.short_locate_requests[0].status == ShortLocateStatus::Declined;
  }));

  ASSERT_EQ(client.send("POST", "/api/accounts/switch?accountId=1002").status, 200);
  ASSERT_TRUE(client.read_until([&] { return state.current_account_id() == "1002" && state.metrics; }));
  // Only 1001 was given a position, so its AAPL shares must not show under 1002.
  EXPECT_TRUE(state.positions.empty());
  // Checked last, so that it covers the frames read by all the waits above.
  EXPECT_EQ(client.unhandled_, std::vector<std::string>{}) << "every push message must decode";
}

}  // namespace
}  // namespace vantorel::sim::test
