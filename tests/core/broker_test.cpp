/*
 * Pins the behaviour a connector inherits when it overrides nothing optional, and the exact text
 * that events, records, numbers and strings take in the debug notation. Events are built by hand
 * or taken from one_of_each, passed to event_name, debug_string or debug_repr, and compared with
 * literal text, by fragment where a record is long. The tests share no state and can run in any
 * order. Renaming, moving or adding a field in a printed record changes the text expected here.
 */
#include "broker.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "debug_notation.h"

namespace vantorel {
namespace {

// A connector implementing only what every connector must.
class MinimalHandle : public BrokerHandle {
 public:
  // The overrides ignore their arguments and return fixed values, so a handle can be made and
  // called without any connection.
  Result<std::string> place_order(const OrderRequest&) override { return "placed"; }
  Result<std::string> cancel_order(const std::string&, const std::string&) override {
    return "cancelled";
  }
  Result<std::string> close_position(const std::string&, const std::string&) override {
    return "closed";
  }
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string&) override {
    return std::vector<SymbolSuggest>{};
  }
  Result<Instrument> get_instrument_info(const std::string&) override { return Instrument{}; }
  Result<void> switch_account(const std::string&) override { return {}; }
  std::string broker_name() const override { return "minimal"; }
};

// The handle is used through the base class, and none of the methods called here is overridden
// above, so the test sees the inherited defaults: subscriptions and the history request succeed,
// the lists are empty, and short locates are refused.
TEST(BrokerHandleDefaults, WhatAConnectorGetsWithoutOverriding) {
  const std::shared_ptr<BrokerHandle> handle = std::make_shared<MinimalHandle>();
  EXPECT_TRUE(handle->subscribe_quotes({"AAPL"}));
  // The second argument is empty here and the first one is empty in the next call; both calls are
  // expected to succeed.
  EXPECT_TRUE(handle->subscribe_depth({"AAPL"}, {}));
  EXPECT_TRUE(handle->subscribe_timeandsale({}, {"AAPL"}));
  EXPECT_TRUE(handle->request_order_history(0, 1700000000000));
  auto positions = handle->get_positions();
  // ASSERT rather than EXPECT, because the next line reads the value, which a failed Result does
  // not hold.
  ASSERT_TRUE(positions);
  EXPECT_TRUE(positions->empty());
  auto orders = handle->get_orders();
  ASSERT_TRUE(orders);
  EXPECT_TRUE(orders->empty());

  // The three results are collected first so that one loop can hold them to the same refusal,
  // whatever the arguments were.
  const Result<void> locates[] = {handle->request_short_locate("GME", 100, "LOC1"),
                                  handle->accept_short_locate("L1"),
                                  handle->decline_short_locate("L1")};
  for (const auto& result : locates) {
    ASSERT_FALSE(result);
    // Checked twice: as a value, which covers the kind and the bare message, and as shown text,
    // where display() puts "HTTP error: " in front.
    EXPECT_EQ(result.error(), Error::http("Short locate not supported"));
    EXPECT_EQ(result.error().display(), "HTTP error: Short locate not supported");
  }
  // Disconnecting a handle that never connected, and doing so again, must be harmless; the test
  // passes if neither call throws or crashes.
  handle->disconnect();
  handle->disconnect();
}

// Default-constructed events in the order of the names array in EveryVariantInOrder. The two are
// matched by index, so an event added here needs its name at the same position there.
std::vector<BrokerEvent> one_of_each() {
  std::vector<BrokerEvent> events;
  events.emplace_back(event::Accounts{});
  events.emplace_back(event::AccountSwitched{});
  events.emplace_back(event::AccountMetrics{});
  events.emplace_back(event::Orders{});
  events.emplace_back(event::Positions{});
  events.emplace_back(event::Instruments{});
  events.emplace_back(event::PriceUpdate{});
  events.emplace_back(event::ShortLocateDestinations{});
  events.emplace_back(event::ShortLocateUpdate{});
  events.emplace_back(event::OrderRejection{});
  events.emplace_back(event::DepthUpdate{});
  events.emplace_back(event::Trade{});
  events.emplace_back(event::DefaultRoutes{});
  events.emplace_back(event::UserSettings{});
  events.emplace_back(event::Heartbeat{});
  return events;
}

TEST(BrokerEventNames, EveryVariantInOrder) {
  const char* names[] = {"Accounts",          "AccountSwitched",
                         "AccountMetrics",    "Orders",
                         "Positions",         "Instruments",
                         "PriceUpdate",       "ShortLocateDestinations",
                         "ShortLocateUpdate", "OrderRejection",
                         "DepthUpdate",       "Trade",
                         "DefaultRoutes",     "UserSettings",
                         "Heartbeat"};
  const auto events = one_of_each();
  // Stops the test on a length mismatch, since the loop would otherwise read past the end of the
  // shorter names array.
  ASSERT_EQ(events.size(), std::size(names));
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(event_name(events[i]), names[i]);
    // The debug notation starts with the same name.
    EXPECT_EQ(debug_string(events[i]).rfind(names[i], 0), 0u) << debug_string(events[i]);
  }
}

