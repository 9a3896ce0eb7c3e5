// Every DxTradeHandle operation against the simulated platform on loopback: the exact request
// (method, target, the sixteen headers in order, body), what the platform's answer becomes, and
// the error texts of refusals, error statuses, garbage and lost connections.
#include "dxtrade/handle.h"

#include <regex>

#include <gtest/gtest.h>

#include "core/dxtrade/platform_support.h"
#include "dxtrade/auth.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace vantorel::dxtrade {
namespace {

using namespace test;

// Redirects stderr for the whole process, so lines that other threads write while run is going are
// in the result too. The test library allows one capture at a time, so run must not start another.
std::string stderr_of(const std::function<void()>& run) {
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}

// Only the end of the line is pinned. The match may begin in the middle of a line, so a prefix in
// front of the text does no harm.
bool has_line(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

// A connected session with its stream running, on a fresh platform.
class HandleTest : public testing::Test {
 protected:
  void SetUp() override { open(sim::PlatformOptions{}); }

  // Starts a platform, connects to it and starts the stream. SetUp calls it with default options,
  // and a test may call it again for a fresh session. A failed ASSERT leaves only this function:
  // from SetUp that also skips the test body, but from a test body the test goes on.
  void open(sim::PlatformOptions options, std::optional<std::string> account = {}) {
    platform_ = start_platform(std::move(options));
    ASSERT_TRUE(platform_);
    base_ = platform_->base_url();
    auto session = connect(config_for(base_, std::move(account)), trader(), quick_options());
    ASSERT_TRUE(session) << session.error().display();
    // The tests need the concrete handle. The cast gives null if the session holds some other
    // type, which the next line catches.
    handle_ = std::dynamic_pointer_cast<DxTradeHandle>(session->handle);
    ASSERT_TRUE(handle_);
    auto stream = session->streamer->start();
    ASSERT_TRUE(stream);
    stream_.emplace(std::move(*stream));
    // Connecting makes requests of its own. Clearing them last lets the tests count from zero.
    platform_->clear_recording();
  }

  // Destroys the receiver first, at the end of the inner block, and joins the producer after it. A
  // join with the receiver still held could wait for as long as the stream lives. There is no
  // stream when open failed early or when the test has already reset it.
  void TearDown() override {
    if (stream_) {
      { auto dropped = std::move(stream_->events); }
      stream_->producer.join();
    }
  }

  // The only request to this path since the recording was cleared.
  sim::RecordedRequest only(std::string_view method, std::string_view path) {
    // Compares by path without the query, so callers check the query through the target. ASSERT
    // cannot be used in a function that returns a value, so a missing request comes back as an
    // empty one and the caller's checks fail on it.
    auto found = requests_to(*platform_, method, path);
    EXPECT_EQ(found.size(), 1u) << method << ' ' << path;
    return found.empty() ? sim::RecordedRequest{} : found.front();
  }

  // Compares with the headers the handle gives at the time of the check, not at the time of the
  // request, so call it before anything that changes them.
  void expect_auth_headers(const sim::RecordedRequest& request) {
    EXPECT_EQ(own_headers(request), as_list(handle_->auth_headers())) << request.target;
    EXPECT_EQ(request.header("User-Agent"), std::string(user_agent));
  }

  // Waits for an event the predicate accepts, skipping others.
  template <class Event>
  std::optional<Event> wait_for(const std::function<bool(const Event&)>& match) {
    // The limit covers the whole search, while a single receive waits at most a second so that the
    // limit is looked at regularly. Events skipped on the way are gone, so a test that waits twice
    // must do so in the order the events arrive.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      BrokerEvent event;
      if (stream_->events.recv_timeout(1s, event) != RecvStatus::Value) continue;
      if (auto* wanted = std::get_if<Event>(&event); wanted && match(*wanted)) return *wanted;
    }
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so the platform declared first outlives the handle and
  // the stream that talk to it.
  std::unique_ptr<sim::Platform> platform_;
  std::string base_;
  std::shared_ptr<DxTradeHandle> handle_;
  std::optional<EventStream> stream_;
};

TEST_F(HandleTest, PlaceOrderSendsPreCheckThenOrderWithOneBodyAndTheFillComesByPush) {
  // The platform assigns the instrument id, so it is looked up rather than written into the test.
  auto apple = handle_->get_instrument_info("AAPL");
  ASSERT_TRUE(apple && apple->id) << "the platform knows AAPL";
  // Takes the look-up out of the recording, which must hold exactly two requests after the order.
  platform_->clear_recording();
  Result<std::string> answer;
  const std::string err = stderr_of([&] {
    // The id goes in with a leading plus, while the body pattern below wants it bare and unquoted:
    // "+42" would have to be sent as 42. The 1.5 must not show up in the body of this market order
    // either.
    answer = handle_->place_order(OrderRequest{"AAPL", OrderSide::Buy, OrderType::Market, 10, 1.5,
                                               std::nullopt, TimeInForce::Day, std::nullopt,
                                               "+" + *apple->id});
  });
  ASSERT_TRUE(answer) << answer.error().display();
  const auto requests = platform_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/prospectiveMetrics/orders/single");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/orders/single");
  expect_auth_headers(requests[0]);
  expect_auth_headers(requests[1]);
  // The request id is part of the body, so the pre-check and the order must share it too.
  EXPECT_EQ(requests[0].body, requests[1].body);
  // The pattern has to match the whole body, so an extra field or another key order fails. The
  // request id ends in the handle's tracking id, after a number from 1000 to 9999.
  const std::regex body(
      R"(\{"accountId":"1001","additionalParameters":\{"DXBRO_ROUTING":"SMART"\},"legs":\[\{"instrumentId":)" +
      *apple->id + R"(,)"
      R"("positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"\}\],"orderSide":"BUY","orderType":"MARKET",)"
      R"("quantity":10,"requestId":"gwt-uid-[1-9][0-9]{3}-)" +
      handle_->tracking_id() + R"(","timeInForce":"DAY"\})");
  EXPECT_TRUE(std::regex_match(requests[1].body, body)) << requests[1].body;
  EXPECT_NE(answer->find("\"orderId\""), std::string::npos) << *answer;

  EXPECT_TRUE(has_line(err, "[order] payload: " + requests[1].body)) << err;
  EXPECT_TRUE(has_line(err, "[order] POST " + base_ + "/api/prospectiveMetrics/orders/single (pre-check)"));
  // The amounts depend on the simulated account, so only their format is pinned: two decimals for
  // the first and four for the second.
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\[order\] pre-check: resultingBP=-?\d+\.\d\d, estimatedBPEffect=-?\d+\.\d{4}, PDT=(true|false)\n)")))
      << err;
  EXPECT_TRUE(has_line(err, "[order] POST " + base_ + "/api/orders/single (order)"));
  // Shows that the pre-check is logged ahead of the order.
  EXPECT_LT(err.find("(pre-check)"), err.find("(order)"));

  // Order events with an earlier status may come first; they are skipped until one shows AAPL as
  // completed.
  auto filled = wait_for<event::Orders>([](const event::Orders& orders) {
    for (const auto& order : orders.orders) {
      if (order.instrument == "AAPL" && order.status == "COMPLETED") return true;
    }
    return false;
  });
  EXPECT_TRUE(filled) << "the fill arrives on the push channel";
}

