// The trading commands: what they add to the page's arguments, and their texts.
#include "orders/trading_commands.h"

#include <thread>

#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "session/commands.h"
#include "settings/settings_commands.h"

namespace vantorel::gui::test {
namespace {

Instrument instrument(std::string id, std::string symbol,
                      std::optional<std::map<std::string, std::string>> fields = std::nullopt) {
  Instrument out;
  out.id = std::move(id);
  out.symbol = std::move(symbol);
  // Built from out.symbol because the parameter has already been moved from. Searches rely on the
  // pattern: AB is described as "desc of AB".
  out.description = "desc of " + *out.symbol;
  out.additional_fields = std::move(fields);
  return out;
}

// A negative quantity is a short position. Symbol and quantity may both be absent, which lets a
// test build a position known only by its code or one without a size.
Position position(std::optional<std::string> symbol, std::optional<double> quantity,
                  std::optional<std::string> code = std::nullopt) {
  Position out;
  out.symbol = std::move(symbol);
  out.quantity = quantity;
  if (code) out.position_key = PositionKey{std::nullopt, code};
  return out;
}

class TradingTest : public AppFixture {
 protected:
  // Connects one connection whose state holds these instruments and positions.
  vantorel::test::ScriptedHandle& connect_with(std::vector<Instrument> instruments,
                                               std::vector<Position> positions) {
    // The order matters: the connection gets its instruments and positions before the gui is made
    // and connected, because connecting is what loads them. The returned handle records the broker
    // calls and can be told to fail, throw or hold.
    auto& connection = add_connection();
    connection.state.instruments = std::move(instruments);
    connection.handle->positions = std::move(positions);  // the connect's refresh brings them
    make_gui();
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns a reference.
    EXPECT_TRUE(connect(gui, sink));
    return *connection.handle;
  }

