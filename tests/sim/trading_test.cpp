// Orders, positions, account switches, market data and short locates through the simulated
// platform's API, checked on the push channel the way a client sees them.
#include <gtest/gtest.h>

#include "platform.h"
#include "session.h"

namespace vantorel::sim::test {
namespace {

using nlohmann::json;

// Members are destroyed in reverse order, so the socket goes first, then the session, then the
// platform the session refers to. Reordering them could leave the session holding a reference to a
// platform that is already gone.
struct Connected {
  std::unique_ptr<Platform> platform;
  std::unique_ptr<Session> session;
  RawWebSocket ws;
};

Connected connect(PlatformOptions options = {}) {
  auto started = Platform::start(std::move(options));
  if (!started) throw std::runtime_error(started.error().display());
  auto session = std::make_unique<Session>(**started);
  session->sign_in();
  auto ws = session->open_push();
  // Reading up to ORDERS puts the opening burst behind, so the next POSITIONS or ACCOUNT_METRICS a
  // test waits for comes from its own actions.
  if (!ws.wait_for("ORDERS", kWait).is_object()) throw std::runtime_error("no opening burst");
  return Connected{std::move(*started), std::move(session), std::move(ws)};
}

// Builds an opening order with one leg. The sign of the quantity must follow the side, so a sell
// of 100 is sent as -100.
std::string order_body(const std::string& side, const std::string& type, int quantity,
                       std::optional<double> limit = std::nullopt, const std::string& symbol = "AAPL") {
  json body = {{"accountId", "1001"},
               {"legs", json::array({{{"positionEffect", "OPENING"}, {"ratioQuantity", 1},
                                      {"symbol", symbol}}})},
               {"orderSide", side},
               {"orderType", type},
               {"quantity", side == "SELL" ? -quantity : quantity},
               {"requestId", "gwt-uid-1234-abc"},
               {"timeInForce", "DAY"}};
  // Left out unless given, since the platform refuses a market order that carries `limitPrice`.
  if (limit) body["limitPrice"] = *limit;
  return body.dump();
}

// The order of the ORDERS message with that id, waiting through earlier ORDERS messages until it
// reaches the wanted status.
json wait_order(RawWebSocket& ws, std::int64_t id, const std::string& status) {
  // wait_for moves on to a later message at each call, so the loop passes over other orders and
  // earlier statuses. Each ORDERS message starts a new wait of kWait; when one runs out the result
  // is null, which callers catch with is_object.
  for (;;) {
    const auto orders = ws.wait_for("ORDERS", kWait);
    if (!orders.is_object()) return nullptr;
    for (const auto& o : orders["body"]) {
      if (o["orderId"] == id && o["status"] == status) return o;
    }
  }
}

TEST(SimOrders, AMarketOrderFillsAtTheAskAndMovesPositionAndMetrics) {
  auto c = connect();
  // The check takes the same body as the order but places nothing: the position below is 10, not
  // 20. Its effect is 10 × 187.26 = 1872.60, negative because a purchase uses buying power.
  const auto check = c.session->script("POST", "/api/prospectiveMetrics/orders/single",
                                       order_body("BUY", "MARKET", 10));
  ASSERT_EQ(check.status, 200) << check.body;
  EXPECT_TRUE(check.json()["resultingBP"].is_number());
  EXPECT_NEAR(check.json()["estimatedBPEffect"].get<double>(), -1872.6, 1e-6);

  const auto placed = c.session->script("POST", "/api/orders/single", order_body("BUY", "MARKET", 10));
  ASSERT_EQ(placed.status, 200) << placed.body;
  const auto id = placed.json()["orderId"].get<std::int64_t>();

  const auto filled = wait_order(c.ws, id, "COMPLETED");
  ASSERT_TRUE(filled.is_object());
  EXPECT_EQ(filled["finalStatus"], true);
  EXPECT_EQ(filled["averagePrice"], 187.26);
  EXPECT_EQ(filled["filledQuantity"], 10);
  EXPECT_EQ(filled["instrument"], "AAPL");
  const auto positions = c.ws.wait_for("POSITIONS", kWait);
  ASSERT_EQ(positions["body"].size(), 1u) << positions;
  EXPECT_EQ(positions["body"][0]["quantity"], 10);
  EXPECT_EQ(positions["body"][0]["positionKey"]["positionCode"], "P-2201");
  // Cash falls by the cost alone, 100000 − 1872.60 = 98127.40, so no fee is charged on the fill.
  const auto metrics = c.ws.wait_for("ACCOUNT_METRICS", kWait);
  EXPECT_NEAR(metrics["body"]["allMetrics"]["cashWithoutLoan"].get<double>(), 100000 - 1872.6, 1e-6);
}

TEST(SimOrders, ALimitOrderAwayFromTheMarketWorksUntilCancelled) {
  auto c = connect();
  const auto placed =
      c.session->script("POST", "/api/orders/single", order_body("BUY", "LIMIT", 5, 180.0));
  ASSERT_EQ(placed.status, 200) << placed.body;
  const auto id = placed.json()["orderId"].get<std::int64_t>();
  ASSERT_TRUE(wait_order(c.ws, id, "WORKING").is_object());

  // The id from the placing answer also serves as `orderChainId`. The second DELETE of the same
  // target gets 400 because the order is final; id 1 never existed and gets 404.
  const std::string target = "/api/orders/cancel?accountId=1001&orderChainId=" + std::to_string(id);
  ASSERT_EQ(c.session->script("DELETE", target).status, 200);
  const auto cancelled = wait_order(c.ws, id, "CANCELED");
  ASSERT_TRUE(cancelled.is_object());
  EXPECT_EQ(cancelled["finalStatus"], true);
  // Cancelling again, or an order that never was, is refused.
  EXPECT_EQ(c.session->script("DELETE", target).status, 400);
  EXPECT_EQ(c.session->script("DELETE", "/api/orders/cancel?accountId=1001&orderChainId=1").status, 404);
}

TEST(SimOrders, ALimitOrderFillsWhenTheMarketReachesIt) {
  auto c = connect();
  const auto placed =
      c.session->script("POST", "/api/orders/single", order_body("BUY", "LIMIT", 5, 186.5));
  const auto id = placed.json()["orderId"].get<std::int64_t>();
  ASSERT_TRUE(wait_order(c.ws, id, "WORKING").is_object());
  // The order must be seen WORKING first, or a fill would not prove that the quote set it off. The
  // new ask of 186.5 equals the limit, so reaching the limit is enough and the market need not
  // pass it.
  ASSERT_TRUE(c.platform->market().set_quote("AAPL", {186.4, 186.5, 186.45}));
  const auto filled = wait_order(c.ws, id, "COMPLETED");
  ASSERT_TRUE(filled.is_object());
  EXPECT_EQ(filled["averagePrice"], 186.5);
}

TEST(SimOrders, MarketRefusalsArriveAsRejectedOrdersWithATradeLogMessage) {
  struct Case {
    std::string body;
    std::string reason_start;
  };
  // Each case breaks one market rule: GME is sold with no shares located, 10000 × 187.26 = 1872600
  // is far beyond the 100000 in cash, and 187.255 has half a cent. Each gets its own connection,
  // so no case sees another's messages.
  for (const auto& c : {Case{order_body("SELL", "MARKET", 100, std::nullopt, "GME"), "Short sale not allowed"},
                        Case{order_body("BUY", "MARKET", 10000), "Insufficient buying power"},
                        Case{order_body("BUY", "LIMIT", 1, 187.255), "Price is not"}}) {
    auto connected = connect();
    const auto placed = connected.session->script("POST", "/api/orders/single", c.body);
    ASSERT_EQ(placed.status, 200) << placed.body;
    const auto rejected = wait_order(connected.ws, placed.json()["orderId"].get<std::int64_t>(), "REJECTED");
    ASSERT_TRUE(rejected.is_object()) << c.body;
    EXPECT_EQ(rejected["rejectReason"].get<std::string>().rfind(c.reason_start, 0), 0u) << rejected;
    const auto message = connected.ws.wait_for("MESSAGE", kWait);
    EXPECT_EQ(message["body"][0]["messageCategory"], "TRADE_LOG");
    EXPECT_EQ(message["body"][0]["parametersTO"]["orderStatus"], "REJECTED");
  }
}

TEST(SimOrders, MalformedOrderRequestsAreRefusedWithAReason) {
  auto c = connect();
  // Starts from a body that would be accepted and applies one change, so a refusal can come only
  // from that change.
  auto edit = [](const std::function<void(json&)>& change) {
    auto body = json::parse(order_body("BUY", "LIMIT", 5, 180.0));
    change(body);
    return body.dump();
  };
  // The second string is a part of the expected message. Setting MARKET leaves the limit price in
  // place, hence `not allowed`; -5 contradicts the BUY side; 2211 is MSFT's number, as in P-2211,
  // so it does not match the AAPL leg.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"not json", "not JSON"},
      {edit([](json& b) { b.erase("quantity"); }), "missing key `quantity`"},
      {edit([](json& b) { b["quantity"] = "5"; }), "must be a number"},
      {edit([](json& b) { b["quantity"] = -5; }), "sign does not match"},
      {edit([](json& b) { b["quantity"] = 2.5; }), "whole number"},
      {edit([](json& b) { b["orderSide"] = "buy"; }), "unknown orderSide"},
      {edit([](json& b) { b.erase("limitPrice"); }), "`limitPrice` is required"},
      {edit([](json& b) { b["orderType"] = "MARKET"; }), "`limitPrice` is not allowed"},
      {edit([](json& b) { b["accountId"] = ""; }), "Unknown account"},
      {edit([](json& b) { b["legs"].push_back(b["legs"][0]); }), "exactly one leg"},
      {edit([](json& b) { b["legs"][0]["instrumentId"] = "2201"; }), "must be an integer"},
      {edit([](json& b) { b["legs"][0]["instrumentId"] = 2211; }), "Instrument 2211 is not AAPL"},
      {edit([](json& b) { b["legs"][0]["symbol"] = "NOPE"; }), "Unknown symbol NOPE"},
      {edit([](json& b) { b["colour"] = "red"; }), "unknown key `colour`"},
  };
  for (const auto& [body, reason] : cases) {
    for (const auto* path : {"/api/orders/single", "/api/prospectiveMetrics/orders/single"}) {
      const auto answer = c.session->script("POST", path, body);
      EXPECT_EQ(answer.status, 400) << path << " " << body;
      EXPECT_NE(answer.json().value("message", "").find(reason), std::string::npos)
          << body << " → " << answer.body;
    }
  }
}

TEST(SimOrders, ClosingAPositionFillsAClosingOrderAndEmptiesIt) {
  PlatformOptions options;
  // -50 is a short position, so closing it takes a BUY of 50. The request names no quantity; the
  // platform takes it from the position.
  options.market.positions = {{"1001", "MSFT", -50, 400.0}};
  auto c = connect(options);
  const auto answer = c.session->script(
      "POST", "/api/positions/close",
      R"({"positionKey":{"accountId":"1001","positionCode":"P-2211","symbol":"MSFT"},"requestId":"gwt-uid-2000-x"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto order = wait_order(c.ws, answer.json()["orderId"].get<std::int64_t>(), "COMPLETED");
  ASSERT_TRUE(order.is_object());
  EXPECT_EQ(order["side"], "BUY");
  EXPECT_EQ(order["legs"][0]["positionEffect"], "CLOSING");
  EXPECT_EQ(c.ws.wait_for("POSITIONS", kWait)["body"], json::array());
  // A closed position is removed, not kept at zero, so the lookup is empty and a second close gets
  // 404.
  EXPECT_EQ(c.platform->market().position_quantity("1001", "MSFT"), std::nullopt);
  EXPECT_EQ(c.session->script("POST", "/api/positions/close",
                              R"({"positionKey":{"positionCode":"P-2211","symbol":"MSFT"},"requestId":"r"})")
                .status,
            404);
}

TEST(SimOrders, HistoryRequestAnswersWithTheOrdersOfThePeriodByPush) {
  auto c = connect();
  c.session->script("POST", "/api/orders/single", order_body("BUY", "LIMIT", 5, 180.0));
  // Takes the message caused by placing the order, so the next ORDERS is the answer to the history
  // request.
  ASSERT_TRUE(c.ws.wait_for("ORDERS", kWait).is_object());
  EXPECT_EQ(c.session->script("POST", "/api/orders/historyToOrders?from=0&to=9999999999999").status, 200);
  EXPECT_EQ(c.ws.wait_for("ORDERS", kWait)["body"].size(), 1u);
  // The period from 0 to 1 ends before the order was placed, so an empty list is pushed. The HTTP
  // answer is 200 either way, as the orders travel over the socket.
  EXPECT_EQ(c.session->script("POST", "/api/orders/historyToOrders?from=0&to=1").status, 200);
  EXPECT_EQ(c.ws.wait_for("ORDERS", kWait)["body"].size(), 0u);
  EXPECT_EQ(c.session->script("POST", "/api/orders/historyToOrders?from=x&to=1").status, 400);
}

TEST(SimAccounts, ASwitchIsReportedOnThePushChannelAndKeptForTheNextSocket) {
  auto c = connect();
  EXPECT_EQ(c.session->script("POST", "/api/accounts/switch?accountId=9999").status, 400);
  ASSERT_EQ(c.session->script("POST", "/api/accounts/switch?accountId=1002").status, 200);
  const auto switched = c.ws.wait_for("ACCOUNT_SWITCHED", kWait);
  EXPECT_EQ(switched["body"]["accountId"], "1002");
  EXPECT_EQ(switched["body"]["previousAccountId"], "1001");
  EXPECT_EQ(c.ws.wait_for("ACCOUNTS", kWait)["body"]["currentAccount"]["id"], 1002);
  EXPECT_EQ(c.ws.wait_for("ACCOUNT_METRICS", kWait)["accountId"], 1002);

  // A second socket's burst names 1002 too, so the choice of account outlasts the socket that was
  // open at the switch. open_push also replaces the session's tracking id, so later script calls
  // would name the new socket.
  auto second = c.session->open_push();
  EXPECT_EQ(second.wait_for("ACCOUNTS", kWait)["body"]["currentAccount"]["id"], 1002);
}

TEST(SimSettings, SavedSettingsArePushedBackBySocketOrRest) {
  auto c = connect();
  c.ws.send_text(R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_1001 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})");
  auto settings = c.ws.wait_for("USER_SETTINGS", kWait);
  EXPECT_EQ(settings["body"]["settings"]["DEFAULT_ORDER_ROUTE_1001 STOCK"], "SMART");

  ASSERT_EQ(c.session->script("PUT", "/api/users/settings", R"({"settings":{"THEME":"dark"}})").status, 200);
  settings = c.ws.wait_for("USER_SETTINGS", kWait);
  // Saving merges by key: THEME joins the setting saved over the socket, which gives 2 entries
  // rather than replacing the first.
  EXPECT_EQ(settings["body"]["settings"].size(), 2u);
  EXPECT_EQ(c.session->script("PUT", "/api/users/settings", R"({"settings":{"THEME":1}})").status, 400);
}

TEST(SimMarketData, SubscriptionsStreamToTheSubscribedSocket) {
  auto c = connect();
  const auto suggest = c.session->script(
      "GET", "/api/suggest/multiasset?text=ms&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");
  ASSERT_EQ(suggest.status, 200);
  EXPECT_EQ(suggest.json()["root"]["suggests"][0]["name"], "MSFT");
  const auto info = c.session->script("GET", "/api/instruments/info?symbol=GME&timezoneOffset=-300&withExDividends=true");
  EXPECT_EQ(info.json()["additionalFields"]["VELOCITY_EASY_TO_BORROW"], "false");
  EXPECT_EQ(c.session->script("GET", "/api/instruments/info?symbol=NOPE").status, 404);

  // script sends the tracking id stored by open_push, which ties each subscription to this socket.
  // Subscribing alone brings a first message of its type, so the test needs no market change until
  // set_quote.
  ASSERT_EQ(c.session->script("PUT", "/api/instruments/subscribeInstrumentSymbols", R"({"instruments":["SPY"]})").status, 200);
  EXPECT_EQ(c.ws.wait_for("INSTRUMENTS", kWait)["body"][0]["symbol"], "SPY");
  ASSERT_EQ(c.session->script("PUT", "/api/marketdata", R"({"symbolsToAdd":["SPY"],"symbolsToRemove":[]})").status, 200);
  EXPECT_EQ(c.ws.wait_for("QUOTE", kWait)["body"][0]["ask"], 605.5);
  ASSERT_EQ(c.session->script("PUT", "/api/marketdepth",
                              R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"SPY"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"SPY"}],"symbolsToRemove":[]})")
                .status,
            200);
  EXPECT_EQ(c.ws.wait_for("LADDER", kWait)["body"][0]["orderBookSymbol"]["modelFilter"], "ORDER");
  ASSERT_EQ(c.session->script("PUT", "/api/timeandsale", R"({"symbolsToAdd":["SPY"],"symbolsToRemove":[]})").status, 200);
  EXPECT_EQ(c.ws.wait_for("TIME_AND_SALE", kWait)["body"][0]["symbol"], "SPY");

  c.platform->market().set_quote("SPY", {606.0, 606.1, std::nullopt});
  EXPECT_EQ(c.ws.wait_for("QUOTE", kWait)["body"][0]["bid"], 606.0);
  EXPECT_EQ(c.session->script("PUT", "/api/marketdata", R"({"symbolsToAdd":"SPY","symbolsToRemove":[]})").status, 400);
}