// The first two parts break the pre-check and still want the order to succeed; the last two break
// the order request itself and want an error.
TEST_F(HandleTest, PlaceOrderErrorsAndAPreCheckThatNeverStopsTheOrder) {
  platform_->add_rule(sim::HttpRule{"POST", "/api/prospectiveMetrics/orders/single", -1, 0ms, false,
                                    sim::json_answer(503, "busy")});
  std::string err = stderr_of([&] {
    EXPECT_TRUE(handle_->place_order(OrderRequest{"AAPL", OrderSide::Buy, OrderType::Limit, 1, 1.0,
                                                  std::nullopt, TimeInForce::Day, std::nullopt,
                                                  std::nullopt}));
  });
  EXPECT_TRUE(has_line(err, "[order] pre-check failed (continuing): HTTP 503 from " + base_ +
                                "/api/prospectiveMetrics/orders/single: busy"))
      << err;
  // Clears the rule of the previous part so that it cannot answer in place of the new one.
  platform_->clear_rules();
  // The status is fine but the body is not JSON, so there are no figures to log and the raw text
  // is written instead.
  platform_->add_rule(sim::HttpRule{"POST", "/api/prospectiveMetrics/orders/single", -1, 0ms, false,
                                    sim::json_answer(200, "<html>")});
  err = stderr_of([&] {
    EXPECT_TRUE(handle_->place_order(OrderRequest{"AAPL", OrderSide::Buy, OrderType::Limit, 1, 1.0,
                                                  std::nullopt, TimeInForce::Day, std::nullopt,
                                                  std::nullopt}));
  });
  EXPECT_TRUE(has_line(err, "[order] pre-check response: <html>")) << err;

  platform_->clear_rules();
  platform_->add_rule(sim::HttpRule{"POST", "/api/orders/single", -1, 0ms, false,
                                    sim::json_answer(400, R"({"error":"BAD"})")});
  auto refused = handle_->place_order(OrderRequest{"AAPL", OrderSide::Sell, OrderType::Limit, 1,
                                                   1.0, std::nullopt, TimeInForce::Day,
                                                   std::nullopt, std::nullopt});
  ASSERT_FALSE(refused);
  // The error names the status, the full address and the platform's own body, so the reason for a
  // refusal reaches the caller.
  EXPECT_EQ(refused.error().display(),
            "HTTP error: HTTP 400 from " + base_ + "/api/orders/single: {\"error\":\"BAD\"}");

  platform_->clear_rules();
  // This rule has no answer to give: the connection is lost instead, and the error must come from
  // the transport.
  platform_->add_rule(sim::HttpRule{"POST", "/api/orders/single", -1, 0ms, true, std::nullopt});
  auto lost = handle_->place_order(OrderRequest{"AAPL", OrderSide::Sell, OrderType::Limit, 1, 1.0,
                                                std::nullopt, TimeInForce::Day, std::nullopt,
                                                std::nullopt});
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), Error::Kind::Http);
  // A message with "HTTP " in it would claim a status, but none ever arrived.
  EXPECT_EQ(lost.error().message().find("HTTP "), std::string::npos) << "a transport text";
  EXPECT_FALSE(lost.error().message().empty());
}

