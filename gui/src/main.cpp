// vantorel-gui: the command line and start-up, in their fixed order: parse the command line,
// switch diagnostics on, load the configuration, move file credentials into the secret store,
// create the shared application state, open the window.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/app.h"
#include "config.h"
#include "credential_migration.h"
#include "debug.h"
#include "session/commands.h"
#include "shell/keymap.h"
#include "shell/window.h"

namespace {

// Loads config.toml once; any failure means running without a configuration, silently (connect
// then says how to configure). File credentials move to the secret store right after a load.
std::optional<vantorel::Config> load_configuration() {
  auto path = vantorel::default_config_path();
  if (!path) return std::nullopt;
  auto config = vantorel::Config::load(*path);
  if (!config) return std::nullopt;
  vantorel::migrate_credentials(*config, *path);
  return std::move(*config);
}

// VANTOREL_DEMO=1: the app starts on the simulated market (the command line stays as it is).
bool demo_requested() {
  const char* value = std::getenv("VANTOREL_DEMO");
  return value != nullptr && std::string(value) == "1";
}

constexpr const char* kDemoTitleSuffix = " \u2014 DEMO (simulated market)";

int run() {
  const bool demo_at_start = demo_requested();
  vantorel::gui::DemoOptions demo_options;
  demo_options.on_active = [] { vantorel::gui::shell::set_title_suffix(kDemoTitleSuffix); };
  auto demo = std::make_shared<vantorel::gui::Demo>(std::move(demo_options), demo_at_start);
  if (demo_at_start) vantorel::gui::shell::set_title_suffix(kDemoTitleSuffix);

  vantorel::gui::GuiServices services;
  services.demo = demo;
  services.keyboard_layout = vantorel::gui::shell::display_keyboard_layout();
  // The demo never reads the trader's configuration (nor moves its credentials).
  auto gui = vantorel::gui::GuiState::create(
      demo_at_start ? std::optional(vantorel::gui::demo_config("")) : load_configuration(),
      std::move(services));
  return vantorel::gui::shell::run_window(
      [gui](std::shared_ptr<vantorel::gui::EventSink> events, std::function<void()> close_window) {
        return vantorel::gui::make_command_table(gui, std::move(events), std::move(close_window));
      },
      // The journal's last writes reach the disk before the process ends; a disk that hangs
      // does not keep a closed window's process alive for long. The simulator ends with the app.
      [gui, demo] {
        vantorel::gui::close_journal(*gui, std::chrono::seconds(3));
        demo->stop();
      });
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Quillmere Trader GUI", "vantorel-gui"};
  bool debug = false;
  cli.add_flag("--debug", debug, "Enable debug logging to stderr");
  CLI11_PARSE(cli, argc, argv);

  // Before any other thread exists: setenv is not safe once threads read the environment.
  if (debug) setenv("VANTOREL_DEBUG", "1", 1);

  try {
    return run();
  } catch (const std::exception& error) {
    vantorel::write_line(fmt::format("Failed to run the application: {}", error.what()));
  } catch (...) {
    vantorel::write_line("Failed to run the application");
  }
  return 1;
}
