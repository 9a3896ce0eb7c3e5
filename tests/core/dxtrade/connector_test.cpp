// The whole connect sequence against the simulated platform on loopback: every request it sends
// with its headers in order, the switch and drain, the second socket, the live-account guard, the
// stock route, and the errors of a platform that refuses or answers garbage.
#include "dxtrade/connector.h"

#include <gtest/gtest.h>

#include "core/dxtrade/platform_support.h"
#include "dxtrade/auth.h"
#include "dxtrade/handle.h"
#include "support/connect_step_log.h"

namespace vantorel::dxtrade {
namespace {

using namespace test;
using vantorel::test::StepLog;

// Runs connect() from end to end, with a platform started for each test, and compares two views of
// the run: the requests the platform recorded, and the session, handle, stderr lines or step
// reports the caller got. The steps build on each other: the page gives cookies and the CSRF
// token, the login's cookies open the push channel, the accounts received there decide the switch,
// and the account reached decides which stock route is set. Failures are staged with rules that
// change the platform's answer to one method and path.
const std::string chrome_ua =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";

// Returns all that is written to stderr while run executes; run hands its own results out through
// captured references. GoogleTest allows one stderr capture at a time, so calls must not be
// nested.
std::string stderr_of(const std::function<void()>& run) {
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}

// Only the end of the line is anchored: a prefix before the text is accepted, but further text
// after it is not. "0 requests" therefore does not match a line that goes on after those words.
bool has_line(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

TEST(Connect, BrowserLoginThenPushChannelThenSwitchAndStockRoute) {
  auto platform = start_platform();
  ASSERT_TRUE(platform);
  const std::string base = platform->base_url();
  Result<BrokerSession> session;
  // The two extra slashes must be gone from all that connect derives from the address: the Origin
  // header and the handle's base_url() are compared with the plain base below.
  const std::string err =
      stderr_of([&] { session = connect(config_for(base + "//"), trader(), quick_options()); });
  ASSERT_TRUE(session) << session.error().display();

  const auto requests = platform->requests();
  // An ASSERT, because the checks below index requests 0 to 3 and would read past the end of a
  // shorter list.
  ASSERT_GE(requests.size(), 4u);
  // 1. the page, as a browser loads it
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(own_headers(requests[0]), as_list(page_load_headers()));
  EXPECT_EQ(requests[0].header("User-Agent"), std::string(user_agent));
  // 2. the script login, with the page's cookies
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/auth/login");
  EXPECT_EQ(requests[1].body, R"({"password":"secret","username":"trader"})");
  // Read from the request and put back into the expected headers, so the next check fixes the
  // header set, its order and the other values, but not which cookies were sent. The nullopt there
  // means that the login carries no X-CSRF-Token at all.
  const std::string cookie_after_page = requests[1].header("Cookie").value_or("");
  EXPECT_EQ(own_headers(requests[1]), as_list(script_headers(base, std::nullopt, cookie_after_page)));
  // 3. the push channel, headers exactly in order
  EXPECT_TRUE(requests[2].upgrade);
  EXPECT_EQ(requests[2].target, push_url(""));
  // Guards the begin() + 7 below. Only the first seven names are fixed; further headers may follow
  // them.
  ASSERT_GE(requests[2].headers.size(), 7u);
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[2].headers) names.push_back(name);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 7),
            (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                      "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(requests[2].header("Host"), host_value(base));
  EXPECT_EQ(requests[2].header("Origin"), base);
  const std::string session_cookie = requests[2].header("Cookie").value_or("");
  EXPECT_FALSE(session_cookie.empty()) << "the login's cookies go to the push channel";
  // 4. the switch to the account already current, with the page's CSRF token
  EXPECT_EQ(requests[3].method, "POST");
  // The switch is sent even though 1001 is already current. The account travels in the query, and
  // the body stays empty.
  EXPECT_EQ(requests[3].target, "/api/accounts/switch?accountId=1001");
  EXPECT_FALSE(requests[3].body.size());
  // Like the cookie, the token is taken from the request itself, so what is checked is that it is
  // not empty and stands in its place among the headers.
  const std::string token = requests[3].header("X-CSRF-Token").value_or("");
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(own_headers(requests[3]),
            as_list(script_headers(base, token, requests[3].header("Cookie").value_or(""))));
  // No second socket: the platform was already on the target account.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.upgrade; }), 1);

  // The stock route goes over the socket, not by PUT.
  auto route = platform->wait_for_client_message(
      [](const sim::ClientMessage&) { return true; }, 5000ms);
  ASSERT_TRUE(route);
  // The predicate above accepts any message, so the one returned has to be the route setting
  // itself. Its key joins the account id and the asset class: account 1001 gives
  // "DEFAULT_ORDER_ROUTE_1001 STOCK".
  EXPECT_EQ(route->text,
            R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_1001 STOCK":"SMART"}},"type":"SAVE_USER_SETTINGS"})");
  EXPECT_TRUE(requests_to(*platform, "PUT", "/api/users/settings").empty());

  EXPECT_TRUE(has_line(err, R"([connect] Account switch: target=1001, current=Some("1001"), needs_new_ws=false)"))
      << err;
  EXPECT_TRUE(has_line(err, "[connect] Pre-drain short locate: 2 destinations, 0 requests")) << err;
  EXPECT_TRUE(has_line(err, "[connect] Post-drain short locate: 2 destinations, 0 requests")) << err;
  EXPECT_TRUE(has_line(err, "[connect] Final short locate: 2 destinations, 0 requests")) << err;
  // The "Saved" line belongs to the path that opens a new socket, as the next test shows, so it
  // must not appear here.
  EXPECT_EQ(err.find("[connect] Saved"), std::string::npos);
  // Searched with find and not has_line, because the cookie names that follow are left open. The
  // leading "] " requires another bracketed field before the tag.
  EXPECT_NE(err.find("] [connect] Final cookie keys: [\""), std::string::npos) << err;
  EXPECT_EQ(err.find("secret"), std::string::npos) << "no password in any line";

  EXPECT_TRUE(session->state.connected);
  EXPECT_EQ(session->state.status, "Connected");
  EXPECT_EQ(session->state.current_account_id(), "1001");
  // The session keeps ownership of the handle; this pointer is valid only as long as session is.
  auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->base_url(), base) << "trailing slashes removed";
  EXPECT_EQ(handle->stock_route(), "SMART");
  EXPECT_EQ(handle->account_id(), "1001");
  EXPECT_EQ(handle->tracking_id().size(), 36u);
  // One id in the list means one socket, and it must be the id the handle goes on using.
  EXPECT_EQ(platform->push_tracking_ids(), std::vector<std::string>{handle->tracking_id()});
}

TEST(Connect, ConfiguredOtherAccountSwitchesOnANewSocketKeepingLocateDesks) {
  auto platform = start_platform();
  ASSERT_TRUE(platform);
  Result<BrokerSession> session;
  const std::string err = stderr_of([&] {
    session = connect(config_for(platform->base_url(), "1002"), trader(), quick_options());
  });
  ASSERT_TRUE(session) << session.error().display();
  const auto requests = platform->requests();
  // Only these four kinds of request become steps, so the comparison below fixes their order and
  // number but would not notice a request of another kind. The switch is matched on path, which
  // leaves out the query that target includes.
  std::vector<std::string> steps;
  for (const auto& r : requests) {
    if (r.method == "GET" && r.path == "/") steps.push_back("page");
    if (r.path == "/api/auth/login") steps.push_back("login");
    if (r.upgrade) steps.push_back("socket");
    if (r.path == "/api/accounts/switch") steps.push_back("switch " + r.query("accountId").value_or("?"));
  }
  // The switch is posted while the first socket is the only one, and the second socket is opened
  // after it.
  EXPECT_EQ(steps, (std::vector<std::string>{"page", "login", "socket", "switch 1002", "socket"}));
  EXPECT_TRUE(has_line(err, R"([connect] Account switch: target=1002, current=Some("1001"), needs_new_ws=true)"))
      << err;
  EXPECT_TRUE(has_line(err, "[connect] Saved 2 destinations and 0 locates before new WS")) << err;
  EXPECT_NE(err.find("[connect] New WS handshake: "), std::string::npos) << err;
  EXPECT_TRUE(has_line(err, "[connect] Final short locate: 2 destinations, 0 requests")) << err;
  EXPECT_EQ(session->state.current_account_id(), "1002");
  // The two destinations came over the first socket. They are saved before it is replaced and must
  // still be in the final state.
  EXPECT_EQ(session->state.short_locate_destinations.size(), 2u);
  auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->account_id(), "1002");
  const auto ids = platform->push_tracking_ids();
  ASSERT_FALSE(ids.empty());
  // back() is the id of the socket opened last. A handle that kept the first socket's id would
  // fail here.
  EXPECT_EQ(handle->tracking_id(), ids.back()) << "the handle speaks for the new socket";
  // 1002 has no default route of its own: SMART is installed and becomes the handle's route.
  auto route = platform->wait_for_client_message(
      [](const sim::ClientMessage& m) { return m.text.find("1002 STOCK") != std::string::npos; },
      5000ms);
  ASSERT_TRUE(route);
  EXPECT_EQ(handle->stock_route(), "SMART");
}