TEST_F(HandleTest, CancelCloseAndHistoryRequests) {
  // The space and the slash in the order chain id must be escaped as %20 and %2F in the query.
  auto cancelled = handle_->cancel_order("1001", "no such/chain");
  ASSERT_FALSE(cancelled) << "the platform knows no such order";
  // Compared as a prefix, since the platform's own text follows the last colon.
  EXPECT_EQ(cancelled.error().message().rfind("HTTP 404 from " + base_ +
                                                  "/api/orders/cancel?accountId=1001&orderChainId=no%20such%2Fchain: ",
                                              0),
            0u)
      << cancelled.error().message();
  auto cancel = only("DELETE", "/api/orders/cancel");
  expect_auth_headers(cancel);
  EXPECT_EQ(cancel.body, "");

  platform_->clear_recording();
  // Only the request matters here. The platform may accept or refuse the close, and a refusal just
  // has to be of the Http kind.
  auto closed = handle_->close_position("P-1", "AAPL");
  auto close = only("POST", "/api/positions/close");
  expect_auth_headers(close);
  // The request id has the same form as in an order, but here the last part is checked only for
  // the shape of a version 4 UUID: its third group starts with 4 and its fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      close.body,
      std::regex(R"(\{"positionKey":\{"accountId":"1001","positionCode":"P-1","symbol":"AAPL"\},)"
                 R"("requestId":"gwt-uid-[1-9][0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})")))
      << close.body;
  if (!closed) {
    EXPECT_EQ(closed.error().kind(), Error::Kind::Http);
  }

  platform_->clear_recording();
  platform_->add_rule(sim::HttpRule{"POST", "/api/orders/historyToOrders", -1, 0ms, false,
                                    sim::json_answer(500, "no")});
  // The call succeeds although the platform answers 500, so its result says nothing about the
  // history itself. The negative start time goes out as it is.
  EXPECT_TRUE(handle_->request_order_history(-5, 1765722662000));
  auto history = only("POST", "/api/orders/historyToOrders");
  EXPECT_EQ(history.target, "/api/orders/historyToOrders?from=-5&to=1765722662000");
  expect_auth_headers(history);
  EXPECT_EQ(history.body, "");
}

