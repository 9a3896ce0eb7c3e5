// The command table the shell registers: names in order, argument checks with the bridge's texts,
// and commands reached through invoke() without a window.
#include "app/app.h"

#include <gtest/gtest.h>

#include "gui_fixture.h"

namespace vantorel::gui::test {
namespace {

// Gives each test a fresh command table and close counter, so commands run by name with JSON
// arguments, the way the page reaches them, and nothing carries over between tests.
class AppTest : public AppFixture {
 protected:
  // The order matters: the base fixture is set up first, and make_gui() has to run before the
  // table is built from gui.
  void SetUp() override {
    AppFixture::SetUp();
    make_gui();
    // The close callback only counts, which lets close_window be tested without a window to close.
    table = make_command_table(gui, sink, [this] { ++closes; });
  }
  // Takes the arguments as JSON text and hands back the table's own answer, either a value or an
  // error text. The text must be well-formed JSON, because the parsed value is dereferenced for
  // the call; wrong arguments are written as valid JSON of the wrong shape.
  CommandResult invoke(const std::string& name, const std::string& args_json) {
    auto args = parse_json(args_json);
    EXPECT_TRUE(args) << args_json;
    return table.invoke(name, *args);
  }

  CommandTable table;
  // Raised by the callback given to make_command_table, once per call.
  int closes = 0;
};

// The whole list is compared, so adding, removing, renaming or moving a command means changing
// this test as well.
TEST_F(AppTest, RegistersTheCommandsInOrder) {
  std::vector<std::string> names;
  for (const auto& command : table.commands()) names.push_back(command.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "connect", "disconnect", "switch_account", "get_state", "close_window",
                "get_config", "save_config", "save_theme", "search_symbol", "place_order",
                "cancel_order", "close_position", "get_hotkeys", "close_symbol_position",
                "subscribe_quotes", "refresh", "get_version", "get_short_locate_destinations",
                "request_short_locate", "accept_short_locate", "decline_short_locate",
                "start_demo", "get_demo_status", "check_hotkeys", "report_hotkey_problems",
                "get_order_guards", "get_ui_state", "save_ui_state", "watch_symbols",
                "get_watchlist", "save_watchlist",
                "get_candles", "store_candles", "get_journal", "get_journal_month",
                "export_journal"}));
}

TEST_F(AppTest, CommandsAnswerThroughInvoke) {
  // The full string is pinned, including the part in parentheses, so a change to either part shows
  // up here.
  EXPECT_EQ(*invoke("get_version", "{}"), "0.9.341 (17f9e1d6)");
  // Before any connection, account and state are present as null rather than left out.
  EXPECT_EQ(to_json_text(*invoke("get_state", "{}")),
            R"({"connected":false,"account":null,"state":null})");
  // A command with nothing to return succeeds with JSON null, which is different from an error.
  EXPECT_TRUE(invoke("close_window", "{}")->is_null());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(invoke("no_such_command", "{}").error(), "command no_such_command not found");
  // "Not connected" comes from the command itself, so getting it shows that the arguments passed
  // the bridge.
  EXPECT_EQ(invoke("cancel_order", R"({"orderChainId":"C"})").error(), "Not connected");
  // The order's optional extras, absent, mistyped or joined by unknown keys, never stop it at the
  // bridge: the command runs (and finds no connection).
  for (const char* extras : {"", R"(,"quotePriced":true,"pageMs":12.5)",
                             R"(,"quotePriced":"yes","pageMs":"soon","later":[1])",
                             R"(,"quotePriced":null,"pageMs":-1)"}) {
    // Each non-empty extra starts with its own comma and goes in before the closing brace; the
    // empty one leaves the plain order.
    const std::string args = std::string(R"({"symbol":"A","side":"BUY","orderType":"MARKET",)") +
                             R"("quantity":1,"price":null,"tif":"DAY")" + extras + "}";
    EXPECT_EQ(invoke("place_order", args).error(), "Not connected") << extras;
  }
  // The guards can be read without a connection. The latency count is still 0 after the four
  // orders above, so an order stopped for lack of a connection adds no sample.
  EXPECT_EQ(to_json_text(*invoke("get_order_guards", "{}")),
            R"({"maxQuoteAgeSeconds":5.0,"duplicateWindowSeconds":2.0,"allowDelayedQuotes":false,)"
            R"("latency":{"count":0,"medianMs":0.0,"p95Ms":0.0}})");
}