TEST(Connect, LiveAccountGuard) {
  auto platform = start_platform();
  ASSERT_TRUE(platform);
  StepLog log;
  auto refused =
      connect(config_for(platform->base_url(), "7001"), trader(), quick_options(), log.callback());
  ASSERT_FALSE(refused);
  ASSERT_FALSE(log.lines().empty());
  // The guard acts inside the account step, so the caller sees that step fail and no routes step
  // begin.
  EXPECT_EQ(log.lines().back(), "account failed");
  EXPECT_EQ(refused.error().display(),
            "live account guard: account 7001 is not a paper account (paperMoney=Some(false)). "
            "Set allow_live = true to trade on live accounts.");
  // The same account on the same platform, with allow_live as the only difference, so the flag
  // alone must turn the refusal into a session.
  Config allowed = config_for(platform->base_url(), "7001");
  allowed.account.allow_live = true;
  auto session = connect(allowed, trader(), quick_options());
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(session->state.current_account_id(), "7001");
}

TEST(Connect, NoAccountsFromThePlatformMeansNoSwitchAndAnUnknownAccount) {
  sim::PlatformOptions options;
  options.burst = sim::BurstMode::NoAccounts;
  auto platform = start_platform(options);
  ASSERT_TRUE(platform);
  auto quick = quick_options();
  quick.handshake.burst = 300ms;
  auto refused = connect(config_for(platform->base_url()), trader(), quick);
  ASSERT_FALSE(refused);
  // An account that is not known is treated like a live one: paperMoney=None does not pass the
  // guard, which wants a positive answer that the account is a paper one.
  EXPECT_EQ(refused.error().display(),
            "live account guard: account unknown is not a paper account (paperMoney=None). "
            "Set allow_live = true to trade on live accounts.");
  EXPECT_TRUE(requests_to(*platform, "POST", "/api/accounts/switch").empty());
}

