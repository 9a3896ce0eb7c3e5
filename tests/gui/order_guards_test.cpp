// The stale-quote and duplicate-order guards and the latency figures: the rules on a fake clock,
// then as the page meets them through the trading commands (quotes stamped by the real pump).
#include "orders/order_guards.h"

#include <sqlite3.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "orders/trading_commands.h"
#include "session/commands.h"

namespace vantorel::gui::test {
namespace {

using namespace std::chrono_literals;

// Checks the rules that hold back an order because its quote is old or not live, or because the
// same order is still unanswered, and the latency figures kept for answered orders. The first half
// calls the rules directly with made-up times counted from this instant. The second half sends
// orders through place_order and close_symbol_position with the GUI's clock replaced by a settable
// one: connect, let a quote be stamped, move the clock, then order. Waiting for other threads uses
// the real clock, because the fake one moves only when a test sets it.
const SteadyTime t0 = SteadyTime{} + 1000h;

// The cast is needed because a duration in fractional seconds does not convert implicitly to the
// clock's whole ticks. at(0.4) is 400 ms after t0.
SteadyTime at(double seconds) {
  return t0 + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

TEST(StaleQuoteRule, RefusesOnlyPastTheLimitWithTheAgeInTheReason) {
  struct Case {
    std::optional<double> age;
    double limit;
    std::optional<std::string> refusal;
  };
  // The comparison uses the unrounded age, and only the message rounds to one decimal. That is why
  // 5.04 is refused against 5 although its text reads 5.0 s.
  const std::vector<Case> cases = {
      {7.2, 5, "Order refused: the AAPL quote is 7.2 s old (limit 5 s)"},
      {5.0, 5, std::nullopt},   // at the limit still goes
      {5.04, 5, "Order refused: the AAPL quote is 5.0 s old (limit 5 s)"},
      {0.2, 0.1, "Order refused: the AAPL quote is 0.2 s old (limit 0.1 s)"},
      {3600, 0, std::nullopt},  // 0: the guard is off
      {std::nullopt, 5, std::nullopt},  // no quote yet: the gate's business, not this guard's
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stale_quote_refusal("AAPL", c.age, c.limit), c.refusal)
        << c.age.value_or(-1) << " / " << c.limit;
  }
}

TEST(DelayedQuoteRefusal, OnlyAQuoteMarkedNotLiveIsRefused) {
  EXPECT_EQ(delayed_quote_refusal("AAPL", std::nullopt), std::nullopt);  // DXtrade says nothing
  EXPECT_EQ(delayed_quote_refusal("AAPL", std::string("live")), std::nullopt);
  EXPECT_EQ(delayed_quote_refusal("AAPL", std::string("delayed")),
            "Order refused: the AAPL quote is delayed data, not live (allow delayed quotes in the "
            "settings to trade from it)");
  // Only the word "live" passes among the marked quotes here, so the other feed states are refused
  // as well as plain "delayed".
  EXPECT_TRUE(delayed_quote_refusal("AAPL", std::string("frozen")));
  EXPECT_TRUE(delayed_quote_refusal("AAPL", std::string("delayed-frozen")));
}

// A second stamp replaces the first: AAPL is stamped at 0 and 3, so at 4.5 its age is 1.5 and not
// 4.5. MSFT keeps its own stamp from 1, giving 3.5, and is found by a lower-case name.
TEST(QuoteStamps, AgeIsPerSymbolFromTheLastStampAndFindsTheUpperCaseSymbol) {
  QuoteStamps stamps;
  stamps.stamp("AAPL", at(0));
  stamps.stamp("MSFT", at(1));
  stamps.stamp("AAPL", at(3));
  EXPECT_DOUBLE_EQ(*stamps.age_seconds("AAPL", at(4.5)), 1.5);
  EXPECT_DOUBLE_EQ(*stamps.age_seconds("msft", at(4.5)), 3.5);
  EXPECT_FALSE(stamps.age_seconds("TSLA", at(4.5)));
  // After clearing, an age is absent rather than zero, so a forgotten quote cannot pass for a
  // fresh one.
  stamps.clear();
  EXPECT_FALSE(stamps.age_seconds("AAPL", at(4.5)));
}

// The defaults describe one reference order, and each argument changes a single field, so a test
// can show which difference makes two orders distinct.
OrderFingerprint fingerprint(double quantity = 100, std::optional<double> price = 10.02,
                             std::string account = "A1", OrderSide side = OrderSide::Buy) {
  return {std::move(account), "AAPL", side, OrderType::Limit, quantity, price, std::nullopt};
}

TEST(DuplicateRule, ARepeatWhileUnansweredIsRefusedOnceThenGoes) {
  // Each step: time, the order, whether it is admitted; acknowledgements between steps.
  DuplicateGuard guard;
  // admit returns the refusal, so an empty result means the order may go. An admitted order is
  // remembered until it is acknowledged.
  EXPECT_FALSE(guard.admit(fingerprint(), at(0), 2));
  // The age in the text is the time since the first send, 0.4 - 0 s. This refusal is also what
  // allows the next press through.
  const auto refused = guard.admit(fingerprint(), at(0.4), 2);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            "Order refused: the same BUY 100 AAPL order was sent 0.4 s ago and is not yet "
            "acknowledged; press again to send it");
  EXPECT_FALSE(guard.admit(fingerprint(), at(0.6), 2));  // the second press goes
  EXPECT_TRUE(guard.admit(fingerprint(), at(0.7), 2));   // and a third is held back again
  // Two orders are out by now, sent at 0 and 0.6, but they share one fingerprint and count as one
  // pending entry.
  EXPECT_EQ(guard.pending(), 1u);
  // One acknowledgement is given for each order that was let through. The two refused presses were
  // never sent, so they get none.
  guard.acknowledged(fingerprint());
  guard.acknowledged(fingerprint());
  EXPECT_EQ(guard.pending(), 0u);
  // Both answered: the same order goes at once.
  EXPECT_FALSE(guard.admit(fingerprint(), at(0.8), 2));
}

TEST(DuplicateRule, OnlyAnIdenticalOrderInsideTheWindowIsHeld) {
  struct Case {
    const char* what;
    OrderFingerprint second;
    double after;
    double window;
    bool refused;
  };
  // The window is open at its far end: with a window of 2 s a repeat after 1.0 is held, and one
  // after exactly 2.0 goes. A window of 0 switches the guard off, even for a repeat 0.1 s later.
  const std::vector<Case> cases = {
      {"identical", fingerprint(), 1.0, 2, true},
      {"past the window", fingerprint(), 2.0, 2, false},
      {"guard off", fingerprint(), 0.1, 0, false},
      {"other quantity", fingerprint(200), 0.1, 2, false},
      {"other price", fingerprint(100, 10.03), 0.1, 2, false},
      {"market instead of limit", fingerprint(100, std::nullopt), 0.1, 2, false},
      {"other account", fingerprint(100, 10.02, "A2"), 0.1, 2, false},
      {"other side", fingerprint(100, 10.02, "A1", OrderSide::Sell), 0.1, 2, false},
  };
  for (const auto& c : cases) {
    // A fresh guard for each row keeps an unanswered order of one row from holding back the next.
    DuplicateGuard guard;
    EXPECT_FALSE(guard.admit(fingerprint(), at(0), c.window)) << c.what;
    EXPECT_EQ(guard.admit(c.second, at(c.after), c.window).has_value(), c.refused) << c.what;
  }
  // An acknowledged order is no reason to hold the next one back.
  DuplicateGuard guard;
  EXPECT_FALSE(guard.admit(fingerprint(), at(0), 2));
  guard.acknowledged(fingerprint());
  EXPECT_FALSE(guard.admit(fingerprint(), at(0.1), 2));
}

// Nearest rank takes the sorted value at position p/100 times the count, rounded up, so a result
// is a measured sample and never an average. For four values the median is the second, here 2 and
// not 2.5.
TEST(LatencyFigures, MedianAndNinetyFifthPercentileByNearestRank) {
  // No samples give 0 instead of reading past an empty list.
  EXPECT_EQ(percentile({}, 50), 0.0);
  EXPECT_EQ(percentile({7}, 95), 7.0);
  EXPECT_EQ(percentile({4, 1, 3, 2}, 50), 2.0);
  LatencyFigures figures;
  LatencyFigures::Summary last;
  // Adding in descending order shows that the figures do not depend on arrival order. The summary
  // after the last add covers all 20: rank 10 for the median, rank 19 for the 95th percentile.
  for (int ms = 20; ms >= 1; --ms) last = figures.add(ms);  // 1..20 in reverse
  EXPECT_EQ(last.count, 20u);
  EXPECT_EQ(last.median_ms, 10.0);
  EXPECT_EQ(last.p95_ms, 19.0);
  // With 21 samples the rank is 19.95 rounded up to 20, and the 20th smallest is 20, so the 1000
  // stays above it.
  EXPECT_EQ(figures.add(1000).p95_ms, 20.0);  // one slow order of 21 does not own the 95th
}

// ---- Through the commands ---------------------------------------------------------------------

class OrderGuardsCommandsTest : public AppFixture {
 protected:
  // Default limits apply to whatever risk leaves unset. The returned connection lets a test feed
  // quotes and inspect the orders placed.
  vantorel::test::ScriptedConnection& connect_with(RiskConfig risk) {
    auto& connection = add_connection();
    Config config = basic_config();
    config.risk = risk;
    make_gui(config);
    // The clock is replaced before connecting, so no quote is stamped with real time and then
    // compared with fake time.
    gui->set_clock([this] { return clock.load(); });
    // These are EXPECT checks because the fatal ASSERT forms need a function returning void.
    EXPECT_TRUE(connect(gui, sink));
    EXPECT_TRUE(connection.stream->wait_started(10s));
    return connection;
  }