TEST_F(HandleTest, LookUpsAndTheirFailures) {
  // An unescaped & would end the text parameter after "a" and start a new one, so it has to be
  // sent as %26.
  auto found = handle_->search_symbol("a&pl");
  ASSERT_TRUE(found) << found.error().display();
  auto search = only("GET", "/api/suggest/multiasset");
  EXPECT_EQ(search.target,
            "/api/suggest/multiasset?text=a%26pl&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");
  expect_auth_headers(search);

  platform_->clear_recording();
  auto apple = handle_->get_instrument_info("AAPL");
  ASSERT_TRUE(apple) << apple.error().display();
  EXPECT_EQ(apple->symbol, "AAPL");
  EXPECT_TRUE(apple->id);
  // Must be read before the look-up of the unknown symbol below, which requests the same path and
  // would make it two.
  auto info = only("GET", "/api/instruments/info");
  EXPECT_EQ(info.target, "/api/instruments/info?symbol=AAPL&timezoneOffset=-300&withExDividends=true");
  expect_auth_headers(info);

  auto unknown = handle_->get_instrument_info("ZZZZ");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message().rfind("HTTP 404 from " + base_ + "/api/instruments/info?symbol=ZZZZ", 0), 0u);

  // Three ways to spoil a 200 answer: no JSON at all, a string where the list belongs, and JSON
  // that breaks off. All of them end in the same kind of read error.
  for (const char* body : {"<html>", R"({"root":{"suggests":"x"}})", R"({"root":{"suggests":[{"id":1)"}) {
    platform_->clear_rules();
    platform_->add_rule(sim::HttpRule{"GET", "/api/suggest/multiasset", -1, 0ms, false,
                                      sim::json_answer(200, body)});
    auto bad = handle_->search_symbol("A");
    ASSERT_FALSE(bad) << body;
    EXPECT_EQ(bad.error().display().rfind("IO error: Failed to read JSON: ", 0), 0u)
        << bad.error().display();
  }
}

TEST_F(HandleTest, SubscriptionsAlwaysSucceedAndSendTheirBodies) {
  EXPECT_TRUE(handle_->subscribe_quotes({"AAPL", "MSFT"}));
  EXPECT_TRUE(handle_->subscribe_depth({"AAPL"}, {"MSFT"}));
  EXPECT_TRUE(handle_->subscribe_timeandsale({"AAPL"}, {}));
  const auto requests = platform_->requests();
  // Three calls make four requests, because subscribing to quotes sends two.
  ASSERT_EQ(requests.size(), 4u);
  // Listed in the order of sending. A depth subscription names each symbol twice, once per model
  // filter, for adding as well as for removing.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/api/instruments/subscribeInstrumentSymbols", R"({"instruments":["AAPL","MSFT"]})"},
      {"/api/marketdata", R"({"symbolsToAdd":["AAPL","MSFT"],"symbolsToRemove":[]})"},
      {"/api/marketdepth",
       R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"AAPL"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"AAPL"}],)"
       R"("symbolsToRemove":[{"modelFilter":"ORDER","symbol":"MSFT"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"MSFT"}]})"},
      {"/api/timeandsale", R"({"symbolsToAdd":["AAPL"],"symbolsToRemove":[]})"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requests[i].method, "PUT");
    EXPECT_EQ(requests[i].target, expected[i].first);
    EXPECT_EQ(requests[i].body, expected[i].second);
    expect_auth_headers(requests[i]);
  }
  // The subscription must have an effect and not just be well formed: a price for MSFT has to
  // arrive on the push channel.
  EXPECT_TRUE(wait_for<event::PriceUpdate>(
      [](const event::PriceUpdate& update) { return update.quote.symbol == "MSFT"; }));

  platform_->clear_recording();
  platform_->add_rule(sim::HttpRule{"PUT", "", -1, 0ms, false, sim::json_answer(500, "no")});
  // An empty list of symbols is not a shortcut: both requests are still sent, and the call still
  // reports success.
  EXPECT_TRUE(handle_->subscribe_quotes({}));
  EXPECT_EQ(platform_->requests().size(), 2u) << "the second request goes out whatever the first got";
}

