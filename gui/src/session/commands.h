// The session commands of the page: connect, disconnect, switch_account, get_state,
// get_short_locate_destinations, refresh, get_version. connect goes through the connector
// entry the held configuration's broker type names, or the demo's while the demo is on. Each may run on any worker thread, several at once; each takes GuiState's locks one
// at a time and calls brokers and connectors with none held.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/gui_state.h"
#include "bridge/command_table.h"

namespace vantorel::gui {

CommandResult connect(const std::shared_ptr<GuiState>& gui,
                      const std::shared_ptr<EventSink>& events);
CommandResult disconnect(GuiState& gui, EventSink& events);
CommandResult switch_account(GuiState& gui, EventSink& events, const std::string& account_id);
CommandResult get_state(GuiState& gui);
CommandResult get_short_locate_destinations(GuiState& gui);
CommandResult refresh(GuiState& gui, EventSink& events);
CommandResult get_version();

// At exit: the journal is asked to write what it was sent and close, and is waited for up to
// `timeout` together with those of earlier connections still ending, so that the order updates of
// the last moments before the window closed are on disk and no journal thread outlives the app.
// True when all finished in time (or none was open). Any thread; takes the journals' locks only.
bool close_journal(GuiState& gui, std::chrono::milliseconds timeout);

// At the window's close: the current connection is ended as a disconnect would end it (without a
// word to the page, which is going), its thread and those of earlier connections are waited for,
// and then the journals as close_journal does, all within `timeout`. True when all ended in time.
bool close_session(GuiState& gui, std::chrono::milliseconds timeout);

}  // namespace vantorel::gui
