// Demo mode with the real vantorel-sim and the real DXtrade connector: start_demo connects, the
// trader's configuration, secret store and journal are never touched, a simulator that dies is
// reported and the next Connect starts a new one, and stopping leaves nothing behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "gui_fixture.h"
#include "session/commands.h"
#include "session/demo_commands.h"
#include "settings/settings_commands.h"

namespace vantorel::gui::test {
namespace {

// Any use of the trader's secret store is a failure of the demo.
class UntouchableStore final : public CredentialStore {
 public:
  Result<Credentials> load() override {
    ++uses;
    return fail(Error::config("the secret store was read"));
  }
  Result<void> save(const std::string&, const std::optional<std::string>&) override {
    ++uses;
    return fail(Error::config("the secret store was written"));
  }
  std::atomic<int> uses{0};
};

// The pids of this process's children running vantorel-sim.
std::vector<pid_t> simulator_children() {
  std::vector<pid_t> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    pid_t pid = 0;
    while (children >> pid) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "vantorel-sim") out.push_back(pid);
    }
  }
  return out;
}

TEST(DemoMode, TradesOnTheSimulatorAndLeavesTheTradersFilesAlone) {
  TemporaryHome home;
  auto store = std::make_shared<UntouchableStore>();
  auto sink = std::make_shared<RecordingSink>();
  int title_changes = 0;
  DemoOptions options;
  options.find_program = [] { return std::filesystem::path(VANTOREL_SIM_EXECUTABLE); };
  options.on_active = [&] { ++title_changes; };
  GuiServices services;
  services.credentials = store;
  services.demo = std::make_shared<Demo>(std::move(options), false);
  auto gui = GuiState::create(std::nullopt, services);

  auto status = get_demo_status(*gui);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["offer"], true);
  EXPECT_EQ((*status)["active"], false);

  auto started = start_demo(gui, sink);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(title_changes, 1);
  EXPECT_EQ(sink->named("connection-status").at(0).payload["connected"], true);
  const auto shown = sink->named("demo-status").back().payload;
  EXPECT_EQ(shown["active"], true);
  EXPECT_EQ(shown["banner"], "DEMO \u2014 simulated market, no real money");
  EXPECT_TRUE(shown["problem"].is_null());
  EXPECT_EQ((*get_demo_status(*gui))["offer"], false);
  ASSERT_EQ(simulator_children().size(), 1u);

  const auto state = (*get_state(*gui));
  EXPECT_EQ(state["connected"], true);
  EXPECT_EQ(state["state"]["current_account"]["paperMoney"], true);
  const auto config = *get_config(*gui);
  EXPECT_EQ(config["username"].get<std::string>().rfind("demo-", 0), 0u);
  EXPECT_EQ(config["base_url"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(config["password"], "");

  // Settings are refused, the theme is kept in memory; nothing reaches the disk or the store.
  ConfigPayload payload;
  payload.base_url = "https://elsewhere.example";
  payload.username = "someone";
  EXPECT_EQ(save_config(*gui, *sink, payload).error(), kDemoSettingsRefused);
  EXPECT_TRUE(save_theme(*gui, "metal"));
  EXPECT_EQ((*get_config(*gui))["theme"], "metal");
  EXPECT_FALSE(std::filesystem::exists(home.config_dir()));
  EXPECT_EQ(store->uses, 0);
  const auto journal = services.demo->journal_path();
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->filename(), "orders.db");
  EXPECT_NE(journal->string().rfind(home.path().string(), 0), 0u);

  // The simulator dies: the page is told why, the session ends, and Connect starts a new one.
  sink->clear();
  ASSERT_EQ(::kill(simulator_children().at(0), SIGKILL), 0);
  // The stream's end may be reported first ("Stream lost"); the session ends all the same.
  ASSERT_TRUE(sink->wait_until(
      [](const std::vector<Emitted>& events) {
        for (const auto& event : events) {
          if (event.name == "connection-status" && event.payload["connected"] == false) return true;
        }
        return false;
      },
      30s));
  EXPECT_EQ(sink->named("demo-status").at(0).payload["problem"],
            "The simulated market stopped (vantorel-sim was killed by signal 9). Press Connect to "
            "start it again.");
  auto again = connect(gui, sink);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(sink->named("demo-status").back().payload["problem"].is_null());
  EXPECT_EQ(simulator_children().size(), 1u);

  EXPECT_TRUE(disconnect(*gui, *sink));
  EXPECT_TRUE(close_journal(*gui, 10s));
  services.demo->stop();
  EXPECT_TRUE(simulator_children().empty());
  EXPECT_FALSE(std::filesystem::exists(journal->parent_path()));
  EXPECT_TRUE(gui->wait_for_streams(30s));
  EXPECT_FALSE(std::filesystem::exists(home.config_dir()));
  EXPECT_EQ(store->uses, 0);
}

TEST(DemoMode, ASimulatorThatCannotStartIsAConnectErrorAndTheBanner) {
  TemporaryHome home;
  auto sink = std::make_shared<RecordingSink>();
  DemoOptions options;
  options.find_program = []() -> tl::expected<std::filesystem::path, std::string> {
    return tl::unexpected(std::string("vantorel-sim was not found in /nowhere nor in /sim"));
  };
  GuiServices services;
  services.demo = std::make_shared<Demo>(std::move(options), true);
  auto gui = GuiState::create(demo_config(""), services);

  EXPECT_EQ((*get_demo_status(*gui))["autostart"], true);
  const auto text = "The simulated market could not start: vantorel-sim was not found in /nowhere nor in /sim";
  EXPECT_EQ(start_demo(gui, sink).error(), std::string("Connection failed: ") + text);
  EXPECT_EQ(sink->named("demo-status").back().payload["problem"], text);
  const auto status = *get_demo_status(*gui);
  EXPECT_EQ(status["autostart"], false);
  EXPECT_EQ(status["active"], true);
  EXPECT_EQ((*get_state(*gui))["connected"], false);
}

}  // namespace
}  // namespace vantorel::gui::test
