// The [state] diagnostic lines, captured from a child process started with VANTOREL_DEBUG set.
#include <string>

#include <gtest/gtest.h>

#include "state.h"
#include "support/child_process.h"

namespace vantorel {
namespace {

// Runs inside the child process. The order of the events is the order of the expected lines, and
// later lines depend on earlier events, so moving one call can change the text of others.
VANTOREL_CHILD_SCENARIO(state_debug_lines) {
  AppState state;
  Position position;
  position.uid = "p1";
  position.position_key = PositionKey{"11", "PC1"};
  Order order;
  order.order_id = "1";
  order.order_code = "OC1";
  AccountMetrics metrics;
  metrics.equity = 1000.0;
  metrics.stock_buying_power = 4000.5;
  Instrument aapl;
  aapl.id = "11";
  aapl.symbol = "AAPL";
  aapl.additional_fields = std::map<std::string, std::string>{{"VELOCITY_EASY_TO_BORROW", "true"}};
  Account a;
  a.id = "A";
  Account b;
  b.id = "B";

  // No account is current yet, so both lists are held back for B. Their "Applying 1 buffered"
  // lines appear only when the Accounts event names B.
  state.apply(event::Positions{"B", {position}});
  state.apply(event::Orders{"B", {order}});
  // Matches because there is no current account, and is cached for B, which is why the later
  // change to B reports metrics_cached=true.
  state.apply(event::AccountMetrics{"B", metrics});
  // The second instrument has no values at all, to show how absent fields are written.
  state.apply(event::Instruments{{aapl, Instrument{}}});
  state.apply(event::Accounts{b, {a, b}});
  // Z is not in the list, so B stays current and the next switch still reports B as the old
  // account.
  state.apply(event::AccountSwitched{"Z"});
  state.apply(event::AccountSwitched{"A"});
  state.apply(event::AccountMetrics{"", AccountMetrics{}});
  state.apply(event::PriceUpdate{PriceQuote{"AAPL", 189.5, std::nullopt, 0.1, 5, 6}});
  state.apply(event::ShortLocateDestinations{{"LOC1", "LOC2"}});
  state.apply(event::ShortLocateUpdate{
      ShortLocateRequest{"L1", "GME", 100, "LOC1", ShortLocateStatus::Quoted, std::nullopt, "t"}});
  // The quotes inside the reason test that it is written as it is, without the escaping and outer
  // quotes that the Some("...") values get.
  state.apply(event::OrderRejection{"OC1", "AAPL", "No \"BP\""});
  state.apply(event::DefaultRoutes{{{"R", {{"STOCK", "SMART"}}}}});
  state.apply(event::UserSettings{{{"a", "1"}, {"b", "2"}}});
  // Leaves no current account. Nothing was cached for A either, so the closing line says
  // metrics_cached=false.
  state.apply(event::Accounts{std::nullopt, {}});
  // No lines for these.
  state.apply(event::Orders{"", {}});
  state.apply(event::Positions{"", {}});
  state.apply(event::Heartbeat{});
  state.apply(event::Trade{});
  state.apply(event::DepthUpdate{});
}

TEST(StateDebugLines, EveryLineOfTheTable) {
  // A separate process gives the scenario its own environment and a standard error stream that
  // holds nothing but its output.
  const auto child = test::run_child_scenario("state_debug_lines", {{"VANTOREL_DEBUG", ""}});
  EXPECT_EQ(child.exit_code, 0);
  // The complete output is compared, so an extra line, a missing one or a change of order fails,
  // and so would any line from the events meant to be silent.
  EXPECT_EQ(child.err,
            "[state] ACCOUNT_METRICS accountId=\"B\" current=None matches=true\n"
            "[state] Metrics values: equity=Some(1000.0) bp=Some(4000.5) openPl=None dayRpl=None\n"
            "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"VELOCITY_EASY_TO_BORROW\": \"true\"})\n"
            "[state] INSTRUMENT sym=None additionalFields=None\n"
            "[state] ACCOUNTS: old_current=None new_current=Some(\"B\") available=2\n"
            "[state] Account changed \u2014 metrics_cached=true\n"
            "[state] Applying 1 buffered positions for account B\n"
            "[state] Applying 1 buffered orders for account B\n"
            "[state] ACCOUNT_SWITCHED: old=Some(\"B\") new=Z\n"
            "[state] ACCOUNT_SWITCHED: account Z not found in accounts list\n"
            "[state] ACCOUNT_SWITCHED: old=Some(\"B\") new=A\n"
            "[state] Switched to account A, same=false, metrics_cached=false\n"
            "[state] ACCOUNT_METRICS accountId=\"\" current=Some(\"A\") matches=false\n"
            "[state] PRICE_UPDATE symbol=AAPL bid=Some(189.5) ask=None last=Some(0.1)\n"
            "[state] SHORT_LOCATE_DESTINATIONS: [\"LOC1\", \"LOC2\"]\n"
            "[state] SHORT_LOCATE_UPDATE: id=L1 symbol=GME status=Quoted\n"
            "[state] ORDER_REJECTION: code=OC1 symbol=AAPL reason=No \"BP\"\n"
            "[state] DEFAULT_ROUTES: {\"R\": {\"STOCK\": \"SMART\"}}\n"
            "[state] USER_SETTINGS: 2 keys\n"
            "[state] ACCOUNTS: old_current=Some(\"A\") new_current=None available=0\n"
            "[state] Account changed \u2014 metrics_cached=false\n");
}

TEST(StateDebugLines, NothingWithoutTheVariable) {
  const auto child =
      test::run_child_scenario("state_debug_lines", {{"VANTOREL_DEBUG", std::nullopt}});
  // Checked together with the empty output, so that a child that failed before applying its events
  // does not pass.
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.err, "");
}

}  // namespace
}  // namespace vantorel