TEST(SimLocates, IssueQuotesThenAcceptFillsAndDeclineDeclines) {
  auto c = connect();
  const auto issued = c.session->script("POST", "/api/shortlocate/issue?accountId=1001&symbol=GME&quantity=300");
  ASSERT_EQ(issued.status, 200) << issued.body;
  const auto id = issued.json()["shortLocateOrderId"].get<std::int64_t>();
  // One issue brings two updates, the inquiry and then the offer, so both have to be read in turn
  // before the offer's fields can be checked.
  auto update = c.ws.wait_for("SHORT_LOCATE_ORDER", kWait);
  EXPECT_EQ(update["body"][0]["state"], "PRICE_INQUIRED");
  update = c.ws.wait_for("SHORT_LOCATE_ORDER", kWait);
  const auto offer = update["body"][0];
  EXPECT_EQ(offer["orderId"], id);
  EXPECT_EQ(offer["state"], "LOCATE_OFFER_RECEIVED");
  EXPECT_EQ(offer["offerQuantity"], 300);
  EXPECT_EQ(offer["offerPrice"], 0.05);
  // 300 shares at 0.05 each make 15.00.
  EXPECT_NEAR(offer["totalPrice"].get<double>(), 15.0, 1e-9);
  // `expiresIn` is set against the creation time, so it holds a point in time rather than a
  // duration.
  EXPECT_GT(offer["expiresIn"].get<std::int64_t>(), offer["createdTime"].get<std::int64_t>());

  ASSERT_EQ(c.session->script("POST", "/api/shortlocate/accept?accountId=1001&shortLocateOrderId=" +
                                          std::to_string(id)).status, 200);
  EXPECT_EQ(c.ws.wait_for("SHORT_LOCATE_ORDER", kWait)["body"][0]["state"], "LOCATE_FILLED");
  // The located shares can now be sold short.
  const auto sold = c.session->script("POST", "/api/orders/single", order_body("SELL", "MARKET", 300, std::nullopt, "GME"));
  // A GME short sale with nothing located is rejected, so this fill depends on the accepted
  // locate; 300 is exactly the quantity that was offered.
  EXPECT_TRUE(wait_order(c.ws, sold.json()["orderId"].get<std::int64_t>(), "COMPLETED").is_object());

  // An accepted locate cannot be accepted again: a refusal inside a success answer.
  const auto again = c.session->script("POST", "/api/shortlocate/accept?accountId=1001&shortLocateOrderId=" + std::to_string(id));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["status"], "FAILED");

  const auto second = c.session->script("POST", "/api/shortlocate/issue?accountId=1001&symbol=GME&quantity=10");
  const auto second_id = std::to_string(second.json()["shortLocateOrderId"].get<std::int64_t>());
  // Skips the PRICE_INQUIRED update, as the test declines only after the offer is there. If no
  // update comes within kWait, the assertion ends the test, so the loop does not go on without
  // messages.
  for (;;) {
    const auto u = c.ws.wait_for("SHORT_LOCATE_ORDER", kWait);
    ASSERT_TRUE(u.is_object());
    if (u["body"][0]["state"] == "LOCATE_OFFER_RECEIVED") break;
  }
  // Declining takes `locateId` where accepting takes `shortLocateOrderId`; the wrong name gets
  // 400, as the next test shows. The result comes as SHORT_LOCATE_UPDATE, with one object and a
  // text id instead of a list.
  ASSERT_EQ(c.session->script("POST", "/api/shortlocate/decline?accountId=1001&locateId=" + second_id).status, 200);
  const auto declined = c.ws.wait_for("SHORT_LOCATE_UPDATE", kWait);
  EXPECT_EQ(declined["body"]["id"], second_id);
  EXPECT_EQ(declined["body"]["status"], "DECLINED");
}