// Follows one locate from request to acceptance. The HTTP answers only acknowledge a step; the
// quote and the final status come by push.
TEST_F(HandleTest, ShortLocateIssueQuoteAccept) {
  // The third argument, "LOCATE_A", does not appear in the request: the target below carries only
  // the account, the symbol and the quantity.
  std::string err = stderr_of([&] { EXPECT_TRUE(handle_->request_short_locate("GME", 500, "LOCATE_A")); });
  auto issue = only("POST", "/api/shortlocate/issue");
  EXPECT_EQ(issue.target, "/api/shortlocate/issue?accountId=1001&symbol=GME&quantity=500");
  EXPECT_EQ(issue.body, "");
  expect_auth_headers(issue);
  const std::string url = base_ + issue.target;
  // The search text starts with the bracket that closes the prefix of a diagnostic line, so [sls]
  // has to follow it directly.
  EXPECT_NE(err.find("] [sls] POST " + url + " (issue)\n"), std::string::npos) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\] \[sls\] Cookie keys: \["[^\]]*"\] \(len=\d+\)\n)"))) << err;
  EXPECT_NE(err.find("] [sls] issue response (200): {"), std::string::npos) << err;

  // The platform chooses the id of the locate, so the accept step depends on this event to learn
  // it.
  auto quoted = wait_for<event::ShortLocateUpdate>([](const event::ShortLocateUpdate& update) {
    return update.request.symbol == "GME" && update.request.status == ShortLocateStatus::Quoted;
  });
  ASSERT_TRUE(quoted);
  ASSERT_TRUE(quoted->request.quote);

  platform_->clear_recording();
  err = stderr_of([&] { EXPECT_TRUE(handle_->accept_short_locate(quoted->request.id)); });
  auto accept = only("POST", "/api/shortlocate/accept");
  // Accepting names the id shortLocateOrderId, whereas declining, in the next test, calls it
  // locateId.
  EXPECT_EQ(accept.target, "/api/shortlocate/accept?accountId=1001&shortLocateOrderId=" + quoted->request.id);
  expect_auth_headers(accept);
  EXPECT_NE(err.find("] [sls] accept response (200): "), std::string::npos) << err;
  // Matched by id as well as by status, so an update of some other locate cannot satisfy the wait.
  EXPECT_TRUE(wait_for<event::ShortLocateUpdate>([&](const event::ShortLocateUpdate& update) {
    return update.request.id == quoted->request.id &&
           update.request.status == ShortLocateStatus::Accepted;
  }));
}

