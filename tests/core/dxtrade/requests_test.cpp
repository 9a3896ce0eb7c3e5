// The DXtrade REST bodies byte for byte, and the readings of the platform's answers.
#include "dxtrade/requests.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace vantorel::dxtrade {
namespace {

// The order that every table row starts from. Its limit price of 10.0 stays set when a row changes
// the type, which is how the rows show that the body and not the caller drops it.
OrderRequest limit_buy() {
  OrderRequest order;
  order.symbol = "AAPL";
  order.side = OrderSide::Buy;
  order.type = OrderType::Limit;
  order.quantity = 100;
  order.limit_price = 10.0;
  order.time_in_force = TimeInForce::Day;
  return order;
}

struct OrderCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture anything; they work only
  // on the order passed in.
  void (*change)(OrderRequest&);
  // Without a route the body has no "additionalParameters" key at all, instead of an empty one.
  std::optional<std::string> route;
  std::string account;
  std::string body;
};

// The bodies are compared as text, so key order and number format count. Keys come in alphabetical
// order, whole quantities print as integers (100) and prices keep their decimal point (10.0). The
// sign of the quantity comes from the side alone: a sell of 100 gives -100 and a buy of -100 gives
// 100.
TEST(OrderBody, ExactBytesForEachShapeOfOrder) {
  const std::vector<OrderCase> cases = {
      {"limit buy", [](OrderRequest&) {}, std::nullopt, "1001",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":10.0,"orderSide":"BUY","orderType":"LIMIT","quantity":100,"requestId":"R","timeInForce":"DAY"})"},
      {"sell is negative", [](OrderRequest& o) { o.side = OrderSide::Sell; }, std::nullopt, "1001",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":10.0,"orderSide":"SELL","orderType":"LIMIT","quantity":-100,"requestId":"R","timeInForce":"DAY"})"},
      {"buy of a negative quantity is positive", [](OrderRequest& o) { o.quantity = -100; },
       std::nullopt, "1001",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":10.0,"orderSide":"BUY","orderType":"LIMIT","quantity":100,"requestId":"R","timeInForce":"DAY"})"},
      {"fraction stays a float",
       [](OrderRequest& o) {
         // A quantity with a fraction is written as it is and takes its sign from the side like a
         // whole one: 2.5 sold becomes -2.5.
         o.quantity = 2.5;
         o.side = OrderSide::Sell;
       },
       std::nullopt, "1001",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":10.0,"orderSide":"SELL","orderType":"LIMIT","quantity":-2.5,"requestId":"R","timeInForce":"DAY"})"},
      {"zero is a float zero", [](OrderRequest& o) { o.quantity = 0; }, std::nullopt, "1001",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":10.0,"orderSide":"BUY","orderType":"LIMIT","quantity":0.0,"requestId":"R","timeInForce":"DAY"})"},
      {"market drops a given limit price, route and instrument id present",
       [](OrderRequest& o) {
         // The base order's limit price of 10.0 is still set here and must not show up in the body
         // of a market order. The row also passes an empty account, which is written as
         // "accountId":"" and not left out.
         o.type = OrderType::Market;
         // The id is text in the request and a JSON number in the body, so "+42" goes out as 42,
         // placed before "positionEffect" by the key order.
         o.instrument_id = "+42";
         o.position_effect = "CLOSING";
       },
       "ARCA", "",
       R"({"accountId":"","additionalParameters":{"DXBRO_ROUTING":"ARCA"},"legs":[{"instrumentId":42,)"
       R"("positionEffect":"CLOSING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"BUY","orderType":"MARKET",)"
       R"("quantity":100,"requestId":"R","timeInForce":"DAY"})"},
      {"limit without a price sends none, bad instrument id left out",
       [](OrderRequest& o) {
         // A limit order without its price still gives a body, just without "limitPrice"; the
         // builder reports no error, so a caller that needs the price has to check for it first.
         o.limit_price.reset();
         // An id that doesn't parse costs only its own key; the leg still goes out with its
         // symbol.
         o.instrument_id = "12x";
       },
       std::nullopt, "1001",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("orderSide":"BUY","orderType":"LIMIT","quantity":100,"requestId":"R","timeInForce":"DAY"})"},
      {"stop limit carries both prices",
       [](OrderRequest& o) {
         // The limit price is the 10.0 of the base order and the stop price is set here. Being
         // sorted, "stopPrice" lands after "requestId", away from "limitPrice".
         o.type = OrderType::StopLimit;
         o.stop_price = 9.75;
         o.time_in_force = TimeInForce::Gtc;
       },
       std::nullopt, "1001",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":10.0,"orderSide":"BUY","orderType":"STOP_LIMIT","quantity":100,"requestId":"R",)"
       R"("stopPrice":9.75,"timeInForce":"GTC"})"},
      {"stop market carries only the stop",
       [](OrderRequest& o) {
         // The 10.0 limit price is still in the order and is dropped because of the type.
         o.type = OrderType::StopMarket;
         o.stop_price = 9.0;
       },
       std::nullopt, "1001",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("orderSide":"BUY","orderType":"STOP_MARKET","quantity":100,"requestId":"R","stopPrice":9.0,"timeInForce":"DAY"})"},
      {"limit order ignores a stop price", [](OrderRequest& o) { o.stop_price = 9.0; },
       std::nullopt, "1001",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":10.0,"orderSide":"BUY","orderType":"LIMIT","quantity":100,"requestId":"R","timeInForce":"DAY"})"},
      {"huge whole quantity beyond 64 bits stays a float",
       [](OrderRequest& o) { o.quantity = 1e19; }, std::nullopt, "1001",
       R"({"accountId":"1001","legs":[{"positionEffect":"OPENING","ratioQuantity":1,"symbol":"AAPL"}],)"
       R"("limitPrice":10.0,"orderSide":"BUY","orderType":"LIMIT","quantity":1e+19,"requestId":"R","timeInForce":"DAY"})"},
  };
  for (const auto& c : cases) {
    // A fresh order for each row, so that one row's change can't leak into the next.
    OrderRequest order = limit_buy();
    c.change(order);
    EXPECT_EQ(order_body(order, c.account, c.route, "R"), c.body) << c.name;
  }
}

