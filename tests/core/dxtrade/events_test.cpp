// Recorded push payloads through the whole path (frame, envelope, message, events), pinned against
// the expected events beside each fixture; and folding messages into a trading state.
#include "dxtrade/events.h"

#include <gtest/gtest.h>

#include "core/dxtrade/event_json.h"
#include "dxtrade/frame.h"
#include "support/paths.h"
#include "util/shown_text.h"

namespace vantorel::dxtrade {
namespace {

// Takes the message by value because into_broker_events consumes it. A caller that passes an
// element of a const frame hands over a copy, so the same frame can be read again afterwards.
std::vector<BrokerEvent> events_of(DxTradeMessage message) {
  return std::move(message).into_broker_events();
}

// Joins the events of the messages in frame order. The frame is this function's own copy, so its
// messages may be moved out.
std::vector<BrokerEvent> events_of(AtmosphereFrame frame) {
  std::vector<BrokerEvent> events;
  for (auto& message : frame.messages) {
    for (auto& e : events_of(std::move(message))) events.push_back(std::move(e));
  }
  return events;
}

// Removes line ends at the end of the text only; spaces and inner line breaks stay. Without it a
// final newline in a fixture file would be counted in the length prefix and sent as part of the
// message.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class RecordedPayload : public ::testing::TestWithParam<const char*> {};

// Each name stands for two fixtures: the payload, and an expected file that holds the message's
// variant name under "message" and its events under "events".
TEST_P(RecordedPayload, YieldsThePinnedEvents) {
  const std::string name = GetParam();
  const std::string payload = trimmed(test::read_fixture("dxtrade/" + name + ".json"));
  const Json expected = *parse_json(test::read_fixture("dxtrade/expected/" + name + ".json"));

  testing::internal::CaptureStderr();  // rejections write a line each
  // As the platform sends it: length-prefixed, two messages in one frame.
  const auto frame = parse_atmosphere_frame(test::length_prefixed(payload) + "|" +
                                            test::length_prefixed(payload));
  // Parsed while stderr is still captured, since this second parse of the payload can write the
  // same rejection lines.
  const auto bare = parse_atmosphere_frame(payload);
  testing::internal::GetCapturedStderr();

  // Must stop the test here, because both messages are indexed below.
  ASSERT_EQ(frame.messages.size(), 2u);
  EXPECT_EQ(variant_name(frame.messages[0]), expected["message"].get<std::string>());
  const Json actual = test::events_to_json(events_of(frame.messages[0]));
  const auto mismatch = test::json_mismatch(actual, expected["events"]);
  // The text after << is evaluated only when the check fails, so the mismatch is dereferenced only
  // when there is one.
  EXPECT_FALSE(mismatch) << *mismatch << "\nall events: " << actual.dump(1);

  // The second copy gives the same events: decoding one message does not affect another.
  EXPECT_EQ(test::events_to_json(events_of(frame.messages[1])), actual);

  // Without length prefixes the frame is split at every '|': a message with one in a string is lost.
  if (payload.find('|') == std::string::npos) {
    // With no '|' in it the payload is a single part, so leaving out the length changes nothing.
    EXPECT_EQ(test::events_to_json(events_of(bare)), actual);
  } else {
    // Text such as {"a":"x|y"} falls into {"a":"x and y"}, neither of which is JSON, so no message
    // is left.
    EXPECT_TRUE(bare.messages.empty());
  }
}

// The fixture names double as test names, so a new one may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Dxtrade, RecordedPayload,
    ::testing::Values("ws_accounts", "ws_account_switched", "ws_account_metrics", "ws_orders",
                      "ws_positions", "ws_instruments", "ws_quote", "ws_trade", "ws_summary",
                      "ws_short_locate_destinations", "ws_short_locate_order",
                      "ws_short_locate_update", "ws_short_locate_status", "ws_default_routes",
                      "ws_user_settings", "ws_ladder", "ws_time_and_sale", "ws_message",
                      "ws_unknown"),
    [](const auto& test_case) { return std::string(test_case.param); });

// Pins which empty messages still tell the receiver something. Empty destinations and an empty
// "ORDER" ladder give one event each; the messages in the loop below give none.
TEST(IntoBrokerEvents, EmptyListsStillGiveTheirEvent) {
  DxTradeMessage destinations{message::ShortLocateDestinations{}};
  const auto events = std::move(destinations).into_broker_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<event::ShortLocateDestinations>(events[0]).destinations.empty());

  DxTradeMessage book{message::Ladder{{LadderBookWire{{"AAPL", "ORDER"}, {}, {}}}}};
  const auto depth = std::move(book).into_broker_events();
  ASSERT_EQ(depth.size(), 1u);
  EXPECT_TRUE(std::get<event::DepthUpdate>(depth[0]).bids.empty());

  // The last ladder differs from the one above only in "order" for "ORDER", so the filter is
  // matched by case. The time and sales entry names a symbol but holds no rows. The list's
  // elements are const, so the loop variable is a copy that can be moved from.
  for (auto message : {DxTradeMessage{message::Unhandled{"X", Json::array()}},
                       DxTradeMessage{message::Summaries{}}, DxTradeMessage{message::Quotes{}},
                       DxTradeMessage{message::ShortLocateOrders{}},
                       DxTradeMessage{message::TimeAndSales{{TimeAndSaleSymbolWire{"SPY", {}}}}},
                       DxTradeMessage{message::Ladder{{LadderBookWire{{"AAPL", "order"}, {}, {}}}}}}) {
    // Read before the message is moved from on the next line.
    const std::string name(variant_name(message));
    EXPECT_TRUE(std::move(message).into_broker_events().empty()) << name;
  }
}

