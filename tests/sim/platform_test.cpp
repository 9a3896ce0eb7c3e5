// The simulated platform answers the web client's protocol: login page and login, the push
// channel's framing and opening burst, script requests with their strict checks, and recording.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform.h"
#include "session.h"

namespace vantorel::sim::test {
namespace {

// Platform::start gives back either an owned platform or an error, and throwing on the error makes
// the test fail with its text instead of going on without a platform. Each test calls this for
// itself, so recorded requests, settings and sessions do not carry over.
std::unique_ptr<Platform> start(PlatformOptions options = {}) {
  auto platform = Platform::start(std::move(options));
  if (!platform) throw std::runtime_error(platform.error().display());
  return std::move(*platform);
}

TEST(SimLoginPage, CarriesTheCsrfTokenOnlyWhenAsked) {
  for (const bool meta : {true, false}) {
    PlatformOptions options;
    options.csrf_meta = meta;
    auto platform = start(options);
    Session session(*platform);
    const auto page = session.load_page();
    ASSERT_EQ(page.status, 200) << page.error;
    EXPECT_EQ(page.body.find("name=\"csrf\"") != std::string::npos, meta) << page.body;
    EXPECT_EQ(session.csrf().size(), meta ? 32u : 0u);
    ASSERT_EQ(page.set_cookies.size(), 1u);
    EXPECT_EQ(page.set_cookies[0].rfind("JSESSIONID=", 0), 0u);

    // Without a token on the page the platform asks for none; with one, it must come back.
    ASSERT_EQ(session.login("trader", "secret").status, 200);
    EXPECT_EQ(session.script("GET", "/api/users/settings").status, 200);
    if (meta) {
      // Session::script would send the page's own token, so this request goes through http
      // directly. Its cookie is the logged-in one, which is why the wrong token shows up as 403
      // and not as the 401 of a missing login.
      const auto forged = http("GET", platform->base_url() + "/api/users/settings",
                               {{"X-CSRF-Token", "forged"}, {"Cookie", session.cookie_header()}});
      EXPECT_EQ(forged.status, 403);
    }
  }
}

TEST(SimLogin, AnswersSuccessOnlyForTheConfiguredUser) {
  struct Case {
    std::string username, password;
    bool refuse;
    bool successful;
  };
  for (const auto& c : {Case{"trader", "secret", false, true}, Case{"trader", "wrong", false, false},
                        Case{"other", "secret", false, false}, Case{"trader", "secret", true, false}}) {
    auto platform = start();
    platform->set_refuse_login(c.refuse);
    Session session(*platform);
    session.load_page();
    // Taken after the page load, so it holds the page's cookie. The session keeps cookies by name,
    // so a new JSESSIONID replaces the old value and changes the header, while a refused login
    // leaves the header equal to this copy.
    const auto before = session.cookie_header();
    const auto answer = session.login(c.username, c.password);
    // A refused login is still HTTP 200; the outcome is in the `successful` flag of the body.
    ASSERT_EQ(answer.status, 200) << answer.error;
    const auto json = answer.json();
    ASSERT_TRUE(json["loginInfoTO"]["successful"].is_boolean()) << answer.body;
    EXPECT_EQ(json["loginInfoTO"]["successful"].get<bool>(), c.successful) << c.username;
    // A successful login hands out a new session cookie; the page's one does not log in.
    EXPECT_EQ(session.cookie_header() != before, c.successful);
    const auto settings = session.script("GET", "/api/users/settings");
    EXPECT_EQ(settings.status, c.successful ? 200 : 401) << settings.body;
  }
}

TEST(SimLogin, MalformedBodiesAreBadRequests) {
  auto platform = start();
  // The last body names `username` twice. An ordinary JSON parse accepts that and keeps one of the
  // values, so the platform has to look for duplicate keys itself to answer 400. The others cover
  // an empty body, broken JSON, a non-object, a missing key, a number for a name and an unknown
  // key.
  for (const std::string body :
       {"", "not json", "[]", R"({"username":"trader"})", R"({"password":"secret","username":7})",
        R"({"password":"secret","username":"trader","extra":1})",
        R"({"password":"secret","username":"trader","username":"trader"})"}) {
    const auto answer = http("POST", platform->base_url() + "/api/auth/login",
                             {{"Content-Type", "application/json; charset=UTF-8"}}, body);
    EXPECT_EQ(answer.status, 400) << body << " → " << answer.body;
    EXPECT_TRUE(answer.json().contains("message")) << answer.body;
  }
  const auto form = http("POST", platform->base_url() + "/api/auth/login",
                         {{"Content-Type", "application/x-www-form-urlencoded"}},
                         R"({"password":"secret","username":"trader"})");
  EXPECT_EQ(form.status, 415);
}

TEST(SimPush, OpeningBurstIsFramedAndNamesTheCurrentAccount) {
  auto platform = start();
  Session session(*platform);
  session.sign_in();
  auto ws = session.open_push();
  ASSERT_EQ(ws.status(), 101) << ws.answer_head();
  EXPECT_EQ(session.tracking_id().size(), 36u);
  EXPECT_EQ(platform->push_tracking_ids(), std::vector<std::string>{session.tracking_id()});

  const auto accounts = ws.wait_for("ACCOUNTS", kWait);
  ASSERT_TRUE(accounts.is_object());
  EXPECT_EQ(accounts["body"]["currentAccount"]["id"], 1001);
  EXPECT_EQ(accounts["body"]["currentAccount"]["paperMoney"], true);
  EXPECT_EQ(accounts["body"]["availableAccounts"].size(), 3u);
  for (const auto* type : {"USER_SETTINGS", "DIZE_DEFAULT_BROKERAGE_ROUTING",
                           "SHORT_LOCATE_DESTINATIONS", "ACCOUNT_METRICS", "POSITIONS", "ORDERS"}) {
    EXPECT_TRUE(ws.wait_for(type, kWait).is_object()) << type;
  }
}

TEST(SimPush, TheFirstFrameMatchesTheRecordedPlatformsLayout) {
  auto platform = start();
  Session session(*platform);
  session.sign_in();
  // Opened without Session::open_push, because that reads the first frame itself and this test
  // needs it unread. No Origin header is sent either, and the upgrade is still accepted.
  auto ws = RawWebSocket::open(platform->port(), kPushTarget, {{"Cookie", session.cookie_header()}});
  ASSERT_EQ(ws.status(), 101);
  const auto first = ws.read(kWait);
  ASSERT_EQ(first.kind, WsFrame::Kind::Text);
  // "45|<36-character id>|60000|X|", as captured from the real platform.
  ASSERT_EQ(first.payload.size(), 48u) << first.payload;
  // The 48 characters are 3 for `45|`, 36 for the id and 9 for `|60000|X|`. The leading number
  // counts what follows its own bar, 36 + 9 = 45. The tail starts at index 3 + 36 = 39, and the
  // size check before this keeps substr from throwing on a short frame.
  EXPECT_EQ(first.payload.substr(0, 3), "45|");
  EXPECT_EQ(first.payload.substr(39), "|60000|X|");
}

TEST(SimPush, UpgradeNeedsALoggedInSessionTheAtmosphereParametersAndItsOwnOrigin) {
  auto platform = start();
  Session session(*platform);
  session.load_page();
  EXPECT_EQ(session.open_push().status(), 401);  // page cookie only
  session.login("trader", "secret");
  auto plain = RawWebSocket::open(
      platform->port(), "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Transport=long-polling",
      {{"Cookie", session.cookie_header()}});
  EXPECT_EQ(plain.status(), 400);
  // Target and cookie are those of an accepted upgrade; the foreign Origin alone turns the answer
  // into 403. The last upgrade then succeeds, so the refusals before it did not harm the session.
  auto foreign = RawWebSocket::open(platform->port(), kPushTarget,
                                    {{"Cookie", session.cookie_header()}, {"Origin", "https://evil.example"}});
  EXPECT_EQ(foreign.status(), 403);
  EXPECT_EQ(session.open_push().status(), 101);
}

TEST(SimPush, BurstModesLeaveOutTheAccountsOrEverything) {
  auto platform = start();
  Session session(*platform);
  session.sign_in();
  platform->set_burst_mode(BurstMode::NoAccounts);
  auto without = session.open_push();
  // Waiting for ORDERS makes sure the burst has arrived before the frames are searched; otherwise
  // the loop could pass too early. ACCOUNT_METRICS does not trip the search, since it has an
  // underscore where `ACCOUNTS` has its S.
  EXPECT_TRUE(without.wait_for("ORDERS", kWait).is_object());
  for (const auto& frame : without.frames()) EXPECT_EQ(frame.find("ACCOUNTS"), std::string::npos);

  platform->set_burst_mode(BurstMode::Silent);
  // Silent holds back the tracking id frame as well, so open_push would wait for kWait and then
  // throw. The raw socket lets the test see an accepted upgrade followed by half a second without
  // a frame.
  auto silent = RawWebSocket::open(platform->port(), kPushTarget, {{"Cookie", session.cookie_header()}});
  ASSERT_EQ(silent.status(), 101);
  EXPECT_EQ(silent.read(std::chrono::milliseconds(500)).kind, WsFrame::Kind::TimedOut);
}

TEST(SimPush, ClientGarbageIsRecordedAndLeavesTheChannelWorking) {
  auto platform = start();
  Session session(*platform);
  session.sign_in();
  auto ws = session.open_push();
  const std::vector<std::string> garbage{
      "X", "{", "[]", R"({"type":"SAVE_USER_SETTINGS"})",
      R"({"body":{"settings":{"A":1}},"type":"SAVE_USER_SETTINGS"})",
      R"({"body":{"settings":"A"},"type":"SAVE_USER_SETTINGS"})", "ünïcode | pipes"};
  for (const auto& text : garbage) ws.send_text(text);
  // Sent last on the same socket, so its answer shows that the seven messages before it were taken
  // in and did not close the channel. Only this one has an object of string values under
  // `settings`.
  ws.send_text(R"({"body":{"settings":{"A":"1"}},"type":"SAVE_USER_SETTINGS"})");
  const auto settings = ws.wait_for("USER_SETTINGS", kWait);
  ASSERT_TRUE(settings.is_object());
  // The burst's settings message came first; the saved one follows it.
  const auto saved = settings["body"]["settings"].empty() ? ws.wait_for("USER_SETTINGS", kWait) : settings;
  EXPECT_EQ(saved["body"]["settings"], (nlohmann::json{{"A", "1"}}));
  EXPECT_EQ(platform->client_messages().size(), garbage.size() + 1);
  EXPECT_EQ(platform->market().user_settings(), (std::map<std::string, std::string>{{"A", "1"}}));
}

TEST(SimRecording, KeepsRequestsInOrderWithHeadersAsSent) {
  auto platform = start();
  // Sent before the session exists, so it is request 0. The encoded query and the mixed-case
  // header names are there to be compared with the record. The login is not for the configured
  // user, yet it is recorded like the others.
  http("POST", platform->base_url() + "/api/auth/login?x=a%20b",
       {{"X-Mixed-Case", "1"}, {"content-type", "application/json"}, {"ACCEPT", "*/*"}},
       R"({"password":"p","username":"u"})");
  Session session(*platform);
  session.sign_in();
  auto ws = session.open_push();
  ws.send_text("client says |hi|");

  // send_text gets no answer, so the platform may not have the message yet and the test has to
  // wait for it. The requests below were all answered before this point and need no wait.
  ASSERT_TRUE(platform->wait_for_client_message(
      [](const ClientMessage& m) { return m.text == "client says |hi|"; }, kWait));
  const auto requests = platform->requests();
  // The four are the direct login, the page, the session's login and the socket upgrade. Text sent
  // over the socket goes to client_messages and not here.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/auth/login?x=a%20b");
  EXPECT_EQ(requests[0].path, "/api/auth/login");
  EXPECT_EQ(requests[0].query("x"), "a b");
  EXPECT_EQ(requests[0].body, R"({"password":"p","username":"u"})");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.push_back(name);
  const std::vector<std::string> sent{"X-Mixed-Case", "content-type", "ACCEPT"};
  // std::search looks for the three names as one unbroken run, so headers the HTTP client adds
  // before or after them do not matter, while a changed order or letter case fails the test.
  EXPECT_NE(std::search(names.begin(), names.end(), sent.begin(), sent.end()), names.end())
      << ::testing::PrintToString(names);
  EXPECT_EQ(requests[1].path, "/");
  EXPECT_EQ(requests[2].path, "/api/auth/login");
  EXPECT_TRUE(requests[3].upgrade);
  EXPECT_EQ(requests[3].header("cookie"), session.cookie_header());
  EXPECT_EQ(platform->client_messages().front().tracking_id, session.tracking_id());
}

// Which answer each method and path gets before any handler's own checks: the page for any other
// path, the login before any session check, then the session, then 404 for an unknown path and
// 405 for a known one asked with a method it does not take.
TEST(SimRoutes, MethodsAndPathsOutsideTheRoutesAreRefusedInTheirOrder) {
  auto platform = start();
  Session guest(*platform);
  guest.load_page();
  Session trader(*platform);
  trader.sign_in();
  struct Case {
    Session* session;
    std::string method, target;
    long status;
    std::string body;  // "" when only the status is pinned
  };
  const std::string not_found = R"({"error":"NOT_FOUND","message":"No such endpoint"})";
  const std::string wrong_method = R"({"error":"METHOD_NOT_ALLOWED","message":"Method not allowed"})";
  // `/api/nope` is 401 for the guest but 404 for the trader, so the session check precedes the
  // path lookup. The guest's GET of the login path is 405 and not 401, so login is decided before
  // the session. A trailing slash makes `/api/users/settings/` a different, unknown path.
  const Case cases[] = {
      {&guest, "GET", "/any/page?x=1", 200, ""},
      {&guest, "POST", "/any/page", 405, wrong_method},
      {&guest, "GET", "/api/auth/login", 405, wrong_method},
      {&guest, "GET", "/api/nope", 401, R"({"error":"UNAUTHORIZED","message":"Not logged in"})"},
      {&guest, "POST", "/api/orders/single", 401, ""},
      {&guest, "GET", "/__sim/requests", 200, ""},  // the control endpoints are off: a page
      {&trader, "GET", "/api/nope", 404, not_found},
      {&trader, "GET", "/api", 200, ""},  // not under /api/: the page
      {&trader, "GET", "/api/users/settings/", 404, not_found},
      {&trader, "PUT", "/api/auth/login", 405, wrong_method},
      {&trader, "GET", "/api/accounts/switch", 405, wrong_method},
      {&trader, "DELETE", "/api/users/settings", 405, wrong_method},
      {&trader, "GET", "/api/prospectiveMetrics/orders/single", 405, wrong_method},
      {&trader, "PUT", "/api/orders/single", 405, wrong_method},
      {&trader, "POST", "/api/orders/cancel", 405, wrong_method},
      {&trader, "GET", "/api/positions/close", 405, wrong_method},
      {&trader, "GET", "/api/orders/historyToOrders", 405, wrong_method},
      {&trader, "POST", "/api/suggest/multiasset", 405, wrong_method},
      {&trader, "DELETE", "/api/instruments/info", 405, wrong_method},
      {&trader, "GET", "/api/instruments/subscribeInstrumentSymbols", 405, wrong_method},
      {&trader, "POST", "/api/marketdata", 405, wrong_method},
      {&trader, "GET", "/api/marketdepth", 405, wrong_method},
      {&trader, "DELETE", "/api/timeandsale", 405, wrong_method},
      {&trader, "GET", "/api/shortlocate/issue", 405, wrong_method},
      {&trader, "PUT", "/api/shortlocate/accept", 405, wrong_method},
      {&trader, "DELETE", "/api/shortlocate/decline", 405, wrong_method},
      {&trader, "GET", "/api/users/settings", 200, ""},
  };
  for (const auto& c : cases) {
    const auto answer = c.session->script(c.method, c.target);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " → " << answer.body;
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
    }
  }
}

// The control endpoints take their one method; a POST elsewhere must first be a JSON object.
TEST(SimRoutes, ControlEndpointsAnswerTheirMethodAndRefuseTheRest) {
  PlatformOptions options;
  options.control_endpoint = true;
  auto platform = start(options);
  struct Case {
    std::string method, target;
    std::optional<std::string> body;
    long status;
    std::string answer;  // "" when only the status is pinned
  };
  const std::string ok = R"({"ok":true})";
  const std::string unknown = R"({"error":"no such control endpoint"})";
  const std::string not_object = R"({"error":"the body must be a JSON object"})";
  // The rows run in order on one platform, and the last depends on the one before it: the DELETE
  // empties the record, and `[]` shows that neither it nor the GET is listed afterwards. For
  // `/__sim/nope` a POST without an object gets 400 and one with `{}` gets 404, so the body is
  // checked before the path. `push/close` is accepted without a body.
  const Case cases[] = {
      {"GET", "/__sim/nope", std::nullopt, 404, unknown},
      {"PUT", "/__sim/requests", std::nullopt, 404, unknown},
      {"GET", "/__sim/push/raw", std::nullopt, 404, unknown},
      {"DELETE", "/__sim/login", std::nullopt, 404, unknown},
      {"POST", "/__sim/nope", std::nullopt, 400, not_object},
      {"POST", "/__sim/nope", "[]", 400, not_object},
      {"POST", "/__sim/nope", "{}", 404, unknown},
      {"POST", "/__sim/requests", "{}", 404, unknown},
      {"POST", "/__sim/login", "{}", 400, ""},
      {"POST", "/__sim/login?x=1", R"({"refuse":false})", 200, ok},
      {"POST", "/__sim/burst", R"({"mode":"loud"})", 400, R"({"error":"unknown burst mode loud"})"},
      {"POST", "/__sim/push/close", std::nullopt, 200, ok},
      {"POST", "/__sim/walk", R"({"rate":-1})", 400,
       R"({"error":"the rate must be a number from 0 to 1000000"})"},
      {"GET", "/__sim/connections", std::nullopt, 200, R"({"count":0,"trackingIds":[]})"},
      {"DELETE", "/__sim/rules", std::nullopt, 200, ok},
      {"DELETE", "/__sim/requests", std::nullopt, 200, ok},
      {"GET", "/__sim/requests", std::nullopt, 200, "[]"},
  };
  for (const auto& c : cases) {
    // No cookie or token is sent, so these endpoints answer without a login.
    const auto answer = http(c.method, platform->base_url() + c.target, {}, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " → " << answer.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.body, c.answer) << c.method << " " << c.target;
    }
  }
}

}  // namespace
}  // namespace vantorel::sim::test
