#include <gtest/gtest.h>

#include <cmath>

#include "ibkr/tws/decode.h"
#include "tws_fixture.h"

namespace vantorel::ibkr::tws {
namespace {

using test::tws_body;

// An order typed into the TWS window at server version 176, carrying every variable block the
// walk must step over: combo legs, order combo legs, smart-combo parameters, scale fields with a
// price increment, a hedge, delta-neutral order and contract, algo parameters and one condition
// of each type. Fields read after the blocks (the status) show the walk stayed in step.
std::vector<std::string> window_order_176() {
  std::vector<std::string> f = {
      "5", "42",
      // contract
      "265598", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "AAPL", "NMS",
      // action .. order ref
      "BUY", "100", "STP LMT", "150.25", "149.5", "GTC", "", "DU1234567", "", "0", "window",
      "0", "12345", "1", "0", "0", "", "", "", "", "", "", "", "",
      // rule 80A .. NBBO cap
      "", "", "", "0", "", "-1", "0", "", "", "", "", "", "", "0", "0", "0", "", "3", "0", "0", "",
      // parent id, trigger method
      "0", "0",
      // volatility with a delta-neutral order
      "", "0", "LMT", "", "0", "", "", "", "", "0", "0", "", "0", "0",
      // trail stop, trailing percent, basis points, type, combo description
      "", "", "", "", "",
      // two combo legs, two order combo legs
      "2", "1", "1", "BUY", "SMART", "0", "0", "", "-1", "2", "1", "SELL", "SMART", "0", "0", "",
      "-1", "2", "1.5", "",
      // one smart-combo parameter
      "1", "NonGuaranteed", "1",
      // scale with an increment, so its seven further fields follow
      "100", "50", "0.05", "", "", "", "0", "", "", "0",
      // hedge with its parameter
      "D", "0.5",
      // opt out, clearing account and intent, not held
      "0", "", "", "0",
      // delta-neutral contract
      "1", "0", "0.5", "10",
      // algo with one parameter
      "Adaptive", "1", "adaptivePriority", "Normal",
      // solicited
      "0",
      // what-if, status, margins and commissions
      "0", "PreSubmitted", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
      // randomize size and price
      "0", "0",
      // conditions: price, time, margin, execution, volume, percent change
      "6", "1", "a", "1", "150", "265598", "SMART", "0", "3", "o", "1",
      "20261215 15:00:00 US/Eastern", "4", "a", "0", "30", "5", "a", "STK", "SMART", "AAPL", "6",
      "a", "1", "100000", "265598", "SMART", "7", "a", "1", "5.0", "265598", "SMART", "0", "0",
      // adjusted order fields
      "", "", "", "", "", "", "", "0",
      // soft dollar tier, cash quantity
      "", "", "", "",
      // auto price for hedge .. auto cancel parent
      "1", "0", "0", "", "", "", "0",
      // peg best / peg mid offsets
      "", "", "", "", ""};
  return f;
}

TEST(TwsDecode, AnOrderFromTheTwsWindowIsWalkedToItsLastField) {
  std::size_t unread = 99;
  auto message = decode_message(tws_body(window_order_176()), 176, &unread);
  ASSERT_TRUE(message.has_value()) << message.error();
  const auto& order = std::get<OpenOrder>(*message);
  EXPECT_EQ(order.order_id, 42);
  EXPECT_EQ(order.contract.contract_id, 265598);
  EXPECT_EQ(order.contract.symbol, "AAPL");
  EXPECT_EQ(order.order.action, "BUY");
  EXPECT_EQ(order.order.total_quantity, 100.0);
  EXPECT_EQ(order.order.order_type, "STP LMT");
  EXPECT_EQ(order.order.limit_price, 150.25);
  EXPECT_EQ(order.order.aux_price, 149.5);
  EXPECT_EQ(order.order.time_in_force, "GTC");
  EXPECT_EQ(order.order.account, "DU1234567");
  EXPECT_TRUE(order.order.outside_regular_hours);
  EXPECT_EQ(order.order.algo_strategy, "Adaptive");
  EXPECT_EQ(order.status, "PreSubmitted");
  EXPECT_EQ(order.order.condition_count, 6u);
  EXPECT_EQ(unread, 0u);
}

TEST(TwsDecode, AnOrderWhoseBlocksDoNotAddUpIsDroppedWithTheReason) {
  // One condition of a type the protocol does not have: nothing after it can be trusted.
  auto fields = window_order_176();
  const auto at = std::find(fields.begin(), fields.end(), "PreSubmitted") - fields.begin();
  fields[static_cast<std::size_t>(at) + 17] = "1";  // one condition instead of six ...
  fields[static_cast<std::size_t>(at) + 18] = "9";  // ... of type 9
  auto unknown = decode_message(tws_body(fields), 176);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "message 5: unknown order condition type 9");
  // A combo-leg count far beyond the fields that follow runs out of fields, not of memory.
  fields = window_order_176();
  const auto legs = std::find(fields.begin(), fields.end(), "2") - fields.begin();
  fields[static_cast<std::size_t>(legs)] = "2000000000";
  auto overrun = decode_message(tws_body(fields), 176);
  ASSERT_FALSE(overrun.has_value());
  EXPECT_NE(overrun.error().find("message ends after"), std::string::npos) << overrun.error();
}

TEST(TwsDecode, OrderStatusAndPnlFollowTheServerVersion) {
  struct Case {
    int version;
    std::string body;
    OrderStatus expected;
  };
  OrderStatus filled;
  filled.order_id = 7;
  filled.status = "Filled";
  filled.filled = 100;
  filled.remaining = 0;
  filled.average_fill_price = 12.5;
  filled.perm_id = 555;
  filled.client_id = 2001;
  filled.last_fill_price = 12.5;
  for (const auto& c : std::initializer_list<Case>{
           // from 131: no message version, market cap price at the end
           {176, tws_body({"3", "7", "Filled", "100", "0", "12.5", "555", "0", "12.5", "2001", "", "0"}), filled},
           // below 131: a message version first, no market cap price
           {127, tws_body({"3", "6", "7", "Filled", "100", "0", "12.5", "555", "0", "12.5", "2001", ""}), filled},
       }) {
    std::size_t unread = 99;
    auto message = decode_message(c.body, c.version, &unread);
    ASSERT_TRUE(message.has_value()) << message.error();
    const auto& status = std::get<OrderStatus>(*message);
    EXPECT_EQ(status.order_id, c.expected.order_id);
    EXPECT_EQ(status.status, c.expected.status);
    EXPECT_EQ(status.filled, c.expected.filled);
    EXPECT_EQ(status.remaining, c.expected.remaining);
    EXPECT_EQ(status.average_fill_price, c.expected.average_fill_price);
    EXPECT_EQ(status.client_id, c.expected.client_id);
    EXPECT_EQ(unread, 0u) << "version " << c.version;
  }

  struct PnlCase {
    int version;
    std::string body;
    std::optional<double> unrealized;
    std::optional<double> realized;
  };
  for (const auto& c : std::initializer_list<PnlCase>{
           {127, tws_body({"94", "9", "-12.5"}), std::nullopt, std::nullopt},
           {129, tws_body({"94", "9", "-12.5", "40"}), 40.0, std::nullopt},
           {176, tws_body({"94", "9", "-12.5", "40", "7.25"}), 40.0, 7.25},
       }) {
    std::size_t unread = 99;
    auto message = decode_message(c.body, c.version, &unread);
    ASSERT_TRUE(message.has_value()) << message.error();
    const auto& pnl = std::get<PnlUpdate>(*message);
    EXPECT_EQ(pnl.request_id, 9);
    EXPECT_EQ(pnl.daily, -12.5);
    EXPECT_EQ(pnl.unrealized, c.unrealized) << "version " << c.version;
    EXPECT_EQ(pnl.realized, c.realized) << "version " << c.version;
    EXPECT_EQ(unread, 0u);
  }
}

TEST(TwsDecode, LookUpAnswersAtTheCurrentAndAnOldVersion) {
  auto samples = decode_message(
      tws_body({"79", "3", "2", "265598", "AAPL", "STK", "NASDAQ", "USD", "2", "OPT", "WAR",
                "APPLE INC", "", "8", "AAP", "STK", "", "USD", "0", "", ""}),
      176);
  ASSERT_TRUE(samples.has_value()) << samples.error();
  const auto& s = std::get<SymbolSamples>(*samples);
  ASSERT_EQ(s.descriptions.size(), 2u);
  EXPECT_EQ(s.descriptions[0].contract.description, "APPLE INC");
  EXPECT_EQ(s.descriptions[0].derivative_security_types, (std::vector<std::string>{"OPT", "WAR"}));
  EXPECT_EQ(s.descriptions[1].contract.primary_exchange, "");

  const std::vector<std::string> tail_176 = {"", "", "1", "ISIN", "US0378331005", "1", "", "",
                                             "26,26", "", "COMMON", "1", "1", "1"};
  std::vector<std::string> details = {"10", "5", "AAPL", "STK", "", "0", "", "SMART", "USD", "AAPL",
                                      "NMS", "NMS", "265598", "0.01", "", "LMT,MKT", "SMART,NASDAQ",
                                      "1", "0", "APPLE INC", "NASDAQ"};
  details.insert(details.end(), {"", "Technology", "Computers", "", "US/Eastern",
                                 "20261215:0400-20261215:2000;20261216:CLOSED", "20261215:0930-20261215:1600"});
  details.insert(details.end(), tail_176.begin(), tail_176.end());
  std::size_t unread = 99;
  auto current = decode_message(tws_body(details), 176, &unread);
  ASSERT_TRUE(current.has_value()) << current.error();
  EXPECT_EQ(std::get<ContractDetails>(*current).long_name, "APPLE INC");
  EXPECT_EQ(std::get<ContractDetails>(*current).min_tick, 0.01);
  EXPECT_EQ(std::get<ContractDetails>(*current).trading_hours,
            "20261215:0400-20261215:2000;20261216:CLOSED");
  EXPECT_EQ(unread, 0u);

  // Version 127: a message version, the market-data size multiplier, no stock type or size rules.
  std::vector<std::string> old = {"10", "8", "5", "AAPL", "STK", "", "0", "", "SMART", "USD", "AAPL",
                                  "NMS", "NMS", "265598", "0.01", "100", "", "LMT,MKT", "SMART",
                                  "1", "0", "APPLE INC", "NASDAQ", "", "", "", "", "US/Eastern",
                                  "", "", "", "", "0", "1", "", "", "26"};
  auto older = decode_message(tws_body(old), 127, &unread);
  ASSERT_TRUE(older.has_value()) << older.error();
  EXPECT_EQ(std::get<ContractDetails>(*older).request_id, 5);
  EXPECT_EQ(std::get<ContractDetails>(*older).contract.primary_exchange, "NASDAQ");
  EXPECT_EQ(unread, 0u);
}

TEST(TwsDecode, PositionThatIsNotANumberIsKeptAsNaN) {
  auto message = decode_message(
      tws_body({"61", "3", "DU1", "8314", "IBM", "STK", "", "0", "", "", "NYSE", "USD", "IBM", "IBM",
                "lots", "12.5"}),
      176);
  ASSERT_TRUE(message.has_value()) << message.error();
  const auto& row = std::get<PositionRow>(*message);
  EXPECT_TRUE(std::isnan(row.position));
  EXPECT_EQ(row.average_cost, 12.5);
}

TEST(TwsDecode, ErrorNoticesUndoTheServersUnicodeEscapes) {
  auto message = decode_message(
      tws_body({"4", "2", "17", "202", "Order Canceled - reason:caf\\u00e9 \\u2014 ok", ""}), 176);
  ASSERT_TRUE(message.has_value()) << message.error();
  const auto& notice = std::get<ErrorNotice>(*message);
  EXPECT_EQ(notice.id, 17);
  EXPECT_EQ(notice.code, 202);
  EXPECT_EQ(notice.message, "Order Canceled - reason:caf\u00e9 \u2014 ok");
  EXPECT_EQ(unescape_unicode("\\u12"), "\\u12");       // too short: kept
  EXPECT_EQ(unescape_unicode("\\ud83d"), "\\ud83d");   // a lone surrogate: kept
}

TEST(TwsDecode, MalformedMessagesGiveAReasonNeverACrash) {
  struct Case {
    std::string body;
    std::string error;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"", "empty message"},
           {std::string("abc\0", 4), "message id: field 0 is not an integer: \"abc\""},
           {std::string("9\0" "1", 3), "last field not terminated by NUL"},
           {tws_body({"3", "x7", "Filled", "1", "0", "1", "0", "0", "0", "0", "", "0"}),
            "message 3: field 1 is not an integer: \"x7\""},
           {tws_body({"5", "42", "265598", "AAPL", "STK"}), "message 5: message ends after 5 fields"},
           {tws_body({"79", "3", "-1"}), "message 79: negative count -1"},
           {tws_body({"-4"}), "message id -4 out of range"},
       }) {
    auto message = decode_message(c.body, 176);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error(), c.error);
  }
  auto unknown = decode_message(tws_body({"999", "1", "anything"}), 176);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(std::get<Unhandled>(*unknown).message_id, 999);
}

}  // namespace
}  // namespace vantorel::ibkr::tws