TEST_F(HandleTest, ShortLocateRefusalsAndFailures) {
  // One failing or odd answer and what must come of it. An error text that ends in a space is only
  // the start of the expected message, because the transport's own words follow it.
  struct Case {
    const char* name;
    sim::HttpRule rule;
    std::function<Result<void>(DxTradeHandle&)> call;
    std::string error;  // empty: success
    std::string line;   // a line of the diagnostic log that must be there
  };
  const auto issue = [](DxTradeHandle& h) { return h.request_short_locate("GME", 100, "X"); };
  const auto accept = [](DxTradeHandle& h) { return h.accept_short_locate("L-9"); };
  // The space in this id shows the escaping: it appears as L%209 in the expected addresses.
  const auto decline = [](DxTradeHandle& h) { return h.decline_short_locate("L 9"); };
  // A status of FAILED or ERROR counts as a refusal even inside a 200, and without a message the
  // reason becomes "unknown error". The texts differ by route: an accept refused with a 400 starts
  // with "REJECTED: ", while one refused inside a 200 does not.
  const std::vector<Case> cases = {
      {"issue refused in a 200",
       {"POST", "/api/shortlocate/issue", -1, 0ms, false,
        sim::json_answer(200, R"({"status":"FAILED","message":"none to borrow"})")},
       issue, "REJECTED: Short locate for GME rejected by broker (none to borrow)",
       "[sls] issue REJECTED by server: none to borrow"},
      {"issue error without message",
       {"POST", "/api/shortlocate/issue", -1, 0ms, false, sim::json_answer(200, R"({"status":"ERROR"})")},
       issue, "REJECTED: Short locate for GME rejected by broker (unknown error)",
       "[sls] issue REJECTED by server: unknown error"},
      {"accept 400 with an error text",
       {"POST", "/api/shortlocate/accept", -1, 0ms, false, sim::json_answer(400, R"({"error":"EXPIRED"})")},
       accept, "REJECTED: Short locate accept (L-9) rejected by broker (EXPIRED)",
       R"([sls] HTTP 400 response body: {"error":"EXPIRED"})"},
      {"accept refused in a 200",
       {"POST", "/api/shortlocate/accept", -1, 0ms, false,
        sim::json_answer(200, R"({"status":"FAILED","message":"gone"})")},
       accept, "Short locate accept rejected: gone", "[sls] accept response (200): {\"status\":\"FAILED\",\"message\":\"gone\"}"},
      {"decline 500 without a reason",
       {"POST", "/api/shortlocate/decline", -1, 0ms, false, sim::json_answer(500, "oops")},
       decline, "Short locate decline failed: HTTP 500 from {base}/api/shortlocate/decline?accountId=1001&locateId=L%209: oops",
       "[sls] decline FAILED: HTTP 500 from {base}/api/shortlocate/decline?accountId=1001&locateId=L%209: oops body=oops"},
      {"decline unreachable",
       {"POST", "/api/shortlocate/decline", -1, 0ms, true, std::nullopt}, decline,
       "Short locate decline failed: ", "[sls] Non-HTTP error (connection/timeout): "},
      {"200 that is not JSON is success",
       {"POST", "/api/shortlocate/decline", -1, 0ms, false, sim::json_answer(200, "ok")}, decline, "",
       "[sls] decline response (200): ok"},
  };
  // Puts the platform's address in place of the first {base}; text without that mark comes back
  // unchanged.
  const auto fill = [&](std::string text) {
    const auto at = text.find("{base}");
    if (at != std::string::npos) text.replace(at, 6, base_);
    return text;
  };
  for (const auto& c : cases) {
    // Several cases use the same path, so the rule of the one before has to go first.
    platform_->clear_rules();
    platform_->add_rule(c.rule);
    Result<void> outcome;
    const std::string err = stderr_of([&] { outcome = c.call(*handle_); });
    const std::string expected = fill(c.error);
    if (expected.empty()) {
      EXPECT_TRUE(outcome) << c.name << ": " << outcome.error().display();
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error().kind(), Error::Kind::Http) << c.name;
      // The branch above has dealt with empty text, so back() has a character to read.
      if (expected.back() == ' ') {
        EXPECT_EQ(outcome.error().message().rfind(expected, 0), 0u) << c.name << ": " << outcome.error().message();
        // The message must be longer than the prefix, which shows that a transport text was really
        // added.
        EXPECT_GT(outcome.error().message().size(), expected.size()) << c.name;
      } else {
        EXPECT_EQ(outcome.error().message(), expected) << c.name;
      }
    }
    // The leading "] " again ties the text to the end of a diagnostic prefix.
    EXPECT_NE(err.find("] " + fill(c.line)), std::string::npos) << c.name << ":\n" << err;
  }
}