  // A limit order for 100 at 10.5. The last two fields, position effect and instrument id, stay
  // empty because the command is expected to fill them in.
  OrderRequest order(std::string symbol, OrderSide side) {
    return {std::move(symbol), side,         OrderType::Limit, 100, 10.5, std::nullopt,
            TimeInForce::Day,  std::nullopt, std::nullopt};
  }
};

TEST_F(TradingTest, PlaceOrderAddsInstrumentIdAndClosingEffect) {
  auto& handle = connect_with({instrument("11", "AAPL"), instrument("22", "TSLA")},
                              {position("AAPL", 100.0), position("TSLA", -50.0)});
  struct Case {
    std::string symbol;
    OrderSide side;
    std::optional<std::string> effect, instrument_id;
  };
  // The effect depends on the side against the sign of the held quantity, not on the size: buying
  // 100 against a short of 50 is still CLOSING. Adding to a position, or trading a symbol without
  // one, leaves the effect empty.
  const std::vector<Case> cases = {
      {"aapl", OrderSide::Sell, "CLOSING", "11"},    // long, sold: closing; looked up upper-cased
      {"AAPL", OrderSide::Buy, std::nullopt, "11"},  // long, bought: opening
      {"TSLA", OrderSide::Buy, "CLOSING", "22"},     // short, bought back
      {"TSLA", OrderSide::Sell, std::nullopt, "22"},
      {"MSFT", OrderSide::Sell, std::nullopt, std::nullopt},  // unknown instrument: still sent
  };
  for (const auto& c : cases) {
    OrderRequest asked = order(c.symbol, c.side);
    asked.position_effect = "OPENING";  // the caller's guess never stands
    const auto answer = place_order(*gui, asked);
    ASSERT_TRUE(answer) << c.symbol << " " << word(c.side);
    EXPECT_EQ(*answer, "OK");
    // Built from the symbol as the caller wrote it, so "aapl" must reach the broker in lower case
    // although the lookup found instrument 11 under AAPL.
    OrderRequest expected = order(c.symbol, c.side);
    expected.position_effect = c.effect;
    expected.instrument_id = c.instrument_id;
    // The whole request is compared, so a change to any other field, such as the price or the
    // quantity, fails as well.
    EXPECT_EQ(handle.placed_orders().back(), expected) << c.symbol << " " << word(c.side);
  }
}

TEST_F(TradingTest, PlaceOrderFailuresAreReportedAsTexts) {
  make_gui();
  EXPECT_EQ(place_order(*gui, order("AAPL", OrderSide::Buy)).error(), "Not connected");

  auto& handle = connect_with({}, {});
  handle.fail("place_order", Error::http("insufficient buying power"));
  // Capturing starts before the failing call and ends when the text is fetched, so the log line of
  // this one order is what gets examined.
  testing::internal::CaptureStderr();
  EXPECT_EQ(place_order(*gui, order("AAPL", OrderSide::Buy)).error(),
            "HTTP error: insufficient buying power");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[order] FAILED: HTTP error: insufficient buying power\n"),
            std::string::npos);
  // An exception from the broker call must not escape the command; it comes back as an error text
  // that carries the exception's message.
  handle.throw_on("place_order", "pool gone");
  EXPECT_EQ(place_order(*gui, order("AAPL", OrderSide::Buy)).error(),
            "Task join error: broker call threw: pool gone");
}

TEST_F(TradingTest, CloseSymbolPositionQuantitiesSidesAndTypes) {
  auto& handle = connect_with({instrument("77", "GME")},
                              {position("GME", -7.0), position("AMC", 3.0),
                               position(std::nullopt, 40.0, "CODE-9")});
  struct Case {
    std::string symbol;
    double fraction;
    std::optional<double> price;
    OrderRequest expected;
  };
  // GME is short 7, so closing buys: half is 3.5, rounded up to 4. AMC is long 3, so closing
  // sells: a tenth is 0.3 and becomes 1, a fraction of 0 also gives 1, and 2.5 is capped at 3. A
  // price turns the market order into a limit order. The position without a symbol is found by its
  // code, where half of 40 is 20. Symbols are matched and sent upper-cased, and the instrument id
  // stays empty where no instrument is known.
  const std::vector<Case> cases = {
      {"GME",
       0.5,
       std::nullopt,
       {"GME", OrderSide::Buy, OrderType::Market, 4, std::nullopt, std::nullopt, TimeInForce::Day,
        "CLOSING", "77"}},
      {"gme",
       1.0,
       12.25,
       {"GME", OrderSide::Buy, OrderType::Limit, 7, 12.25, std::nullopt, TimeInForce::Day,
        "CLOSING", "77"}},
      {"AMC",
       0.1,
       std::nullopt,
       {"AMC", OrderSide::Sell, OrderType::Market, 1, std::nullopt, std::nullopt, TimeInForce::Day,
        "CLOSING", std::nullopt}},
      {"AMC",
       0.0,
       std::nullopt,
       {"AMC", OrderSide::Sell, OrderType::Market, 1, std::nullopt, std::nullopt, TimeInForce::Day,
        "CLOSING", std::nullopt}},
      {"AMC",
       2.5,
       std::nullopt,
       {"AMC", OrderSide::Sell, OrderType::Market, 3, std::nullopt, std::nullopt, TimeInForce::Day,
        "CLOSING", std::nullopt}},
      {"code-9",
       0.5,
       std::nullopt,
       {"CODE-9", OrderSide::Sell, OrderType::Market, 20, std::nullopt, std::nullopt,
        TimeInForce::Day, "CLOSING", std::nullopt}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(close_symbol_position(*gui, c.symbol, c.fraction, c.price)) << c.symbol;
    EXPECT_EQ(handle.placed_orders().back(), c.expected) << c.symbol << " " << c.fraction;
  }
}

TEST_F(TradingTest, CloseSymbolPositionFailures) {
  make_gui();
  EXPECT_EQ(close_symbol_position(*gui, "GME", 1, std::nullopt).error(), "Not connected");

  // A quantity of zero and a missing quantity give the same error, which differs from having no
  // position at all. Each text repeats the symbol as typed, not upper-cased.
  connect_with({}, {position("GME", 0.0), position("AMC", std::nullopt)});
  EXPECT_EQ(close_symbol_position(*gui, "gme", 1, std::nullopt).error(),
            "Position for gme has zero quantity");
  EXPECT_EQ(close_symbol_position(*gui, "amc", 1, std::nullopt).error(),
            "Position for amc has zero quantity");
  EXPECT_EQ(close_symbol_position(*gui, "tsla", 1, std::nullopt).error(),
            "No position found for tsla");
}

// The size is the fraction of the absolute quantity, rounded up, then raised to at least 1 and
// finally limited to what is held. The limit comes last: half of 0.4 is 0.2, rises to 1 and drops
// back to 0.4. A negative fraction ends at the minimum of 1.
TEST(CloseQuantity, RoundsUpWithinOneAndAll) {
  EXPECT_EQ(close_quantity(0.5, 7), 4);
  EXPECT_EQ(close_quantity(0.5, -7), 4);
  EXPECT_EQ(close_quantity(0.1, 3), 1);
  EXPECT_EQ(close_quantity(-1, 3), 1);
  EXPECT_EQ(close_quantity(1, 3), 3);
  // The product is already whole, so rounding up must leave 999 and not step to 1000.
  EXPECT_EQ(close_quantity(0.999, 1000), 999);
  EXPECT_EQ(close_quantity(0.5, 0.4), 0.4);  // never more than held
}

TEST(BorrowStatus, FirstEasyToBorrowKeyDecides) {
  using Fields = std::map<std::string, std::string>;
  // No fields at all and fields without a known key both mean that the status is unknown, which is
  // kept apart from HTB.
  EXPECT_EQ(borrow_status_from(std::nullopt), std::nullopt);
  EXPECT_EQ(borrow_status_from(Fields{{"OTHER", "true"}}), std::nullopt);
  EXPECT_EQ(borrow_status_from(Fields{{"VELOCITY_EASY_TO_BORROW", "false"}}), "HTB");
  EXPECT_EQ(borrow_status_from(Fields{{"VISION_EASY_TO_BORROW", "true"}}), "ETB");
  // The comparison is case-sensitive: a known key with any value other than lower-case "true"
  // counts as HTB.
  EXPECT_EQ(borrow_status_from(Fields{{"VISION_EASY_TO_BORROW", "TRUE"}}), "HTB");
}

TEST_F(TradingTest, SearchSymbolLooksLocallyThenAtTheBroker) {
  // ABCD stands before AB on purpose: a search for "ab" that took the first prefix match would
  // return ABCD.
  auto& handle = connect_with(
      {instrument("1", "ABCD", std::map<std::string, std::string>{{"VISION_EASY_TO_BORROW", "true"}}),
       instrument("2", "AB"), instrument("3", "XYZ1")},
      {});
  // Exact symbol first, then a prefix of the upper-cased symbol.
  EXPECT_EQ(to_json_text(*search_symbol(*gui, "ab")),
            R"({"symbol":"AB","description":"desc of AB","borrow_status":null})");
  EXPECT_EQ(to_json_text(*search_symbol(*gui, "xy")),
            R"({"symbol":"XYZ1","description":"desc of XYZ1","borrow_status":null})");
  // "abc" has no exact match, so the prefix leads to ABCD, the one instrument here with a borrow
  // field.
  EXPECT_EQ((*search_symbol(*gui, "abc"))["borrow_status"], "ETB");
  // The last recorded call is still one made while connecting, which shows that the three local
  // hits above never reached the broker.
  EXPECT_TRUE(handle.calls().back().starts_with("request_order_history"));  // no broker search

  // Not local: the suggestion that matches exactly, else the first.
  SymbolSuggest first;
  first.symbol = "QQQM";
  first.description = "first";
  SymbolSuggest exact;
  exact.symbol = "QQQ";
  exact.description = "exact";
  // The exact match is placed second, so returning QQQ for "qqq" cannot come from simply taking
  // the first entry. For "qq" nothing matches exactly and the first entry, QQQM, is used.
  handle.suggestions = {first, exact};
  EXPECT_EQ(to_json_text(*search_symbol(*gui, "qqq")),
            R"({"symbol":"QQQ","description":"exact","borrow_status":null})");
  EXPECT_EQ(handle.calls().back(), "search_symbol(QQQ)");
  EXPECT_EQ((*search_symbol(*gui, "qq"))["symbol"], "QQQM");

  // An empty list, then instrument info.
  handle.suggestions.clear();
  // With no suggestions the command asks for the instrument itself. Unlike a suggestion, that
  // answer carries additional fields, so a borrow status can be derived from it.
  handle.instrument_info = instrument("9", "ZZZ", std::map<std::string, std::string>{
                                                      {"VELOCITY_EASY_TO_BORROW", "false"}});
  EXPECT_EQ(to_json_text(*search_symbol(*gui, "zzz")),
            R"({"symbol":"ZZZ","description":"desc of ZZZ","borrow_status":"HTB"})");
  EXPECT_EQ(handle.calls().back(), "get_instrument_info(ZZZ)");

  // A failing search, then failing info: null, not an error.
  handle.fail("search_symbol", Error::http("suggest down"));
  handle.instrument_info.reset();
  const auto nothing = search_symbol(*gui, "none");
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->is_null());
}

TEST_F(TradingTest, SearchSymbolWithoutStateOrHandle) {
  make_gui();
  EXPECT_EQ(search_symbol(*gui, "AAPL").error(), "Not connected");
}

TEST_F(TradingTest, CancelAndTheOtherBrokerCalls) {
  make_gui();
  EXPECT_EQ(cancel_order(*gui, "C-1").error(), "Not connected");
  EXPECT_EQ(subscribe_quotes(*gui, {"AAPL"}).error(), "Not connected");
  EXPECT_EQ(request_short_locate(*gui, "GME", 100, "LOC1").error(), "Not connected");

  auto& handle = connect_with({}, {});
  ASSERT_EQ(*cancel_order(*gui, "C-1"), "OK");
  // The caller passes only the order id; the command adds the current account, A1.
  EXPECT_EQ(handle.calls().back(), "cancel_order(A1, C-1)");
  ASSERT_EQ(*close_position(*gui, "AAPL", "P-1"), "OK");
  // The command takes the symbol first and the position id second, while the broker call has them
  // the other way round. Both are strings, so a mix-up would compile.
  EXPECT_EQ(handle.calls().back(), "close_position(P-1, AAPL)");
  // Calls with nothing to report answer with a JSON null on success, whereas cancelling and
  // closing answer "OK".
  ASSERT_TRUE(subscribe_quotes(*gui, {"AAPL", "MSFT"})->is_null());
  EXPECT_EQ(handle.calls().back(), "subscribe_quotes(AAPL, MSFT)");
  ASSERT_TRUE(request_short_locate(*gui, "gme", 300, "LOC2")->is_null());
  // The symbol is passed on as typed, without the upper-casing that search and order lookup apply.
  EXPECT_EQ(handle.calls().back(), "request_short_locate(gme, 300, LOC2)");
  ASSERT_TRUE(accept_short_locate(*gui, "L-1")->is_null());
  EXPECT_EQ(handle.calls().back(), "accept_short_locate(L-1)");
  ASSERT_TRUE(decline_short_locate(*gui, "L-2")->is_null());
  EXPECT_EQ(handle.calls().back(), "decline_short_locate(L-2)");

  handle.fail("subscribe_quotes", Error::websocket("closed"));
  // Subscribing puts its own prefix before the broker's error; the cancel and locate errors below
  // come through without one.
  EXPECT_EQ(subscribe_quotes(*gui, {"AAPL"}).error(), "Subscribe failed: WebSocket error: closed");
  handle.fail("cancel_order", Error::http("too late"));
  EXPECT_EQ(cancel_order(*gui, "C-1").error(), "HTTP error: too late");
  handle.fail("accept_short_locate", Error::http("Short locate not supported"));
  EXPECT_EQ(accept_short_locate(*gui, "L-1").error(), "HTTP error: Short locate not supported");
}

// Connecting succeeds without an account, so the cancel gets past the connection check and must
// fail with a text of its own.
TEST_F(TradingTest, CancelWithoutACurrentAccount) {
  add_connection({});  // connected, but no account is current
  make_gui();
  ASSERT_TRUE(connect(gui, sink));
  EXPECT_EQ(cancel_order(*gui, "C-1").error(), "No account ID available");
}

}  // namespace
}  // namespace vantorel::gui::test