TEST(Connect, PageWithoutCsrfMetaStillLogsInAndSendsAnEmptyToken) {
  sim::PlatformOptions options;
  options.csrf_meta = false;
  auto platform = start_platform(options);
  ASSERT_TRUE(platform);
  auto session = connect(config_for(platform->base_url()), trader(), quick_options());
  ASSERT_TRUE(session) << session.error().display();
  auto switches = requests_to(*platform, "POST", "/api/accounts/switch");
  ASSERT_EQ(switches.size(), 1u);
  // A missing header would be an empty optional, which does not equal "". The header must
  // therefore be present with an empty value.
  EXPECT_EQ(switches[0].header("X-CSRF-Token"), "");
}

TEST(Connect, CookieSetOnARedirectOfTheLoginPageIsKept) {
  auto platform = start_platform();
  ASSERT_TRUE(platform);
  platform->add_rule(sim::HttpRule{"GET", "/", 1, 0ms, false,
                                   sim::redirect_answer("/login", "EDGE=from-redirect; Path=/")});
  auto session = connect(config_for(platform->base_url()), trader(), quick_options());
  ASSERT_TRUE(session) << session.error().display();
  auto logins = requests_to(*platform, "POST", "/api/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  // The cookie came with the redirect and not with the page it led to, so finding it here shows
  // that cookies are collected from the whole redirect chain.
  EXPECT_NE(logins[0].header("Cookie").value_or("").find("EDGE=from-redirect"), std::string::npos);
}

TEST(Connect, SwitchRefusedIsLoggedAndConnectGoesOn) {
  auto platform = start_platform();
  ASSERT_TRUE(platform);
  // An error status on the switch is logged and connect carries on. A connection dropped at the
  // same request ends connect with an Http error instead, as the "switch dropped" row further down
  // shows.
  platform->add_rule(sim::HttpRule{"POST", "/api/accounts/switch", -1, 0ms, false,
                                   sim::json_answer(500, R"({"error":"busy"})")});
  Result<BrokerSession> session;
  const std::string err = stderr_of(
      [&] { session = connect(config_for(platform->base_url()), trader(), quick_options()); });
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_TRUE(has_line(err, R"([auth] switch_account got 500 for account 1001: {"error":"busy"})"))
      << err;
}

TEST(Connect, StockRouteAlreadySetSendsNothing) {
  sim::PlatformOptions options;
  // This is the very key connect would otherwise send for account 1001, so nothing is left to
  // install. ARCA stays a user setting: with default_routes emptied, the handle reports no stock
  // route.
  options.market.user_settings = {{"DEFAULT_ORDER_ROUTE_1001 STOCK", "ARCA"}};
  options.market.default_routes = {};
  auto platform = start_platform(options);
  ASSERT_TRUE(platform);
  auto session = connect(config_for(platform->base_url()), trader(), quick_options());
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_TRUE(platform->client_messages().empty());
  EXPECT_TRUE(requests_to(*platform, "PUT", "/api/users/settings").empty());
  auto* handle = dynamic_cast<DxTradeHandle*>(session->handle.get());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->stock_route(), std::nullopt) << "no default route known, none installed";
}

