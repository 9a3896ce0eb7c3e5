// FIFO round trips and the figures of a selection.
#include "journal/round_trips.h"

#include <gtest/gtest.h>

#include "journal/summary.h"


// The cases' tables leave their trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
namespace vantorel::gui::trade_journal {
namespace {

// Runs fills through match_fifo and checks what comes out, then feeds that result to summarise and
// pnl_curve. Rows of fills are turned into executions by executions_of, and the matcher answers
// with round trips, a realised figure per execution and the quantity it could not match. The first
// test compares these with a table of cases. The later ones check figures drawn from the same
// result, so a matching error shows up there too.
struct Fill {
  std::int64_t second;
  const char* symbol;
  const char* side;
  double quantity;
  double price;
  PositionEffect effect = PositionEffect::Unknown;
};

// Times go from seconds to milliseconds, so second 5 becomes 5000. Sequence numbers start at 1 and
// rise in row order, and the order id is the same number as text, so each row is an order of its
// own. Output index i is row i, which the checks on realised figures depend on.
std::vector<Execution> executions_of(const std::vector<Fill>& fills) {
  std::vector<Execution> out;
  std::int64_t sequence = 0;
  for (const auto& fill : fills) {
    Execution execution;
    execution.time_ms = fill.second * 1000;
    execution.sequence = ++sequence;
    execution.account = "ACC";
    execution.order_id = std::to_string(sequence);
    execution.symbol = fill.symbol;
    execution.side = fill.side;
    execution.quantity = fill.quantity;
    execution.price = fill.price;
    execution.effect = fill.effect;
    out.push_back(execution);
  }
  return out;
}

// Entry and exit are averages weighted by quantity: exits of 150 at 12 and 50 at 9 give 2250 / 200
// = 11.25. An empty close_second means the position is still open; quantity is then all that was
// opened, and exit and pnl cover just the part sold so far.
struct Trip {
  const char* symbol;
  Direction direction;
  std::int64_t open_second;
  std::optional<std::int64_t> close_second;
  double quantity;
  double entry;
  double exit;
  double pnl;
};

struct Case {
  const char* name;
  std::vector<Fill> fills;
  std::vector<Trip> trips;
  // One entry per fill, in fill order. It is none where the fill closed nothing, which differs
  // from a value of 0.
  std::vector<std::optional<double>> realised;
  // Total quantity of closing fills that met no lot. With no position, a sale of 100 marked
  // Closing leaves 100, and a later sale of 80 against a lot of 50 leaves 30 more.
  double unmatched = 0;
};

constexpr auto O = PositionEffect::Opening;
constexpr auto C = PositionEffect::Closing;
constexpr auto L = Direction::Long;
constexpr auto S = Direction::Short;
const std::optional<double> none;

// In the long-to-short flip, one sale of 150 at 11 does two jobs: 100 shares close the long for
// 100, and the other 50 open a short at 11 in the same second. Its realised entry holds the 100
// alone. In the dust case, 0.1, 0.2 and 0.3 have no exact binary form, so subtracting them can
// leave a tiny remainder; kept as a lot, it would leave the round trip without a close time.
TEST(RoundTrips, FifoPerSymbol) {
  const std::vector<Case> cases = {
      {"one long round trip",
       {{1, "AAPL", "BUY", 100, 10.0}, {5, "AAPL", "SELL", 100, 10.5}},
       {{"AAPL", L, 1, 5, 100, 10.0, 10.5, 50.0}},
       {none, 50.0}},
      {"scale in, then one exit: the exit meets the oldest lot first",
       {{1, "AAPL", "BUY", 100, 10.0}, {2, "AAPL", "BUY", 100, 11.0}, {3, "AAPL", "SELL", 200, 12.0}},
       {{"AAPL", L, 1, 3, 200, 10.5, 12.0, 300.0}},
       {none, none, 300.0}},
      {"scale out: each exit realises its FIFO share",
       {{1, "AAPL", "BUY", 100, 10.0}, {2, "AAPL", "BUY", 100, 11.0},
        {3, "AAPL", "SELL", 150, 12.0}, {4, "AAPL", "SELL", 50, 9.0}},
       {{"AAPL", L, 1, 4, 200, 10.5, 11.25, 150.0}},
       {none, none, 100.0 * 2 + 50.0 * 1, 50.0 * -2}},
      {"a short: a cover below the entry wins",
       {{1, "TSLA", "SELL", 10, 200.0}, {2, "TSLA", "BUY", 10, 190.0}},
       {{"TSLA", S, 1, 2, 10, 200.0, 190.0, 100.0}},
       {none, 100.0}},
      {"a flip from long to short closes the long and opens a short with the rest",
       {{1, "AAPL", "BUY", 100, 10.0}, {2, "AAPL", "SELL", 150, 11.0}, {3, "AAPL", "BUY", 50, 12.0}},
       {{"AAPL", L, 1, 2, 100, 10.0, 11.0, 100.0}, {"AAPL", S, 2, 3, 50, 11.0, 12.0, -50.0}},
       {none, 100.0, -50.0}},
      {"a flip from short to long",
       {{1, "AAPL", "SELL", 10, 10.0}, {2, "AAPL", "BUY", 30, 9.0}, {3, "AAPL", "SELL", 20, 9.5}},
       {{"AAPL", S, 1, 2, 10, 10.0, 9.0, 10.0}, {"AAPL", L, 2, 3, 20, 9.0, 9.5, 10.0}},
       {none, 10.0, 10.0}},
      {"symbols keep their own lots; a position left open stays an open round trip",
       {{1, "AAPL", "BUY", 10, 10.0}, {2, "MSFT", "BUY", 5, 100.0}, {3, "AAPL", "SELL", 10, 11.0},
        {4, "MSFT", "SELL", 2, 101.0}},
       {{"AAPL", L, 1, 3, 10, 10.0, 11.0, 10.0}, {"MSFT", L, 2, std::nullopt, 5, 100.0, 101.0, 2.0}},
       {none, none, 10.0, 2.0}},
      {"a close of a position opened before the selection counts nothing and opens nothing",
       {{1, "AAPL", "SELL", 100, 10.0, C}, {2, "AAPL", "BUY", 50, 9.0, O}, {3, "AAPL", "SELL", 80, 9.5, C}},
       {{"AAPL", L, 2, 3, 50, 9.0, 9.5, 25.0}},
       {none, none, 25.0},
       100 + 30},
      {"an opening fill against an open position closes it (one position per symbol)",
       {{1, "AAPL", "BUY", 10, 10.0, O}, {2, "AAPL", "SELL", 10, 12.0, O}},
       {{"AAPL", L, 1, 2, 10, 10.0, 12.0, 20.0}},
       {none, 20.0}},
      {"fractional shares leave no dust lot behind",
       {{1, "AAPL", "BUY", 0.1, 10.0}, {2, "AAPL", "BUY", 0.2, 10.0}, {3, "AAPL", "SELL", 0.3, 11.0}},
       {{"AAPL", L, 1, 3, 0.3, 10.0, 11.0, 0.3}},
       {none, none, 0.3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = match_fifo(executions_of(c.fills));
    // Fatal, because the loop below indexes both lists by the same i.
    ASSERT_EQ(result.round_trips.size(), c.trips.size());
    for (std::size_t i = 0; i < c.trips.size(); ++i) {
      const auto& got = result.round_trips[i];
      const auto& want = c.trips[i];
      EXPECT_EQ(got.symbol, want.symbol);
      EXPECT_EQ(got.direction, want.direction);
      EXPECT_EQ(got.open_ms, want.open_second * 1000);
      // Compared as optionals, so a close time on a position still open fails, as does a missing
      // one on a closed trip.
      EXPECT_EQ(got.close_ms, want.close_second ? std::optional(*want.close_second * 1000) : std::nullopt);
      EXPECT_NEAR(got.quantity, want.quantity, 1e-9);
      EXPECT_NEAR(got.entry_price, want.entry, 1e-9);
      EXPECT_NEAR(got.exit_price, want.exit, 1e-9);
      EXPECT_NEAR(got.pnl, want.pnl, 1e-9);
    }
    ASSERT_EQ(result.realised.size(), c.realised.size());
    for (std::size_t i = 0; i < c.realised.size(); ++i) {
      EXPECT_EQ(result.realised[i].has_value(), c.realised[i].has_value()) << i;
      // Presence was checked just above without stopping the test, so both must hold a value
      // before they are dereferenced.
      if (c.realised[i] && result.realised[i]) {
        EXPECT_NEAR(*result.realised[i], *c.realised[i], 1e-9) << i;
      }
    }
    double unmatched = 0;
    for (const auto& one : result.unmatched) unmatched += one.quantity;
    EXPECT_NEAR(unmatched, c.unmatched, 1e-9);
  }
}

TEST(Summary, FiguresOfTheClosedRoundTrips) {
  // Wins 100 and 50, losses -30 and -20, one scratch, and an open position with a partial exit.
  const auto executions = executions_of({
      {1, "A", "BUY", 100, 10.0}, {2, "A", "SELL", 100, 11.0},
      {3, "B", "SELL", 10, 20.0}, {4, "B", "BUY", 10, 15.0},
      {5, "C", "BUY", 10, 10.0}, {6, "C", "SELL", 10, 7.0},
      {7, "D", "BUY", 10, 10.0}, {8, "D", "SELL", 10, 8.0},
      {9, "E", "BUY", 10, 10.0}, {10, "E", "SELL", 10, 10.0},
      {11, "F", "BUY", 10, 10.0}, {12, "F", "SELL", 5, 11.0},
  });
  const auto fifo = match_fifo(executions);
  const auto summary = summarise(fifo, {30, 10, 20, 40, 500});
  // The last 5 is the partial exit of F, 5 shares at a gain of 1. It counts here although F is
  // still open and so is left out of the round trips below.
  EXPECT_NEAR(summary.net_pnl, 100 + 50 - 30 - 20 + 0 + 5, 1e-9);
  EXPECT_EQ(summary.round_trips, 5u);
  EXPECT_EQ(summary.wins, 2u);
  EXPECT_EQ(summary.losses, 2u);
  // The scratch E is neither win nor loss but stays in the divisor: 2 / 5.
  EXPECT_NEAR(*summary.win_rate, 0.4, 1e-12);
  EXPECT_NEAR(*summary.average_win, 75, 1e-9);
  EXPECT_NEAR(*summary.average_loss, -25, 1e-9);
  EXPECT_NEAR(*summary.largest_win, 100, 1e-9);
  EXPECT_NEAR(*summary.largest_loss, -30, 1e-9);
  // Gross wins over gross losses, the latter taken as positive; F's 5 is not among the wins.
  EXPECT_NEAR(*summary.profit_factor, 150.0 / 50.0, 1e-12);
  EXPECT_EQ(summary.latency_count, 5u);
  EXPECT_EQ(summary.latency_median_ms, 30);  // nearest rank, as the order bar's figures
  EXPECT_EQ(summary.latency_p95_ms, 500);

  // A point comes from each execution that realised something, at that execution's time. Opening
  // fills add none, while the scratch at 10000 does and repeats 100.
  const auto curve = pnl_curve(executions, fifo);
  const std::vector<std::pair<std::int64_t, double>> expected = {
      {2000, 100}, {4000, 150}, {6000, 120}, {8000, 100}, {10000, 100}, {12000, 105}};
  ASSERT_EQ(curve.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(curve[i].time_ms, expected[i].first);
    EXPECT_NEAR(curve[i].cumulative, expected[i].second, 1e-9);
  }
}

// With no losses there is nothing to divide by, so the profit factor is empty rather than infinite
// or 0. Net P&L is a plain sum and stays 0 on empty input.
TEST(Summary, WithoutLossesOrRoundTripsTheRatiosAreNone) {
  const auto only_wins = summarise(match_fifo(executions_of({{1, "A", "BUY", 1, 1.0}, {2, "A", "SELL", 1, 2.0}})), {});
  EXPECT_EQ(only_wins.win_rate, 1.0);
  EXPECT_FALSE(only_wins.profit_factor);
  EXPECT_FALSE(only_wins.average_loss);
  EXPECT_FALSE(only_wins.latency_median_ms);
  const auto nothing = summarise(match_fifo({}), {});
  EXPECT_EQ(nothing.round_trips, 0u);
  EXPECT_FALSE(nothing.win_rate);
  EXPECT_EQ(nothing.net_pnl, 0.0);
}

}  // namespace
}  // namespace vantorel::gui::trade_journal
