// The debug-only diagnostics of the command layer and the pump, seen from a child process (the
// debug switch is read once per process).
#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "orders/trading_commands.h"
#include "session/commands.h"
#include "connection/pump.h"
#include "support/child_process.h"

namespace vantorel::gui::test {
namespace {

// Connects a scripted broker, lets the pump apply one event, switches account, places an order,
// searches a symbol found locally and one found nowhere. Everything it logs goes to standard error.
VANTOREL_CHILD_SCENARIO(gui_session_diagnostics) {
  vantorel::test::ScriptedConnection connection;
  connection.state.accounts = {account("A1"), account("P2")};
  connection.state.current_account = connection.state.accounts.front();
  Instrument instrument;
  instrument.id = "5";
  instrument.symbol = "ABC";
  // This one extra field is what the expected additionalFields text of the local search prints
  // back.
  instrument.additional_fields = std::map<std::string, std::string>{{"VISION_EASY_TO_BORROW", "true"}};
  connection.state.instruments = {instrument};

  GuiServices services;
  // The lambda holds the scripted connection by reference, so `connection` must stay declared
  // before `gui` and outlive it.
  services.connectors.set("dxtrade", [&](const Config&) -> Result<BrokerSession> {
    return connection.session();
  });
  services.credentials = std::make_shared<MemoryCredentialStore>();
  auto gui = GuiState::create(basic_config(), std::move(services));
  auto sink = std::make_shared<RecordingSink>();
  // The exit code tells the parent which step failed: 3 for the connect, 4 for an event that did
  // not reach the sink in time.
  if (!connect(gui, sink)) std::exit(3);

  PriceQuote quote;
  quote.symbol = "ABC";
  quote.bid = 2.0;
  connection.stream->send(event::PriceUpdate{quote});
  // Each event is sent only after the previous one's emission was seen, because the parent expects
  // them apart: quotes=1 on quote-update, then positions=true with quotes=0 on state-part.
  if (!sink->wait_for("quote-update", 1)) std::exit(4);
  connection.stream->send(event::Positions{"A1", {}});
  if (!sink->wait_for("state-part", 1)) std::exit(4);
  // The same accounts again: a change of accounts goes out as the whole state.
  connection.stream->send(event::Accounts{connection.state.current_account, connection.state.accounts});
  // The count runs from the sink's creation and nothing clears it here, so state-update events
  // emitted during connect count towards the 3.
  if (!sink->wait_for("state-update", 3)) std::exit(4);

  switch_account(*gui, *sink, "P2");
  OrderRequest order;
  // Lower case on purpose: the order line must show symbol=abc as given, while
  // instrument_id=Some("5") shows that it still matched the instrument ABC.
  order.symbol = "abc";
  order.side = OrderSide::Buy;
  order.type = OrderType::Limit;
  order.quantity = 100;
  order.limit_price = 10.5;
  order.time_in_force = TimeInForce::Day;
  place_order(*gui, order);
  // Two letters of ABC in lower case: the log must show 'AB' and then the local hit.
  search_symbol(*gui, "ab");
  search_symbol(*gui, "zz");  // not local, no suggestion, no instrument info
  // Closing the stream lets the pump end; only then is the journal taken out and its writer
  // finished, before the child exits.
  connection.stream->close();
  gui->wait_for_streams(10s);
  auto logger = take_journal(*gui);
  logger->shutdown();
  logger->wait_until_finished(10s);
}

TEST(DebugLines, AppearOnlyWithTheDebugSwitch) {
  TemporaryHome home;
  const auto on = vantorel::test::run_child_scenario(
      "gui_session_diagnostics", {{"VANTOREL_DEBUG", "1"}, {"HOME", home.path().string()}});
  ASSERT_EQ(on.exit_code, 0) << on.err;
  // Each entry is searched for separately, so their order is not checked. The PriceUpdate line is
  // split in two around the event's own text, which is left open.
  for (const std::string line : {
           "[gui-ws] event=PriceUpdate(",
           " applied=true account_before=Some(\"A1\") account_after=Some(\"A1\")\n",
           "[gui-ws] emitting quote-update: quotes=1\n",
           "[gui-ws] emitting state-part: metrics=false positions=true orders=0 instruments=0 "
           "quotes=0 locates=false\n",
           "[gui-ws] emitting state-update: account=Some(\"A1\") metrics=false positions=0 "
           "orders=0\n",
           "[gui-switch] switch_account called: target=P2\n",
           "[gui-switch] calling handle.switch_account...\n",
           "[gui-switch] switch succeeded\n",
           "[gui-switch] emitting connection-status for account=P2\n",
           "[order] place_order: symbol=abc side=BUY type=LIMIT qty=100 price=Some(10.5) "
           "stop=None tif=DAY\n",
           "[order] instrument_id=Some(\"5\") position_effect=None\n",
           "[order] success: OK\n",
           "[search] looking for 'AB' in 1 local instruments\n",
           "[search] found locally: Some(\"ABC\") additionalFields=Some({\"VISION_EASY_TO_BORROW\": "
           "\"true\"})\n",
           "[search] not found locally, falling back to REST\n",
           "[search] /api/suggest returned empty for 'ZZ'\n",
           "[search] REST get_instrument_info failed: HTTP error: no such instrument\n",
       }) {
    EXPECT_NE(on.err.find(line), std::string::npos) << line << "\n--- in ---\n" << on.err;
  }

  // Only VANTOREL_DEBUG differs from the first run. Exit code 0 again shows that the scenario went
  // all the way through, so missing tags cannot come from a child that stopped early.
  const auto off = vantorel::test::run_child_scenario(
      "gui_session_diagnostics", {{"VANTOREL_DEBUG", std::nullopt}, {"HOME", home.path().string()}});
  ASSERT_EQ(off.exit_code, 0) << off.err;
  for (const std::string tag : {"[gui-ws]", "[gui-switch]", "[order]", "[search]", "[state]"}) {
    EXPECT_EQ(off.err.find(tag), std::string::npos) << tag << "\n" << off.err;
  }
  // This also proves that standard error was captured, since an empty text would pass the loop
  // above.
  EXPECT_NE(off.err.find("[order-logger] started"), std::string::npos);  // always-on lines stay
}

}  // namespace
}  // namespace vantorel::gui::test