  // A quote through the stream, as the platform would send it; waits until the pump stamped it.
  void quote(vantorel::test::ScriptedConnection& connection, double bid, double ask) {
    // Without this, a second call would find the earlier stamp still there and return before the
    // new quote had been handled.
    gui->quote_stamps().clear();
    PriceQuote quote;
    quote.symbol = "AAPL";
    quote.bid = bid;
    quote.ask = ask;
    ASSERT_TRUE(connection.stream->send(event::PriceUpdate{quote}));
    // A real deadline, since the fake clock stands still during the wait and would never run out.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!gui->quote_stamps().age_seconds("AAPL", clock.load())) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pump never stamped the quote";
      std::this_thread::sleep_for(1ms);
    }
  }

  // Sets the time counted from t0 and does not add to it: advance(4) followed by advance(7.2)
  // leaves the clock at 7.2 s.
  void advance(double seconds) { clock = at(seconds); }

  // A BUY of 100 AAPL; `from_quote`: the page took its price from the quote.
  CommandResult order(OrderType type, std::optional<double> price, bool from_quote,
                      std::optional<double> page_ms = std::nullopt, EventSink* events = nullptr) {
    const OrderRequest args{"AAPL",       OrderSide::Buy,   type,         100,         price,
                            std::nullopt, TimeInForce::Day, std::nullopt, std::nullopt};
    return place_order(*gui, args, OrderOrigin{from_quote, page_ms}, events);
  }

