// Decoding envelopes into typed messages: dispatch, the shared reading rules, and the conversions.
#include "dxtrade/messages.h"

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dxtrade/locate.h"

namespace vantorel::dxtrade {
namespace {

// A parse failure is recorded with ADD_FAILURE and a null Json is returned, so the test goes on
// and reports the bad text instead of dereferencing an empty result.
Json parse(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) ADD_FAILURE() << "bad test JSON: " << parsed.error().display() << " in " << text;
  return parsed ? *parsed : Json();
}

// Puts the parts into an object-form envelope and runs both decoding steps. The format string
// quotes only the type; account and body go in as raw JSON text, so a string account must bring
// its own quotes, as in "\"A-2\"".
DxTradeMessage decode(std::string_view type, std::string_view body, std::string_view account = "null") {
  auto envelope = decode_envelope(fmt::format(R"({{"type":"{}","accountId":{},"body":{}}})", type,
                                              account, body));
  if (!envelope) {
    ADD_FAILURE() << envelope.error().display();
    return {};
  }
  // into_message is called on an rvalue, so the envelope is spent here and must not be read
  // afterwards.
  return std::move(*envelope).into_message();
}

// ---- envelopes ----

TEST(WsEnvelope, ObjectAndArrayForms) {
  // The keys come in an unusual order with an unknown one among them, and neither matters. The
  // account id stays a Json value at this stage: the number 77 is not yet turned into text.
  auto object = decode_envelope(R"({"body":[1],"extra":true,"accountId":77,"type":"T"})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->message_type, "T");
  EXPECT_EQ(object->account_id, Json(77));
  EXPECT_EQ(object->body, parse("[1]"));

  auto array = decode_envelope(R"(["T","A-1",{"x":1}])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->message_type, "T");
  EXPECT_EQ(array->account_id, Json("A-1"));

  // In the array form the trailing elements may be left out, and they then read as null.
  auto shortest = decode_envelope(R"(["T"])");
  ASSERT_TRUE(shortest);
  EXPECT_TRUE(shortest->account_id.is_null());
  EXPECT_TRUE(shortest->body.is_null());
}

TEST(WsEnvelope, RejectsWhatIsNoEnvelope) {
  // Covers a type that is absent, null or not a string, a repeated type or body key, arrays with
  // no element or with a fourth, bare scalars, empty or cut-off text, and two documents in one
  // text.
  for (const char* text : {R"({"accountId":1,"body":[]})", R"({"type":1})", R"({"type":null})",
                           R"({"type":"A","type":"B"})", R"({"type":"A","body":1,"body":2})",
                           R"(["T",1,2,3])", R"([])", R"("QUOTE")", "42", "", "{", "{} {}"}) {
    EXPECT_FALSE(decode_envelope(text)) << text;
  }
}

// Null becomes the empty string and a string loses its quotes; the other kinds give compact JSON
// text. Strings inside an array or object keep their quotes, and the spaces of the input are gone.
TEST(ValueToString, EachJsonType) {
  EXPECT_EQ(value_to_string(Json()), "");
  EXPECT_EQ(value_to_string(Json("A-2")), "A-2");
  EXPECT_EQ(value_to_string(parse("1234")), "1234");
  EXPECT_EQ(value_to_string(parse("-7")), "-7");
  EXPECT_EQ(value_to_string(parse("1.5")), "1.5");
  EXPECT_EQ(value_to_string(parse("true")), "true");
  EXPECT_EQ(value_to_string(parse(R"([1, "a"])")), R"([1,"a"])");
  EXPECT_EQ(value_to_string(parse(R"({"k": null})")), R"({"k":null})");
}

// ---- dispatch ----

struct DispatchCase {
  // Both type and body go to decode, the type as a plain word and the body as raw JSON text.
  const char* type;
  const char* body;
  // Compared with variant_name, and also used as the end of the generated test name, so it may
  // hold only letters, digits and underscores.
  const char* variant;
};

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

// Runs once per table row. Dispatch looks at the type word first, but a body that breaks the rules
// of that type turns the result into Unhandled rather than an error, so the row names the variant
// and not a failure.
TEST_P(Dispatch, TypeWordAndBodyDecideTheVariant) {
  const auto& c = GetParam();
  // Decoding a MESSAGE body can write rejection lines to stderr. They are captured and dropped to
  // keep the test output readable; each capture must be ended before the next one starts.
  testing::internal::CaptureStderr();
  const auto message = decode(c.type, c.body);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(variant_name(message), c.variant) << c.type << " " << c.body;
  // The string_view makes this a comparison of characters; two const char pointers would compare
  // addresses.
  if (std::string_view(c.variant) == "Unhandled") {
    // The catch-all keeps the type word and the body exactly as received.
    const auto& unhandled = message.as<message::Unhandled>();
    EXPECT_EQ(unhandled.message_type, c.type);
    // Both sides pass through to_json_text, so the spacing of the row's body text plays no part.
    EXPECT_EQ(to_json_text(unhandled.body), to_json_text(parse(c.body)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryTypeWord, Dispatch,
    ::testing::Values(
        DispatchCase{"ACCOUNTS", R"({})", "Accounts"},
        DispatchCase{"ACCOUNTS", R"({"availableAccounts":null})", "Unhandled"},
        DispatchCase{"ACCOUNTS", R"({"availableAccounts":[{"accountCode":"X"}]})", "Unhandled"},
        DispatchCase{"ACCOUNTS", R"([[{"id":null}],null])", "Accounts"},
        DispatchCase{"ACCOUNT_SWITCHED", R"(null)", "AccountSwitched"},
        DispatchCase{"ACCOUNT_SWITCHED", R"({"accountId":5})", "AccountSwitched"},
        DispatchCase{"ACCOUNT_METRICS", R"({"allMetrics":{"equity":1}})", "AccountMetrics"},
        DispatchCase{"ACCOUNT_METRICS", R"({"allMetrics":{}})", "AccountMetrics"},
        DispatchCase{"ACCOUNT_METRICS", R"({"allMetrics":null})", "Unhandled"},
        DispatchCase{"ACCOUNT_METRICS", R"({})", "Unhandled"},
        DispatchCase{"ACCOUNT_METRICS", R"({"allMetrics":{"equity":"x","equity":1}})", "Unhandled"},
        DispatchCase{"ORDERS", R"([])", "Orders"},
        DispatchCase{"ORDERS", R"({"orderId":1})", "Unhandled"},
        DispatchCase{"ORDERS", R"([{"orderId":1},{"version":1.5}])", "Unhandled"},
        DispatchCase{"orders", R"([])", "Unhandled"},
        DispatchCase{"POSITIONS", R"([{"quantity":5}])", "Positions"},
        DispatchCase{"POSITIONS", R"(null)", "Unhandled"},
        DispatchCase{"QUOTE", R"([{"symbol":"AAPL","bid":1}])", "Quotes"},
        DispatchCase{"QUOTE", R"([{"symbol":"AAPL","bid":"NaN"}])", "Unhandled"},
        DispatchCase{"QUOTE", R"([{"symbol":"AAPL","date":1.5}])", "Unhandled"},
        DispatchCase{"QUOTE", R"({"symbol":"AAPL"})", "Unhandled"},
        DispatchCase{"TRADE", R"([{"symbol":"AAPL","volume":3}])", "Trades"},
        DispatchCase{"TRADE", R"([{"symbol":"AAPL","volume":3.0}])", "Unhandled"},
        DispatchCase{"SUMMARY", R"([{"symbol":"AAPL","dayHigh":"NaN","dayLow":"nan","dayOpen":"1.25"}])",
                     "Summaries"},
        DispatchCase{"SUMMARY", R"([{"dayHigh":"high"}])", "Unhandled"},
        DispatchCase{"SUMMARY", R"([{"dayHigh":true}])", "Unhandled"},
        DispatchCase{"SUMMARY", R"([{"quantity":"5"}])", "Unhandled"},
        DispatchCase{"SUMMARY", R"(null)", "Unhandled"},
        DispatchCase{"SHORT_LOCATE_DESTINATIONS", R"({})", "ShortLocateDestinations"},
        DispatchCase{"SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":[1]})", "Unhandled"},
        DispatchCase{"SHORT_LOCATE_ORDER", R"([{"orderId":1}])", "ShortLocateOrders"},
        DispatchCase{"SHORT_LOCATE_ORDER", R"([{"symbol":"GME"}])", "Unhandled"},
        DispatchCase{"SHORT_LOCATE_ORDER", R"([{"orderId":1,"state":null}])", "Unhandled"},
        DispatchCase{"SHORT_LOCATE_ORDER", R"([{"orderId":1,"offerPrice":null}])", "Unhandled"},
        DispatchCase{"SHORT_LOCATE_ORDER", R"([{"orderId":9223372036854775808}])", "Unhandled"},
        DispatchCase{"SHORT_LOCATE_ORDER", R"([{"orderId":1,"accountId":1001}])", "Unhandled"},
        DispatchCase{"SHORT_LOCATE_UPDATE", R"({"id":"L1"})", "ShortLocateUpdate"},
        DispatchCase{"SHORT_LOCATE_QUOTE", R"({"requestId":"L1"})", "ShortLocateUpdate"},
        DispatchCase{"SHORT_LOCATE_STATUS", R"({"id":"L1","status":null})", "ShortLocateUpdate"},
        DispatchCase{"SHORT_LOCATE_REQUEST", R"({"id":"L1"})", "ShortLocateUpdate"},
        DispatchCase{"SHORT_LOCATE_UPDATE", R"({"symbol":"GME"})", "Unhandled"},
        DispatchCase{"SHORT_LOCATE_UPDATE", R"({"id":7})", "Unhandled"},
        DispatchCase{"INSTRUMENTS", R"([{"id":1,"symbol":"A"}])", "Instruments"},
        DispatchCase{"INSTRUMENTS", R"([{"symbol":"A","symbol":"B"}])", "Unhandled"},
        DispatchCase{"DIZE_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{}})", "DefaultRoutes"},
        DispatchCase{"DIZE_DEFAULT_BROKERAGE_ROUTING", R"({})", "Unhandled"},
        DispatchCase{"DIZE_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"S":{"a":1}}})", "Unhandled"},
        DispatchCase{"USER_SETTINGS", R"({"settings":{"a":"b"}})", "UserSettings"},
        DispatchCase{"USER_SETTINGS", R"({"settings":{"a":1}})", "Unhandled"},
        DispatchCase{"USER_SETTINGS", R"({"settings":null})", "Unhandled"},
        DispatchCase{"LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"}}])", "Ladder"},
        DispatchCase{"LADDER", R"([{"orderBookSymbol":["A","ORDER"],"bids":[[1.5,100,[["NSDQ",5]]]]}])",
                     "Ladder"},
        DispatchCase{"LADDER", R"([{"bids":[]}])", "Unhandled"},
        DispatchCase{"LADDER", R"([{"orderBookSymbol":{"symbol":"A"}}])", "Unhandled"},
        DispatchCase{"LADDER", R"([{"orderBookSymbol":["A","ORDER","extra"]}])", "Unhandled"},
        DispatchCase{"LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":null}])",
                     "Unhandled"},
        DispatchCase{"LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1}]}])",
                     "Unhandled"},
        DispatchCase{"LADDER", R"([{"orderBookSymbol":{"symbol":"A","modelFilter":"ORDER"},"bids":[{"price":1,"size":2,"marketMakerTOs":[{"size":1}]}]}])",
                     "Unhandled"},
        DispatchCase{"TIME_AND_SALE", R"([{"symbol":"A","list":[{"time":1,"price":2,"size":3}]}])",
                     "TimeAndSales"},
        DispatchCase{"TIME_AND_SALE", R"([{"symbol":"A","list":[{"time":1,"price":2}]}])", "Unhandled"},
        DispatchCase{"TIME_AND_SALE", R"([{"symbol":"A","list":[{"time":1,"price":2,"size":3,"time":4}]}])",
                     "Unhandled"},
        DispatchCase{"MESSAGE",
                     R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"r"}}])",
                     "OrderRejections"},
        DispatchCase{"MESSAGE",
                     R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":""}}])",
                     "Unhandled"},
        DispatchCase{"MESSAGE", R"({"messageCategory":"TRADE_LOG"})", "Unhandled"},
        DispatchCase{"HEARTBEAT", R"(null)", "Unhandled"}),
    [](const auto& test_case) { return std::to_string(test_case.index) + "_" + test_case.param.variant; });

