// The bridge's wire format: request parsing, and reply/event scripts that must survive the trip
// into the page as JavaScript string literals whatever text they carry.
#include "bridge/bridge_protocol.h"

#include "bridge/payloads.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::gui {
namespace {

// Written out here as well, so that a change to the script's opening text shows up as a failing
// test.
constexpr std::string_view kPrefix = "window.__vantorelReceive && window.__vantorelReceive(";

// The JSON document a reply or event script hands to the page, decoded the way the page does it:
// the literal is read as a string, then JSON.parse'd.
Json message_of(const std::string& script) {
  // These are EXPECTs because the function returns a value: a fatal ASSERT returns without one and
  // compiles only in void functions.
  EXPECT_EQ(script.substr(0, kPrefix.size()), kPrefix);
  EXPECT_EQ(script.substr(script.size() - 2), ");");
  const std::string literal = script.substr(kPrefix.size(), script.size() - kPrefix.size() - 2);
  return Json::parse(Json::parse(literal).get<std::string>());
}

TEST(BridgeRequest, ReadsWellFormedMessages) {
  auto request = parse_bridge_request(R"({"id":7,"cmd":"switch_account","args":{"accountId":"A1"}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->id, 7u);
  EXPECT_EQ(request->command, "switch_account");
  EXPECT_EQ(request->args, Json({{"accountId", "A1"}}));

  // An absent "args" and a null one both become an empty object, so a command can look up keys
  // without first asking whether it got arguments.
  for (const char* text : {R"({"id":1,"cmd":"get_state"})", R"({"id":1,"cmd":"get_state","args":null})"}) {
    auto no_args = parse_bridge_request(text);
    ASSERT_TRUE(no_args) << text;
    EXPECT_TRUE(no_args->args.is_object() && no_args->args.empty()) << text;
  }
}

TEST(BridgeRequest, RejectsMalformedMessages) {
  struct Case {
    const char* text;
    // Set once the id could be read, even if the rest is wrong: the request with "id":3 and no
    // command can still be answered, while "id":-1 or "id":1.5 leaves nothing to answer to.
    std::optional<std::uint64_t> id;
    const char* message;
  };
  const Case cases[] = {
      {"", std::nullopt, "bridge message is not a JSON object"},
      {"{\"id\":1,", std::nullopt, "bridge message is not a JSON object"},
      {"[1,2]", std::nullopt, "bridge message is not a JSON object"},
      {R"({"cmd":"get_state"})", std::nullopt, "bridge message has no numeric id"},
      {R"({"id":"1","cmd":"get_state"})", std::nullopt, "bridge message has no numeric id"},
      {R"({"id":-1,"cmd":"get_state"})", std::nullopt, "bridge message has no numeric id"},
      {R"({"id":1.5,"cmd":"get_state"})", std::nullopt, "bridge message has no numeric id"},
      {R"({"id":3})", 3, "command name must be a text"},
      {R"({"id":3,"cmd":42})", 3, "command name must be a text"},
      {R"({"id":4,"cmd":"save_theme","args":"dark"})", 4, "invalid args for command save_theme: expected an object"},
      {R"({"id":4,"cmd":"save_theme","args":[1]})", 4, "invalid args for command save_theme: expected an object"},
  };
  for (const auto& c : cases) {
    auto request = parse_bridge_request(c.text);
    // Must be fatal, since reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(request) << c.text;
    EXPECT_EQ(request.error().id, c.id) << c.text;
    EXPECT_EQ(request.error().message, c.message) << c.text;
  }
}

TEST(JsStringLiteral, EscapesWhatWouldBreakTheScriptOrThePage) {
  struct Case {
    // A std::string rather than a char pointer, because one case holds a NUL: its length of 5 is
    // given explicitly, or the text would stop after "nul".
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"quote \" and \\ backslash", "\"quote \\\" and \\\\ backslash\""},
      {"line\nbreak\r\ttab", "\"line\\nbreak\\r\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"</script><!--", "\"\\u003c/script\\u003e\\u003c!--\""},
      {"sep\u2028par\u2029", "\"sep\\u2028par\\u2029\""},
      {"caf\u00e9 \u20ac \U0001F4C8", "\"caf\u00e9 \u20ac \U0001F4C8\""},
      {"bad \xff byte", "\"bad \\ufffd byte\""},
      {"truncated \xe2\x82", "\"truncated \\ufffd\\ufffd\""},
      {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(js_string_literal(c.text), c.literal) << c.text;
  }
}

TEST(JsStringLiteral, IsAlsoAJsonStringThatReadsBackTheText) {
  std::string every_byte;
  // Stops at 0x7f: a lone byte from 0x80 up is not valid UTF-8 and would come back as U+FFFD, so
  // it could not survive the round trip. Longer characters are added below as whole sequences.
  for (int i = 0; i < 0x80; ++i) every_byte.push_back(static_cast<char>(i));
  every_byte += "\u2028\u2029\u00ff\U0010FFFF";
  const std::string literal = js_string_literal(every_byte);
  EXPECT_EQ(Json::parse(literal).get<std::string>(), every_byte);
  // Reading back correctly is not enough, as a JSON parser accepts these characters raw. A raw "<"
  // could begin a closing script tag, and older JavaScript engines take U+2028 and U+2029 for line
  // ends inside a literal.
  EXPECT_EQ(literal.find('<'), std::string::npos);
  EXPECT_EQ(literal.find("\u2028"), std::string::npos);
  EXPECT_EQ(literal.find("\u2029"), std::string::npos);
  EXPECT_EQ(literal.find('\n'), std::string::npos);
}

TEST(ReplyScript, CarriesResultOrErrorById) {
  // The note holds text that would end a script element and a line separator, so the round trip
  // also tests the escaping inside a nested value.
  const Json state = {{"connected", false}, {"account", nullptr}, {"note", "</script>\u2028"}};
  EXPECT_EQ(message_of(reply_script(12, state)),
            Json({{"kind", "reply"}, {"id", 12}, {"ok", true}, {"value", state}}));
  // A command without a result still sends the "value" key, as null, so the page can tell success
  // from failure by "ok" alone.
  EXPECT_EQ(message_of(reply_script(13, Json())),
            Json({{"kind", "reply"}, {"id", 13}, {"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(message_of(reply_script(14, tl::unexpected(std::string("Not connected")))),
            Json({{"kind", "reply"}, {"id", 14}, {"ok", false}, {"error", "Not connected"}}));
}

// A platform's error page as an error answer: the page gets a readable beginning, the diagnostic
// log all of it. A value is never cut, and a short error goes as it is.
TEST(ReplyScript, AnErrorPastAReadableLengthIsCutForThePageAndLoggedWhole) {
  // The marker at the very end shows whether the log really holds the whole text; the two-byte
  // character before it must be logged unharmed too.
  const std::string error = "HTTP 500 from https://x.example/api: " + std::string(100000, 'e') + "\u00e9END";
  testing::internal::CaptureStderr();
  const Json message = message_of(reply_script(7, tl::unexpected(error)));
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string shown = message["error"].get<std::string>();
  // The limit of 400 bytes covers the kept beginning and the added hint together.
  EXPECT_LT(shown.size(), 400u);
  // rfind with position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(shown.rfind("HTTP 500 from https://x.example/api: eee", 0), 0u);
  EXPECT_NE(shown.find("the whole text is in the diagnostic log"), std::string::npos);
  EXPECT_NE(log.find("[bridge] error answer of request 7 cut for the window; in full: " + error),
            std::string::npos);

  const std::string long_value(100000, 'v');
  EXPECT_EQ(message_of(reply_script(8, Json(long_value)))["value"], long_value);
  // 300 characters must pass unchanged, so the cut may not begin below that length.
  const std::string readable(300, 'r');
  EXPECT_EQ(message_of(reply_script(9, tl::unexpected(readable)))["error"], readable);
}

TEST(MarketNoticePayload, ABrokersTextPastAReadableLengthIsCut) {
  event::MarketNotice notice{"AAPL", 10167, std::string(5000, 'n'), "market_data"};
  testing::internal::CaptureStderr();
  const Json payload = market_notice_payload(notice);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_LT(payload["text"].get<std::string>().size(), 400u);
  // The payload function itself logs the full text, before an event script is even built.
  EXPECT_NE(log.find(notice.text), std::string::npos);
  notice.text = "Requested market data is not subscribed.";
  EXPECT_EQ(market_notice_payload(notice)["text"], notice.text);
}

TEST(EventScript, CarriesNameAndPayload) {
  const Json payload = {{"connected", true}, {"account", "ACC-1"}, {"status", "Connected"}};
  EXPECT_EQ(message_of(event_script("connection-status", payload)),
            Json({{"kind", "event"}, {"event", "connection-status"}, {"payload", payload}}));
  // An event without data keeps its "payload" key, with null in it.
  EXPECT_EQ(message_of(event_script("hotkeys-updated", Json())),
            Json({{"kind", "event"}, {"event", "hotkeys-updated"}, {"payload", nullptr}}));
}

TEST(EventScript, ReplacesIllFormedUtf8InPayloads) {
  // The byte ff cannot occur in UTF-8. It must reach the page as one U+FFFD after "AB" and must
  // not make the whole event fail.
  const Json message = message_of(event_script("state-update", Json({{"symbol", "AB\xff"}})));
  EXPECT_EQ(message["payload"]["symbol"], "AB\ufffd");
}

}  // namespace
}  // namespace vantorel::gui
