/*
 * Checks how trading records are read from JSON and written back as exact text, and how status
 * names and millisecond timestamps are rendered. Most record tests go through the helpers at the
 * top: text is parsed to a Json value, converted to a typed record, and then compared field by
 * field, as an error message, or as text after being written again. Expected output is compared as
 * whole strings, so key order, explicit nulls and number formatting are all part of what is
 * pinned. The tests share no state and can run in any order.
 */
#include "types.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vantorel {
namespace {

// Turns test text into a Json value. ADD_FAILURE marks the test failed without leaving the
// function, so a default Json is still returned and the caller carries on; the first failure
// reported is then the one that names the cause.
Json parse(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) ADD_FAILURE() << parsed.error().display() << " in " << text;
  return parsed.value_or(Json());
}

// Expects the text to convert to T. On a conversion error the test is marked failed and a default
// T comes back, so comparisons that follow may fail as well; look at the error logged here first.
template <class T>
T read(const std::string& text) {
  auto record = from_json<T>(parse(text));
  if (!record) ADD_FAILURE() << record.error().display() << " for " << text;
  return record.value_or(T{});
}

// The reverse of read: conversion must fail, while the text itself must still be valid JSON, since
// parse reports its own failure. The error kind is checked here once, leaving callers to compare
// the message. If the read unexpectedly succeeds, an empty string is returned, which also
// mismatches the expected message.
template <class T>
std::string read_error(const std::string& text) {
  auto record = from_json<T>(parse(text));
  if (record) {
    ADD_FAILURE() << "read without error: " << text;
    return {};
  }
  EXPECT_EQ(record.error().kind(), Error::Kind::Json);
  return record.error().message();
}

// A full record in its written form reads and writes back to the very same text.
template <class T>
void expect_round_trip(const std::string& text) {
  SCOPED_TRACE(text);
  // The input has to be in written form already: keys in output order, no spaces, and
  // floating-point fields with a fraction or exponent. For example, an Order with "quantity":5
  // reads well but writes 5.0, so it would not match here.
  EXPECT_EQ(to_json_text(to_json(read<T>(text))), text);
}

// Starts from a sparse record to show both directions: the numeric id 42 is stored as the string
// "42" and comes out quoted, and the fields that were not given compare equal to those of a
// default Order.
TEST(RecordJson, OrderWithTwoFieldsWritesAllTwentyFourKeysInOrder) {
  const Order order = read<Order>(R"({"orderId":42,"orderChainId":"A1"})");
  Order expected;
  expected.order_id = "42";
  expected.order_chain_id = "A1";
  EXPECT_EQ(order, expected);
  // Absent fields are written as null rather than left out, so a reader of the output sees the
  // same keys whatever the record holds.
  EXPECT_EQ(to_json_text(to_json(order)),
            R"({"account":null,"orderId":"42","orderCode":null,"version":null,)"
            R"("clientOrderId":null,"actionCode":null,"legCount":null,"type":null,)"
            R"("instrument":null,"status":null,"finalStatus":null,"side":null,"tif":null,)"
            R"("legs":null,"issueTime":null,"transactionTime":null,"orderChainId":"A1",)"
            R"("quantity":null,"limitPrice":null,"averagePrice":null,"filledQuantity":null,)"
            R"("remainingQuantity":null,"rejectReason":null,"timeInForce":null})");
}