// ---- order completion ----

Order completed(std::string_view order_json, std::string_view account = "null") {
  // The order is wrapped in a one-element array because ORDERS takes a list; a bare object would
  // come out as Unhandled.
  auto message = decode("ORDERS", fmt::format("[{}]", order_json), account);
  EXPECT_TRUE(message.is<message::Orders>()) << order_json;
  // EXPECT_TRUE does not stop the function, and ASSERT_TRUE cannot be used in one that returns a
  // value. This check keeps as() from being called on the wrong variant.
  if (!message.is<message::Orders>()) return {};
  return message.as<message::Orders>().orders.at(0);
}

// The envelope's account fills an order that has none of its own. A number is turned into text,
// 12345 into "12345", while null and the empty string both count as no account.
TEST(OrderCompletion, AccountFromTheEnvelope) {
  EXPECT_EQ(completed(R"({"orderId":1})", "12345").account, "12345");
  EXPECT_EQ(completed(R"({"orderId":1})", "\"A-2\"").account, "A-2");
  EXPECT_EQ(completed(R"({"orderId":1})", "null").account, std::nullopt);
  EXPECT_EQ(completed(R"({"orderId":1})", "\"\"").account, std::nullopt);
  // The order's own account wins over the envelope's.
  EXPECT_EQ(completed(R"({"account":"mine"})", "12345").account, "mine");
  // The message also carries the account as text, even when its order list is empty.
  EXPECT_EQ(decode("ORDERS", "[]", "12345").as<message::Orders>().account_id, "12345");
}

