// The pure parts of IBKR market data: tick kinds into quote fields (live and delayed), depth
// operations into a book, and the error codes' texts and effects.
#include <gtest/gtest.h>

#include "ibkr/market_fold.h"

namespace vantorel::ibkr {
namespace {

// Each test here feeds hand-built values straight into the folding functions, so no gateway,
// thread or clock is involved. Ticks go into a PriceQuote through apply_tick, whose result tells
// whether the quote changed; depth operations go into a DepthBook, whose result tells whether the
// operation fitted; error codes become notice texts. Most checks are tables that compare the whole
// resulting state, so a stray change to another field or row fails as well. The tick cases are
// independent of each other, while the depth steps share one book and depend on their order.
struct TickCase {
  const char* name;
  bool price;  // TickPrice (else TickSize)
  int kind;
  double value;
  PriceQuote expected;  // starting from a quote of symbol "X" only
};

TEST(IbkrMarketFold, TickKindsSetTheirQuoteFieldsAndDelayedKindsMarkTheQuote) {
  // Builds an expected quote from the same start the loop uses, symbol X and nothing else, so
  // every field a case does not fill must still be at its default after the tick.
  auto q = [](auto fill) {
    PriceQuote quote;
    quote.symbol = "X";
    fill(quote);
    return quote;
  };
  // Live kinds leave data_type unset; the delayed kinds write the same fields and also mark the
  // quote. Kind 1 at 187.25 gives only a bid, while kind 66 at 10.5 gives a bid and data_type
  // "delayed".
  const TickCase cases[] = {
      {"bid", true, 1, 187.25, q([](PriceQuote& x) { x.bid = 187.25; })},
      {"ask", true, 2, 187.27, q([](PriceQuote& x) { x.ask = 187.27; })},
      {"last", true, 4, 187.26, q([](PriceQuote& x) { x.last = 187.26; })},
      {"bid size", false, 0, 300, q([](PriceQuote& x) { x.bid_size = 300; })},
      {"ask size", false, 3, 200, q([](PriceQuote& x) { x.ask_size = 200; })},
      {"last size", false, 5, 100, q([](PriceQuote& x) { x.last_size = 100; })},
      {"volume", false, 8, 125000, q([](PriceQuote& x) { x.volume = 125000; })},
      {"delayed bid", true, 66, 10.5, q([](PriceQuote& x) { x.bid = 10.5; x.data_type = "delayed"; })},
      {"delayed ask", true, 67, 10.6, q([](PriceQuote& x) { x.ask = 10.6; x.data_type = "delayed"; })},
      {"delayed last", true, 68, 10.55, q([](PriceQuote& x) { x.last = 10.55; x.data_type = "delayed"; })},
      {"delayed bid size", false, 69, 7, q([](PriceQuote& x) { x.bid_size = 7; x.data_type = "delayed"; })},
      {"delayed ask size", false, 70, 8, q([](PriceQuote& x) { x.ask_size = 8; x.data_type = "delayed"; })},
      {"delayed last size", false, 71, 9, q([](PriceQuote& x) { x.last_size = 9; x.data_type = "delayed"; })},
      {"delayed volume", false, 74, 500, q([](PriceQuote& x) { x.volume = 500; x.data_type = "delayed"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PriceQuote quote;
    quote.symbol = "X";
    const bool changed = c.price ? apply_tick(quote, tws::TickPrice{1, c.kind, c.value, std::nullopt, 0})
                                 : apply_tick(quote, tws::TickSize{1, c.kind, c.value});
    EXPECT_TRUE(changed);
    // Comparing the whole quote catches a tick that sets the right field and touches another one
    // too.
    EXPECT_EQ(quote, c.expected);
    // The same tick again changes nothing.
    EXPECT_FALSE(c.price ? apply_tick(quote, tws::TickPrice{1, c.kind, c.value, std::nullopt, 0})
                         : apply_tick(quote, tws::TickSize{1, c.kind, c.value}));
  }
}

TEST(IbkrMarketFold, NoPriceKindsWithoutAFieldAndANamedTypeAreLeftAlone) {
  PriceQuote quote;
  quote.symbol = "X";
  // With a bid already present, writing -1, 0 or an unset price over it would count as a change,
  // so the false results below show that the tick was dropped.
  quote.bid = 5.0;
  quote.data_type = "live";
  // -1 and 0 are TWS's "no bid"; an unset price likewise: the last real bid stays.
  EXPECT_FALSE(apply_tick(quote, tws::TickPrice{1, 1, -1.0, std::nullopt, 0}));
  EXPECT_FALSE(apply_tick(quote, tws::TickPrice{1, 1, 0.0, std::nullopt, 0}));
  EXPECT_FALSE(apply_tick(quote, tws::TickPrice{1, 1, std::nullopt, std::nullopt, 0}));
  // High, low, close and open have no field of the quote.
  for (int kind : {6, 7, 9, 14}) EXPECT_FALSE(apply_tick(quote, tws::TickPrice{1, kind, 9.0, std::nullopt, 0}));
  // An unset size is ignored in the same way as an unset price.
  EXPECT_FALSE(apply_tick(quote, tws::TickSize{1, 0, std::nullopt}));
  // A type TWS named (live here) is not overridden by the kind of a tick.
  EXPECT_TRUE(apply_tick(quote, tws::TickPrice{1, 66, 5.5, std::nullopt, 0}));
  // Kind 66 still replaces the bid, 5.0 becoming 5.5: only the type is protected, not the price.
  EXPECT_EQ(quote.bid, 5.5);
  EXPECT_EQ(quote.data_type, "live");
  EXPECT_EQ(market_data_type_name(1), "live");
  EXPECT_EQ(market_data_type_name(2), "frozen");
  EXPECT_EQ(market_data_type_name(3), "delayed");
  EXPECT_EQ(market_data_type_name(4), "delayed-frozen");
  // A number without a known name gives nothing, not a made-up label.
  EXPECT_EQ(market_data_type_name(7), std::nullopt);
}

// As the steps below show, operation 0 inserts, 1 updates and 2 deletes, and side 1 is the bids
// while 0 is the asks.
tws::DepthOperation op(int position, const char* venue, int operation, int side, double price, double size) {
  return tws::DepthOperation{1, position, venue, operation, side, price, size, true};
}

// Rows as (venue, price, size) per side, for comparing books.
std::vector<std::tuple<std::string, double, std::int64_t>> rows(const std::vector<event::DepthLevel>& levels) {
  std::vector<std::tuple<std::string, double, std::int64_t>> out;
  for (const auto& level : levels) {
    // A row belongs to a single venue, so its one exchange entry must carry the full size of the
    // level. A failed EXPECT does not stop the test; with no entry at all, at(0) throws instead of
    // reading past the end.
    EXPECT_EQ(level.exchanges.size(), 1u);
    EXPECT_EQ(level.exchanges.at(0).size, level.size);
    out.emplace_back(level.exchanges.at(0).exchange, level.price, level.size);
  }
  return out;
}

TEST(IbkrMarketFold, DepthOperationsKeepTheBookRowByRow) {
  using Rows = std::vector<std::tuple<std::string, double, std::int64_t>>;
  // bids and asks hold the complete book after the step, not just the side it touched, so an
  // operation that leaks into the other side fails.
  struct Step {
    tws::DepthOperation operation;
    bool fits;
    Rows bids;
    Rows asks;
  };
  // The steps build on one another, so inserting or moving one changes what all later rows must
  // expect. Inserting at 0 pushes NSDQ 10.00 down to row 1, and inserting at 2 with two rows
  // present appends. The row count is the limit: an update there appends, but a delete there is
  // refused, as is an insert at 5 into two rows. An unknown operation (3), an unknown side (2) and
  // a negative position are refused too.
  const Step steps[] = {
      {op(0, "NSDQ", 0, 1, 10.00, 100), true, {{"NSDQ", 10.00, 100}}, {}},
      {op(0, "ARCA", 0, 1, 10.01, 200), true, {{"ARCA", 10.01, 200}, {"NSDQ", 10.00, 100}}, {}},
      {op(2, "BATS", 0, 1, 9.99, 300), true, {{"ARCA", 10.01, 200}, {"NSDQ", 10.00, 100}, {"BATS", 9.99, 300}}, {}},
      {op(0, "NSDQ", 0, 0, 10.03, 400), true, {{"ARCA", 10.01, 200}, {"NSDQ", 10.00, 100}, {"BATS", 9.99, 300}},
       {{"NSDQ", 10.03, 400}}},
      // update replaces the row in place (venue too), or appends at the row count
      {op(1, "EDGX", 1, 1, 10.00, 150), true, {{"ARCA", 10.01, 200}, {"EDGX", 10.00, 150}, {"BATS", 9.99, 300}},
       {{"NSDQ", 10.03, 400}}},
      {op(1, "ARCA", 1, 0, 10.04, 50), true, {{"ARCA", 10.01, 200}, {"EDGX", 10.00, 150}, {"BATS", 9.99, 300}},
       {{"NSDQ", 10.03, 400}, {"ARCA", 10.04, 50}}},
      // delete closes the gap
      {op(0, "", 2, 1, 0, 0), true, {{"EDGX", 10.00, 150}, {"BATS", 9.99, 300}},
       {{"NSDQ", 10.03, 400}, {"ARCA", 10.04, 50}}},
      // operations that do not fit leave the book as it was
      {op(5, "NSDQ", 0, 1, 9.0, 1), false, {{"EDGX", 10.00, 150}, {"BATS", 9.99, 300}},
       {{"NSDQ", 10.03, 400}, {"ARCA", 10.04, 50}}},
      {op(2, "", 2, 0, 0, 0), false, {{"EDGX", 10.00, 150}, {"BATS", 9.99, 300}},
       {{"NSDQ", 10.03, 400}, {"ARCA", 10.04, 50}}},
      {op(0, "NSDQ", 3, 1, 9.0, 1), false, {{"EDGX", 10.00, 150}, {"BATS", 9.99, 300}},
       {{"NSDQ", 10.03, 400}, {"ARCA", 10.04, 50}}},
      {op(0, "NSDQ", 0, 2, 9.0, 1), false, {{"EDGX", 10.00, 150}, {"BATS", 9.99, 300}},
       {{"NSDQ", 10.03, 400}, {"ARCA", 10.04, 50}}},
      {op(-1, "NSDQ", 0, 1, 9.0, 1), false, {{"EDGX", 10.00, 150}, {"BATS", 9.99, 300}},
       {{"NSDQ", 10.03, 400}, {"ARCA", 10.04, 50}}},
  };
  DepthBook book;
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(n++);
    EXPECT_EQ(book.apply(step.operation), step.fits);
    // Taken after refused operations as well, which is how the unchanged book is proved. The
    // symbol comes from the caller, since the operations carry none.
    const auto snapshot = book.snapshot("AAPL");
    EXPECT_EQ(snapshot.symbol, "AAPL");
    EXPECT_EQ(rows(snapshot.bids), step.bids);
    EXPECT_EQ(rows(snapshot.asks), step.asks);
  }
  // Both sides still hold two rows at this point, so the clear has to empty each of them.
  book.clear();
  EXPECT_TRUE(book.empty());
}

TEST(IbkrMarketFold, ErrorCodesGiveTheTradersTextTheirScopeAndWhetherTheRequestEnded) {
  struct Case {
    std::int64_t code;
    // The feed kind picks both the wording and the scope: code 354 speaks of "quotes" for Quote
    // and of "level 2" for Depth.
    FeedKind kind;
    const char* text;
    const char* scope;
    // True where the request is over and can be forgotten; false where data may still flow, as
    // with 10090 (part of the data missing) or 10167 (delayed data instead).
    bool ends;
  };
  // The last case covers a code without a text of its own: 2119 falls back to the number and the
  // message TWS sent.
  const Case cases[] = {
      {354, FeedKind::Quote, "AAPL: no market data subscription at IBKR for quotes", "quote", true},
      {354, FeedKind::Depth, "AAPL: no market data subscription at IBKR for level 2", "depth", true},
      {10089, FeedKind::Prints, "AAPL: time & sales need an additional market data subscription for the API at IBKR", "prints", true},
      {10090, FeedKind::Quote, "AAPL: part of this market data is not subscribed at IBKR", "quote", false},
      {10091, FeedKind::Quote, "AAPL: part of this market data needs an additional API subscription at IBKR", "quote", false},
      {10167, FeedKind::Quote, "AAPL: no live data subscription \u2014 showing delayed data", "quote", false},
      {10168, FeedKind::Quote, "AAPL: no live data subscription, and delayed data is not enabled", "quote", true},
      {309, FeedKind::Depth, "AAPL: level 2 refused \u2014 TWS has as many depth books open as it allows", "depth", true},
      {10092, FeedKind::Depth, "AAPL: level 2 is not offered for this symbol", "depth", true},
      {10190, FeedKind::Prints, "AAPL: time & sales refused \u2014 TWS has as many tick-by-tick requests open as it allows", "prints", true},
      {200, FeedKind::Quote, "AAPL: IBKR does not know this symbol", "quote", true},
      {2119, FeedKind::Quote, "AAPL: TWS notice 2119: Market data farm is connecting", "quote", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Every case passes the same TWS message, yet only 2119 shows it, so a known code must replace
    // TWS's wording.
    const auto meaning = request_notice(c.code, "AAPL", c.kind, "Market data farm is connecting");
    EXPECT_EQ(meaning.text, c.text);
    EXPECT_EQ(meaning.scope, c.scope);
    EXPECT_EQ(meaning.ends_request, c.ends);
  }
}

TEST(IbkrMarketFold, ConnectionNoticesNameTheFarmAndAFarmsOkShowsOnlyAfterItWasDown) {
  // The texts for 1100 to 1102 are fixed and take nothing from the message.
  EXPECT_EQ(connection_notice_text(1100, "Connectivity between IB and TWS has been lost.", false),
            "TWS lost its connection to IBKR \u2014 market data paused");
  EXPECT_EQ(connection_notice_text(1101, "restored - data lost", false),
            "TWS reconnected to IBKR \u2014 market data requested again");
  EXPECT_EQ(connection_notice_text(1102, "restored - data maintained", false),
            "TWS reconnected to IBKR \u2014 market data kept");
  // The farm's name is the part of the message after the colon, here usfarm.
  EXPECT_EQ(connection_notice_text(2103, "Market data farm connection is broken:usfarm", false),
            "Market data farm disconnected (usfarm) \u2014 quotes may pause");
  // The last argument says whether the farm was reported down before. Without that an OK gives no
  // text, so the routine messages stay quiet.
  EXPECT_EQ(connection_notice_text(2104, "Market data farm connection is OK:usfarm", false), std::nullopt);
  EXPECT_EQ(connection_notice_text(2104, "Market data farm connection is OK:usfarm", true),
            "Market data farm connected again (usfarm)");
  EXPECT_EQ(connection_notice_text(2105, "HMDS data farm connection is broken:ushmds", false),
            "Historical data farm disconnected (ushmds)");
  EXPECT_EQ(connection_notice_text(2106, "HMDS data farm connection is OK:ushmds", true),
            "Historical data farm connected again (ushmds)");
  // Here the name follows a full stop instead of a colon, and the idle text leaves it out.
  EXPECT_EQ(connection_notice_text(2107, "HMDS data farm connection is inactive but should be available upon demand.ushmds", false),
            "Historical data farm idle \u2014 it connects on demand");
  EXPECT_EQ(connection_notice_text(2108, "Market data farm connection is inactive but should be available upon demand.usfarm", false),
            "Market data farm idle \u2014 it connects on demand");
  // 2158 stays silent even with the flag set, unlike 2104 and 2106.
  EXPECT_EQ(connection_notice_text(2158, "Sec-def data farm connection is OK:secdefnj", true), std::nullopt);
}

}  // namespace
}  // namespace vantorel::ibkr
