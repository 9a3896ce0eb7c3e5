// The session and settings commands against a scripted broker and a temporary HOME.
#include "session/commands.h"
#include "settings/settings_commands.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/payloads.h"
#include "gui_fixture.h"
#include "orders/trading_commands.h"

namespace vantorel::gui::test {
namespace {

// A file that cannot be opened gives an empty string, not an error. Tests that compare the text
// before and after a command therefore save a configuration first.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Adds nothing to AppFixture, which supplies gui, sink, credentials and home. GoogleTest builds a
// new fixture object for each test, so tests share none of these members.
class CommandsTest : public AppFixture {};

TEST_F(CommandsTest, ConnectWithoutConfigurationFailsAndEmitsNothing) {
  make_gui(std::nullopt);
  const auto result = connect(gui, sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No config loaded. Press Escape to configure.");
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(CommandsTest, ConnectStoresTheSessionEmitsStatusAndStateAndStartsThePump) {
  auto& connection = add_connection({account("A1"), account("A2")});
  connection.handle->positions = std::vector<Position>{};
  make_gui();

  ASSERT_TRUE(connect(gui, sink));
  // Taken as soon as connect returns, so the three events must have been sent by then, not some
  // time later from the stream's thread.
  const auto names = sink->names();
  // connect's own two events, then the refresh's publication.
  ASSERT_EQ(names, (std::vector<std::string>{"connection-status", "state-update", "state-update"}));
  const auto status = sink->events()[0].payload;
  // Comparing the text instead of the parsed value also fixes the order of the keys.
  EXPECT_EQ(to_json_text(status), R"({"connected":true,"account":"A1","status":"Connected"})");
  EXPECT_EQ(sink->events()[1].payload.at("state").at("current_account").at("id"), "A1");

  const auto state = get_state(*gui);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["connected"], true);
  EXPECT_EQ((*state)["account"], "A1");
  // The stream is waited on by another thread, which may not have got there when connect returns;
  // hence a wait with a limit instead of a plain check.
  EXPECT_TRUE(connection.stream->wait_started(10s));
  EXPECT_EQ(gui->streams_running(), 1);
  EXPECT_TRUE(has_journal(*gui));
}

TEST_F(CommandsTest, AFailingConnectorLeavesThePreviousStateAndFlag) {
  // Without a scripted connection the failure comes from the connector itself, after the
  // configuration was found, unlike the "No config loaded" case above.
  make_gui();  // no scripted connection: the connector fails
  const auto result = connect(gui, sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Connection failed: login failed: no scripted connection left");
  const auto state = get_state(*gui);
  EXPECT_EQ(to_json_text(*state), R"({"connected":false,"account":null,"state":null})");
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(CommandsTest, AThrowingConnectorAnswersTaskJoinError) {
  GuiServices services;
  services.credentials = credentials;
  // Throws where a connector would normally return an error. connect must turn the exception into
  // an answer with its own "Task join error" prefix, apart from the "Connection failed" of a
  // returned error.
  services.connectors.set("dxtrade", [](const Config&) -> Result<BrokerSession> {
    throw std::runtime_error("connector exploded");
  });
  gui = GuiState::create(basic_config(), std::move(services));
  const auto result = connect(gui, sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Task join error: broker call threw: connector exploded");
}

TEST_F(CommandsTest, TheBrokerTypeChoosesTheConnector) {
  GuiServices services;
  services.credentials = credentials;
  // Both connectors fail, each with its own word, so the error text alone tells which was called:
  // "ib" for a configuration of type ibkr.
  services.connectors.set("dxtrade", [](const Config&) -> Result<BrokerSession> {
    return fail(Error::config("dx"));
  });
  services.connectors.set("ibkr", [](const Config&) -> Result<BrokerSession> {
    return fail(Error::config("ib"));
  });
  gui = GuiState::create(basic_config(BrokerType::ibkr), std::move(services));
  EXPECT_EQ(connect(gui, sink).error(), "Connection failed: config error: ib");
}

// A broker type whose word names no built-in entry could be configured and saved, and then never
// connect.
TEST(ConnectorRegistryTest, EveryBrokerTypeNamesABuiltInConnector) {
  const auto connectors = default_connectors();
  // This list is kept by hand: a broker type added to the enum is not covered until it is added
  // here too.
  for (const auto type : {BrokerType::dxtrade, BrokerType::ibkr}) {
    const auto* entry = connectors.find(connector_name(basic_config(type)));
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(entry, nullptr) << to_string(type);
    EXPECT_TRUE(static_cast<bool>(entry->connect)) << to_string(type);
  }
}

TEST_F(CommandsTest, TheConnectorsStepsReachThePageAndAFailureNamesItsStep) {
  GuiServices services;
  services.credentials = credentials;
  // This connector takes a second parameter for progress, while those in the tests above take the
  // configuration alone; the registry accepts both forms.
  services.connectors.set("dxtrade", [](const Config&,
                                   const ConnectProgress& progress) -> Result<BrokerSession> {
    ConnectSteps steps(progress);
    return steps.run([&]() -> Result<BrokerSession> {
      // Beginning a step closes the one before it as done, and an error returned from run() marks
      // the open step as failed. Two begins and a failure therefore give four reports: page
      // started, page done, login started, login failed.
      steps.begin(connect_step::kPage);
      steps.begin(connect_step::kLogin);
      return fail(Error::login("refused"));
    });
  });
  gui = GuiState::create(basic_config(), std::move(services));
  const auto result = connect(gui, sink);
  ASSERT_FALSE(result);
  // The answer to the command carries the "Connection failed: " prefix; the progress report below
  // holds the bare error of its step.
  EXPECT_EQ(result.error(), "Connection failed: login failed: refused");
  const auto reports = sink->named("connect-progress");
  std::vector<std::string> lines;
  for (const auto& report : reports) {
    lines.push_back(report.payload.at("step").get<std::string>() + " " +
                    report.payload.at("phase").get<std::string>() + " " +
                    (report.payload.at("error").is_null() ? "-" : report.payload.at("error").get<std::string>()));
    // elapsed_ms spans the whole attempt and step_ms the current step, so the first can never be
    // the smaller.
    EXPECT_GE(report.payload.at("elapsed_ms").get<std::int64_t>(), report.payload.at("step_ms").get<std::int64_t>());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"page started -", "page done -", "login started -",
                                             "login failed login failed: refused"}));
}

TEST_F(CommandsTest, TheBuiltInDxTradeConnectorTriesToConnect) {
  GuiServices services;
  services.credentials = credentials;
  Config config = basic_config();
  config.broker.base_url = "http://127.0.0.1:1";  // loopback, where nothing listens
  gui = GuiState::create(config, std::move(services));
  const auto failed = connect(gui, sink);
  ASSERT_FALSE(failed);
  // What follows the prefix depends on how the refused connection is reported, so the rest is not
  // compared.
  EXPECT_EQ(failed.error().rfind("Connection failed: ", 0), 0u) << failed.error();
  EXPECT_EQ(failed.error().find("not available"), std::string::npos) << failed.error();
}

// The session is stored before the journal's path is looked up. A failure there is reported as an
// error, yet the connection stays usable: connected is true, while neither the stream nor the
// first refresh was started.
TEST_F(CommandsTest, WithoutAHomeTheJournalCannotStartButTheConnectionStays) {
  auto& connection = add_connection();
  make_gui();
  ::unsetenv("HOME");
  const auto result = connect(gui, sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to determine DB path: config error: Cannot determine home directory");
  EXPECT_EQ((*get_state(*gui))["connected"], true);
  EXPECT_EQ(gui->streams_running(), 0);  // the streamer was dropped unstarted
  EXPECT_FALSE(connection.stream->started());
  EXPECT_EQ(connection.handle->calls(), std::vector<std::string>{});  // no refresh ran
}

TEST_F(CommandsTest, DisconnectKeepsTheStaleStateAndStopsEverything) {
  auto& connection = add_connection();
  make_gui();
  ASSERT_TRUE(connect(gui, sink));
  // Drops the events from connecting, so that the counts below belong to the disconnects alone.
  sink->clear();

  ASSERT_TRUE(disconnect(*gui, *sink));
  // The market view's books are void with the stream.
  EXPECT_EQ(sink->names(), (std::vector<std::string>{"connection-status", "market-reset"}));
  EXPECT_EQ(to_json_text(sink->events()[0].payload),
            R"({"connected":false,"account":null,"status":"Disconnected"})");
  const auto calls = connection.handle->calls();
  // Looks at the last call because connecting and refreshing have made calls of their own before
  // it.
  EXPECT_EQ(calls.back(), "disconnect()");
  const auto state = *get_state(*gui);
  EXPECT_EQ(state["connected"], false);
  EXPECT_EQ(state["account"], "A1");  // the last state is still answered
  // The handle and the journal go although the state stays: code that needs a live broker must ask
  // for the handle and not infer it from a state being there.
  EXPECT_FALSE(gui->current_handle());
  EXPECT_FALSE(has_journal(*gui));

  // Disconnecting again (nothing connected) succeeds with the same event.
  ASSERT_TRUE(disconnect(*gui, *sink));
  // One from each of the two disconnects since the events were cleared.
  EXPECT_EQ(sink->named("connection-status").size(), 2u);
}

TEST_F(CommandsTest, ADisconnectThatThrowsStillDisconnects) {
  auto& connection = add_connection();
  make_gui();
  ASSERT_TRUE(connect(gui, sink));
  // The exception comes from the broker's side in the middle of disconnecting. The error is passed
  // on, but the handle must still be dropped and the page told, or the window would go on showing
  // a dead connection as live.
  connection.handle->throw_on("disconnect", "socket gone");
  const auto result = disconnect(*gui, *sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Task join error: broker call threw: socket gone");
  EXPECT_FALSE(gui->current_handle());
  EXPECT_EQ(sink->named("connection-status").back().payload["connected"], false);
}

TEST_F(CommandsTest, ADisconnectOvertakenByANewConnectionLeavesItsJournalOpen) {
  auto& first = add_connection();
  auto& second = add_connection();
  make_gui();
  ASSERT_TRUE(connect(gui, sink));
  // Makes the first broker's disconnect stand still until it is released, which opens a window for
  // the second connect.
  first.handle->hold("disconnect");
  std::thread leaving([&] { EXPECT_TRUE(disconnect(*gui, *sink)); });
  // Without this wait the second connect might run before the disconnect had begun, and the
  // overlap under test would not happen.
  ASSERT_TRUE(first.handle->wait_for_call("disconnect", 10s));
  ASSERT_TRUE(connect(gui, sink));  // the trader connects again while the broker says goodbye
  first.handle->release("disconnect");
  // The join comes before the checks because the danger lies in what the old disconnect does after
  // the broker returns: it may shut the journal of its own connection, but not the one that
  // replaced it.
  leaving.join();

  EXPECT_TRUE(has_journal(*gui))
      << "the new connection's journal was shut";
  EXPECT_EQ(gui->current_handle(), second.handle);
}

// A connect while connected ends the connection it replaces as a disconnect would: its session is
// closed with the broker, its stream and thread end, its journal is shut; the page hears only the
// new connection's words.
TEST_F(CommandsTest, AConnectThatReplacesAConnectionClosesTheOldOne) {
  // Scripted connections are handed out in the order they were added: OLD to the first connect,
  // NEW to the second.
  auto& first = add_connection({account("OLD")});
  auto& second = add_connection({account("NEW")});
  make_gui(basic_config());
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(first.stream->wait_started(10s));
  // Held on to here, since the gui will answer with the new connection after the second connect
  // and the old one has to be inspected then.
  const auto old = gui->current_connection();
  sink->clear();

  ASSERT_TRUE(connect(gui, sink));
  EXPECT_EQ(first.handle->calls().back(), "disconnect()");
  EXPECT_TRUE(old->stopped());
  EXPECT_FALSE(old->handle());
  EXPECT_FALSE(old->journal().with([](const std::optional<OrderLogger>& held) { return held.has_value(); }));
  // The old thread and its stream end on their own time, so these two checks wait; the ones above
  // must hold as soon as connect returns.
  EXPECT_TRUE(old->wait_finished(10s));
  EXPECT_TRUE(first.stream->wait_receiver_gone(10s));
  EXPECT_EQ(gui->current_handle(), second.handle);
  // Exactly one status event since the clear: the old connection's end is not announced, so the
  // page does not flicker through "Disconnected".
  EXPECT_EQ(sink->named("connection-status").size(), 1u);
  EXPECT_EQ(sink->named("connection-status")[0].payload["account"], "NEW");
  EXPECT_EQ(gui->streams_running(), 1);
}

// At the window's close the session ends: the broker is told, every connection thread and journal
// has ended, and the page (which is going) is told nothing.
TEST_F(CommandsTest, CloseSessionEndsTheConnectionItsThreadAndItsJournal) {
  auto& connection = add_connection();
  make_gui(basic_config(), 60s);
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(connection.stream->wait_started(10s));
  sink->clear();

  // The 10 s bound the wait, and true means the session ended within them. That is why the checks
  // after it look once and do not poll.
  EXPECT_TRUE(close_session(*gui, 10s));
  EXPECT_EQ(connection.handle->calls().back(), "disconnect()");
  EXPECT_EQ(gui->streams_running(), 0);
  EXPECT_FALSE(has_journal(*gui));
  EXPECT_FALSE(gui->current_handle());
  // A user's disconnect sends connection-status and market-reset; closing the session must send
  // neither.
  EXPECT_TRUE(sink->events().empty());
  EXPECT_EQ((*get_state(*gui))["connected"], false);
}

TEST_F(CommandsTest, SwitchAccountGuardsLiveAccounts) {
  // The flag says whether an account is known to be a paper account: true for P1, false for L1,
  // and not known for U1.
  auto& connection = add_connection({account("P1", true), account("L1", false),
                                     account("U1", std::nullopt)});
  make_gui();
  ASSERT_TRUE(connect(gui, sink));
  sink->clear();

  // Anything not known to be paper counts as live, so an account with an unknown flag and one
  // missing from the list are refused with the same words as L1.
  for (const std::string target : {"L1", "U1", "MISSING"}) {
    const auto result = switch_account(*gui, *sink, target);
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error(),
              "Blocked: " + target + " is a live account (enable Allow Live Accounts in config)");
  }
  // The refusal comes before the broker is asked, so no switch call may appear among its calls.
  for (const auto& call : connection.handle->calls()) EXPECT_EQ(call.find("switch_account"), std::string::npos);

  ASSERT_TRUE(switch_account(*gui, *sink, "P1"));
  EXPECT_EQ(sink->names(), (std::vector<std::string>{"connection-status", "state-update"}));
  EXPECT_EQ(to_json_text(sink->events()[0].payload),
            R"({"connected":true,"account":"P1","status":"Connected"})");
  EXPECT_NE(std::find(connection.handle->calls().begin(), connection.handle->calls().end(),
                      "switch_account(P1)"),
            connection.handle->calls().end());
}

TEST_F(CommandsTest, SwitchAccountWithLiveAllowedAndItsFailures) {
  Config config = basic_config();
  // With live accounts allowed the guard is out of the way, and each error below comes from the
  // step it names.
  config.account.allow_live = true;
  auto& connection = add_connection({account("P1"), account("L1", false)});
  make_gui(config);
  EXPECT_EQ(switch_account(*gui, *sink, "L1").error(), "Not connected");

  ASSERT_TRUE(connect(gui, sink));
  connection.handle->fail("switch_account", Error::http("refused"));
  EXPECT_EQ(switch_account(*gui, *sink, "L1").error(), "Switch failed: HTTP error: refused");
  // A returned error and a thrown one are told apart: the first gives "Switch failed", the second
  // "Task join error".
  connection.handle->throw_on("switch_account", "boom");
  EXPECT_EQ(switch_account(*gui, *sink, "L1").error(), "Task join error: broker call threw: boom");
}

TEST_F(CommandsTest, GetConfigNeverSendsThePassword) {
  // A password is stored, yet the answer must show an empty one and report its presence through
  // password_saved alone.
  credentials->stored = Credentials{"trader", "s3cret"};
  Config config = basic_config(BrokerType::ibkr);
  config.broker.gateway_address = "10.0.0.2:4001";
  config.broker.client_id = 7;
  config.account.id = "ACC";
  config.account.allow_live = true;
  config.theme = "metal";
  make_gui(config);
  const auto answer = get_config(*gui);
  ASSERT_TRUE(answer);
  // Compared as one text, so a field added to the answer fails this test until it is entered here,
  // which also makes a leaked secret visible.
  EXPECT_EQ(to_json_text(*answer),
            R"({"broker_type":"ibkr","base_url":"https://broker.example","username":"trader",)"
            R"("password":"","gateway_address":"10.0.0.2:4001","client_id":7,"account_id":"ACC",)"
            R"("allow_live":true,"theme":"metal","password_saved":true,"max_order_shares":null,)"
            R"("max_order_value":null,"price_band_percent":null,"max_day_loss":null,)"
            R"("max_quote_age_seconds":5.0,"duplicate_window_seconds":2.0,)"
            R"("alerts":{"fill":true,"partial_fill":true,"rejection":true,"stream_lost":true,)"
            R"("volume":0.6,"notify":true},"allow_delayed_quotes":false,)"
            R"("prints_min_size":0.0,"prints_large_size":10000.0,)"
            R"("broker_labels":{"dxtrade":"dxTrade","ibkr":"IBKR"}})");
}

TEST_F(CommandsTest, GetConfigWithoutConfigurationOrCredentials) {
  // A credential store that cannot be read does not make get_config fail; it answers as if no
  // password were saved, and without a configuration the other fields show their defaults.
  credentials->load_error = Error::config("keyring locked");
  make_gui(std::nullopt);
  EXPECT_EQ(to_json_text(*get_config(*gui)),
            R"({"broker_type":"dxtrade","base_url":"","username":"","password":"",)"
            R"("gateway_address":"","client_id":null,"account_id":"","allow_live":false,)"
            R"("theme":null,"password_saved":false,"max_order_shares":null,"max_order_value":null,)"
            R"("price_band_percent":null,"max_day_loss":null,"max_quote_age_seconds":5.0,)"
            R"("duplicate_window_seconds":2.0,)"
            R"("alerts":{"fill":true,"partial_fill":true,"rejection":true,"stream_lost":true,)"
            R"("volume":0.6,"notify":true},"allow_delayed_quotes":false,)"
            R"("prints_min_size":0.0,"prints_large_size":10000.0,)"
            R"("broker_labels":{"dxtrade":"dxTrade","ibkr":"IBKR"}})");
}

// The smallest payload the tests save. Fields left alone here count as not sent, which for the
// numbers and alerts means that the stored value is kept, unlike a field sent as null.
ConfigPayload payload() {
  ConfigPayload out;
  out.broker_type = "dxtrade";
  out.base_url = "https://new.example";
  out.username = "trader";
  out.password = "pw1";
  return out;
}

TEST_F(CommandsTest, SaveConfigWritesTheFileAndKeepsHotkeysAndTheme) {
  Config old = basic_config();
  // The hotkeys, the theme and the refresh time are set to values of their own, so a save that
  // rebuilt the configuration from the payload alone would be noticed.
  old.hotkeys = {HotkeyBinding{"Alt+9", "market_buy", 5.0, std::nullopt}};
  old.theme = "blood";
  old.tui.refresh_ms = 900;
  make_gui(old);

  ConfigPayload next = payload();
  next.broker_type = "IBKR";  // only the exact "ibkr" selects IBKR
  // An empty text field means no value: it is stored as absent, not as an empty string, and
  // get_config turns it back into "".
  next.gateway_address = "";
  next.account_id = "";
  next.client_id = 12;
  ASSERT_TRUE(save_config(*gui, *sink, next));
  EXPECT_EQ(sink->names(), std::vector<std::string>{"hotkeys-updated"});
  EXPECT_TRUE(sink->events()[0].payload.is_null());

  auto loaded = Config::load();
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->broker.broker_type, BrokerType::dxtrade);
  EXPECT_EQ(loaded->broker.base_url, "https://new.example");
  EXPECT_EQ(loaded->broker.client_id, 12);
  EXPECT_EQ(loaded->broker.gateway_address, std::nullopt);
  EXPECT_EQ(loaded->account.id, std::nullopt);
  EXPECT_EQ(loaded->tui.refresh_ms, 900u);  // not in the dialog: kept
  EXPECT_EQ(loaded->hotkeys, old.hotkeys);
  EXPECT_EQ(loaded->theme, "blood");
  // The held record must equal what was written, or the running program and its next start would
  // work with different settings.
  EXPECT_EQ(*gui->config().get(), *loaded);
  EXPECT_EQ((*get_config(*gui))["account_id"], "");

  // Neither the password nor the user name may appear in the file; both go to the credential
  // store.
  const std::string text = read_file(*default_config_path());
  EXPECT_EQ(text.find("pw1"), std::string::npos);
  EXPECT_EQ(text.find("trader"), std::string::npos);
  EXPECT_EQ(credentials->stored, (Credentials{"trader", "pw1"}));
}

// [alerts] from the dialog: the keys sent change, the rest keep their values; get_config shows
// all six; a volume outside 0..1 is refused before anything is stored.
TEST_F(CommandsTest, SaveConfigStoresTheAlertsTheDialogSent) {
  Config old = basic_config();
  // Both differ from the defaults. Rejection is not sent below, so it must stay false, which shows
  // that unsent keys come from the old record and not from the defaults.
  old.alerts.rejection = false;
  old.alerts.volume = 0.3;
  make_gui(old);
  EXPECT_EQ((*get_config(*gui))["alerts"],
            Json::parse(R"({"fill": true, "partial_fill": true, "rejection": false, "stream_lost": true,
                            "volume": 0.3, "notify": true})"));

  ConfigPayload next = payload();
  // The volume is sent as a JSON integer and sits on the upper bound, so this also checks that 1
  // is accepted as a number and belongs to the range.
  next.alerts = Json::parse(R"({"fill": false, "volume": 1})");
  ASSERT_TRUE(save_config(*gui, *sink, next));
  AlertsConfig expected;
  expected.fill = false;
  expected.rejection = false;
  expected.volume = 1;
  EXPECT_EQ(gui->config().get()->alerts, expected);
  EXPECT_EQ(Config::load()->alerts, expected);

  for (const char* volume : {R"({"volume": 1.5})", R"({"volume": -0.1})"}) {
    next.alerts = Json::parse(volume);
    const auto refused = save_config(*gui, *sink, next);
    ASSERT_FALSE(refused) << volume;
    EXPECT_EQ(refused.error(), "Alert volume must be a number from 0 to 1");
    EXPECT_EQ(Config::load()->alerts, expected);
  }
}

// [market_view] from the dialog: a size sent is stored, null is the default, one not sent is
// kept; a negative size is refused before anything is stored.
TEST_F(CommandsTest, SaveConfigStoresTheTapeSizes) {
  Config old = basic_config();
  // The smallest size shown comes first, then the size that counts as a large print.
  old.market_view = {100, 2000};
  make_gui(old);
  EXPECT_EQ((*get_config(*gui))["prints_min_size"], 100.0);
  EXPECT_EQ((*get_config(*gui))["prints_large_size"], 2000.0);

  ConfigPayload next = payload();
  // Sent as null, so the minimum goes from 100 to its default 0, while the large size, not sent,
  // stays 2000.
  next.prints_min_size = PayloadNumber::of(std::nullopt);
  ASSERT_TRUE(save_config(*gui, *sink, next));
  EXPECT_EQ(Config::load()->market_view, (MarketViewConfig{0, 2000}));
  // Minus zero is not less than zero and passes the range check, but would be shown and written as
  // "-0.0". As it compares equal to 0, only the signbit check below can tell the difference.
  next.prints_large_size = PayloadNumber::of(-0.0);
  ASSERT_TRUE(save_config(*gui, *sink, next));
  EXPECT_EQ(Config::load()->market_view, (MarketViewConfig{0, 0}));
  EXPECT_FALSE(std::signbit(gui->config().get()->market_view.large_print_size));

  // NaN compares false with everything, so a plain test for "less than 0" would let it through.
  for (double bad : {-1.0, std::nan("")}) {
    next.prints_min_size = PayloadNumber::of(bad);
    const auto refused = save_config(*gui, *sink, next);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "Minimum print size must be 0 or more shares");
  }
  // The minimum is valid again, so the refusal must come from the other field; the last check then
  // shows that the good value 5 was not stored on its own.
  next.prints_min_size = PayloadNumber::of(5);
  next.prints_large_size = PayloadNumber::of(-5);
  EXPECT_EQ(save_config(*gui, *sink, next).error(), "Block print size must be 0 or more shares");
  EXPECT_EQ(Config::load()->market_view, (MarketViewConfig{0, 0}));
}

// [risk] from the dialog: what each field's value becomes in the held record and the file.
TEST_F(CommandsTest, SaveConfigStoresTheRiskFields) {
  Config old = basic_config();
  old.risk.max_order_value = 50000;
  old.risk.price_band_percent = 3;
  old.risk.duplicate_window_seconds = 4;
  make_gui(old);

  ConfigPayload next = payload();
  next.max_order_shares = PayloadNumber::of(500);
  next.max_order_value = PayloadNumber::of(std::nullopt);        // emptied: off
  next.max_quote_age_seconds = PayloadNumber::of(0);             // off
  next.duplicate_window_seconds = PayloadNumber::of(std::nullopt);  // back to the default
  // price_band_percent and max_day_loss not sent: kept as they were.
  ASSERT_TRUE(save_config(*gui, *sink, next));

  // Starts from the defaults, so what is not set here must have returned to them: the order value
  // is off again, and the duplicate window went from 4 back to 2 seconds. The price band of 3 is
  // kept from the old record.
  RiskConfig expected;
  expected.max_order_shares = 500;
  expected.price_band_percent = 3;
  expected.max_quote_age_seconds = 0;
  EXPECT_EQ(gui->config().get()->risk, expected);
  auto loaded = Config::load();
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->risk, expected);
  const std::string text = read_file(*default_config_path());
  // Checked as one run of text, so a max_order_value line between the shares and the band would
  // make it fail.
  EXPECT_NE(text.find("[risk]\nmax_order_shares = 500.0\nprice_band_percent = 3.0\nmax_quote_age_seconds = 0.0\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("duplicate_window_seconds"), std::string::npos);  // at its default: left out

  const auto shown = *get_config(*gui);
  EXPECT_EQ(shown["max_order_shares"], 500.0);
  EXPECT_TRUE(shown["max_order_value"].is_null());
  EXPECT_EQ(shown["max_quote_age_seconds"], 0.0);
  EXPECT_EQ(shown["duplicate_window_seconds"], 2.0);

  // Sent back as shown, nothing changes; a guard sent at its default stays out of the file.
  ConfigPayload again = payload();
  // Pairs each payload field with its key in get_config's answer, to send back what the dialog was
  // shown. A risk field added later belongs in this list as well.
  for (auto [field, key] : {std::pair{&ConfigPayload::max_order_shares, "max_order_shares"},
                            std::pair{&ConfigPayload::max_order_value, "max_order_value"},
                            std::pair{&ConfigPayload::price_band_percent, "price_band_percent"},
                            std::pair{&ConfigPayload::max_day_loss, "max_day_loss"},
                            std::pair{&ConfigPayload::max_quote_age_seconds, "max_quote_age_seconds"},
                            std::pair{&ConfigPayload::duplicate_window_seconds, "duplicate_window_seconds"}}) {
    // A null shown means the limit is off and is sent back as null, not left unsent. The duplicate
    // window is sent as 2.0, its default, and must still stay out of the file.
    again.*field = PayloadNumber::of(shown[key].is_null() ? std::nullopt : std::optional<double>(shown[key].get<double>()));
  }
  ASSERT_TRUE(save_config(*gui, *sink, again));
  EXPECT_EQ(gui->config().get()->risk, expected);
  EXPECT_EQ(read_file(*default_config_path()), text);
}

TEST_F(CommandsTest, SaveConfigRefusesRiskValuesOutOfRangeAndStoresNothing) {
  Config old = basic_config();
  old.risk.max_day_loss = 800;
  make_gui(old);
  // Puts a file on disk first; without one, both reads would give an empty text and the comparison
  // would show little.
  ASSERT_TRUE(old.save());
  const std::string before = read_file(*default_config_path());

  struct Case {
    // A pointer to member lets one loop set a different field in each case, starting from a fresh
    // payload so that no earlier bad value remains.
    PayloadNumber ConfigPayload::*field;
    double value;
    std::string error;
  };
  // The order limits refuse 0 as well, since an empty field is what turns them off. For the two
  // times 0 is a valid "off", so only negative values are refused.
  const std::vector<Case> cases = {
      {&ConfigPayload::max_order_shares, 0, "Max shares per order must be a number greater than 0 (empty: no limit)"},
      {&ConfigPayload::max_order_value, -1, "Max order value must be a number greater than 0 (empty: no limit)"},
      {&ConfigPayload::price_band_percent, -0.5, "Price band % must be a number greater than 0 (empty: no limit)"},
      {&ConfigPayload::max_day_loss, -50, "Max day loss must be a number greater than 0 (empty: no limit)"},
      {&ConfigPayload::max_quote_age_seconds, -1, "Max quote age must be 0 (off) or more seconds"},
      {&ConfigPayload::duplicate_window_seconds, -0.1, "Duplicate window must be 0 (off) or more seconds"},
  };
  for (const auto& c : cases) {
    ConfigPayload next = payload();
    next.*c.field = PayloadNumber::of(c.value);
    EXPECT_EQ(save_config(*gui, *sink, next).error(), c.error);
  }
  EXPECT_EQ(read_file(*default_config_path()), before);
  EXPECT_EQ(gui->config().get()->risk.max_day_loss, 800);
  // The ranges are checked before the credentials are saved, so a refused save leaves the
  // credential store untouched too.
  EXPECT_EQ(credentials->saves, 0);
  EXPECT_TRUE(sink->names().empty());
}

// An address the connection could not use safely is refused before anything is stored; IBKR keeps
// whatever text the field holds, as it never uses it.
TEST_F(CommandsTest, SaveConfigRefusesAnAddressThatWouldSendThePasswordInClear) {
  make_gui(basic_config());
  ASSERT_TRUE(basic_config().save());
  const std::string before = read_file(*default_config_path());
  // The first address has no scheme; the second is plain http to a host that is not this machine.
  for (const char* url : {"127.0.0.1:8443", "http://trade.example.com"}) {
    ConfigPayload next = payload();
    next.base_url = url;
    const auto refused = save_config(*gui, *sink, next);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().rfind("Base URL: the broker address", 0), 0u) << refused.error();
  }
  EXPECT_EQ(read_file(*default_config_path()), before);
  EXPECT_EQ(credentials->saves, 0);

  ConfigPayload ibkr = payload();
  ibkr.broker_type = "ibkr";
  ibkr.base_url = "not used";
  ASSERT_TRUE(save_config(*gui, *sink, ibkr));
  ConfigPayload local = payload();
  // Plain http is accepted for the loopback address, where the password does not leave the
  // machine.
  local.base_url = "http://127.0.0.1:9000";
  ASSERT_TRUE(save_config(*gui, *sink, local));
  EXPECT_EQ(Config::load()->broker.base_url, "http://127.0.0.1:9000");
}

// The gate reads the held record for each order: a limit saved now refuses the next order.
TEST_F(CommandsTest, ASavedLimitAppliesToTheNextOrder) {
  auto& connection = add_connection();
  make_gui(basic_config());
  ASSERT_TRUE(connect(gui, sink));
  // The order below is a buy limit at 100, equal to the quoted ask.
  put_quote(*gui, "AAPL", 99, 100);
  const OrderRequest order{"AAPL",       OrderSide::Buy,   OrderType::Limit, 20,          100.0,
                           std::nullopt, TimeInForce::Day, std::nullopt,     std::nullopt};
  // Passes while no share limit is set, so the refusal of the same order further down can be put
  // down to the saved limit.
  ASSERT_TRUE(place_order(*gui, order));

  ConfigPayload next = payload();
  next.max_order_shares = PayloadNumber::of(10);
  ASSERT_TRUE(save_config(*gui, *sink, next));
  testing::internal::CaptureStderr();
  EXPECT_EQ(place_order(*gui, order).error(), "Order refused: 20 shares exceeds the 10-share limit per order");
  testing::internal::GetCapturedStderr();
  // The refused order must not have reached the broker: one placed order remains, the first.
  EXPECT_EQ(connection.handle->placed_orders().size(), 1u);
}

TEST_F(CommandsTest, SaveConfigWithAnEmptyPasswordKeepsTheStoredOne) {
  credentials->stored = Credentials{"old-user", "kept-secret"};
  make_gui(std::nullopt);
  ConfigPayload next = payload();
  // The user name changes while the password is left empty, so the stored pair must combine the
  // new name with the old password.
  next.username = "new-user";
  next.password = "";
  ASSERT_TRUE(save_config(*gui, *sink, next));
  EXPECT_EQ(credentials->stored, (Credentials{"new-user", "kept-secret"}));
  EXPECT_TRUE(gui->config().get()->hotkeys.empty());  // no configuration before: no hotkeys
  EXPECT_EQ((*get_config(*gui))["password_saved"], true);
}

TEST_F(CommandsTest, SaveConfigFailuresChangeNothing) {
  make_gui(basic_config());
  // Credentials are saved before the file is written. When that fails, not even the configuration
  // directory may have been created.
  credentials->save_error = Error::config("Failed to save username to keyring: locked");
  auto result = save_config(*gui, *sink, payload());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to save credentials: config error: Failed to save username to keyring: locked");
  EXPECT_FALSE(std::filesystem::exists(home.config_dir()));

  credentials->save_error.reset();
  // A plain file where the configuration directory should be.
  std::filesystem::create_directories(home.path() / ".config");
  // With a file in its place the directory cannot be created, so the credentials succeed this time
  // and writing the configuration fails. The held record must then keep its old address, and no
  // event may go out.
  std::ofstream(home.path() / ".config" / "vantorel") << "x";
  result = save_config(*gui, *sink, payload());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to save config: config error: ")) << result.error();
  EXPECT_EQ(gui->config().get()->broker.base_url, "https://broker.example");
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(CommandsTest, SaveTheme) {
  make_gui(std::nullopt);
  // Succeeds without doing anything: writing a file here would create a configuration holding
  // nothing but a theme.
  ASSERT_TRUE(save_theme(*gui, "metal"));  // nothing held: nothing saved
  EXPECT_FALSE(std::filesystem::exists(*default_config_path()));

  make_gui(basic_config());
  ASSERT_TRUE(save_theme(*gui, "metal"));
  EXPECT_EQ(Config::load()->theme, "metal");
  // "default" is stored as no theme at all, so the key vanishes from the file. An empty name does
  // the same below, after another theme was saved to give it something to clear.
  ASSERT_TRUE(save_theme(*gui, "default"));
  EXPECT_EQ(Config::load()->theme, std::nullopt);
  EXPECT_EQ(read_file(*default_config_path()).find("theme"), std::string::npos);
  ASSERT_TRUE(save_theme(*gui, "cyberpunk"));
  ASSERT_TRUE(save_theme(*gui, ""));
  EXPECT_EQ(gui->config().get()->theme, std::nullopt);
}

TEST_F(CommandsTest, HotkeysVersionAndDestinations) {
  make_gui(std::nullopt);
  // Without a configuration the answer is an empty list, not an error, so the page can ask before
  // anything has been set up.
  EXPECT_EQ(to_json_text(*get_hotkeys(*gui)), "[]");
  EXPECT_EQ(*get_version(), "0.9.341 (17f9e1d6)");
  EXPECT_EQ(to_json_text(*get_short_locate_destinations(*gui)), "[]");

  make_gui(basic_config());
  const auto hotkeys = *get_hotkeys(*gui);
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(hotkeys.size(), 6u);
  EXPECT_EQ(to_json_text(hotkeys[2]),
            R"({"key":"Alt+1","action":"limit_sell","quantity":1.0,"price_offset":0.05})");
  EXPECT_EQ(to_json_text(hotkeys[4]),
            R"({"key":"Shift+C","action":"close_half","quantity":null,"price_offset":null})");

  auto& connection = add_connection();
  // Set before connecting, since the destinations are answered from the state that the connection
  // brings with it.
  connection.state.short_locate_destinations = {"LOC1", "LOC2"};
  ASSERT_TRUE(connect(gui, sink));
  EXPECT_EQ(to_json_text(*get_short_locate_destinations(*gui)), R"(["LOC1","LOC2"])");
}

}  // namespace
}  // namespace vantorel::gui::test

namespace vantorel::gui::test {
namespace {

TEST_F(CommandsTest, ASlowConnectorStallsNoOtherCommand) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  GuiServices services;
  services.credentials = credentials;
  // Stands in for a login that hangs: it reports that it was entered, then waits without a time
  // limit until the test releases it.
  services.connectors.set("dxtrade", [&](const Config&) -> Result<BrokerSession> {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return fail(Error::login("refused"));
  });
  gui = GuiState::create(basic_config(), std::move(services));
  std::thread slow([&] { EXPECT_EQ(connect(gui, sink).error(), "Connection failed: login failed: refused"); });
  {
    // Makes sure that connect is inside the connector before the other commands are tried.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered; }));
  }
  // These run on the test's own thread while connect is still waiting. If connect held a lock they
  // need during the broker call, the test would stand still here.
  EXPECT_EQ((*get_state(*gui))["connected"], false);
  EXPECT_TRUE(get_config(*gui));
  EXPECT_TRUE(save_theme(*gui, "blood"));
  EXPECT_EQ(*get_version(), "0.9.341 (17f9e1d6)");
  {
    // The flag is changed under the mutex, so the connector cannot test it, miss the change and
    // then go to sleep after the notification.
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // The thread uses the mutex, the flags and the gui, so it must end before they do.
  slow.join();
}

}  // namespace
}  // namespace vantorel::gui::test