TEST(OrderCompletion, InstrumentFromTheLowestInstrumentsKey) {
  // MSFT comes first in the text, yet AAPL is chosen: the order of the keys in the document does
  // not count.
  EXPECT_EQ(completed(R"({"instruments":{"MSFT":{},"AAPL":{}}})").instrument, "AAPL");
  EXPECT_EQ(completed(R"({"instruments":{"b":1,"B":1}})").instrument, "B");  // byte order
  EXPECT_EQ(completed(R"({"instrument":"TSLA","instruments":{"AAPL":{}}})").instrument, "TSLA");
  EXPECT_EQ(completed(R"({"instruments":{}})").instrument, std::nullopt);
  // An array under instruments is passed over, not refused; completed would report a failure if
  // the message had become Unhandled.
  EXPECT_EQ(completed(R"({"instruments":["AAPL"]})").instrument, std::nullopt);
}

// The side is derived only when the order has none: a negative quantity gives SELL, zero and above
// give BUY.
TEST(OrderCompletion, SideFromTheSignOfQuantity) {
  EXPECT_EQ(completed(R"({"quantity":-100})").side, "SELL");
  EXPECT_EQ(completed(R"({"quantity":0})").side, "BUY");
  EXPECT_EQ(completed(R"({"quantity":25.5})").side, "BUY");
  // The text "NaN" is accepted as a quantity, so the order still decodes, but it has no sign to
  // derive a side from.
  EXPECT_EQ(completed(R"({"quantity":"NaN"})").side, std::nullopt);
  EXPECT_EQ(completed(R"({})").side, std::nullopt);
  EXPECT_EQ(completed(R"({"quantity":-1,"side":"BUY"})").side, "BUY");
}

