// The fault switches of the simulated platform: scripted answers, delays, dropped connections,
// redirects (also of the push upgrade), and the push socket closed, cut, pinged or fed raw frames.
#include <gtest/gtest.h>

#include "platform.h"
#include "session.h"

namespace vantorel::sim::test {
namespace {

// Throws because gtest's ASSERT macros cannot be used in a function that returns a value; a failed
// start then fails the calling test.
std::unique_ptr<Platform> start() {
  auto platform = Platform::start({});
  if (!platform) throw std::runtime_error(platform.error().display());
  return std::move(*platform);
}

TEST(SimFaults, ScriptedAnswersApplyToTheirPathForTheirCount) {
  auto platform = start();
  Session session(*platform);
  session.sign_in();
  platform->add_rule({"GET", "/api/users/settings", 1, {}, false, json_answer(503, R"({"error":"busy"})")});
  // A count of -1 is not used up: the rule answers both rounds of the loop and lasts until
  // clear_rules. Its path has no query, yet it matches requests that carry one.
  platform->add_rule({"POST", "/api/shortlocate/issue", -1, {}, false,
                      json_answer(200, R"({"status":"FAILED","message":"Desk closed"})")});
  const auto first = session.script("GET", "/api/users/settings");
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body, R"({"error":"busy"})");
  EXPECT_EQ(session.script("GET", "/api/users/settings").status, 200);  // the rule was used up
  for (int i = 0; i < 2; ++i) {
    const auto refused = session.script("POST", "/api/shortlocate/issue?accountId=1001&symbol=GME&quantity=1");
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(refused.json()["message"], "Desk closed");
  }
  platform->clear_rules();
  EXPECT_EQ(session.script("POST", "/api/shortlocate/issue?accountId=1001&symbol=GME&quantity=1").json()["status"], "OK");
}

TEST(SimFaults, ADelayedAnswerComesLaterAndADroppedOneNever) {
  auto platform = start();
  Session session(*platform);
  session.sign_in();
  // A rule with a delay but no answer only holds the request back; the platform's own 200 follows.
  platform->add_rule({"GET", "/api/users/settings", 1, std::chrono::milliseconds(300), false, {}});
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(session.script("GET", "/api/users/settings").status, 200);
  // Only a lower bound is checked, so a slow machine cannot fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));

  // The empty method matches the GET below. With the drop flag set no answer arrives, which the
  // client reports as status 0 and an error text.
  platform->add_rule({"", "/api/users/settings", 1, {}, true, {}});
  const auto dropped = session.script("GET", "/api/users/settings");
  EXPECT_EQ(dropped.status, 0);
  EXPECT_FALSE(dropped.error.empty());
}

TEST(SimFaults, RedirectsSetCookiesOnThePageAndOnThePushUpgrade) {
  auto platform = start();
  platform->add_rule({"GET", "/", 1, {}, false, redirect_answer("/trade/", "ROUTE=a1; Path=/")});
  const auto redirected = http("GET", platform->base_url() + "/");
  EXPECT_EQ(redirected.status, 302);
  // The rule gave only a path; the platform puts its base URL in front. For the upgrade below it
  // uses the ws scheme instead.
  EXPECT_EQ(redirected.header("Location"), platform->base_url() + "/trade/");
  EXPECT_EQ(redirected.set_cookies, std::vector<std::string>{"ROUTE=a1; Path=/"});
  EXPECT_NE(http("GET", platform->base_url() + "/trade/").body.find("name=\"csrf\""), std::string::npos);

  Session session(*platform);
  session.sign_in();
  // Added after sign_in and good for one use: the first upgrade gets the 302, the second goes
  // through with 101.
  platform->add_rule({"GET", "/client/connector", 1, {}, false,
                      redirect_answer("/client/connector?again=1", "STICKY=ws; Path=/")});
  auto refused = session.open_push();
  EXPECT_EQ(refused.status(), 302);
  const std::string ws_base = "ws://127.0.0.1:" + std::to_string(platform->port());
  EXPECT_NE(refused.answer_head().find("Location: " + ws_base + "/client/connector?again=1"), std::string::npos)
      << refused.answer_head();
  EXPECT_NE(refused.answer_head().find("Set-Cookie: STICKY=ws"), std::string::npos);
  EXPECT_EQ(session.open_push().status(), 101);
}

TEST(SimFaults, ThePushSocketCanBeClosedCutPingedAndFedRawFrames) {
  auto platform = start();
  Session session(*platform);
  session.sign_in();
  auto ws = session.open_push();
  // Reads past the pushes that greet a new socket; the raw frame is expected from the very next
  // read.
  ASSERT_TRUE(ws.wait_for("ORDERS", kWait).is_object());

  const std::string raw = R"(23|{"type":"X","body":"a|b"})";
  // Raw text arrives exactly as given, so the string brings its own length prefix.
  platform->push_raw(raw);
  EXPECT_EQ(ws.read(kWait).payload, raw);
  // Here the platform adds the framing. The é is one character but two bytes in UTF-8, so a length
  // counted in a different unit from the one split_frame uses would show up as an error or a wrong
  // split.
  platform->push_envelope(R"({"type":"QUOTE","accountId":null,"body":[{"symbol":"é"}]})");
  std::string error;
  const auto parts = split_frame(ws.read(kWait).payload, &error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(parts.size(), 1u);
  platform->ping_push("are you there");
  const auto ping = ws.read(kWait);
  EXPECT_EQ(ping.kind, WsFrame::Kind::Ping);
  EXPECT_EQ(ping.payload, "are you there");
  platform->close_push();
  EXPECT_EQ(ws.read(kWait).kind, WsFrame::Kind::Close);

  // The session outlives its closed socket and can open another without signing in again.
  auto second = session.open_push();
  ASSERT_TRUE(second.wait_for("ORDERS", kWait).is_object());
  platform->drop_push();
  // A dropped connection ends without the Close frame that close_push sends, and the platform must
  // then count no push connections.
  EXPECT_EQ(second.read(kWait).kind, WsFrame::Kind::Ended);
  EXPECT_TRUE(platform->wait_for_push_connections(0, kWait));
}

}  // namespace
}  // namespace vantorel::sim::test