TEST(RecordJson, FullRecordsRoundTrip) {
  expect_round_trip<Order>(
      R"({"account":"ACC1","orderId":"1001","orderCode":"OC-7","version":3,)"
      R"("clientOrderId":"c-1","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
      R"("instrument":"AAPL","status":"WORKING","finalStatus":false,"side":"BUY","tif":"DAY",)"
      R"("legs":[{"instrument":"AAPL","positionEffect":"OPENING","price":189.5,"legRatio":1.0,)"
      R"("quantity":100.0,"filledQuantity":0.0,"remainingQuantity":100.0,"averagePrice":null}],)"
      R"("issueTime":"2023-11-14T22:13:20Z","transactionTime":"2023-11-14T22:13:21Z",)"
      R"("orderChainId":"55","quantity":100.0,"limitPrice":189.5,"averagePrice":null,)"
      R"("filledQuantity":0.0,"remainingQuantity":100.0,"rejectReason":null,"timeInForce":"GTC"})");
  // The takeProfit value is kept as raw JSON: its key order and both "z" entries survive, which a
  // map with unique keys would lose. A negative time and a negative quantity are ordinary values
  // too.
  expect_round_trip<Position>(
      R"({"uid":"p1","accountId":"ACC1","positionKey":{"instrumentId":"3321","positionCode":"PC9"},)"
      R"("quantity":-250.0,"cost":-47375.0,"costBasis":189.5,"openCost":47375.0,"marginRate":0.25,)"
      R"("time":1700000000123,"modifiedTime":-1,"userLogin":"trader",)"
      R"("takeProfit":{"z":1,"a":[true,null],"z":"kept twice"},"stopLoss":7.5,"symbol":"AAPL"})");
  // The two precision fields carry the smallest and largest 32-bit signed integers, so both limits
  // are accepted as inclusive.
  expect_round_trip<Instrument>(
      R"({"id":"3321","symbol":"AAPL","description":"Apple Inc.","type":"STOCK","subtype":"COMMON",)"
      R"("currency":"USD","currencyPrecision":2,"precision":-2147483648,"pipsSize":0.01,)"
      R"("quantityIncrement":1.0,"quantityPrecision":2147483647,"priceIncrement":0.01,)"
      R"("lotSize":1.0,"multiplier":1.0,"open":true,"tradingHours":"09:30-16:00",)"
      R"("additionalFields":{"VELOCITY_EASY_TO_BORROW":"true","VISION_EASY_TO_BORROW":"false"}})");
  // Mixes the extremes of double, from the smallest subnormal 5e-324 to the largest finite value,
  // with a negative zero whose sign must survive, and nulls between present values.
  expect_round_trip<AccountMetrics>(
      R"({"availableFunds":1000.0,"openPl":-12.5,"equity":1e+21,"initialMargin":5e-324,)"
      R"("maintenanceMargin":1.7976931348623157e+308,"netLiquidation":0.1,"cashWithoutLoan":-0.0,)"
      R"("stockBuyingPower":4000.0,"settledFunds":null,"dayClosedPl":123456789.125,)"
      R"("dayNetPl":1e-07,"dayOpenPl":null})");
  expect_round_trip<AccountMetrics>(
      R"({"availableFunds":null,"openPl":null,"equity":null,"initialMargin":null,)"
      R"("maintenanceMargin":null,"netLiquidation":null,"cashWithoutLoan":null,)"
      R"("stockBuyingPower":null,"settledFunds":null,"dayClosedPl":null,"dayNetPl":null,)"
      R"("dayOpenPl":null})");
  expect_round_trip<PositionKey>(R"({"instrumentId":null,"positionCode":null})");
}