// timeInForce is only a fallback; a tif in the order itself is kept.
TEST(OrderCompletion, TifFromTimeInForce) {
  EXPECT_EQ(completed(R"({"timeInForce":"GTC"})").tif, "GTC");
  EXPECT_EQ(completed(R"({"timeInForce":"GTC","tif":"DAY"})").tif, "DAY");
  EXPECT_EQ(completed(R"({})").tif, std::nullopt);
}

TEST(OrderCompletion, TimeTextsFromEpochMilliseconds) {
  // Without a lastFillTime the transaction time comes from modifiedTime. The 123 milliseconds are
  // cut off.
  const auto a = completed(R"({"createdTime":1700000000123,"modifiedTime":1700000000123})");
  EXPECT_EQ(a.issue_time, "2023-11-14T22:13:20Z");
  EXPECT_EQ(a.transaction_time, "2023-11-14T22:13:20Z");
  // The last fill beats the modification time. 1700000061999 is 61 whole seconds after 22:13:20,
  // which gives 22:14:21. A missing createdTime leaves issue_time unset; modifiedTime does not
  // stand in for it.
  const auto b = completed(R"({"modifiedTime":1700000000123,"lastFillTime":1700000061999})");
  EXPECT_EQ(b.issue_time, std::nullopt);
  EXPECT_EQ(b.transaction_time, "2023-11-14T22:14:21Z");
  // Texts already present in the order are not overwritten by the millisecond fields.
  const auto c = completed(R"({"createdTime":0,"issueTime":"kept","transactionTime":"kept too","lastFillTime":5})");
  EXPECT_EQ(c.issue_time, "kept");
  EXPECT_EQ(c.transaction_time, "kept too");
  // Order times round down to the second, so -1 ms lands in the last second of 1969. utc_time_text
  // gives an empty text for the same input, so the two conversions are not interchangeable.
  EXPECT_EQ(completed(R"({"createdTime":-1})").issue_time, "1969-12-31T23:59:59Z");
}

