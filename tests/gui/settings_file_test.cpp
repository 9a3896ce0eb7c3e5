// config.toml as the settings commands meet it on disk: a file that cannot be used is reported
// with its reason and never replaced without a copy, a save keeps what it does not change, and two
// instances on one file keep each other's changes.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "session/commands.h"
#include "settings/settings_commands.h"
#include "gui_fixture.h"
#include "settings/startup_config.h"

namespace vantorel::gui::test {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The files beside config.toml whose names start with `prefix`.
std::vector<std::filesystem::path> copies(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
  }
  return out;
}

ConfigPayload dialog(const Config& shown) {
  ConfigPayload out;
  out.broker_type = std::string(to_string(shown.broker.broker_type));
  out.base_url = shown.broker.base_url;
  out.username = "trader";
  out.gateway_address = shown.broker.gateway_address.value_or("");
  out.client_id = shown.broker.client_id;
  out.account_id = shown.account.id.value_or("");
  out.allow_live = shown.account.allow_live;
  return out;
}

const char* kFullFile =
    "[broker]\n"
    "base_url = \"https://broker.example\"\n"
    "\n"
    "[tui]\n"
    "refresh_ms = 250\n"
    "debug_log = \"/tmp/vantorel-debug.log\"\n"
    "\n"
    "[risk]\n"
    "max_order_shares = 500.0\n"
    "\n"
    "[[hotkeys]]\n"
    "key = \"Alt+9\"\n"
    "action = \"market_buy\"\n"
    "quantity = 5.0\n";

class SettingsFileTest : public AppFixture {
 protected:
  // The file's problem is the process's; each test starts and ends without one.
  void SetUp() override {
    AppFixture::SetUp();
    config_problem().set(std::nullopt);
  }
  void TearDown() override {
    AppFixture::TearDown();
    config_problem().set(std::nullopt);
  }

  std::filesystem::path path() const { return home.config_dir() / "config.toml"; }

  // A second window on the same HOME, started from the file as it is now.
  std::shared_ptr<GuiState> second_instance() {
    GuiServices services;
    services.credentials = credentials;
    return GuiState::create(*Config::load(path()), std::move(services));
  }
};

TEST_F(SettingsFileTest, ASaveKeepsEverySettingTheDialogDoesNotShow) {
  write_text(path(), kFullFile);
  make_gui(*Config::load(path()));
  ConfigPayload changed = dialog(*gui->config().get());
  changed.base_url = "https://other.example";
  ASSERT_TRUE(save_config(*gui, *sink, changed));

  const auto saved = Config::load(path());
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->broker.base_url, "https://other.example");
  EXPECT_EQ(saved->tui.refresh_ms, 250u);
  EXPECT_EQ(saved->tui.debug_log, "/tmp/vantorel-debug.log");
  EXPECT_EQ(saved->risk.max_order_shares, 500.0);
  ASSERT_EQ(saved->hotkeys.size(), 1u);
  EXPECT_EQ(saved->hotkeys[0].key, "Alt+9");
  // The file as it was before the save, beside it.
  EXPECT_EQ(read_text(home.config_dir() / "config.toml.bak"), kFullFile);
}

TEST_F(SettingsFileTest, TwoInstancesOnOneFileKeepEachOthersChanges) {
  write_text(path(), kFullFile);
  make_gui(*Config::load(path()));
  auto other = second_instance();

  // The other window picks a theme; then this one saves its dialog, and the other a new theme
  // again and a day-loss limit, each from the record it loaded at start.
  ASSERT_TRUE(save_theme(*other, "blood"));
  ConfigPayload changed = dialog(*gui->config().get());
  changed.base_url = "https://other.example";
  changed.max_day_loss = PayloadNumber::of(750);
  ASSERT_TRUE(save_config(*gui, *sink, changed));
  EXPECT_EQ(Config::load(path())->theme, "blood");

  ASSERT_TRUE(save_theme(*other, "metal"));
  const auto saved = Config::load(path());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->theme, "metal");
  EXPECT_EQ(saved->broker.base_url, "https://other.example");
  EXPECT_EQ(saved->risk.max_day_loss, 750.0);
  EXPECT_EQ(saved->risk.max_order_shares, 500.0);
  EXPECT_EQ(saved->tui.refresh_ms, 250u);
  // Each window holds what it wrote: the file's content, its own changes included.
  EXPECT_EQ(*other->config().get(), *saved);
}

