// Where the session in force keeps its things, as the commands meet it: the trader's files beside
// the configuration until the demo comes on, then the demo's memory and private folder, with the
// trader's files left exactly as they were; and the connector each connect goes through.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "gui_fixture.h"
#include "market/candle_store.h"
#include "market/market_commands.h"
#include "orders/day_loss_record.h"
#include "orders/trading_commands.h"
#include "session/commands.h"
#include "session/demo_connector.h"
#include "settings/settings_commands.h"
#include "ui/ui_state_commands.h"

namespace vantorel::gui::test {
namespace {

// Every file under `folder` with its contents.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out[entry.path().lexically_relative(folder).string()] = text.str();
  }
  return out;
}

Json candle(std::int64_t minute, double close) {
  return Json::parse(fmt::format(R"({{"t":{},"o":{},"h":{},"l":{},"c":{},"v":100}})", minute,
                                 close, close, close, close));
}

class WorkspaceTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    std::filesystem::create_directories(home.config_dir());
    layout = std::make_shared<UiStateStore>(home.config_dir() / "ui_state.json");
    demo = std::make_shared<Demo>(DemoOptions{}, false);
    credentials->stored = Credentials{"trader", "secret"};
  }
  void TearDown() override {
    AppFixture::TearDown();
    demo->stop();
  }
};

TEST_F(WorkspaceTest, TheDemoKeepsItsThingsApartAndLeavesTheTradersFilesAsTheyWere) {
  add_connection();
  Config config = basic_config();
  config.risk.max_day_loss = 500;
  make_gui(config);
  const auto minute = eastern_day(std::chrono::system_clock::now()).first + 10 * 60'000;

  // The trader's: files beside the configuration.
  ASSERT_TRUE(save_watchlist(*gui, {"MSFT"}));
  ASSERT_TRUE(save_ui_state(*gui, Json::parse(R"({"panel":"trader"})")));
  ASSERT_TRUE(store_candles(*gui, "AAPL", Json::array({candle(minute, 10)})));
  const auto traders = files_in(home.config_dir());
  for (const auto* name : {"watchlist.json", "ui_state.json", "candles.db"}) {
    EXPECT_EQ(traders.count(name), 1u) << name;
  }

  demo->activate();
  EXPECT_EQ(to_json_text(*get_watchlist(*gui)), R"({"symbols":[]})");
  ASSERT_TRUE(save_watchlist(*gui, {"TSLA"}));
  EXPECT_EQ(to_json_text(*get_watchlist(*gui)), R"({"symbols":["TSLA"]})");
  EXPECT_EQ(to_json_text(*get_ui_state(*gui)), R"({"state":{}})");
  ASSERT_TRUE(save_ui_state(*gui, Json::parse(R"({"panel":"demo"})")));
  EXPECT_EQ(to_json_text(*get_ui_state(*gui)), R"({"state":{"panel":"demo"}})");
  EXPECT_EQ((*get_candles(*gui, "AAPL"))["candles"].size(), 0u);
  ASSERT_TRUE(store_candles(*gui, "AAPL", Json::array({candle(minute, 20)})));
  EXPECT_EQ((*get_candles(*gui, "AAPL"))["candles"][0]["c"], 20.0);

  // The demo's own login, never the secret store's; settings stay in memory.
  credentials->load_error = Error::config("the secret store was read");
  const auto shown = *get_config(*gui);
  EXPECT_EQ(shown["username"], demo->credentials().username);
  EXPECT_EQ(shown["password_saved"], true);
  EXPECT_EQ(save_config(*gui, *sink, ConfigPayload{}).error(), kDemoSettingsRefused);
  ASSERT_TRUE(save_theme(*gui, "metal"));
  EXPECT_EQ((*get_config(*gui))["theme"], "metal");

  // Its connection journals, and a simulated day loss is recorded, in the private folder.
  ASSERT_TRUE(connect(gui, sink));
  put_quote(*gui, "AAPL", 99, 100);
  put_day_pl(*gui, -650);
  const OrderRequest buy{"AAPL", OrderSide::Buy, OrderType::Limit, 1, 100.0, std::nullopt,
                         TimeInForce::Day, std::nullopt, std::nullopt};
  EXPECT_FALSE(place_order(*gui, buy));
  ASSERT_TRUE(disconnect(*gui, *sink));
  ASSERT_TRUE(close_journal(*gui, 10s));
  const auto folder = demo->private_folder();
  ASSERT_TRUE(folder);
  const auto demos = files_in(*folder);
  for (const auto* name : {"orders.db", kDayLossFileName, "candles.db"}) {
    EXPECT_EQ(demos.count(name), 1u) << name;
  }
  EXPECT_EQ(files_in(home.config_dir()), traders);
  EXPECT_EQ(credentials->saves, 0);
}

// The demo's entry is in the registry wherever there is a demo, found by name like the others,
// and a test's own entry of that name stays.
TEST(DemoConnectorEntry, ComesWithTheDemo) {
  const auto with_demo = [](bool scripted) {
    GuiServices services;
    services.credentials = std::make_shared<MemoryCredentialStore>();
    services.demo = std::make_shared<Demo>(DemoOptions{}, false);
    if (scripted) services.connectors.set("demo", [](const Config&) -> Result<BrokerSession> {
      return fail(Error::config("scripted"));
    });
    return GuiState::create(std::nullopt, std::move(services));
  };
  const auto gui = with_demo(false);
  const auto* entry = gui->services().connectors.find("demo");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->label, "Demo");
  EXPECT_TRUE(entry->configuration && entry->connect);
  EXPECT_FALSE(with_demo(true)->services().connectors.find("demo")->configuration);

  GuiServices none;
  none.credentials = std::make_shared<MemoryCredentialStore>();
  EXPECT_EQ(GuiState::create(std::nullopt, std::move(none))->services().connectors.find("demo"),
            nullptr);
}

// While the demo is on every connect goes through its entry, whatever broker the held
// configuration names; before, through the broker's.
TEST(ConnectorChoice, TheDemosEntryWhileItIsOnElseTheBrokerTypes) {
  TemporaryHome home;
  auto sink = std::make_shared<RecordingSink>();
  GuiServices services;
  services.credentials = std::make_shared<MemoryCredentialStore>();
  services.demo = std::make_shared<Demo>(DemoOptions{}, false);
  for (const auto* name : {"dxtrade", "ibkr", "demo"}) {
    services.connectors.set(name, [name = std::string(name)](const Config&) -> Result<BrokerSession> {
      return fail(Error::config(name));
    });
  }
  auto gui = GuiState::create(basic_config(BrokerType::ibkr), services);
  EXPECT_EQ(connect(gui, sink).error(), "Connection failed: config error: ibkr");
  services.demo->activate();
  EXPECT_EQ(connect(gui, sink).error(), "Connection failed: config error: demo");
}

}  // namespace
}  // namespace vantorel::gui::test