// ---- quotes and trades ----

TEST(QuoteConversion, MarkPriceIsLastAndRecordsWithoutSymbolAreSkipped) {
  // The first record is well formed but has no symbol, so it is dropped without making the message
  // Unhandled.
  const auto message = decode("QUOTE", R"([{"bid":1},{"symbol":"AAPL","markPrice":10.5,"date":17}])");
  const auto& quotes = message.as<message::Quotes>().quotes;
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0], (PriceQuote{"AAPL", std::nullopt, std::nullopt, 10.5, 17, std::nullopt}));
}

// A record may also be an array whose elements are matched to the fields by position.
TEST(QuoteConversion, ArrayFormInFieldOrder) {
  const auto message = decode("QUOTE", R"([["AAPL",1.25,1.5,1.375,1700000000000]])");
  const auto& quotes = message.as<message::Quotes>().quotes;
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0], (PriceQuote{"AAPL", 1.25, 1.5, 1.375, 1700000000000, std::nullopt}));
  // A sixth element has no field to go to. That is an error, not ignored data, and it costs the
  // whole message.
  EXPECT_TRUE(decode("QUOTE", R"([["AAPL",1,2,3,4,5]])").is<message::Unhandled>());
}

// The trade's volume, 300, is taken and its quantity, 7, is not. The two optional slots after the
// symbol stay unset, and the record without a symbol is dropped.
TEST(TradeConversion, LastTimeAndVolume) {
  const auto message = decode(
      "TRADE", R"([{"symbol":"AAPL","last":5,"time":1700000000000,"volume":300,"quantity":7,"lastDirection":-1},{"last":1}])");
  const auto& quotes = message.as<message::Trades>().quotes;
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0], (PriceQuote{"AAPL", std::nullopt, std::nullopt, 5.0, 1700000000000, 300}));
}

// A summary contributes no quotes, but its records are still read, so a malformed figure makes the
// message Unhandled.
TEST(SummaryRecords, AreCheckedButYieldNoQuotes) {
  EXPECT_TRUE(decode("SUMMARY", R"([{"symbol":"AAPL","dayHigh":188.9,"prevDayClose":"185.5"}])")
                  .as<message::Summaries>()
                  .quotes.empty());
  // One reader serves all the good values. Because a failure sticks, the single ok() check after
  // them covers every call.
  WireReader reader;
  const Json values = parse(R"([null, 1.5, "NaN", "nan", "+2.5", "-3e2", "", "1.5x", [1]])");
  EXPECT_EQ(read_summary_figure(reader, &values[0], "k"), std::nullopt);
  EXPECT_EQ(read_summary_figure(reader, &values[1], "k"), 1.5);
  EXPECT_EQ(read_summary_figure(reader, &values[2], "k"), std::nullopt);
  EXPECT_EQ(read_summary_figure(reader, &values[3], "k"), std::nullopt);
  // Figures may arrive as text, with a leading plus sign or an exponent.
  EXPECT_EQ(read_summary_figure(reader, &values[4], "k"), 2.5);
  EXPECT_EQ(read_summary_figure(reader, &values[5], "k"), -300.0);
  // A null pointer means that the key is absent, and it gives no value just as a JSON null does.
  EXPECT_EQ(read_summary_figure(reader, nullptr, "k"), std::nullopt);
  EXPECT_TRUE(reader.ok());
  // These are the empty string, "1.5x" and an array. Each gets a fresh reader, since a reader that
  // has failed stays failed and would hide whether the next value is refused.
  for (std::size_t i : {6, 7, 8}) {
    WireReader failing;
    read_summary_figure(failing, &values[i], "k");
    EXPECT_FALSE(failing.ok()) << values[i].dump();
  }
}

// ---- short locates ----

TEST(UtcTimeText, TruncatesTowardZero) {
  EXPECT_EQ(utc_time_text(1700000000123), "2023-11-14T22:13:20Z");
  EXPECT_EQ(utc_time_text(0), "1970-01-01T00:00:00Z");
  // A negative time is formatted only when it is a whole number of seconds; -1 and -1500 give an
  // empty text.
  EXPECT_EQ(utc_time_text(-1000), "1969-12-31T23:59:59Z");
  EXPECT_EQ(utc_time_text(-1), "");
  EXPECT_EQ(utc_time_text(-1500), "");
  // This many milliseconds is more than 31 million years, beyond what the function will format, so
  // the result is empty.
  EXPECT_EQ(utc_time_text(1'000'000'000'000'000'000), "");
}