// Fields are set sparsely on purpose of contrast: a set field prints as Some(...), an unset one as
// None, and both have to appear in the expected text.
TEST(BrokerEventDebug, ShapesOfTheVariants) {
  PriceQuote quote;
  quote.symbol = "AAPL";
  quote.bid = 189.5;
  quote.volume = 1200;
  Account account;
  account.id = "A1";
  // Set to false, not left unset, so the text must read Some(false); a printer that tested the
  // value instead of its presence would show None.
  account.paper_money = false;
  account.trade_asset_types = std::vector<std::string>{"STOCK"};
  // Filled by position, so the values follow the member order of the record: id, symbol, requested
  // quantity, destination, status, quote, creation time.
  ShortLocateRequest request{"L1", "GME", 500, "LOC1", ShortLocateStatus::Quoted,
                             ShortLocateQuote{400, 0.02, 8.0, "09:32"}, "09:31"};
  Instrument instrument;
  instrument.symbol = "AAPL";
  instrument.precision = 2;
  instrument.additional_fields = std::map<std::string, std::string>{{"K", "V"}};
  Position position;
  // The keys are deliberately out of alphabetical order: the text checked further down has b
  // before a, so the parsed order must be kept.
  position.take_profit = Json::parse(R"({"b":1,"a":[true]})");
  position.position_key = PositionKey{"3321", std::nullopt};

  // Three shapes occur: Name(...) around a single record, list or map, Name { field: ... } for
  // named fields, and the bare name for Heartbeat. Empty contents keep their brackets, as in
  // UserSettings({}). Depth levels print as tuples of price, size and a list of venue and size
  // pairs.
  const std::pair<BrokerEvent, std::string> cases[] = {
      {event::PriceUpdate{quote},
       R"(PriceUpdate(PriceQuote { symbol: "AAPL", bid: Some(189.5), ask: None, last: None, )"
       R"(timestamp: None, volume: Some(1200) }))"},
      {event::Accounts{account, {account}},
       R"(Accounts { current_account: Some(Account { id: "A1", account_code: None, )"
       R"(paper_money: Some(false), cash_type: None, trade_asset_types: Some(["STOCK"]), )"
       R"(currency: None }), available_accounts: [Account { id: "A1", account_code: None, )"
       R"(paper_money: Some(false), cash_type: None, trade_asset_types: Some(["STOCK"]), )"
       R"(currency: None }] })"},
      {event::Accounts{}, "Accounts { current_account: None, available_accounts: [] }"},
      {event::AccountSwitched{"A\"2"}, R"(AccountSwitched { account_id: "A\"2" })"},
      {event::OrderRejection{"OC1", "", "No buying power"},
       R"(OrderRejection { order_code: "OC1", symbol: "", reason: "No buying power" })"},
      {event::ShortLocateUpdate{request},
       R"(ShortLocateUpdate(ShortLocateRequest { id: "L1", symbol: "GME", requested_quantity: 500, )"
       R"(destination: "LOC1", status: Quoted, quote: Some(ShortLocateQuote { )"
       R"(available_quantity: 400, rate_per_share: 0.02, total_cost: 8.0, expires_at: "09:32" }), )"
       R"(created_at: "09:31" }))"},
      {event::ShortLocateDestinations{{"LOC1", "LOC2"}}, R"(ShortLocateDestinations(["LOC1", "LOC2"]))"},
      {event::DepthUpdate{"AAPL", {{189.5, 300, {{"NSDQ", 200}, {"ARCA", 100}}}}, {}},
       R"(DepthUpdate { symbol: "AAPL", bids: [(189.5, 300, [("NSDQ", 200), ("ARCA", 100)])], asks: [] })"},
      {event::Trade{"AAPL", 1700000000123, 189.5, 100.0, "NSDQ"},
       R"(Trade { symbol: "AAPL", time_ms: 1700000000123, price: 189.5, size: 100.0, exchange: "NSDQ" })"},
      {event::DefaultRoutes{{{"DEFAULT_ORDER_ROUTE_1", {{"STOCK", "SMART"}}}}},
       R"(DefaultRoutes({"DEFAULT_ORDER_ROUTE_1": {"STOCK": "SMART"}}))"},
      {event::UserSettings{{{"a", "1"}, {"b", "2"}}}, R"(UserSettings({"a": "1", "b": "2"}))"},
      {event::UserSettings{}, "UserSettings({})"},
      {event::Heartbeat{}, "Heartbeat"},
      {event::Orders{"A1", {}}, R"(Orders { account_id: "A1", orders: [] })"},
  };
  // The whole string is compared, so a missing, extra or reordered field fails, as does a changed
  // space.
  for (const auto& [event, text] : cases) EXPECT_EQ(debug_string(event), text);

  const std::string instruments = debug_string(event::Instruments{{instrument}});
  // rfind with position 0 can match at the start alone, which makes this a prefix test; the fields
  // in the middle of the record are not compared here.
  EXPECT_EQ(instruments.rfind(R"(Instruments([Instrument { id: None, symbol: Some("AAPL"), )", 0), 0u)
      << instruments;
  EXPECT_NE(instruments.find(R"(precision: Some(2), )"), std::string::npos);
  // The fragment runs on through the closing of the record, the list and the event, so
  // additional_fields must be the last field.
  EXPECT_NE(instruments.find(R"(additional_fields: Some({"K": "V"}) }]))"), std::string::npos);

  const std::string positions = debug_string(event::Positions{"A1", {position}});
  EXPECT_NE(positions.find(R"(position_key: Some(PositionKey { instrument_id: Some("3321"), )"
                           R"(position_code: None }))"),
            std::string::npos)
      << positions;
  // JSON is shown in its compact form, without the spaces the notation puts after colons and
  // commas elsewhere.
  EXPECT_NE(positions.find(R"(take_profit: Some({"b":1,"a":[true]}))"), std::string::npos);

  Order order;
  order.order_id = "42";
  // One default leg is enough to show that records nested in an optional list print in full, with
  // their own None fields.
  order.legs = std::vector<OrderLeg>{OrderLeg{}};
  order.created_time = 5;
  const std::string orders = debug_string(event::Orders{"A1", {order}});
  EXPECT_NE(orders.find(R"(order_id: Some("42"))"), std::string::npos) << orders;
  EXPECT_NE(orders.find("legs: Some([OrderLeg { instrument: None, "), std::string::npos);
  EXPECT_NE(orders.find("created_time: Some(5), modified_time: None, last_fill_time: None }] }"),
            std::string::npos);

  AccountMetrics metrics;
  metrics.equity = 1000.0;
  const std::string metrics_text = debug_string(event::AccountMetrics{"A1", metrics});
  // The name appears twice because the event and the record it carries are both called
  // AccountMetrics. The whole number 1000 keeps its fraction as 1000.0.
  EXPECT_NE(metrics_text.find(R"(AccountMetrics { account_id: "A1", metrics: AccountMetrics { )"
                              R"(available_funds: None, open_pl: None, equity: Some(1000.0), )"),
            std::string::npos)
      << metrics_text;
}