TEST(RecordJson, FloatsAreShortestRoundTripAndNonFiniteIsNull) {
  struct Case {
    double value;
    const char* written;
  };
  // Whole numbers keep a ".0", exponents have a sign and at least two digits, and 1.0 / 3.0 needs
  // sixteen digits to read back to the same double. NaN and both infinities have no JSON number
  // form and become null.
  const Case cases[] = {
      {100.0, "100.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {123456789.125, "123456789.125"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::nan(""), "null"},
      {HUGE_VAL, "null"},
      {-HUGE_VAL, "null"},
  };
  for (const auto& c : cases) {
    PriceQuote quote;
    quote.symbol = "X";
    quote.bid = c.value;
    const std::string text = to_json_text(to_json(quote));
    EXPECT_EQ(text, std::string(R"({"symbol":"X","bid":)") + c.written +
                        R"(,"ask":null,"last":null,"timestamp":null,"volume":null})");
    // Non-finite values were written as null, so there is no number to read back for them.
    if (std::isfinite(c.value)) {
      const double back = parse(text)["bid"].get<double>();
      EXPECT_EQ(back, c.value) << c.written;
      // Negative zero equals positive zero, so the comparison above would pass if the sign were
      // lost; the sign bit has to be compared separately.
      EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.written;
    }
  }
}

// These four fields fill in the record but must not leak into the output, which keeps the same 24
// keys as an Order that never had them.
TEST(RecordJson, ReadOnlyOrderFieldsAreReadButNeverWritten) {
  const Order order = read<Order>(
      R"({"instruments":[{"id":1,"z":2,"id":3}],"createdTime":1,"modifiedTime":-2,"lastFillTime":3})");
  // A fatal check, because the next line dereferences the value. The list is raw JSON, so the
  // repeated "id" is retained.
  ASSERT_TRUE(order.instruments);
  EXPECT_EQ(to_json_text(*order.instruments), R"([{"id":1,"z":2,"id":3}])");
  EXPECT_EQ(order.created_time, 1);
  EXPECT_EQ(order.modified_time, -2);
  EXPECT_EQ(order.last_fill_time, 3);
  const Json written = to_json(order);
  EXPECT_EQ(written.size(), 24u);
  for (const char* key : {"instruments", "createdTime", "modifiedTime", "lastFillTime"}) {
    EXPECT_FALSE(written.contains(key)) << key;
  }
}

TEST(RecordJson, StringOrNumberReadsEveryJsonKind) {
  // The value given under the key; nullptr leaves the key out.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {nullptr, std::nullopt},
      {"null", std::nullopt},
      {R"("A-1")", "A-1"},
      {R"("")", ""},
      {"42", "42"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"5.0", "5.0"},
      {"true", "true"},
      {"false", "false"},
      {"[1, 2]", "[1,2]"},
      {R"({"b": 1, "a": "x"})", R"({"b":1,"a":"x"})"},
  };
  // Doubled braces are fmt's escape for literal ones, so the key orderId with the value 42 gives
  // {"orderId":42}. Values are inserted as they are, which is why string cases carry their own
  // quotes.
  const auto object = [](const char* key, const char* value) {
    return value == nullptr ? std::string("{}") : fmt::format(R"({{"{}":{}}})", key, value);
  };
  for (const auto& [value, expected] : cases) {
    const char* shown = value ? value : "(missing)";
    EXPECT_EQ(read<Order>(object("orderId", value)).order_id, expected) << shown;
    EXPECT_EQ(read<Order>(object("orderChainId", value)).order_chain_id, expected) << shown;
    EXPECT_EQ(read<Instrument>(object("id", value)).id, expected) << shown;
    EXPECT_EQ(read<PositionKey>(object("instrumentId", value)).instrument_id, expected) << shown;
  }
}

// For these quantities a value that is not a number reads as absent instead of failing the record,
// and numeric text such as "1.5" is not converted. Position's quantity is stricter and rejects
// "NaN" with an error.
TEST(RecordJson, NanAsNoneTakesNumbersOnly) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {R"({"quantity":5})", 5.0},
      {R"({"quantity":-2.25})", -2.25},
      {R"({"quantity":"NaN"})", std::nullopt},
      {R"({"quantity":"1.5"})", std::nullopt},
      {R"({"quantity":null})", std::nullopt},
      {R"({"quantity":true})", std::nullopt},
      {R"({"quantity":[1]})", std::nullopt},
      {R"({"quantity":{"v":1}})", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read<Order>(text).quantity, expected) << text;
    EXPECT_EQ(read<OrderLeg>(text).quantity, expected) << text;
  }
  EXPECT_EQ(to_json(read<Order>(R"({"quantity":5})"))["quantity"].dump(), "5.0");
}