TEST(LocateStatus, OrderStateTable) {
  // The last three rows pin the default: an empty, lower-case or unlisted state is Pending.
  // DECLINED is among them because only the update table knows that word.
  const std::pair<const char*, ShortLocateStatus> table[] = {
      {"PRICE_INQUIRED", ShortLocateStatus::Pending},
      {"LOCATE_OFFER_RECEIVED", ShortLocateStatus::Quoted},
      {"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted},
      {"LOCATE_FILLED", ShortLocateStatus::Accepted},
      {"REJECTED", ShortLocateStatus::Failed},
      {"EXPIRED", ShortLocateStatus::Expired},
      {"", ShortLocateStatus::Pending},
      {"locate_filled", ShortLocateStatus::Pending},
      {"DECLINED", ShortLocateStatus::Pending},
  };
  for (const auto& [state, status] : table) EXPECT_EQ(locate_order_status(state), status) << state;
}

TEST(LocateStatus, UpdateStatusTable) {
  // Updates use their own words, so the two tables must stay separate: PRICE_INQUIRED is merely an
  // unknown word here and falls to Pending. REJECTED_BY_USER means Declined, whereas plain
  // REJECTED means Failed.
  const std::pair<const char*, ShortLocateStatus> table[] = {
      {"PENDING", ShortLocateStatus::Pending},     {"SUBMITTED", ShortLocateStatus::Pending},
      {"PROCESSING", ShortLocateStatus::Pending},  {"QUOTED", ShortLocateStatus::Quoted},
      {"OFFER", ShortLocateStatus::Quoted},        {"AVAILABLE", ShortLocateStatus::Quoted},
      {"ACCEPTED", ShortLocateStatus::Accepted},   {"FILLED", ShortLocateStatus::Accepted},
      {"CONFIRMED", ShortLocateStatus::Accepted},  {"DECLINED", ShortLocateStatus::Declined},
      {"REJECTED_BY_USER", ShortLocateStatus::Declined}, {"EXPIRED", ShortLocateStatus::Expired},
      {"TIMEOUT", ShortLocateStatus::Expired},     {"FAILED", ShortLocateStatus::Failed},
      {"REJECTED", ShortLocateStatus::Failed},     {"ERROR", ShortLocateStatus::Failed},
      {"quoted", ShortLocateStatus::Pending},      {"PRICE_INQUIRED", ShortLocateStatus::Pending},
  };
  for (const auto& [word, status] : table) EXPECT_EQ(locate_update_status(word), status) << word;
}

// Four type words lead to the same variant, so the type can be chosen by the caller. On a wrong
// variant the failure is recorded and an empty request returned, which lets the calling test run
// on.
ShortLocateRequest update(std::string_view body, std::string_view type = "SHORT_LOCATE_UPDATE") {
  auto message = decode(type, body);
  EXPECT_TRUE(message.is<message::ShortLocateUpdate>()) << body;
  return message.is<message::ShortLocateUpdate>() ? message.as<message::ShortLocateUpdate>().request
                                                   : ShortLocateRequest{};
}

TEST(LocateUpdate, QuoteFallbacks) {
  // Only fallback keys are given: requestId serves as the id, and quantity as both the requested
  // and the available amount. With rate as the price per share the total is 500 * 0.02 = 10.0. A
  // quote is built although the missing status means Pending.
  const auto r = update(R"({"requestId":"R1","rate":0.02,"quantity":500})", "SHORT_LOCATE_STATUS");
  EXPECT_EQ(r.id, "R1");
  EXPECT_EQ(r.requested_quantity, 500);
  EXPECT_EQ(r.status, ShortLocateStatus::Pending);
  ASSERT_TRUE(r.quote);
  EXPECT_EQ(*r.quote, (ShortLocateQuote{500, 0.02, 10.0, ""}));

  // Here each specific key stands beside its fallback and wins: id over requestId,
  // requestedQuantity over quantity, ratePerShare over rate.
  const auto s = update(
      R"({"id":"L2","requestId":"ignored","requestedQuantity":300,"quantity":1,"status":"AVAILABLE",
          "availableQuantity":200,"rate":0.5,"ratePerShare":0.03,"expirationTime":1700000060000})");
  EXPECT_EQ(s.id, "L2");
  EXPECT_EQ(s.requested_quantity, 300);
  EXPECT_EQ(s.status, ShortLocateStatus::Quoted);
  ASSERT_TRUE(s.quote);
  EXPECT_EQ(s.quote->rate_per_share, 0.03);
  EXPECT_EQ(s.quote->available_quantity, 200);
  // The total is computed, 200 * 0.03, so it is compared with the small tolerance of
  // EXPECT_DOUBLE_EQ and not bit for bit.
  EXPECT_DOUBLE_EQ(s.quote->total_cost, 6.0);
  EXPECT_EQ(s.quote->expires_at, "2023-11-14T22:14:20Z");

  // An available quantity alone is enough for a quote; rate and total are then zero. The expiresAt
  // text is taken as it stands, ahead of expirationTime.
  const auto t = update(R"({"id":"L3","availableQuantity":10,"expiresAt":"soon","expirationTime":1})");
  ASSERT_TRUE(t.quote);
  EXPECT_EQ(*t.quote, (ShortLocateQuote{10, 0.0, 0.0, "soon"}));

  // A total cost and an expiry do not make a quote by themselves. Absent texts come out empty and
  // an absent quantity as 0.
  const auto none = update(R"({"id":"L4","totalCost":5,"expiresAt":"soon"})");
  EXPECT_FALSE(none.quote);
  EXPECT_EQ(none.symbol, "");
  EXPECT_EQ(none.destination, "");
  EXPECT_EQ(none.requested_quantity, 0);
}