TEST_F(AppTest, MissingAndMistypedArgumentsAreRejectedBeforeTheCommandRuns) {
  struct Case {
    std::string command, args, error;
  };
  // The texts are compared in full. A missing key and a value of the wrong type are worded
  // differently, and a type error quotes the value it found: "quantity":"1" is a string and is not
  // converted to a number. An absent price is refused here, although a null one is accepted in the
  // next test.
  const std::vector<Case> cases = {
      {"switch_account", "{}",
       "invalid args `accountId` for command `switch_account`: command switch_account missing "
       "required key accountId"},
      {"switch_account", R"({"accountId":5})",
       "invalid args `accountId` for command `switch_account`: invalid type: integer `5`, "
       "expected a string"},
      {"save_theme", R"({"theme":null})",
       "invalid args `theme` for command `save_theme`: invalid type: null, expected a string"},
      {"place_order",
       R"({"symbol":"A","side":"BUY","orderType":"LIMIT","quantity":"1","price":1,"tif":"DAY"})",
       "invalid args `quantity` for command `place_order`: invalid type: string \"1\", expected "
       "f64"},
      {"place_order", R"({"symbol":"A","side":"BUY","orderType":"LIMIT","quantity":1,"tif":"DAY"})",
       "invalid args `price` for command `place_order`: command place_order missing required key "
       "price"},
      // An order's words are read at the bridge, exactly: nothing unknown is taken for a default.
      {"place_order",
       R"({"symbol":"A","side":"sell","orderType":"LIMIT","quantity":1,"price":1,"tif":"DAY"})",
       "invalid args `side` for command `place_order`: unknown variant `sell`, expected `BUY` or "
       "`SELL`"},
      {"place_order",
       R"({"symbol":"A","side":"SHORT","orderType":"LIMIT","quantity":1,"price":1,"tif":"DAY"})",
       "invalid args `side` for command `place_order`: unknown variant `SHORT`, expected `BUY` or "
       "`SELL`"},
      {"place_order",
       R"({"symbol":"A","side":"BUY","orderType":"STOP","quantity":1,"price":1,"tif":"DAY"})",
       "invalid args `orderType` for command `place_order`: unknown variant `STOP`, expected one "
       "of `MARKET`, `LIMIT`, `STOP_MARKET`, `STOP_LIMIT`"},
      {"place_order",
       R"({"symbol":"A","side":"BUY","orderType":"LIMIT","quantity":1,"price":1,"tif":""})",
       "invalid args `tif` for command `place_order`: unknown variant ``, expected one of `DAY`, "
       "`GTC`, `IOC`, `FOK`"},
      {"close_symbol_position", R"({"symbol":"A"})",
       "invalid args `fraction` for command `close_symbol_position`: command close_symbol_position "
       "missing required key fraction"},
      {"subscribe_quotes", R"({"symbols":["A",1]})",
       "invalid args `symbols` for command `subscribe_quotes`: invalid type: integer `1`, expected "
       "a string"},
      {"request_short_locate", R"({"symbol":"A","quantity":1.5,"destination":"D"})",
       "invalid args `quantity` for command `request_short_locate`: invalid type: floating point "
       "`1.5`, expected i64"},
      {"accept_short_locate", R"({"locateId":true})",
       "invalid args `locateId` for command `accept_short_locate`: invalid type: boolean `true`, "
       "expected a string"},
      {"check_hotkeys", R"({"keys":"F5"})",
       "invalid args `keys` for command `check_hotkeys`: invalid type: string \"F5\", expected a "
       "sequence"},
      {"report_hotkey_problems", "{}",
       "invalid args `problems` for command `report_hotkey_problems`: command report_hotkey_problems "
       "missing required key problems"},
  };
  // ASSERT ends the test at the first call that is wrongly accepted, since error() may only be
  // read from a failed result.
  for (const auto& c : cases) {
    const auto result = invoke(c.command, c.args);
    ASSERT_FALSE(result) << c.command << " " << c.args;
    EXPECT_EQ(result.error(), c.error);
  }
}

// Null and missing are separate cases. place_order needs the price key but takes null for it,
// while stopPrice may be left out; close_symbol_position takes its price either way. Whole numbers
// pass where a fraction is allowed, as quantity 1 and 1.5 show.
TEST_F(AppTest, OptionalArgumentsMayBeNullOrMissingWhereAllowed) {
  // These pass the check and reach the command, which answers "Not connected".
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"place_order",
            R"({"symbol":"A","side":"BUY","orderType":"MARKET","quantity":1,"price":null,"tif":"DAY"})"},
           {"place_order",
            R"({"symbol":"A","side":"BUY","orderType":"STOP_MARKET","quantity":1.5,"price":null,"stopPrice":2,"tif":"DAY"})"},
           {"close_symbol_position", R"({"symbol":"A","fraction":1})"},
           {"close_symbol_position", R"({"symbol":"A","fraction":0.5,"price":null})"},
           {"request_short_locate", R"({"symbol":"A","quantity":100,"destination":"D"})"},
       }) {
    const auto result = invoke(command, args);
    ASSERT_FALSE(result);
    // A rejected argument would give an "invalid args" text instead, so this equality proves that
    // the check was passed.
    EXPECT_EQ(result.error(), "Not connected") << command << " " << args;
  }
}