TEST(SimLocates, BadLocateRequestsAreRefused) {
  auto c = connect();
  struct Case {
    std::string target;
    long status;
    std::string answer_status;  // "FAILED" for a refusal in a success answer
  };
  // A well-formed request that cannot be met, with an unknown symbol or a quantity of 0, gets 200
  // with FAILED. A malformed number, an empty account or a wrong parameter name gets 400, and an
  // unknown locate id gets 404.
  for (const auto& k : {Case{"/api/shortlocate/issue?accountId=1001&symbol=NOPE&quantity=5", 200, "FAILED"},
                        Case{"/api/shortlocate/issue?accountId=1001&symbol=GME&quantity=0", 200, "FAILED"},
                        Case{"/api/shortlocate/issue?accountId=1001&symbol=GME&quantity=5x", 400, ""},
                        Case{"/api/shortlocate/issue?accountId=&symbol=GME&quantity=5", 400, ""},
                        Case{"/api/shortlocate/accept?accountId=1001&shortLocateOrderId=77", 404, ""},
                        Case{"/api/shortlocate/decline?accountId=1001&shortLocateOrderId=77", 400, ""}}) {
    const auto answer = c.session->script("POST", k.target);
    EXPECT_EQ(answer.status, k.status) << k.target << " → " << answer.body;
    if (!k.answer_status.empty()) {
      EXPECT_EQ(answer.json()["status"], k.answer_status) << k.target;
    }
    EXPECT_FALSE(answer.json().value("message", "").empty()) << k.target;
  }
}

}  // namespace
}  // namespace vantorel::sim::test