TEST(LocateUpdate, CreationTime) {
  EXPECT_EQ(update(R"({"id":"L","createdTime":1700000000999})").created_at, "2023-11-14T22:13:20Z");
  // A creation time that cannot be formatted stays empty; it is not replaced by the current time
  // as an absent one is.
  EXPECT_EQ(update(R"({"id":"L","createdTime":-1500})").created_at, "");
  EXPECT_EQ(update(R"({"id":"L","createdTime":-2000})").created_at, "1969-12-31T23:59:58Z");
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Without a createdTime the clock is used. The second may change while update runs, so the text
  // from just before and the one from just after are both accepted.
  const auto before = utc_time_text(now());
  const auto created = update(R"({"id":"L"})").created_at;
  const auto after = utc_time_text(now());
  EXPECT_TRUE(created == before || created == after) << created;
}

TEST(LocateOrder, QuoteOnlyFromOneShareOffered) {
  ShortLocateOrderWire wire;
  wire.order_id = 12;
  wire.offer_quantity = 0;
  wire.offer_price = 0.5;
  // A copy is handed over as a temporary, so wire keeps its values and can be changed for the
  // second conversion. The price is set here, which shows that the zero quantity alone prevents
  // the quote.
  EXPECT_FALSE(convert_locate_order(ShortLocateOrderWire(wire), 0).quote);
  wire.offer_quantity = 1;
  // A negative lifetime gives no expiry text, though the quote itself remains.
  wire.expires_in = -5;
  // Zero counts as no creation time, so the time passed as the second argument, 1700000000000, is
  // used and not 1970.
  wire.created_time = 0;
  const auto request = convert_locate_order(ShortLocateOrderWire(wire), 1700000000000);
  ASSERT_TRUE(request.quote);
  EXPECT_EQ(request.quote->expires_at, "");
  EXPECT_EQ(request.created_at, "2023-11-14T22:13:20Z");  // the time of conversion
  EXPECT_EQ(request.id, "12");
}

// ---- rejections ----

TEST(RejectionExtraction, OrderKeyBeforeOrderCodeAndOneLinePerRejection) {
  // The capture has to start before decode, because the lines are written while the message is
  // being decoded.
  testing::internal::CaptureStderr();
  // Three of the eight entries count as rejections. The others have the wrong status or category,
  // a reason that is not a string, no parameters, or are no object at all; they are skipped
  // without spoiling the message.
  const auto message = decode("MESSAGE", R"([
      {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"No BP","symbol":"TSLA","orderKey":"K1","orderCode":"C1"}},
      {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"Halted","orderKey":7,"orderCode":"C2"}},
      {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"FILLED","rejectReason":"x"}},
      {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":5}},
      {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"n","symbol":1}},
      {"messageCategory":"ORDER_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"y"}},
      {"messageCategory":"TRADE_LOG"}, 17])");
  // Ends the capture ahead of the ASSERT below, which could otherwise leave the test with stderr
  // still redirected.
  const std::string lines = testing::internal::GetCapturedStderr();
  const auto& rejections = message.as<message::OrderRejections>().rejections;
  ASSERT_EQ(rejections.size(), 3u);
  EXPECT_EQ(rejections[0], (OrderRejection{"K1", "TSLA", "No BP"}));
  // An orderKey that is not a string is passed over, so 7 gives way to the orderCode C2.
  EXPECT_EQ(rejections[1], (OrderRejection{"C2", "", "Halted"}));
  // A symbol of the wrong type becomes empty, but the rejection is still reported.
  EXPECT_EQ(rejections[2], (OrderRejection{"", "", "n"}));
  EXPECT_EQ(lines,
            "[ws] ORDER REJECTED: symbol=TSLA reason=No BP\n"
            "[ws] ORDER REJECTED: symbol= reason=Halted\n"
            "[ws] ORDER REJECTED: symbol= reason=n\n");
}

