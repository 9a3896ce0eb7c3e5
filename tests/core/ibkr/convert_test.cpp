/*
 * Checks how records and text from TWS are turned into the program's own orders, positions,
 * accounts, metrics and symbol records, and how order ids are parsed from text. Each test fills
 * plain TWS structs or table rows by hand, passes them to one or more converters and compares the
 * results, so no connection is needed. The order tests share one builder for a basic open order.
 * Much of the checking concerns input that is absent, zero, unreadable or unknown: in many such
 * cases the result must be an empty optional, not a made-up number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ibkr/convert.h"
#include "ibkr/handle.h"

namespace vantorel::ibkr {
namespace {

// The match is on exact case. A word without a mapping is not rejected but passed on in upper
// case, which is why "PendingCancel" gives "PENDINGCANCEL" and "submitted" gives "SUBMITTED", not
// "WORKING". Empty text stays empty.
TEST(IbkrConvert, StatusWordsOfTws) {
  struct Case {
    const char* tws;
    const char* ours;
  };
  for (const auto& c : std::initializer_list<Case>{{"ApiPending", "PENDING"},
                                                   {"PendingSubmit", "PENDING"},
                                                   {"PreSubmitted", "PENDING"},
                                                   {"Submitted", "WORKING"},
                                                   {"Filled", "FILLED"},
                                                   {"Cancelled", "CANCELLED"},
                                                   {"ApiCancelled", "CANCELLED"},
                                                   {"Inactive", "REJECTED"},
                                                   {"PendingCancel", "PENDINGCANCEL"},
                                                   {"submitted", "SUBMITTED"},
                                                   {"", ""}}) {
    EXPECT_EQ(normalize_order_status(c.tws), c.ours) << c.tws;
  }
}

// Builds the order that the order tests vary. The limit price is not set here, so a test that
// needs one must set it. The status "PreSubmitted" converts to "PENDING", which lets a test tell
// it apart from the word in a separate status record.
tws::OpenOrder open_order(const char* type, const char* action, const char* tif) {
  tws::OpenOrder o;
  o.order_id = 17;
  o.contract.symbol = "AAPL";
  o.order.account = "DU1";
  o.order.order_type = type;
  o.order.action = action;
  o.order.time_in_force = tif;
  o.order.total_quantity = 100;
  o.status = "PreSubmitted";
  return o;
}

TEST(IbkrConvert, OrderTypesSidesAndTimesInForce) {
  struct Case {
    const char* type;
    const char* action;
    const char* tif;
    const char* order_type;
    const char* side;
    const char* our_tif;
  };
  // Unknown order types such as "TRAIL" pass through unchanged, while "FOK", "OPG" and "DTC" all
  // become "DAY". Only the exact action "BUY" gives a buy in these rows; "SSHORT", "SLONG" and
  // even lower-case "buy" come out as "SELL".
  for (const auto& c : std::initializer_list<Case>{
           {"MKT", "BUY", "DAY", "MARKET", "BUY", "DAY"},
           {"LMT", "SELL", "GTC", "LIMIT", "SELL", "GTC"},
           {"STP", "SSHORT", "IOC", "STOP", "SELL", "IOC"},
           {"STP LMT", "SLONG", "GTD", "STOP_LIMIT", "SELL", "GTD"},
           {"MOC", "BUY", "FOK", "MOC", "BUY", "DAY"},
           {"LMT", "buy", "OPG", "LIMIT", "SELL", "DAY"},
           {"TRAIL", "BUY", "DTC", "TRAIL", "BUY", "DAY"}}) {
    const auto order = order_from_ibkr(open_order(c.type, c.action, c.tif), nullptr);
    EXPECT_EQ(order.order_type, c.order_type);
    EXPECT_EQ(order.side, c.side) << c.action;
    EXPECT_EQ(order.tif, c.our_tif) << c.tif;
    // The converted order carries its time in force in two fields, which must agree.
    EXPECT_EQ(order.time_in_force, c.our_tif);
  }
}

TEST(IbkrConvert, AStatusRecordBringsFillsAndAnAveragePriceAbove0) {
  auto open = open_order("LMT", "BUY", "DAY");
  open.order.limit_price = 150.25;
  // With a null status record the status comes from the open order itself, and the fill fields
  // stay empty instead of reading 0.
  const auto alone = order_from_ibkr(open, nullptr);
  EXPECT_EQ(alone.order_id, "17");
  EXPECT_EQ(alone.order_chain_id, "17");
  EXPECT_EQ(alone.account, "DU1");
  EXPECT_EQ(alone.instrument, "AAPL");
  EXPECT_EQ(alone.quantity, 100.0);
  EXPECT_EQ(alone.limit_price, 150.25);
  EXPECT_EQ(alone.status, "PENDING");
  EXPECT_EQ(alone.filled_quantity, std::nullopt);
  EXPECT_EQ(alone.average_price, std::nullopt);

  tws::OrderStatus status;
  status.order_id = 17;
  status.status = "Submitted";
  status.filled = 40;
  status.remaining = 60;
  // An average of 0 stands for no price yet, even with 40 filled, so the converter must leave the
  // field empty. The later 150.1 shows that a value above 0 is kept.
  status.average_fill_price = 0;
  const auto working = order_from_ibkr(open, &status);
  // The status record wins over the open order, whose own "PreSubmitted" would have given
  // "PENDING".
  EXPECT_EQ(working.status, "WORKING");
  EXPECT_EQ(working.filled_quantity, 40.0);
  EXPECT_EQ(working.remaining_quantity, 60.0);
  EXPECT_EQ(working.average_price, std::nullopt);
  status.average_fill_price = 150.1;
  EXPECT_EQ(order_from_ibkr(open, &status).average_price, 150.1);
  // Market orders have no limit price.
  EXPECT_EQ(order_from_ibkr(open_order("MKT", "BUY", "DAY"), nullptr).limit_price, std::nullopt);
}

TEST(IbkrConvert, PositionsAndAccounts) {
  tws::PositionRow row;
  row.account = "DU1";
  row.contract.contract_id = 8314;
  row.contract.symbol = "IBM";
  row.position = -100;
  row.average_cost = 12.5;
  const auto short_position = position_from_ibkr(row);
  EXPECT_EQ(short_position.uid, "DU1-8314");
  EXPECT_EQ(short_position.account_id, "DU1");
  EXPECT_EQ(short_position.position_key, (PositionKey{"8314", "IBM"}));
  EXPECT_EQ(short_position.quantity, -100.0);
  // Cost uses the size of the position without its sign: 100 * 12.5 = 1250 for a short of -100,
  // while the quantity keeps its minus.
  EXPECT_EQ(short_position.cost, 1250.0);
  EXPECT_EQ(short_position.cost_basis, 12.5);
  EXPECT_EQ(short_position.symbol, "IBM");
  // NaN compares unequal even to itself, so it must become an empty optional. The cost is derived
  // from the position and has to be empty too.
  row.position = std::numeric_limits<double>::quiet_NaN();
  const auto unreadable = position_from_ibkr(row);
  EXPECT_EQ(unreadable.quantity, std::nullopt);
  EXPECT_EQ(unreadable.cost, std::nullopt);

  // An account counts as paper money by its upper-case "DU" prefix; "U1234567" and "du1" do not
  // qualify.
  EXPECT_EQ(account_from_ibkr("DU1234567"),
            (Account{"DU1234567", "DU1234567", true, std::nullopt, std::nullopt, "USD"}));
  EXPECT_EQ(account_from_ibkr("U1234567").paper_money, false);
  EXPECT_EQ(account_from_ibkr("du1").paper_money, false);
}

TEST(IbkrConvert, SummaryValuesToMetrics) {
  EXPECT_EQ(metrics_from_summary({}), std::nullopt);
  // The values are all different, so a tag that lands in the wrong field shows up. The expected
  // metrics are listed by position, so reordering the fields of AccountMetrics means reordering
  // them here. "SettledCash" has no field to go to, and its 10 appears nowhere in the result.
  const auto metrics = metrics_from_summary({{"AvailableFunds", 1}, {"UnrealizedPnL", 2},
                                             {"EquityWithLoanValue", 3}, {"InitMarginReq", 4},
                                             {"MaintMarginReq", 5}, {"NetLiquidation", 6},
                                             {"TotalCashValue", 7}, {"BuyingPower", 8},
                                             {"RealizedPnL", 9}, {"SettledCash", 10}});
  // Stops the test here if the optional is empty, since the next line dereferences it.
  ASSERT_TRUE(metrics);
  EXPECT_EQ(*metrics, (AccountMetrics{1, 2, 3, 4, 5, 6, 7, 8, std::nullopt, 9, std::nullopt, std::nullopt}));
}

TEST(IbkrConvert, LookUpRecords) {
  tws::ContractDescription description;
  description.contract.contract_id = 265598;
  description.contract.symbol = "AAPL";
  description.contract.security_type = "STK";
  const auto bare = suggest_from_ibkr(description);
  // Text fields left unset in the contract become empty optionals, not empty strings.
  EXPECT_EQ(bare, (SymbolSuggest{"265598", "AAPL", std::nullopt, "Stock", std::nullopt, std::nullopt}));
  description.contract.description = "APPLE INC";
  description.contract.primary_exchange = "NASDAQ";
  description.contract.security_type = "XYZ";
  const auto full = suggest_from_ibkr(description);
  EXPECT_EQ(full.description, "APPLE INC");
  EXPECT_EQ(full.exchange, "NASDAQ");
  // "STK" has a readable name, but an unknown security type is handed on as it is.
  EXPECT_EQ(full.instrument_type, "XYZ");

  tws::ContractDetails details;
  details.contract.contract_id = 265598;
  details.contract.symbol = "AAPL";
  details.contract.security_type = "STK";
  details.contract.currency = "USD";
  details.long_name = "APPLE INC";
  details.min_tick = 0.01;
  details.contract.multiplier = "";
  // The empty segments between and after the semicolons must be dropped and the rest joined with
  // "; ", so two sessions remain.
  details.trading_hours = "20261215:0400-20261215:2000;;20261216:CLOSED;";
  const auto instrument = instrument_from_ibkr(details);
  EXPECT_EQ(instrument.id, "265598");
  // The contract has no description of its own here, so the long name fills in. Once "own text" is
  // set below, it takes precedence although the long name is still there.
  EXPECT_EQ(instrument.description, "APPLE INC");
  EXPECT_EQ(instrument.instrument_type, "Stock");
  EXPECT_EQ(instrument.currency, "USD");
  EXPECT_EQ(instrument.price_increment, 0.01);
  EXPECT_EQ(instrument.multiplier, std::nullopt);
  EXPECT_EQ(instrument.trading_hours, "20261215:0400-20261215:2000; 20261216:CLOSED");
  // A tick of 0 means no known increment and must come out empty.
  details.min_tick = 0;
  details.contract.multiplier = "100";
  details.contract.description = "own text";
  details.trading_hours = "";
  const auto other = instrument_from_ibkr(details);
  EXPECT_EQ(other.description, "own text");
  EXPECT_EQ(other.price_increment, std::nullopt);
  EXPECT_EQ(other.multiplier, 100.0);
  EXPECT_EQ(other.trading_hours, std::nullopt);
  // A multiplier that is not a number gives an empty optional, the same as empty text.
  details.contract.multiplier = "x";
  EXPECT_EQ(instrument_from_ibkr(details).multiplier, std::nullopt);
}

TEST(IbkrConvert, OrderIdsForCancel) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> id;
  };
  // The whole text must be a number that fits in 32 bits: 2147483647 is the largest accepted, and
  // one more is refused instead of wrapping round. One leading plus is allowed, but "+-1" is not,
  // so dropping the plus and parsing the rest would wrongly yield -1. Trailing letters and leading
  // spaces are refused as well.
  for (const auto& c : std::initializer_list<Case>{{"15", 15},
                                                   {"+15", 15},
                                                   {"-3", -3},
                                                   {"2147483647", 2147483647},
                                                   {"2147483648", std::nullopt},
                                                   {"12a", std::nullopt},
                                                   {"", std::nullopt},
                                                   {"+", std::nullopt},
                                                   {"+-1", std::nullopt},
                                                   {" 1", std::nullopt}}) {
    EXPECT_EQ(parse_order_id(c.text), c.id) << c.text;
  }
}

}  // namespace
}  // namespace vantorel::ibkr
