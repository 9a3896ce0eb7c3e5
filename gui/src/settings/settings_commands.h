// The settings commands of the page: get_config, save_config, save_theme and get_hotkeys. Each may
// run on any worker thread, several at once; each takes the configuration's lock alone and reads
// or writes the secret store and the configuration file under it, so a save cannot interleave
// with a read.
#pragma once

#include <string>

#include "app/gui_state.h"
#include "bridge/args.h"
#include "bridge/command_table.h"

namespace vantorel::gui {

// The dialog's view of the settings. The stored password is never sent: `password` is always ""
// and `password_saved` says whether one is stored. Then [risk]: max_order_shares,
// max_order_value, price_band_percent, max_day_loss (null when off), max_quote_age_seconds and
// duplicate_window_seconds (the value in force, the default when the file has none). Last,
// broker_labels: every connector's label by its name (the broker types' words, and "demo" where
// the app has a demo), which the page shows as the broker's name.
CommandResult get_config(GuiState& gui);
// An empty password keeps the stored one. [risk] keys the payload leaves out keep their values; a
// null limit is off, a null guard back at its default. A limit that is not above 0 or a guard
// below 0 is refused ("Max day loss must be a number greater than 0 (empty: no limit)", "Max
// quote age must be 0 (off) or more seconds") before anything is stored.
CommandResult save_config(GuiState& gui, EventSink& events, const ConfigPayload& payload);
CommandResult save_theme(GuiState& gui, const std::string& theme);
CommandResult get_hotkeys(GuiState& gui);

}  // namespace vantorel::gui