TEST(DebugNotation, Floats) {
  // Digits are the fewest that read back to the same double, so 0.1 + 0.2 needs seventeen. Plain
  // notation covers 0.0001 up to below 1e16: 1e15 is written out with ".0", while 1e16 and 0.00001
  // become 1e16 and 1e-5, with no plus sign or padding. Negative zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {1000.0, "1000.0"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-5"},
      {-1.5e-7, "-1.5e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::nan(""), "NaN"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
  };
  // Comparing text rather than values lets NaN be checked and tells -0.0 from 0.0.
  for (const auto& [value, text] : cases) EXPECT_EQ(debug_repr(value), text) << text;
}

TEST(DebugNotation, TextEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"AAPL", R"("AAPL")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\r\ttab", R"("line\nnext\r\ttab")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x88", "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x88\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut\xE2\x80", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(debug_repr(text), shown);
}

// Every field a record reads is shown under its member's name, in the order it is written; a
// quote's IBKR-only sizes and data type are written but never shown.
TEST(DebugNotation, RecordsShowTheirFieldsInTableOrder) {
  // A default order has nothing set, so the text is purely the list of field names and their
  // order.
  EXPECT_EQ(debug_repr(Order{}),
            "Order { account: None, order_id: None, order_code: None, version: None, "
            "client_order_id: None, action_code: None, leg_count: None, order_type: None, "
            "instrument: None, status: None, final_status: None, side: None, tif: None, "
            "legs: None, issue_time: None, transaction_time: None, order_chain_id: None, "
            "quantity: None, limit_price: None, average_price: None, filled_quantity: None, "
            "remaining_quantity: None, reject_reason: None, time_in_force: None, "
            "instruments: None, created_time: None, modified_time: None, last_fill_time: None }");
  EXPECT_EQ(debug_repr(Instrument{}),
            "Instrument { id: None, symbol: None, description: None, instrument_type: None, "
            "subtype: None, currency: None, currency_precision: None, precision: None, "
            "pips_size: None, quantity_increment: None, quantity_precision: None, "
            "price_increment: None, lot_size: None, multiplier: None, open: None, "
            "trading_hours: None, additional_fields: None }");
  PriceQuote quote;
  quote.symbol = "X";
  quote.bid = 1.5;
  // Both are given values so that their absence from the text proves they are skipped; a field
  // that was merely unset would show as None.
  quote.bid_size = 300;
  quote.data_type = "delayed";
  EXPECT_EQ(debug_repr(quote),
            R"(PriceQuote { symbol: "X", bid: Some(1.5), ask: None, last: None, )"
            R"(timestamp: None, volume: None })");
}

// An optional wraps its content in Some(...) at the outside, and the content prints just as it
// would alone: strings quoted, whole doubles with ".0", maps in braces.
TEST(DebugNotation, OptionalsListsAndMaps) {
  EXPECT_EQ(debug_repr(std::optional<std::string>()), "None");
  EXPECT_EQ(debug_repr(std::optional<std::string>("A1")), R"(Some("A1"))");
  EXPECT_EQ(debug_repr(std::optional<double>(1000.0)), "Some(1000.0)");
  EXPECT_EQ(debug_repr(std::optional<bool>(true)), "Some(true)");
  EXPECT_EQ(debug_repr(std::vector<std::string>{}), "[]");
  EXPECT_EQ(debug_repr(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
  EXPECT_EQ(debug_repr(std::optional<std::map<std::string, std::string>>(
                std::map<std::string, std::string>{{"k", "v"}})),
            R"(Some({"k": "v"}))");
}

}  // namespace
}  // namespace vantorel
