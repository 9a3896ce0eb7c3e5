// vantorel-tick-window BASE_URL: the real window (shell, page, commands, event pump) connected
// through the DXtrade connector to a simulated platform at BASE_URL, for the tick-to-screen
// figures of tests/e2e/tick_figures.py, which starts vantorel-sim with the benchmark's load and
// drives its quotes and fills through the platform's control endpoints. The platform's user name
// and password come from VANTOREL_SIM_USER and VANTOREL_SIM_PASSWORD (made up by the driver for
// the run). Benchmarks only: never shipped, no configuration file, no secret store.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "debug.h"
#include "dxtrade/connector.h"
#include "session/commands.h"
#include "shell/window.h"

namespace {

using namespace vantorel;
using namespace vantorel::gui;

// Connect uses the credentials given to the process; nothing is read from or written to a store.
class NoCredentials final : public CredentialStore {
 public:
  Result<Credentials> load() override { return fail(Error::config("no secret store in the benchmark")); }
  Result<void> save(const std::string&, const std::optional<std::string>&) override {
    return fail(Error::config("no secret store in the benchmark"));
  }
};

std::string required_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') throw std::runtime_error(fmt::format("{} is not set", name));
  return value;
}

int run(const std::string& base_url) {
  Credentials credentials;
  credentials.username = required_variable("VANTOREL_SIM_USER");
  credentials.password = required_variable("VANTOREL_SIM_PASSWORD");

  GuiServices services;
  services.connectors.set("dxtrade", [credentials](const Config& config) {
    return dxtrade::connect(config, credentials);
  });
  services.connectors.set("ibkr", services.connectors.find("dxtrade")->connect);
  services.credentials = std::make_shared<NoCredentials>();
  Config config;
  config.broker.broker_type = BrokerType::dxtrade;
  config.broker.base_url = base_url;
  config.account.allow_live = false;
  auto gui = GuiState::create(config, std::move(services));

  return shell::run_window(
      [gui](std::shared_ptr<EventSink> events, std::function<void()> close_window) {
        return make_command_table(gui, std::move(events), std::move(close_window));
      },
      [gui] { close_journal(*gui, std::chrono::seconds(3)); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    vantorel::write_line("usage: vantorel-tick-window BASE_URL (VANTOREL_SIM_USER, VANTOREL_SIM_PASSWORD set)");
    return 2;
  }
  try {
    return run(argv[1]);
  } catch (const std::exception& error) {
    vantorel::write_line(fmt::format("vantorel-tick-window: {}", error.what()));
  }
  return 1;
}
