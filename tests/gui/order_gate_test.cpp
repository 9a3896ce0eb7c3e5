// The order gate's rules, one table of orders against limits, positions, quotes and P&L.
#include "orders/order_gate.h"

#include <gtest/gtest.h>

namespace vantorel::gui::test {
namespace {

// Runs check_order over a table of orders, each row pairing limits, an order and a market snapshot
// with the exact refusal text or none. Small builders fill in just the fields a row is about and
// leave the rest absent, so a row shows which facts the gate needs and what it does when one is
// missing. Nothing here keeps state between rows. Two further tests cover the day-loss flag that
// comes back beside the refusal, and the number grouping used in the refusal texts.
struct GateCase {
  const char* name;
  RiskConfig limits;
  OrderRequest order;
  GateMarket market;
  // Absent: the order may go. Otherwise the refusal text in full.
  std::optional<std::string> refusal;
};

constexpr OrderSide BUY = OrderSide::Buy;
constexpr OrderSide SELL = OrderSide::Sell;

// The symbol is fixed because the missing-quote refusals name it. Fields not set here keep their
// OrderRequest defaults.
OrderRequest order(OrderSide side, OrderType type, double quantity, std::optional<double> price,
                   std::optional<double> stop = std::nullopt) {
  OrderRequest out;
  out.symbol = "AAPL";
  out.side = side;
  out.type = type;
  out.quantity = quantity;
  out.limit_price = price;
  out.stop_price = stop;
  return out;
}
OrderRequest limit(OrderSide side, double quantity, double price) {
  return order(side, OrderType::Limit, quantity, price);
}
OrderRequest market(OrderSide side, double quantity) {
  return order(side, OrderType::Market, quantity, std::nullopt);
}
// The position stays absent unless given, which the gate treats as nothing to reduce: a sell is
// then an opening short sale.
GateMarket quote(double bid, double ask, std::optional<double> position = std::nullopt) {
  GateMarket out;
  out.bid = bid;
  out.ask = ask;
  out.position = position;
  return out;
}
// Leaves bid and ask absent, for the rows showing that a reducing order can go without a quote.
GateMarket holding(double position) {
  GateMarket out;
  out.position = position;
  return out;
}
// Takes the market by value, so it can wrap quote() inline. day_pl is the current figure and
// reached is the memory of an earlier loss; they are set apart because a loss can recover while
// the flag stays.
GateMarket with_pl(GateMarket market, std::optional<double> day_pl, bool reached = false) {
  market.day_pl = day_pl;
  market.day_loss_reached = reached;
  return market;
}

// These four fill RiskConfig by position: shares per order, order value, band in percent, day
// loss. Reordering its leading members would silently test the wrong limit, since all four take a
// plain double.
RiskConfig shares(double n) { return {n, std::nullopt, std::nullopt, std::nullopt}; }
RiskConfig value(double n) { return {std::nullopt, n, std::nullopt, std::nullopt}; }
RiskConfig band(double pct) { return {std::nullopt, std::nullopt, pct, std::nullopt}; }
RiskConfig day_loss(double n) { return {std::nullopt, std::nullopt, std::nullopt, n}; }

TEST(OrderGate, ChecksEachLimitAgainstTheOrder) {
  // Both day-loss refusals end alike but start differently: the amount is quoted while the P&L is
  // at or past the limit, and left out when only the earlier flag is set.
  const std::string loss_tail =
      " day-loss limit; only orders that reduce a position are accepted until the next session";
  // Limits are inclusive: 1000 shares against 1000 pass. An order counts as reducing only if it
  // does not cross zero, so selling 600 of a long 500 is measured in full, as 600. The band is
  // measured from the side the order would trade against: a buy at 105.01 against an ask of 100 is
  // 5.01% through and fails a 5% band, while a buy at 50 is not through the ask at all.
  const std::vector<GateCase> cases = {
      {"no limits: anything goes", {}, market(BUY, 1e9), {}, std::nullopt},

      {"shares at the limit", shares(1000), limit(BUY, 1000, 10), quote(9, 10), std::nullopt},
      {"shares over the limit", shares(1000), limit(BUY, 5000, 10), quote(9, 10),
       "Order refused: 5,000 shares exceeds the 1,000-share limit per order"},
      {"short sale over the limit", shares(1000), market(SELL, 1500), quote(9, 10),
       "Order refused: 1,500 shares exceeds the 1,000-share limit per order"},
      {"selling part of a long is never size-limited", shares(10), market(SELL, 400),
       quote(9, 10, 500), std::nullopt},
      {"covering a short is never size-limited", shares(10), market(BUY, 500), quote(9, 10, -500),
       std::nullopt},
      {"selling more than held turns the position round: limited", shares(100), market(SELL, 600),
       quote(9, 10, 500), "Order refused: 600 shares exceeds the 100-share limit per order"},

      {"value of a limit order uses the limit", value(50000), limit(BUY, 500, 105), quote(99, 100),
       "Order refused: order value 52,500.00 (500 x 105) exceeds the 50,000.00 order-value limit"},
      {"limit order under the value limit", value(50000), limit(BUY, 500, 99), quote(99, 100),
       std::nullopt},
      {"market buy is valued at the ask", value(1000), market(BUY, 10), quote(99, 101),
       "Order refused: order value 1,010.00 (10 x 101) exceeds the 1,000.00 order-value limit"},
      {"market sell is valued at the bid", value(1000), market(SELL, 10), quote(99, 101),
       std::nullopt},
      {"buy stop above the ask is valued at the stop", value(1000),
       order(BUY, OrderType::StopMarket, 10, std::nullopt, 120.0), quote(99, 100),
       "Order refused: order value 1,200.00 (10 x 120) exceeds the 1,000.00 order-value limit"},
      {"market buy without an ask",
       value(1000),
       market(BUY, 1),
       {},
       "Order refused: no ask quote for AAPL to value a MARKET order against the 1,000.00 "
       "order-value limit"},
      {"limit order without a quote is valued at its limit",
       value(1000),
       limit(BUY, 1, 10),
       {},
       std::nullopt},
      {"reducing market order needs no quote", value(1000), market(SELL, 100), holding(100),
       std::nullopt},

      {"buy limit within the band", band(5), limit(BUY, 1, 105), quote(99, 100), std::nullopt},
      {"buy limit through the band", band(5), limit(BUY, 1, 105.01), quote(99, 100),
       "Order refused: limit 105.01 is 5.01% through the ask of 100, beyond the 5% price band"},
      {"sell limit through the band", band(2), limit(SELL, 1, 90), quote(100, 101),
       "Order refused: limit 90 is 10.00% through the bid of 100, beyond the 2% price band"},
      {"passive limit far from the quote is fine", band(2), limit(BUY, 1, 50), quote(100, 101),
       std::nullopt},
      {"the band holds for a closing order too", band(2), limit(SELL, 100, 90),
       quote(100, 101, 100),
       "Order refused: limit 90 is 10.00% through the bid of 100, beyond the 2% price band"},
      {"market orders have no limit to band", band(1), market(BUY, 1), quote(100, 101),
       std::nullopt},
      {"opening limit without a quote",
       band(5),
       limit(BUY, 1, 10),
       {},
       "Order refused: no ask quote for AAPL to check the 5% price band"},
      {"closing limit without a quote still goes", band(5), limit(SELL, 1, 10), holding(1),
       std::nullopt},

      {"loss short of the limit", day_loss(1000), market(BUY, 1), with_pl(quote(9, 10), -999.99),
       std::nullopt},
      {"loss at the limit refuses opening orders", day_loss(1000), market(BUY, 1),
       with_pl(quote(9, 10), -1000),
       "Order refused: day loss of 1,000.00 has reached the 1,000.00" + loss_tail},
      {"loss at the limit still lets a long be sold", day_loss(1000), market(SELL, 5),
       with_pl(quote(9, 10, 5), -5000), std::nullopt},
      {"reached earlier today, recovered since", day_loss(1000), market(BUY, 1),
       with_pl(quote(9, 10), 200, true),
       "Order refused: the day loss has reached the 1,000.00" + loss_tail},
      {"no P&L known", day_loss(1000), market(BUY, 1), quote(9, 10), std::nullopt},
      {"a profit", day_loss(1000), market(BUY, 1), with_pl(quote(9, 10), 5000), std::nullopt},

      {"every limit set, a sound order",
       {1000, 100000, 5, 1000},
       limit(BUY, 100, 100.5),
       with_pl(quote(100, 100.2), -10),
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, since the expectation below is shared by the whole
    // table.
    SCOPED_TRACE(c.name);
    // Compares two optionals, so a row fails on an unexpected refusal, a missing one or different
    // wording.
    EXPECT_EQ(check_order(c.limits, c.order, c.market).refusal, c.refusal);
  }
}

TEST(OrderGate, ReportsWhenTheDayLossIsReached) {
  // The caller remembers the day from this flag, also when the order itself is let through.
  const auto reducing = check_order(day_loss(100), market(SELL, 1), with_pl(quote(9, 10, 1), -100));
  EXPECT_TRUE(reducing.day_loss_reached);
  EXPECT_FALSE(reducing.refusal);
  // One short of the limit leaves the flag down.
  EXPECT_FALSE(
      check_order(day_loss(100), market(BUY, 1), with_pl(quote(9, 10), -99)).day_loss_reached);
  // With no day-loss limit there is nothing to reach, so even an enormous loss must not set the
  // flag.
  EXPECT_FALSE(check_order({}, market(BUY, 1), with_pl(quote(9, 10), -1e9)).day_loss_reached);
}

// Quantities show decimals only where there are some, as in 1,000.5, while amounts are padded to
// two places, as in 100.00. The minus sign stays outside the grouping.
TEST(OrderGate, GroupsFiguresInReasons) {
  EXPECT_EQ(grouped_quantity(1234567), "1,234,567");
  EXPECT_EQ(grouped_quantity(999), "999");
  EXPECT_EQ(grouped_quantity(1000.5), "1,000.5");
  EXPECT_EQ(grouped_amount(-1234.5), "-1,234.50");
  EXPECT_EQ(grouped_amount(100), "100.00");
}

}  // namespace
}  // namespace vantorel::gui::test