// One optional sign and then digits to the end of the text; spaces, a second sign, a decimal point
// or trailing letters give no value. Both ends of the 64-bit range parse, and one step beyond
// either end gives no value instead of wrapping round.
TEST(OrderBody, InstrumentIdParsing) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"12x", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 42", std::nullopt},
      {"4 2", std::nullopt},
      {"1.0", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_instrument_id(text), expected) << '"' << text << '"';
  }
}

// A missing account removes the "accountId" key here, while an order body given an empty account
// writes the key with an empty string.
TEST(ClosePositionBody, AccountIdLeftOutWhenTheSessionHasNone) {
  EXPECT_EQ(close_position_body(std::string("1001"), "P-1", "AAPL", "R"),
            R"({"positionKey":{"accountId":"1001","positionCode":"P-1","symbol":"AAPL"},"requestId":"R"})");
  EXPECT_EQ(close_position_body(std::nullopt, "P-1", "AAPL", "R"),
            R"({"positionKey":{"positionCode":"P-1","symbol":"AAPL"},"requestId":"R"})");
}

TEST(RequestId, NumberInRangeAndSuffixKept) {
  const std::regex shape(R"(gwt-uid-(\d{4})-tracking)");
  std::set<std::string> numbers;
  for (int i = 0; i < 200; ++i) {
    const std::string id = request_id("tracking");
    std::smatch match;
    // The match keeps iterators into the matched string, so the id has to be a named variable that
    // outlives it; a temporary would leave match[1] dangling.
    ASSERT_TRUE(std::regex_match(id, match, shape)) << id;
    const int number = std::stoi(match[1]);
    EXPECT_GE(number, 1000);
    EXPECT_LE(number, 9999);
    numbers.insert(match[1]);
  }
  // If the 9000 possible numbers are equally likely, 200 draws give about 198 different ones. A
  // bound of 50 therefore can't fail by bad luck, yet it catches a constant or a generator stuck
  // in a short cycle.
  EXPECT_GT(numbers.size(), 50u) << "request ids must vary";
  // A version 4 UUID: the third group starts with 4, and the fourth with 8, 9, a or b, because its
  // two top bits are fixed at 10.
  EXPECT_TRUE(std::regex_match(random_uuid(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST(SubscriptionBodies, ExactBytes) {
  // Empty lists are still written as [], so both keys are present in each of the quote, depth and
  // time-and-sale bodies below.
  EXPECT_EQ(instrument_subscription_body({"A", "B"}), R"({"instruments":["A","B"]})");
  EXPECT_EQ(quote_subscription_body({}), R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
  EXPECT_EQ(quote_subscription_body({"A"}), R"({"symbolsToAdd":["A"],"symbolsToRemove":[]})");
  // Depth turns each symbol into two entries, ORDER first and then COMPOSITE_REGIONAL, and
  // finishes one symbol before the next. Two symbols to add thus give four entries, and a removal
  // has to name the same two filters.
  EXPECT_EQ(depth_subscription_body({"A", "B"}, {}),
            R"({"symbolsToAdd":[{"modelFilter":"ORDER","symbol":"A"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"A"},)"
            R"({"modelFilter":"ORDER","symbol":"B"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"B"}],"symbolsToRemove":[]})");
  EXPECT_EQ(depth_subscription_body({}, {"C"}),
            R"({"symbolsToAdd":[],"symbolsToRemove":[{"modelFilter":"ORDER","symbol":"C"},{"modelFilter":"COMPOSITE_REGIONAL","symbol":"C"}]})");
  EXPECT_EQ(timeandsale_subscription_body({"A"}, {"B"}),
            R"({"symbolsToAdd":["A"],"symbolsToRemove":["B"]})");
}

// A message counts only if it is a non-empty string; otherwise the error field is tried under the
// same rule. With {"error":"X","message":""} the reason is X, and so it is when the message is the
// number 7. No usable reason, a top-level array or broken JSON all give no value, which tells the
// caller that the body is not a refusal.
TEST(ParseSlsError, ReasonIsMessageThenError) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"error":"X","message":""})", "REJECTED: ctx rejected by broker (X)"},
      {R"({"message":"Y","error":"X"})", "REJECTED: ctx rejected by broker (Y)"},
      {R"({"message":7,"error":"X"})", "REJECTED: ctx rejected by broker (X)"},
      {R"({"error":""})", std::nullopt},
      {R"({"error":null})", std::nullopt},
      {R"(["message","Y"])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {R"({"message":"Y")", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(parse_sls_error(body, "ctx"), expected) << body;
  }
}

// A numeric resultingBP decides between the two forms of the line. It prints with two decimals
// (12345.678 as 12345.68) and the effect with four. An effect that isn't a number prints as
// 0.0000, and the day trader flag is true only for a JSON true, not for the string "true".
// Anything else is quoted as it came.
TEST(PrecheckLine, FiguresWhenResultingBpIsANumber) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"resultingBP":12345.678,"estimatedBPEffect":-1000.5,"metrics":{"potentialDayTrader":true}})",
       "[order] pre-check: resultingBP=12345.68, estimatedBPEffect=-1000.5000, PDT=true"},
      {R"({"resultingBP":5,"estimatedBPEffect":"x","metrics":{"potentialDayTrader":"true"}})",
       "[order] pre-check: resultingBP=5.00, estimatedBPEffect=0.0000, PDT=false"},
      {R"({"resultingBP":"5"})", R"([order] pre-check response: {"resultingBP":"5"})"},
      {"<html>busy</html>", "[order] pre-check response: <html>busy</html>"},
  };
  for (const auto& [body, line] : cases) EXPECT_EQ(precheck_line(body), line) << body;
  // The quoted body is cut at 500 characters, so that a long error page can't flood the log.
  EXPECT_EQ(precheck_line(std::string(600, 'x')),
            "[order] pre-check response: " + std::string(500, 'x'));
}

