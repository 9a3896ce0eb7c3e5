// The journal view's commands bound to the application: which journal file is the app's (the
// demo's own while the demo is on), the save dialog and whether the page may name the export's
// path, all from GuiState's services. Called once, where the command table is built.
#pragma once

#include <memory>

#include "bridge/command_table.h"

namespace vantorel::gui {
class GuiState;
}

namespace vantorel::gui::trade_journal {

// Registers get_journal, get_journal_month and export_journal.
void add_journal_commands(CommandTable& table, std::shared_ptr<GuiState> gui);

}  // namespace vantorel::gui::trade_journal