namespace vantorel::gui::test {
namespace {

// A broker call that takes its time holds no lock: the other commands answer meanwhile.
TEST_F(TradingTest, ASlowBrokerCallStallsNoOtherCommand) {
  // AAPL is a local instrument, so the search further down is answered without asking the broker.
  auto& handle = connect_with({instrument("1", "AAPL")}, {position("AAPL", 10.0)});
  handle.hold("place_order");
  std::thread slow([&] { EXPECT_TRUE(place_order(*gui, order("AAPL", OrderSide::Sell))); });
  // Waits until the order has really arrived at the broker. Without this the commands below might
  // finish before the slow call began, and the test would prove nothing.
  ASSERT_TRUE(handle.wait_for_call("place_order", 10s));

  // All of these run while the order is still held. They cover reading state, reading and saving
  // settings, and a second broker call, the cancel, so a lock kept across the order would block
  // the test here.
  EXPECT_EQ((*get_state(*gui))["connected"], true);
  EXPECT_TRUE(get_config(*gui));
  EXPECT_TRUE(get_hotkeys(*gui));
  EXPECT_TRUE(save_theme(*gui, "metal"));
  EXPECT_EQ((*search_symbol(*gui, "AAPL"))["symbol"], "AAPL");
  EXPECT_TRUE(refresh(*gui, *sink));
  EXPECT_EQ(*cancel_order(*gui, "C-1"), "OK");

  // The release has to come before the join, because the thread cannot end while its broker call
  // is held.
  handle.release("place_order");
  slow.join();
}

}  // namespace
}  // namespace vantorel::gui::test