// Characters here are UTF-8 sequences: "é" takes two bytes and "€" three, so the first two of
// "€€€" are six bytes. A cut by bytes could split a character and leave invalid text. A count past
// the end returns the whole string.
TEST(FirstChars, CountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("héllo", 2), "hé");
  EXPECT_EQ(first_chars("€€€", 2), "€€");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("", 0), "");
}

// A numeric id becomes text, a missing one stays absent, and keys the reader doesn't know, such as
// "extra", are skipped.
TEST(ReadSuggestions, PlatformOrderAndIdAsText) {
  auto list = read_suggestions(
      R"({"root":{"suggests":[{"id":123,"name":"AAPL","description":"Apple","type":"STOCK","exchange":"XNAS","tickSize":0.01},)"
      R"({"name":"SPY","extra":[1]}]}})");
  ASSERT_TRUE(list) << list.error().display();
  // Stops the test before the indexing below could run past a shorter list.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "123");
  EXPECT_EQ((*list)[0].symbol, "AAPL");
  EXPECT_EQ((*list)[0].description, "Apple");
  EXPECT_EQ((*list)[0].instrument_type, "STOCK");
  EXPECT_EQ((*list)[0].exchange, "XNAS");
  EXPECT_EQ((*list)[0].tick_size, 0.01);
  EXPECT_EQ((*list)[1].id, std::nullopt);
  EXPECT_EQ((*list)[1].symbol, "SPY");
}

