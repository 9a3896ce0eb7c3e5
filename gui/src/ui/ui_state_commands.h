// The page's commands for its remembered layout: get_ui_state {} -> {state: {...}} and
// save_ui_state {state: {...}} -> {} (a shallow merge by top-level key, ui_state.h), in the layout
// store of the workspace in force (the demo's is in memory: it leaves the trader's files alone).
// Any worker thread.
#pragma once

#include "bridge/command_table.h"
#include "app/gui_state.h"

namespace vantorel::gui {

CommandResult get_ui_state(GuiState& gui);
CommandResult save_ui_state(GuiState& gui, const Json& state);

}  // namespace vantorel::gui