// One row of the failure table: the rule that makes the platform fail, and what connect must then
// return and report.
struct FailureCase {
  const char* name;
  sim::HttpRule rule;
  Error::Kind kind;
  // Compared with message(), which lacks the kind's text that display() adds. An empty string fits
  // any message.
  std::string starts_with;
  std::string failed_step;
};


TEST(Connect, StepsAreReportedAsTheyHappen) {
  auto platform = start_platform();
  ASSERT_TRUE(platform);
  // The second account is reached on a fresh socket, within the account step.
  for (const auto& account : {std::optional<std::string>(), std::optional<std::string>("1002")}) {
    // A new log for each round keeps the positions valid: the list is compared whole, and report 9
    // is read by index below.
    StepLog log;
    Result<BrokerSession> session;
    stderr_of([&] {
      session = connect(config_for(platform->base_url(), account), trader(), quick_options(),
                        log.callback());
    });
    ASSERT_TRUE(session) << session.error().display();
    // Both rounds must give the same twelve lines. The second socket opened for 1002 adds no
    // further push_channel report.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"page started", "page done", "login started", "login done",
                                        "push_channel started", "push_channel done",
                                        "snapshot started", "snapshot done", "account started",
                                        "account done", "routes started", "routes done"}))
        << account.value_or("current account");
    // Starts at 1 because each report is compared with the one before it; equal times are allowed,
    // since two reports can fall within the same millisecond.
    for (std::size_t i = 1; i < log.reports.size(); ++i) {
      EXPECT_GE(log.reports[i].elapsed_ms, log.reports[i - 1].elapsed_ms);
    }
    // The account step holds the switch's fixed wait and drain.
    const auto& account_done = log.reports[9];
    // Page, login, push_channel and snapshot fill reports 0 to 7 with a start and an end each,
    // account started is 8 and account done is 9. The bound is only a lower one, as the requests
    // add time of their own.
    EXPECT_GE(account_done.step_ms, (quick_options().switch_wait + quick_options().drain).count());
  }
}