// An absent or null root, or one without suggestions, means that nothing was found. A value of the
// wrong type is an error instead, and so are a repeated "root" key and a top-level array, so a
// changed answer format shows up as a failure and not as an empty result.
TEST(ReadSuggestions, EmptyAnswersAreNoSuggestionsAndBadOnesAreIoErrors) {
  for (const char* empty : {R"({"root":{"suggests":[]}})", "{}", R"({"root":{}})", R"({"root":null})"}) {
    auto list = read_suggestions(empty);
    ASSERT_TRUE(list) << empty << ": " << list.error().display();
    EXPECT_TRUE(list->empty()) << empty;
  }
  for (const char* bad : {"<html>", R"({"root":{"suggests":{}}})", R"({"root":{"suggests":[{"name":5}]}})",
                          R"({"root":1})", R"({"root":{},"root":{}})", "[1]"}) {
    auto list = read_suggestions(bad);
    ASSERT_FALSE(list) << bad;
    EXPECT_EQ(list.error().kind(), Error::Kind::Io) << bad;
    // rfind with position 0 can match only at the start, so this is a prefix test; the parser's
    // own words after the prefix are left open.
    EXPECT_EQ(list.error().message().rfind("Failed to read JSON: ", 0), 0u) << list.error().message();
  }
}

// A numeric id is turned into text as in the suggestions. A bare null is an error here because no
// instrument can be built from it, whereas a null root in the suggestions just means an empty
// list.
TEST(ReadInstrument, IdAsTextOrNumberAndBadBodiesAreIoErrors) {
  auto instrument = read_instrument(R"({"id":77,"symbol":"AAPL"})");
  ASSERT_TRUE(instrument) << instrument.error().display();
  EXPECT_EQ(instrument->id, "77");
  EXPECT_EQ(instrument->symbol, "AAPL");
  auto bad = read_instrument("null");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), Error::Kind::Io);
}

}  // namespace
}  // namespace vantorel::dxtrade