TEST_F(HandleTest, RefusedSwitchFailsAndKeepsTheAccount) {
  // This rule answers one request only, so the second switch reaches the platform's normal
  // handling and succeeds.
  platform_->add_rule(sim::HttpRule{"POST", "/api/accounts/switch", 1, 0ms, false,
                                    sim::json_answer(403, "not yours")});
  auto refused = handle_->switch_account("1002");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "HTTP error: HTTP 403 from " + base_ + "/api/accounts/switch?accountId=1002: not yours");
  // The account may change only after the platform has agreed, or later orders would name the
  // wrong one.
  EXPECT_EQ(handle_->account_id(), "1001");

  ASSERT_TRUE(handle_->switch_account("1002"));
  EXPECT_EQ(handle_->account_id(), "1002");
  auto switches = requests_to(*platform_, "POST", "/api/accounts/switch");
  ASSERT_EQ(switches.size(), 2u);
  // The token and the cookie are taken from the request itself, so this pins the set and order of
  // the headers but not those two values. A missing token turns into "?" and makes the lists
  // differ.
  EXPECT_EQ(own_headers(switches[1]),
            as_list(script_headers(base_, switches[1].header("X-CSRF-Token").value_or("?"),
                                   switches[1].header("Cookie").value_or(""))));
  EXPECT_TRUE(wait_for<event::AccountSwitched>(
      [](const event::AccountSwitched& e) { return e.account_id == "1002"; }));
  platform_->clear_recording();
  // The result is ignored on purpose; only the account in the recorded body counts.
  handle_->place_order(OrderRequest{"AAPL", OrderSide::Buy, OrderType::Limit, 1, 1.0, std::nullopt,
                                    TimeInForce::Day, std::nullopt, std::nullopt});
  auto order = only("POST", "/api/orders/single");
  EXPECT_NE(order.body.find(R"("accountId":"1002")"), std::string::npos) << order.body;
}

TEST_F(HandleTest, StreamEndsWithALineWhenTheServerClosesOrTheConnectionDrops) {
  // The first round uses the stream from SetUp and ends it with a Close frame. The second needs a
  // new session, because that stream is over, and drops the connection without one.
  for (bool cut : {false, true}) {
    if (cut) open(sim::PlatformOptions{});
    std::string err = stderr_of([&] {
      cut ? platform_->drop_push() : platform_->close_push();
      BrokerEvent event;
      // Drains what was already queued until the channel reports that it has ended, or until ten
      // seconds pass without an event.
      while (stream_->events.recv_timeout(10s, event) == RecvStatus::Value) {
      }
      // Joined inside the capture, so that the producer's last line is written before the text is
      // collected.
      stream_->producer.join();
    });
    // The producer is already joined, and an empty stream_ keeps TearDown from joining it again.
    stream_.reset();
    if (cut) {
      // Only the start is fixed, since the reason that follows comes from the transport.
      EXPECT_EQ(err.rfind("[ws] Stream error (closing): ", 0), 0u) << err;
    } else {
      // Compared as a whole: an orderly close must write this one line and nothing else.
      EXPECT_EQ(err, "[ws] Server sent Close frame — stream ending\n");
    }
  }
}

TEST_F(HandleTest, PingIsAnsweredAndSilenceGivesHeartbeats) {
  platform_->ping_push("are you there");
  std::size_t heartbeats = 0;
  // Other events may come between the heartbeats, so up to 200 are read. Ten seconds without any
  // event end the loop early, and the count below then fails.
  for (int i = 0; i < 200 && heartbeats < 2; ++i) {
    BrokerEvent event;
    if (stream_->events.recv_timeout(10s, event) != RecvStatus::Value) break;
    if (std::holds_alternative<event::Heartbeat>(event)) ++heartbeats;
  }
  EXPECT_EQ(heartbeats, 2u);
  // Still one connection, so the heartbeats came over the original one and not after a reconnect.
  EXPECT_EQ(platform_->push_connection_count(), 1u) << "the ping did not end the connection";
}