// Null must leave no trace for scalars, lists, nested records and raw JSON alike, so each record
// has to equal a default one. A raw field that stored a null value instead of staying absent would
// break this.
TEST(RecordJson, NullReadsAsAbsentForEveryKind) {
  const Order order = read<Order>(
      R"({"account":null,"version":null,"finalStatus":null,"legs":null,"instruments":null,)"
      R"("createdTime":null,"limitPrice":null})");
  EXPECT_EQ(order, Order{});
  const Instrument instrument =
      read<Instrument>(R"({"precision":null,"open":null,"additionalFields":null,"pipsSize":null})");
  EXPECT_EQ(instrument, Instrument{});
  const Position position = read<Position>(R"({"positionKey":null,"takeProfit":null,"time":null})");
  EXPECT_EQ(position, Position{});
}

// Duplicate detection applies to known keys, so the repeated "foo" passes. Matching is
// case-sensitive: "Status" counts as unknown, otherwise its number would be rejected as a
// non-string.
TEST(RecordJson, UnknownKeysAreIgnoredEvenTwice) {
  const Order order = read<Order>(R"({"foo":{"bar":[1]},"status":"NEW","foo":2,"Status":5})");
  EXPECT_EQ(order.status, "NEW");
}

TEST(RecordJson, ReadingFailures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages separate a wrong kind ("invalid type") from an integer out of range ("invalid
  // value"), as with 9223372036854775808, one above the 64-bit maximum. Even 1.0 is refused for an
  // integer field. Nested errors append keys from the inside out, without the list index. A
  // repeated known key fails even when its first value was null or would have read as absent.
  const Case order_cases[] = {
      {R"({"version":1.5})", "invalid type: floating point `1.5`, expected i64 for key `version`"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected i64 for key `version`"},
      {R"({"version":"3"})", R"(invalid type: string "3", expected i64 for key `version`)"},
      {R"({"legCount":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 for key `legCount`"},
      {R"({"status":5})", "invalid type: integer `5`, expected a string for key `status`"},
      {R"({"finalStatus":"true"})",
       R"(invalid type: string "true", expected a boolean for key `finalStatus`)"},
      {R"({"legs":{}})", "invalid type: map, expected a sequence for key `legs`"},
      {R"({"legs":[{"instrument":"A"},{"instrument":7}]})",
       "invalid type: integer `7`, expected a string for key `instrument` for key `legs`"},
      {R"({"status":"A","status":"B"})", "duplicate field `status`"},
      {R"({"version":null,"version":2})", "duplicate field `version`"},
      {R"({"orderId":1,"orderId":"1"})", "duplicate field `orderId`"},
      {R"({"quantity":"NaN","quantity":1})", "duplicate field `quantity`"},
      {R"([])", "invalid type: sequence, expected an object"},
      {R"("order")", R"(invalid type: string "order", expected an object)"},
      {R"(null)", "invalid type: null, expected an object"},
  };
  for (const auto& c : order_cases) EXPECT_EQ(read_error<Order>(c.text), c.message) << c.text;

  // The integer cases lie exactly one step outside the 32-bit range. For a bad value inside
  // additionalFields the message names the outer field, not the inner key "A".
  const Case instrument_cases[] = {
      {R"({"precision":2147483648})",
       "invalid value: integer `2147483648`, expected i32 for key `precision`"},
      {R"({"currencyPrecision":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 for key `currencyPrecision`"},
      {R"({"quantityPrecision":2.0})",
       "invalid type: floating point `2.0`, expected i32 for key `quantityPrecision`"},
      {R"({"additionalFields":{"A":1}})",
       "invalid type: integer `1`, expected a string for key `additionalFields`"},
      {R"({"additionalFields":[]})", "invalid type: sequence, expected a map for key `additionalFields`"},
      {R"({"pipsSize":"0.01"})", R"(invalid type: string "0.01", expected f64 for key `pipsSize`)"},
  };
  for (const auto& c : instrument_cases) {
    EXPECT_EQ(read_error<Instrument>(c.text), c.message) << c.text;
  }

  EXPECT_EQ(read_error<Position>(R"({"positionKey":{"positionCode":5}})"),
            "invalid type: integer `5`, expected a string for key `positionCode` for key `positionKey`");
  EXPECT_EQ(read_error<Position>(R"({"quantity":"NaN"})"),
            R"(invalid type: string "NaN", expected f64 for key `quantity`)");
  EXPECT_EQ(read_error<AccountMetrics>(R"({"equity":true})"),
            "invalid type: boolean `true`, expected f64 for key `equity`");
  EXPECT_EQ(read_error<AccountMetrics>(R"({"equity":1,"equity":2})"), "duplicate field `equity`");
}

// Both 64-bit limits are valid values. A time of 0 is present, not absent, and an integer given
// for a floating-point field is accepted and later written as 5.0.
TEST(RecordJson, IntegerLimitsAndIntegerFloatFields) {
  EXPECT_EQ(read<Order>(R"({"version":9223372036854775807})").version,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(read<Order>(R"({"version":-9223372036854775808})").version,
            std::numeric_limits<std::int64_t>::min());
  const Position position = read<Position>(R"({"quantity":5,"time":0})");
  EXPECT_EQ(position.quantity, 5.0);
  EXPECT_EQ(position.time, 0);
  EXPECT_EQ(to_json(position)["quantity"].dump(), "5.0");
}

// A list is read as a whole: one bad element fails it, and the good elements before it are not
// handed back. A lone object is not treated as a list of one.
TEST(RecordJson, ListsFailOnTheFirstBadElement) {
  auto orders = list_from_json<Order>(parse(R"([{"orderId":1},{"orderId":2}])"));
  ASSERT_TRUE(orders);
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[1].order_id, "2");
  EXPECT_FALSE(list_from_json<Order>(parse(R"([{"orderId":1},{"version":"x"}])")));
  EXPECT_FALSE(list_from_json<Order>(parse(R"({"orderId":1})")));
}

TEST(RecordJson, WrittenOnlyRecords) {
  // Designated initializers must follow the order in which the members are declared, so reordering
  // the struct's fields means reordering these too.
  const Account account{.id = "A1",
                        .account_code = "Code",
                        .paper_money = true,
                        .cash_type = std::nullopt,
                        .trade_asset_types = std::vector<std::string>{"STOCK", "ETF"},
                        .currency = "USD"};
  EXPECT_EQ(to_json_text(to_json(account)),
            R"({"id":"A1","accountCode":"Code","paperMoney":true,"cashType":null,)"
            R"("tradeAssetTypes":["STOCK","ETF"],"currency":"USD"})");
  Account bare;
  bare.id = "B";
  EXPECT_EQ(to_json_text(to_json(bare)),
            R"({"id":"B","accountCode":null,"paperMoney":null,"cashType":null,)"
            R"("tradeAssetTypes":null,"currency":null})");

  ShortLocateRequest request{.id = "L1",
                             .symbol = "GME",
                             .requested_quantity = 500,
                             .destination = "LOC1",
                             .status = ShortLocateStatus::Declined,
                             .quote = std::nullopt,
                             .created_at = "09:31:02"};
  EXPECT_EQ(to_json_text(to_json(request)),
            R"({"id":"L1","symbol":"GME","requestedQuantity":500,"destination":"LOC1",)"
            R"("status":"DECLINED","quote":null,"createdAt":"09:31:02"})");
  // The same request is reused with its status and quote changed, showing the quote going from
  // null to a nested object in the same position.
  request.status = ShortLocateStatus::Quoted;
  request.quote = ShortLocateQuote{.available_quantity = 400,
                                   .rate_per_share = 0.02,
                                   .total_cost = 8.0,
                                   .expires_at = "09:32:02"};
  EXPECT_EQ(to_json_text(to_json(request)),
            R"({"id":"L1","symbol":"GME","requestedQuantity":500,"destination":"LOC1",)"
            R"("status":"QUOTED","quote":{"availableQuantity":400,"ratePerShare":0.02,)"
            R"("totalCost":8.0,"expiresAt":"09:32:02"},"createdAt":"09:31:02"})");

  // A bid holding NaN and a last price that is absent both come out as null, while a volume of 0
  // is a real value and is written as 0.
  const PriceQuote quote{.symbol = "AAPL", .bid = std::nan(""), .ask = 190.0, .last = std::nullopt,
                         .timestamp = 1700000000123, .volume = 0};
  EXPECT_EQ(to_json_text(to_json(quote)),
            R"({"symbol":"AAPL","bid":null,"ask":190.0,"last":null,"timestamp":1700000000123,)"
            R"("volume":0})");

  // IBKR's sizes and data type follow the six keys every quote has, each only when present.
  PriceQuote sized = quote;
  sized.ask_size = 200;
  sized.data_type = "delayed";
  EXPECT_EQ(to_json_text(to_json(sized)),
            R"({"symbol":"AAPL","bid":null,"ask":190.0,"last":null,"timestamp":1700000000123,)"
            R"("volume":0,"askSize":200.0,"dataType":"delayed"})");
  // Set after the ask size, yet bidSize is written before askSize: the output order is fixed and
  // does not depend on the order of assignment.
  sized.bid_size = 100;
  sized.last_size = 5;
  EXPECT_EQ(to_json_text(to_json(sized)),
            R"({"symbol":"AAPL","bid":null,"ask":190.0,"last":null,"timestamp":1700000000123,)"
            R"("volume":0,"bidSize":100.0,"askSize":200.0,"lastSize":5.0,"dataType":"delayed"})");
}

// Each status has two spellings, the upper-case one used in JSON and the enumerator's own name.
// EXPECT_STREQ compares the characters; EXPECT_EQ on two const char* values would compare
// addresses.
TEST(ShortLocateStatusNames, WireAndVariantNames) {
  const std::tuple<ShortLocateStatus, const char*, const char*> cases[] = {
      {ShortLocateStatus::Pending, "PENDING", "Pending"},
      {ShortLocateStatus::Quoted, "QUOTED", "Quoted"},
      {ShortLocateStatus::Accepted, "ACCEPTED", "Accepted"},
      {ShortLocateStatus::Declined, "DECLINED", "Declined"},
      {ShortLocateStatus::Expired, "EXPIRED", "Expired"},
      {ShortLocateStatus::Failed, "FAILED", "Failed"},
  };
  for (const auto& [status, wire, name] : cases) {
    EXPECT_STREQ(to_wire(status), wire);
    EXPECT_STREQ(variant_name(status), name);
  }
}

// Milliseconds are floored to whole seconds, not cut toward zero: -1 becomes second -1, 23:59:59
// of the previous day, and -1001 becomes second -2. The calendar cases cover the leap day of 2000
// and the first of March 2100, a year without one. Years 1 to 9999 are representable; one
// millisecond beyond either end gives an empty string, as do the 64-bit extremes.
TEST(EpochMsToIso, FloorDivisionAndCalendarRange) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {999, "1970-01-01T00:00:00Z"},
      {-1000, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58Z"},
      {1700000000123, "2023-11-14T22:13:20Z"},
      {951782400000, "2000-02-29T00:00:00Z"},
      {4107542400000, "2100-03-01T00:00:00Z"},
      {-62135596800000, "0001-01-01T00:00:00Z"},
      {-62135596800001, ""},
      {253402300799999, "9999-12-31T23:59:59Z"},
      {253402300800000, ""},
      {1000000000000000000, ""},
      {std::numeric_limits<std::int64_t>::max(), ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(epoch_ms_to_iso(ms), text) << ms;
}

}  // namespace
}  // namespace vantorel