// Bad values and bad TOML: start-up names the file, the key or line and the reason; connect and
// the dialog say the same; a save keeps the old file under a dated name first.
TEST_F(SettingsFileTest, AnUnusableFileIsReportedAndKeptBesideItsReplacement) {
  struct Case {
    std::string text;
    std::string names;  // what the reason must mention
  };
  const std::string broker = "[broker]\nbase_url = \"https://broker.example\"\n\n";
  const std::vector<Case> cases = {
      {broker + "[risk]\nmax_order_shares = -5\n",
       "`risk.max_order_shares` must be a number greater than 0, found -5.0 (line 5"},
      {broker + "[risk]\nmax_order_value = 0\n",
       "`risk.max_order_value` must be a number greater than 0, found 0.0 (line 5"},
      {broker + "[risk]\nprice_band_percent = \"2\"\n",
       "`risk.price_band_percent` must be a number, found string (line 5"},
      {broker + "[tui\nrefresh_ms = 100\n", "(line 4"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.text);
    std::filesystem::remove_all(home.config_dir());
    write_text(path(), each.text);

    StartupConfig loaded = load_startup_config();
    EXPECT_FALSE(loaded.config);
    ASSERT_TRUE(loaded.problem);
    EXPECT_TRUE(loaded.problem->starts_with("Failed to parse " + path().string() + ": "))
        << *loaded.problem;
    EXPECT_NE(loaded.problem->find(each.names), std::string::npos) << *loaded.problem;

    make_gui(loaded.config);
    config_problem().set(loaded.problem);
    const auto connected = connect(gui, sink);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), *loaded.problem);
    EXPECT_EQ((*get_config(*gui))["config_problem"], *loaded.problem);
    ASSERT_TRUE(save_theme(*gui, "blood"));  // nothing held: the file is left alone
    EXPECT_EQ(read_text(path()), each.text);

    ASSERT_TRUE(save_config(*gui, *sink, dialog(basic_config())));
    ASSERT_TRUE(Config::load(path()));
    const auto kept = copies(home.config_dir(), "config.toml.invalid-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept[0]), each.text);
    EXPECT_FALSE(get_config(*gui)->contains("config_problem"));
  }

  // A missing file is no problem: connect says how to make one.
  std::filesystem::remove_all(home.config_dir());
  StartupConfig missing = load_startup_config();
  EXPECT_FALSE(missing.config);
  EXPECT_FALSE(missing.problem);
  make_gui(std::nullopt);
  EXPECT_EQ(connect(gui, sink).error(), "No config loaded. Press Escape to configure.");
  EXPECT_FALSE(get_config(*gui)->contains("config_problem"));
}

TEST_F(SettingsFileTest, AMendedFileIsTakenWithoutARestart) {
  write_text(path(), "[broker]\nbase_url = \"https://broker.example\"\n[risk]\nmax_order_shares = -5\n");
  StartupConfig loaded = load_startup_config();
  make_gui(loaded.config);
  config_problem().set(loaded.problem);

  write_text(path(), "[broker]\nbase_url = \"https://mended.example\"\n[risk]\nmax_order_shares = 5\n");
  const auto config = get_config(*gui);
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->contains("config_problem"));
  EXPECT_EQ((*config)["base_url"], "https://mended.example");
  EXPECT_EQ((*config)["max_order_shares"], 5.0);
}

}  // namespace
}  // namespace vantorel::gui::test