  // Atomic because the stream's pump and orders started on other threads read it while the test
  // thread moves it.
  std::atomic<SteadyTime> clock{t0};
};

// A delayed quote through the stream (IBKR without a live subscription); the hotkey's order
// priced from it and one with a typed price, with delayed quotes allowed or not.
class DelayedQuoteTest : public OrderGuardsCommandsTest {
 protected:
  // Returns the result of the quote-priced order first and of the typed one second. The typed
  // price goes through in either setting, which shows that the refusal hangs on where the price
  // came from.
  std::pair<CommandResult, CommandResult> orders_on_delayed_quote(bool allowed) {
    RiskConfig risk;
    risk.allow_delayed_quotes = allowed;
    auto& connection = connect_with(risk);
    // A borrowed pointer, kept so that the test body can count the orders that reached the broker.
    handle = connection.handle.get();
    PriceQuote delayed;
    delayed.symbol = "AAPL";
    delayed.bid = 99.9;
    delayed.ask = 100;
    delayed.data_type = "delayed";
    gui->quote_stamps().clear();
    EXPECT_TRUE(connection.stream->send(event::PriceUpdate{delayed}));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The deadline sits in the loop condition because this helper returns a value and so cannot
    // use a fatal assertion.
    while (!gui->quote_stamps().age_seconds("AAPL", clock.load()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    // Keeps the refusal's log line out of the test output; the text itself is not examined here.
    testing::internal::CaptureStderr();
    auto hotkey = order(OrderType::Limit, 99.9, true);
    auto typed = order(OrderType::Limit, 99.5, false);
    testing::internal::GetCapturedStderr();
    return {std::move(hotkey), std::move(typed)};
  }
  vantorel::test::ScriptedHandle* handle = nullptr;
};

TEST_F(DelayedQuoteTest, RefusesOrdersPricedFromItButNotTypedPrices) {
  const auto [hotkey, typed] = orders_on_delayed_quote(false);
  EXPECT_EQ(hotkey.error(),
            "Order refused: the AAPL quote is delayed data, not live (allow delayed quotes in the "
            "settings to trade from it)");
  EXPECT_TRUE(typed);
  // The one order placed is the typed one, so the refused order stopped before the broker.
  EXPECT_EQ(handle->placed_orders().size(), 1u);
}

TEST_F(DelayedQuoteTest, AllowedInTheSettingsBothGo) {
  const auto [hotkey, typed] = orders_on_delayed_quote(true);
  EXPECT_TRUE(hotkey);
  EXPECT_TRUE(typed);
  EXPECT_EQ(handle->placed_orders().size(), 2u);
}

TEST_F(OrderGuardsCommandsTest, AStaleQuoteRefusesQuotePricedOrdersButNotTypedPricesOrCloses) {
  // An empty RiskConfig still has the stale guard on, with the 5 s limit that the refusal below
  // quotes.
  auto& connection = connect_with({});
  quote(connection, 99.9, 100);
  advance(4);
  // Four seconds is within the limit, so this is the first of the orders counted below.
  ASSERT_TRUE(order(OrderType::Market, std::nullopt, false));

  advance(7.2);
  testing::internal::CaptureStderr();
  // A market order is held to the quote's age even with from_quote false, because it has no price
  // of its own.
  const auto market = order(OrderType::Market, std::nullopt, false);
  const auto hotkey = order(OrderType::Limit, 99.9, true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(market.error(), "Order refused: the AAPL quote is 7.2 s old (limit 5 s)");
  EXPECT_EQ(hotkey.error(), market.error());
  EXPECT_NE(log.find("[risk] AAPL side=BUY type=MARKET"), std::string::npos) << log;
  // A price the trader typed is the trader's own.
  EXPECT_TRUE(order(OrderType::Limit, 99.5, false));
  EXPECT_EQ(connection.handle->placed_orders().size(), 2u);

  // A fresh quote lets the same order through.
  quote(connection, 99.9, 100);
  // The new quote was stamped at 7.2 s, where the clock still stands, so its age is 0.
  EXPECT_TRUE(order(OrderType::Market, std::nullopt, false));
  EXPECT_EQ(connection.handle->placed_orders().size(), 3u);
}

// Sets up its own connection instead of using connect_with, because the position has to be on the
// handle before the session connects.
TEST_F(OrderGuardsCommandsTest, ClosingIsNeverHeldBackByAStaleQuote) {
  auto& connection = add_connection();
  Position position;
  position.symbol = "AAPL";
  position.quantity = 300;
  connection.handle->positions = std::vector<Position>{position};
  make_gui(basic_config());
  gui->set_clock([this] { return clock.load(); });
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(connection.stream->wait_started(10s));
  quote(connection, 99.9, 100);
  // Far past the default 5 s, so an opening market order would be refused here.
  advance(60);
  EXPECT_TRUE(close_symbol_position(*gui, "AAPL", 0.5, std::nullopt));
  // A close at a limit price is exempt from the age check as well as a market close.
  EXPECT_TRUE(close_symbol_position(*gui, "AAPL", 1.0, 100.0));
  EXPECT_EQ(connection.handle->placed_orders().size(), 2u);
}

TEST_F(OrderGuardsCommandsTest, SwitchedOffTheStaleGuardLetsOldQuotesThrough) {
  RiskConfig risk;
  // Zero means no age limit, not that a quote must be brand new.
  risk.max_quote_age_seconds = 0;
  auto& connection = connect_with(risk);
  quote(connection, 99.9, 100);
  advance(3600);
  EXPECT_TRUE(order(OrderType::Market, std::nullopt, true));
}

TEST_F(OrderGuardsCommandsTest, ADuplicateOfAnUnansweredOrderNeedsASecondPress) {
  auto& connection = connect_with({});
  auto& handle = *connection.handle;
  // Calls to the broker now block until released, which keeps the first order unanswered. It
  // therefore has to run on a thread of its own.
  handle.hold("place_order");
  auto first = std::async(std::launch::async, [&] {
    return order(OrderType::Limit, 99.5, false, std::nullopt, sink.get());
  });
  // Waiting here comes before moving the clock and repeating. Otherwise the first order might be
  // timed at 0.5 s, or the repeat might reach the guard first and be the one admitted.
  ASSERT_TRUE(handle.wait_for_call("place_order", 10s));

  advance(0.5);
  const auto repeat = order(OrderType::Limit, 99.5, false);
  EXPECT_EQ(repeat.error(),
            "Order refused: the same BUY 100 AAPL order was sent 0.5 s ago and is not yet "
            "acknowledged; press again to send it");
  // Another order is not a duplicate; the second press of the same one goes.
  auto other = std::async(std::launch::async, [&] { return order(OrderType::Limit, 99.4, false); });
  auto again = std::async(std::launch::async, [&] { return order(OrderType::Limit, 99.5, false); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Held calls are already counted as placed. Three means the first, the other and the second
  // press are all waiting at the broker; the refused repeat is not among them.
  while (handle.placed_orders().size() < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(1ms);
  }
  handle.release("place_order");
  // Collecting the results makes sure all three commands have finished before the guard is
  // examined.
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(other.get());
  EXPECT_TRUE(again.get());
  EXPECT_EQ(gui->duplicate_guard().pending(), 0u);
  // Answered: the same order goes straight away.
  EXPECT_TRUE(order(OrderType::Limit, 99.5, false));
  EXPECT_EQ(handle.placed_orders().size(), 4u);

  // The first order's latency was reported: the press on the page plus the back end's part.
  const auto latency = sink->named("order-latency");
  // Only the first order was given the sink, so one event is expected although four orders were
  // answered.
  ASSERT_EQ(latency.size(), 1u);
  // The three held orders were answered together, in any order: it was the first to the third.
  const int count = latency[0].payload["count"].get<int>();
  EXPECT_TRUE(count >= 1 && count <= 3) << count;
  EXPECT_GE(latency[0].payload["latencyMs"].get<double>(), 0.0);
}

TEST_F(OrderGuardsCommandsTest, EachAnsweredOrderIsJournalledWithItsLatency) {
  auto& connection = connect_with({});
  // A rejection is still an answer, so it must be timed and journalled just as an acceptance is.
  connection.handle->fail("place_order", Error::http("rejected"));
  clock = at(0);
  EXPECT_FALSE(order(OrderType::Limit, 99.5, false, 12.5, sink.get()));
  ASSERT_EQ(sink->named("order-latency").size(), 1u);
  const Json figures = sink->named("order-latency")[0].payload;
  // The fake clock stood still: the whole time is the page's part.
  EXPECT_DOUBLE_EQ(figures["latencyMs"].get<double>(), 12.5);
  // With a single sample the median is that sample.
  EXPECT_DOUBLE_EQ(figures["medianMs"].get<double>(), 12.5);

  auto logger = take_journal(*gui);
  ASSERT_TRUE(logger);
  // The journal is shut down and waited for before the database is opened, so the row is written
  // by the time it is read.
  logger->shutdown();
  ASSERT_TRUE(logger->wait_until_finished(10s));
  sqlite3* db = nullptr;
  const auto path = home.config_dir() / "orders.db";
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT account_id, symbol, accepted, key_to_ack_ms, page_ms, "
                               "backend_ms, broker_answer FROM order_latency",
                               -1, &statement, nullptr),
            SQLITE_OK);
  // Exactly one row is expected: this step finds it and the later one must report the end.
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "A1");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)), "AAPL");
  // Accepted is stored as 0 because the broker refused the order.
  EXPECT_EQ(sqlite3_column_int(statement, 2), 0);
  // Key-to-answer time is the page's part plus the back end's: 12.5 + 0 = 12.5 ms, held in columns
  // 3, 4 and 5.
  EXPECT_DOUBLE_EQ(sqlite3_column_double(statement, 3), 12.5);
  EXPECT_DOUBLE_EQ(sqlite3_column_double(statement, 4), 12.5);
  EXPECT_DOUBLE_EQ(sqlite3_column_double(statement, 5), 0.0);
  // Looks for the broker's word within the stored answer, so text around it does not matter.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 6))).find("rejected"),
            std::string::npos);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // one open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

}  // namespace
}  // namespace vantorel::gui::test
