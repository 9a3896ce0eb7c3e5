// The session and settings commands of the page: connect, disconnect, switch_account, get_state,
// get_config, save_config, save_theme, get_hotkeys, get_short_locate_destinations, refresh,
// get_version. Each may run on any worker thread, several at once; each takes GuiState's locks one
// at a time and calls brokers and connectors with none held.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "args.h"
#include "command_table.h"
#include "gui_state.h"

namespace vantorel::gui {

CommandResult connect(const std::shared_ptr<GuiState>& gui,
                      const std::shared_ptr<EventSink>& events);
CommandResult disconnect(GuiState& gui, EventSink& events);
CommandResult switch_account(GuiState& gui, EventSink& events, const std::string& account_id);
CommandResult get_state(GuiState& gui);
// The dialog's view of the settings. The stored password is never sent: `password` is always ""
// and `password_saved` says whether one is stored. Then [risk]: max_order_shares,
// max_order_value, price_band_percent, max_day_loss (null when off), max_quote_age_seconds and
// duplicate_window_seconds (the value in force, the default when the file has none).
CommandResult get_config(GuiState& gui);
// An empty password keeps the stored one. [risk] keys the payload leaves out keep their values; a
// null limit is off, a null guard back at its default. A limit that is not above 0 or a guard
// below 0 is refused ("Max day loss must be a number greater than 0 (empty: no limit)", "Max
// quote age must be 0 (off) or more seconds") before anything is stored.
CommandResult save_config(GuiState& gui, EventSink& events, const ConfigPayload& payload);
CommandResult save_theme(GuiState& gui, const std::string& theme);
CommandResult get_hotkeys(GuiState& gui);
CommandResult get_short_locate_destinations(GuiState& gui);
CommandResult refresh(GuiState& gui, EventSink& events);
CommandResult get_version();

// At exit: the journal is asked to write what it was sent and close, and is waited for up to
// `timeout`, so that the order updates of the last moments before the window closed are on disk.
// True when it finished in time (or none was open). Any thread; takes the journal's lock only.
bool close_journal(GuiState& gui, std::chrono::milliseconds timeout);

}  // namespace vantorel::gui
