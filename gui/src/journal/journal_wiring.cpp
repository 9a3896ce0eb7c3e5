/*
 * Binds the journal's three commands to the running application. Registration builds one
 * JournalCommands, fills in what it needs from GuiState, and hands it to each table entry, so the
 * three commands share it. The table keeps that object alive, while GuiState is held only weakly
 * and looked up again on each request for the journal's path.
 */
#include "journal/journal_wiring.h"

#include <fmt/format.h>

#include "config.h"
#include "app/gui_state.h"
#include "journal/journal_commands.h"

namespace vantorel::gui::trade_journal {

namespace {

// The file the order journal writes to: as connect chooses it.
tl::expected<std::filesystem::path, std::string> app_journal_path(GuiState& gui) {
  auto path = gui.workspace().journal();
  if (!path) return tl::unexpected(fmt::format("Failed to determine DB path: {}", path.error()));
  return path;
}

// Takes plain function pointers, so `check` and `run` must be free functions or lambdas without
// captures. The closure keeps its own shared_ptr copy, so `commands` lives as long as any table
// entry that uses it.
CommandTable::Command command(const char* name, std::optional<std::string> (*check)(const Json&),
                              std::shared_ptr<JournalCommands> commands,
                              CommandResult (*run)(const JournalCommands&, const Json&)) {
  CommandTable::Command out;
  out.name = name;
  out.check_args = check;
  out.run = [commands, run](const Json& args) { return run(*commands, args); };
  return out;
}

}  // namespace

// `gui` must not be null: its services are read here, during registration.
void add_journal_commands(CommandTable& table, std::shared_ptr<GuiState> gui) {
  auto commands = std::make_shared<JournalCommands>();
  // Held weakly so that the table's commands do not keep GuiState alive after the application lets
  // go of it.
  std::weak_ptr<GuiState> weak = gui;
  // The path is asked for on each call, not stored, so a command follows whatever workspace()
  // answers at that moment. `held` keeps GuiState alive until the path is found.
  commands->journal_path = [weak]() -> tl::expected<std::filesystem::path, std::string> {
    auto held = weak.lock();
    if (!held) return tl::unexpected(std::string("The application is closing"));
    return app_journal_path(*held);
  };
  // Unlike the path, these two are read once, at registration.
  commands->choose_save_path = gui->services().choose_export_path;
  commands->path_from_page = gui->services().automation;
  table.add(command("get_journal", check_journal_args, commands, get_journal));
  table.add(command("get_journal_month", check_journal_month_args, commands, get_journal_month));
  table.add(command("export_journal", check_export_journal_args, commands, export_journal));
}

}  // namespace vantorel::gui::trade_journal