TEST(Connect, FailuresOfThePlatformAreTheirErrors) {
  // The status alone does not decide the kind. At login 401 and 403 mean a refused login while 503
  // is an Http error, and a 403 to the upgrade is a WebSocket error. Expected texts stop before
  // the port, which is not fixed here.
  const std::vector<FailureCase> cases = {
      {"page 500", {"GET", "/", -1, 0ms, false, sim::json_answer(500, "down")}, Error::Kind::Http,
       "HTTP 500 from http://127.0.0.1:", "page"},
      {"login 403", {"POST", "/api/auth/login", -1, 0ms, false, sim::json_answer(403, "denied")},
       Error::Kind::Login, "HTTP 403 from http://127.0.0.1:", "login"},
      {"login 401", {"POST", "/api/auth/login", -1, 0ms, false, sim::json_answer(401, "who")},
       Error::Kind::Login, "HTTP 401 from http://127.0.0.1:", "login"},
      {"login 503", {"POST", "/api/auth/login", -1, 0ms, false, sim::json_answer(503, "later")},
       Error::Kind::Http, "HTTP 503 from http://127.0.0.1:", "login"},
      {"login not JSON",
       {"POST", "/api/auth/login", -1, 0ms, false, sim::json_answer(200, "<html>maintenance")},
       Error::Kind::Io, "Failed to read JSON: ", "login"},
      {"login text true",
       {"POST", "/api/auth/login", -1, 0ms, false,
        sim::json_answer(200, R"({"loginInfoTO":{"successful":"true"}})")},
       Error::Kind::Login, "Login failed: {\n  \"loginInfoTO\"", "login"},
      {"page dropped", {"GET", "/", -1, 0ms, true, std::nullopt}, Error::Kind::Http, "", "page"},
      {"switch dropped", {"POST", "/api/accounts/switch", -1, 0ms, true, std::nullopt},
       Error::Kind::Http, "", "account"},
      {"upgrade refused",
       {"GET", "/client/connector", -1, 0ms, false, sim::json_answer(403, "no")},
       Error::Kind::WebSocket, "", "push_channel"},
  };
  auto platform = start_platform();
  ASSERT_TRUE(platform);
  for (const auto& c : cases) {
    // All rows share one platform, so the previous row's rule has to go first, or it could fail
    // the connect at a different step.
    platform->clear_rules();
    platform->add_rule(c.rule);
    std::string err;
    Result<BrokerSession> session;
    StepLog log;
    err = stderr_of([&] {
      session = connect(config_for(platform->base_url()), trader(), quick_options(), log.callback());
    });
    ASSERT_FALSE(session) << c.name;
    // The last report names the step that failed, with the error's text; every earlier one ended.
    ASSERT_FALSE(log.reports.empty()) << c.name;
    EXPECT_EQ(log.reports.back().step, c.failed_step) << c.name;
    EXPECT_EQ(log.reports.back().phase, ConnectStepReport::Phase::Failed) << c.name;
    EXPECT_EQ(log.reports.back().error, session.error().display()) << c.name;
    // The last report is already known to be a failure, so a count of one means that no earlier
    // step reported one.
    EXPECT_EQ(std::count_if(log.reports.begin(), log.reports.end(),
                            [](const auto& r) { return r.phase == ConnectStepReport::Phase::Failed; }),
              1)
        << c.name;
    EXPECT_EQ(session.error().kind(), c.kind) << c.name << ": " << session.error().display();
    EXPECT_EQ(session.error().message().rfind(c.starts_with, 0), 0u)
        << c.name << ": " << session.error().message();
    // Rows with an empty starts_with pass the prefix check with any message, so this line is what
    // requires them to give some text.
    EXPECT_FALSE(session.error().message().empty()) << c.name;
    EXPECT_EQ(session.error().message().find("secret"), std::string::npos) << c.name;
    EXPECT_EQ(err.find("secret"), std::string::npos) << c.name;
  }
  // The refusal below is the platform's own and not a rule's, so the last row's rule is removed
  // before it.
  platform->clear_rules();
  platform->set_refuse_login(true);
  auto refused = connect(config_for(platform->base_url()), trader(), quick_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::Login);
}

TEST(Connect, AnAddressThatWouldCarryThePasswordInClearSendsNothing) {
  auto platform = start_platform();
  ASSERT_TRUE(platform);
  const std::string loopback = platform->base_url();
  ASSERT_EQ(loopback.rfind("http://", 0), 0u);
  // In turn: the working address without its scheme, an empty one, and plain http to a host that
  // is not loopback. Each must fail as Config, the kind for a bad setting, and not as a failed
  // request.
  for (const std::string& url : {loopback.substr(7), std::string(), std::string("http://192.0.2.1:9")}) {
    auto session = connect(config_for(url), trader(), quick_options());
    ASSERT_FALSE(session) << url;
    EXPECT_EQ(session.error().kind(), Error::Kind::Config) << url;
  }
  // Has to come before the last connect, which does send requests to this platform.
  EXPECT_TRUE(platform->requests().empty());
  // The loopback address with its scheme is the one that works.
  auto session = connect(config_for(loopback), trader(), quick_options());
  EXPECT_TRUE(session) << session.error().display();
}

TEST(Connect, StalledPlatformFailsAtTheRequestLimit) {
  auto platform = start_platform();
  ASSERT_TRUE(platform);
  // The answer is held back for 3000 ms against a limit of 300 ms, so the client's limit is
  // reached long before the answer.
  platform->add_rule(sim::HttpRule{"POST", "/api/auth/login", -1, 3000ms, false, std::nullopt});
  auto options = quick_options();
  options.http_timeout = 300ms;
  auto session = connect(config_for(platform->base_url()), trader(), options);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), Error::Kind::Http);
  // Leaving out the first letter accepts both "Timed out" and "timed out".
  EXPECT_NE(session.error().message().find("imed out"), std::string::npos)
      << session.error().message();
}

}  // namespace
}  // namespace vantorel::dxtrade
