// The application side of the window: the page-facing commands bound to one GuiState, in
// registration order. The returned table is safe to invoke from many worker threads at once; a
// command may block for as long as a broker call takes.
#pragma once

#include <functional>
#include <memory>

#include "app/gui_state.h"
#include "bridge/command_table.h"

namespace vantorel::gui {

// Registers the 21 page commands, then the demo's start_demo and get_demo_status, then the hotkey
// checker's check_hotkeys and report_hotkey_problems, get_order_guards, then the market view's
// five (market/market_commands.h), then the journal view's get_journal, get_journal_month and
// export_journal. `events` receives every event the commands
// and the event pump emit; `close_window` closes the window the page lives in (the close_window
// command).
CommandTable make_command_table(std::shared_ptr<GuiState> gui, std::shared_ptr<EventSink> events,
                                std::function<void()> close_window);

}  // namespace vantorel::gui