// ---- the shared reading rules, on one record type ----

TEST(WireReader, NumbersOfTheRightKind) {
  // An array is read by position, so each value here gets the key of the same index. The fifth
  // value is the largest int64 and the sixth is one more.
  const Json values = parse(R"([5, -5, 5.0, 1e3, 9223372036854775807, 9223372036854775808, "5", true, null])");
  const auto f = [&](WireReader& reader) { return reader.fields(values, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}); };
  {
    WireReader reader;
    const auto fields = f(reader);
    EXPECT_EQ(reader.int64(fields, 0), 5);
    EXPECT_EQ(reader.int64(fields, 1), -5);
    EXPECT_EQ(reader.int64(fields, 4), 9223372036854775807);
    // An integer is accepted where a float64 is wanted; the reverse does not hold, as 5.0 and 1e3
    // below show.
    EXPECT_EQ(reader.float64(fields, 0), 5.0);
    EXPECT_EQ(reader.float64(fields, 3), 1000.0);
    // Null is no value for the optional reader but an error for the plain int64, which is why
    // index 8 appears again below.
    EXPECT_EQ(reader.opt_int64(fields, 8), std::nullopt);
    EXPECT_TRUE(reader.ok());
  }
  // In turn: 5.0, 1e3, the value past the int64 range, a quoted number, true and null. The reader
  // is new each time because the first failure would stick.
  for (std::size_t bad_int : {2, 3, 5, 6, 7, 8}) {
    WireReader reader;
    const auto fields = f(reader);
    reader.int64(fields, bad_int);
    EXPECT_FALSE(reader.ok()) << bad_int;
  }
  for (std::size_t bad_float : {6, 7, 8}) {
    WireReader reader;
    const auto fields = f(reader);
    reader.float64(fields, bad_float);
    EXPECT_FALSE(reader.ok()) << bad_float;
  }
}

TEST(WireReader, ErrorsNameTheKey) {
  const Json only_b = parse(R"({"b":1})");
  WireReader missing;
  auto fields = missing.fields(only_b, {"a", "b"});
  // An absent key is no fault when the fields are collected; the error arises only when a required
  // value is read.
  missing.text(fields, 0);
  EXPECT_EQ(missing.error().message(), "missing field `a`");

  const Json repeated = parse(R"({"b":1,"a":2,"b":3})");
  WireReader duplicate;
  // Repeated keys are found while the fields are collected, before any value is read.
  duplicate.fields(repeated, {"a", "b"});
  EXPECT_EQ(duplicate.error().message(), "duplicate field `b`");

  const Json unknown = parse(R"({"z":1,"z":2})");
  WireReader unknown_twice;  // keys a record does not know are ignored, also when repeated
  unknown_twice.fields(unknown, {"a"});
  EXPECT_TRUE(unknown_twice.ok());

  const Json null_a = parse(R"({"a":null})");
  WireReader defaulted_null;
  fields = defaulted_null.fields(null_a, {"a"});
  // The default "x" does not cover an explicit null: the call fails and returns an empty text.
  EXPECT_EQ(defaulted_null.text_or(fields, 0, "x"), "");
  EXPECT_FALSE(defaulted_null.ok());

  const Json pair = parse(R"([1, "two"])");
  WireReader sticky;
  fields = sticky.fields(pair, {"a", "b"});
  sticky.text(fields, 0);
  // The second element is a valid string, so the empty result comes only from the earlier failure
  // on the number 1.
  EXPECT_EQ(sticky.text(fields, 1), "");  // after a failure nothing more is read
  // The first error is kept, so the message still names the key that caused the failure.
  EXPECT_NE(sticky.error().message().find("`a`"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::dxtrade