TEST_F(AppTest, ConfigPayloadRules) {
  // Every refusal below starts with this text, so the rows hold only the part that differs.
  const std::string prefix = "invalid args `config` for command `save_config`: ";
  struct Case {
    std::string config, error;
  };
  // The first five rows each leave out one required key. Required means present, not filled in: an
  // empty base_url gets past its own check, and the error names the next missing key. The rest
  // give a wrong type or range; 3000000000 is above 2147483647, the largest i32. broker_type and
  // gateway_address may be absent but not null, and the last two rows name their field inside the
  // message.
  const std::vector<Case> cases = {
      {R"({"username":"u","password":"p","account_id":"","allow_live":false})",
       "missing field `base_url`"},
      {R"({"base_url":"","password":"p","account_id":"","allow_live":false})",
       "missing field `username`"},
      {R"({"base_url":"","username":"u","account_id":"","allow_live":false})",
       "missing field `password`"},
      {R"({"base_url":"","username":"u","password":"p","allow_live":false})",
       "missing field `account_id`"},
      {R"({"base_url":"","username":"u","password":"p","account_id":""})",
       "missing field `allow_live`"},
      {R"({"base_url":"","username":"u","password":"p","account_id":"","allow_live":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"broker_type":null,"base_url":"","username":"u","password":"p","account_id":"","allow_live":false})",
       "invalid type: null, expected a string"},
      {R"({"gateway_address":null,"base_url":"","username":"u","password":"p","account_id":"","allow_live":false})",
       "invalid type: null, expected a string"},
      {R"({"client_id":3000000000,"base_url":"","username":"u","password":"p","account_id":"","allow_live":false})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"client_id":"7","base_url":"","username":"u","password":"p","account_id":"","allow_live":false})",
       "invalid type: string \"7\", expected i32"},
      {R"({"theme":3,"base_url":"","username":"u","password":"p","account_id":"","allow_live":false})",
       "invalid type: integer `3`, expected a string"},
      {R"({"max_day_loss":"500","base_url":"","username":"u","password":"p","account_id":"","allow_live":false})",
       "`max_day_loss`: invalid type: string \"500\", expected a number or null"},
      {R"({"prints_large_size":true,"base_url":"","username":"u","password":"p","account_id":"","allow_live":false})",
       "`prints_large_size`: invalid type: boolean `true`, expected a number or null"},
  };
  for (const auto& c : cases) {
    // The row's object is wrapped under the config key, because the command takes a single
    // argument of that name.
    const auto result = invoke("save_config", R"({"config":)" + c.config + "}");
    ASSERT_FALSE(result) << c.config;
    EXPECT_EQ(result.error(), prefix + c.error);
  }
  EXPECT_EQ(invoke("save_config", "{}").error(),
            "invalid args `config` for command `save_config`: command save_config missing required "
            "key config");
  // This has to be read before the accepted save below, which could change the count.
  EXPECT_EQ(credentials->saves, 0);  // none of them ran

  // Missing broker_type and gateway_address, null client_id and theme, unknown keys: accepted.
  ASSERT_TRUE(invoke("save_config",
                     R"({"config":{"base_url":"https://x","username":"u","password":"p",)"
                     R"("account_id":"ACC","allow_live":true,"client_id":null,"theme":null,)"
                     R"("password_saved":true}})"));
  // Reads the record back from the gui to show what the accepted payload became: the absent
  // broker_type turned into dxtrade, the absent gateway address stayed empty, and account_id
  // landed in account.id.
  const auto config = gui->config().get();
  EXPECT_EQ(config->broker.broker_type, BrokerType::dxtrade);
  EXPECT_EQ(config->broker.gateway_address, std::nullopt);
  EXPECT_EQ(config->account.id, "ACC");
  EXPECT_TRUE(config->account.allow_live);
  // One event in total, from the save that was accepted; the refused calls before it sent none.
  EXPECT_EQ(sink->names(), std::vector<std::string>{"hotkeys-updated"});
}

}  // namespace
}  // namespace vantorel::gui::test