// The worker waits in a read for a whole heartbeat (30 s here); an interrupt must end it, and the
// producer, at once, while the receiver is still held, and must stay harmless once it ended.
TEST(StreamInterrupt, EndsTheProducerOfAQuietStreamWellWithinTheHeartbeat) {
  auto platform = start_platform();
  ASSERT_TRUE(platform);
  auto options = quick_options();
  // Set far above the 2 s limit checked below, so a producer that merely waited for its next
  // heartbeat could not pass.
  options.heartbeat = 30s;
  auto session = connect(config_for(platform->base_url()), trader(), options);
  ASSERT_TRUE(session) << session.error().display();
  auto stream = session->streamer->start();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->interrupt);
  std::this_thread::sleep_for(200ms);  // the worker is in its read by now
  // Declared outside the lambda, so that the time measured inside the capture can be checked after
  // it.
  std::chrono::steady_clock::duration waited{};
  const std::string err = stderr_of([&] {
    const auto started = std::chrono::steady_clock::now();
    stream->interrupt();
    stream->producer.join();
    waited = std::chrono::steady_clock::now() - started;
  });
  EXPECT_LT(waited, 2s);
  EXPECT_NE(err.find("[ws] Stream error (closing): the connection was interrupted\n"),
            std::string::npos)
      << err;
  BrokerEvent event;
  // Events queued before the interrupt can still be read after the producer has ended. Only once
  // they are gone does the channel report Disconnected, and then without waiting.
  while (stream->events.recv_timeout(1s, event) == RecvStatus::Value) {
  }
  EXPECT_EQ(stream->events.recv_timeout(0s, event), RecvStatus::Disconnected);
  stream->interrupt();  // after the end: nothing left to cut
}

TEST(HandleTls, HttpsAndWssWithTheTestAuthority) {
  const auto& certificates = vantorel::test::test_certificates();
  // Set before the first connect and kept for the whole test, so that the client accepts
  // certificates signed by the test authority.
  vantorel::test::ScopedEnv trust("SSL_CERT_FILE", certificates.ca_cert.string());
  sim::PlatformOptions options;
  options.tls = sim::TlsFiles{certificates.server_cert.string(), certificates.server_key.string()};
  auto platform = start_platform(options);
  ASSERT_TRUE(platform);
  ASSERT_EQ(platform->base_url().rfind("https://", 0), 0u);
  auto session = connect(config_for(platform->base_url()), trader(), quick_options());
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->state.current_account_id(), "1001");
  auto answer = session->handle->place_order(OrderRequest{"AAPL", OrderSide::Buy, OrderType::Limit,
                                                          1, 1.0, std::nullopt, TimeInForce::Day,
                                                          std::nullopt, std::nullopt});
  EXPECT_TRUE(answer) << answer.error().display();
  const auto upgrades = platform->requests();
  // This test never starts the streamer and does not clear the recording, so the upgrade request
  // seen here was made by connect itself, over the same TLS platform.
  EXPECT_TRUE(std::any_of(upgrades.begin(), upgrades.end(), [](auto& r) { return r.upgrade; }));

  // Differs from the first platform only in its certificate, which is made out to another host.
  sim::PlatformOptions other = options;
  other.tls = sim::TlsFiles{certificates.other_host_cert.string(), certificates.other_host_key.string()};
  auto impostor = start_platform(other);
  ASSERT_TRUE(impostor);
  auto refused = connect(config_for(impostor->base_url()), trader(), quick_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Http);
  // The TLS handshake fails before any HTTP is sent, so the login data never leaves the client.
  EXPECT_TRUE(impostor->requests().empty()) << "nothing reaches a platform with the wrong name";
}

}  // namespace
}  // namespace vantorel::dxtrade