// A string id loses its JSON quotes, a number becomes its text and null becomes an empty string;
// the other fields must come through unchanged.
TEST(IntoNormalized, IdThroughValueToString) {
  const std::pair<Json, std::string> ids[] = {
      {Json(1001), "1001"}, {Json("A-2"), "A-2"}, {Json(), ""}, {Json(1.5), "1.5"}};
  for (const auto& [id, text] : ids) {
    DxTradeAccount account{id, "C", false, std::nullopt, std::vector<std::string>{"STOCK"}, "USD"};
    const Account normalized = std::move(account).into_normalized();
    EXPECT_EQ(normalized, (Account{text, "C", false, std::nullopt, std::vector<std::string>{"STOCK"}, "USD"}));
  }
}

// The order of the payloads is part of the test: instruments come before the positions that take
// their symbol from them, and the quote before the trade that adds to it.
TEST(ApplyMessage, BurstBuildsTheState) {
  AppState state;
  // Orders before any account is current wait for their account.
  for (const char* name : {"ws_orders", "ws_instruments", "ws_positions", "ws_accounts",
                           "ws_account_metrics", "ws_quote", "ws_trade", "ws_short_locate_order",
                           "ws_user_settings"}) {
    auto frame = parse_atmosphere_frame(test::length_prefixed(
        trimmed(test::read_fixture(std::string("dxtrade/") + name + ".json"))));
    ASSERT_EQ(frame.messages.size(), 1u) << name;
    apply_message(state, std::move(frame.messages[0]));
  }
  ASSERT_TRUE(state.current_account);
  EXPECT_EQ(state.current_account->id, "1001");
  EXPECT_EQ(state.accounts.size(), 2u);
  ASSERT_TRUE(state.metrics);
  EXPECT_EQ(state.metrics->equity, 50125.0);
  // The orders were applied first, before the accounts message, and all three must still be there
  // at the end.
  ASSERT_EQ(state.orders.size(), 3u);
  EXPECT_EQ(state.orders[1].instrument, "AAPL");
  ASSERT_EQ(state.positions.size(), 2u);
  EXPECT_EQ(state.positions[0].symbol, "AAPL");  // filled from the instrument list
  EXPECT_EQ(state.instruments.size(), 2u);
  // The quote set bid and ask; the later trade set last, timestamp and volume and kept the rest.
  ASSERT_TRUE(state.prices.count("AAPL"));
  // operator[] would insert a missing symbol, so the count check has to come first. The bid 187.24
  // and ask 187.26 come from the quote, the last price 187.25 and the two numbers after it from
  // the trade.
  EXPECT_EQ(state.prices["AAPL"],
            (PriceQuote{"AAPL", 187.24, 187.26, 187.25, 1700000000000, 38211400}));
  EXPECT_EQ(state.short_locate_requests.size(), 4u);
  EXPECT_TRUE(state.has_user_route());
}

// The orders are applied before the rejection, which needs an order to mark. Only the third one
// gets the reason; the first must stay without any.
TEST(ApplyMessage, RejectionMarksTheOrder) {
  AppState state;
  testing::internal::CaptureStderr();
  for (const char* name : {"ws_accounts", "ws_orders", "ws_message"}) {
    auto frame = parse_atmosphere_frame(test::length_prefixed(
        trimmed(test::read_fixture(std::string("dxtrade/") + name + ".json"))));
    ASSERT_EQ(frame.messages.size(), 1u) << name;
    apply_message(state, std::move(frame.messages[0]));
  }
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(state.orders.size(), 3u);
  EXPECT_EQ(state.orders[2].reject_reason, "Insufficient buying power");
  EXPECT_EQ(state.orders[0].reject_reason, std::nullopt);
}

// A reason can arrive inside an order or in a trade log message of its own, and both routes are
// held to the same cut. The text is 10 + 102400 = 102410 bytes long.
TEST(ApplyMessage, ARejectionReasonTooLongToReadIsCutInTheStateAndLoggedWhole) {
  const std::string reason = "Rejected: " + std::string(100 * 1024, 'r');
  const std::string orders =
      R"({"type":"ORDERS","accountId":"1001","body":[{"orderId":"7","orderCode":"C7","status":"REJECTED",)"
      R"("instrument":"TSLA","rejectReason":")" + reason + R"("}]})";
  const std::string rejection =
      R"({"type":"MESSAGE","accountId":"1001","body":[{"messageCategory":"TRADE_LOG",)"
      R"("parametersTO":{"orderStatus":"REJECTED","rejectReason":")" + reason +
      R"(","symbol":"TSLA","orderCode":"C7"}}]})";
  // Each round starts from a fresh state and applies accounts, orders and then the envelope. In
  // the first round the envelope is the orders message again, so the single order expected below
  // also shows that a repeated order is not added twice.
  for (const std::string& envelope : {orders, rejection}) {
    AppState state;
    testing::internal::CaptureStderr();
    const std::string accounts = trimmed(test::read_fixture("dxtrade/ws_accounts.json"));
    for (const std::string& text : {accounts, orders, envelope}) {
      auto frame = parse_atmosphere_frame(test::length_prefixed(text));
      ASSERT_EQ(frame.messages.size(), 1u);
      apply_message(state, std::move(frame.messages[0]));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(state.orders.size(), 1u);
    EXPECT_EQ(state.orders[0].reject_reason, shown_text(reason));
    // The newline right after the reason proves that the log holds it to its last character.
    EXPECT_NE(log.find("cut in the window: " + reason + "\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantorel::dxtrade
