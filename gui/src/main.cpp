// vantorel-gui: the command line and start-up, in their fixed order: parse the command line,
// switch diagnostics on, load the configuration, move file credentials into the secret store,
// create the shared application state, open the window.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app/app.h"
#include "config.h"
#include "debug.h"
#include "session/commands.h"
#include "settings/startup_config.h"
#include "shell/keymap.h"
#include "shell/save_dialog.h"
#include "shell/single_instance.h"
#include "shell/window.h"
#include "ui/geometry_saver.h"
#include "ui/ui_state.h"

namespace {

// VANTOREL_DEMO=1: the app starts on the simulated market (the command line stays as it is).
bool demo_requested() {
  const char* value = std::getenv("VANTOREL_DEMO");
  return value != nullptr && std::string(value) == "1";
}

constexpr const char* kDemoTitleSuffix = " \u2014 DEMO (simulated market)";

vantorel::gui::shell::WindowMemory window_memory(const std::shared_ptr<vantorel::gui::UiStateStore>& store,
                                                 const std::shared_ptr<vantorel::gui::GeometrySaver>& saver) {
  vantorel::gui::shell::WindowMemory memory;
  memory.load = [store] { return store->get().value("window", vantorel::Json()); };
  memory.save = [saver](const vantorel::Json& geometry) { saver->save(geometry); };
  return memory;
}

int run() {
  const bool demo_at_start = demo_requested();
  // One window per configuration. The demo reads and writes no configuration, so it runs beside
  // anything (and beside another demo).
  std::shared_ptr<vantorel::gui::UiStateStore> layout;
  if (!demo_at_start) {
    layout = vantorel::gui::UiStateStore::beside_configuration();
    if (auto config_path = vantorel::default_config_path()) {
      const auto role = vantorel::gui::shell::claim_instance(
          vantorel::gui::shell::application_id_for(std::filesystem::path(*config_path).parent_path()),
          [] { vantorel::gui::shell::bring_to_front(); });
      if (role == vantorel::gui::shell::InstanceRole::handed_over) {
        vantorel::write_line("vantorel is already running on this configuration; its window was brought to the front");
        return 0;
      }
    }
  }
  vantorel::gui::DemoOptions demo_options;
  demo_options.on_active = [] { vantorel::gui::shell::set_title_suffix(kDemoTitleSuffix); };
  auto demo = std::make_shared<vantorel::gui::Demo>(std::move(demo_options), demo_at_start);
  if (demo_at_start) vantorel::gui::shell::set_title_suffix(kDemoTitleSuffix);

  vantorel::gui::GuiServices services;
  services.demo = demo;
  services.keyboard_layout = vantorel::gui::shell::display_keyboard_layout();
  services.ui_state = layout;
  services.choose_export_path = vantorel::gui::shell::save_dialog();
  const char* automation = std::getenv("VANTOREL_AUTOMATION");
  services.automation = automation != nullptr && std::string(automation) == "1";
  // The demo never reads the trader's configuration (nor moves its credentials).
  // A missing file means running without a configuration (connect then says how to configure);
  // one that exists but cannot be used is held as the problem the page shows.
  vantorel::gui::StartupConfig loaded;
  if (demo_at_start) {
    loaded.config = vantorel::gui::demo_config("");
  } else {
    loaded = vantorel::gui::load_startup_config();
  }
  auto gui = vantorel::gui::GuiState::create(std::move(loaded.config), std::move(services));
  vantorel::gui::config_problem().set(std::move(loaded.problem));
  auto geometry = layout ? std::make_shared<vantorel::gui::GeometrySaver>(layout) : nullptr;
  return vantorel::gui::shell::run_window(
      [gui](std::shared_ptr<vantorel::gui::EventSink> events, std::function<void()> close_window) {
        return vantorel::gui::make_command_table(gui, std::move(events), std::move(close_window));
      },
      // The connection ends with the window, and the journal's and the window's last writes
      // reach the disk before the process ends; a disk or a broker that hangs does not keep a
      // closed window's process alive for long. The simulator ends with the app.
      [gui, demo, geometry] {
        vantorel::gui::close_session(*gui, std::chrono::seconds(3));
        if (geometry) geometry->finish(std::chrono::seconds(3));
        demo->stop();
      },
      layout ? window_memory(layout, geometry) : vantorel::gui::shell::WindowMemory{});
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
