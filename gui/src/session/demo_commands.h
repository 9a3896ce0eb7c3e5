// The page's side of demo mode: start_demo (the first screen's offer, or the app started for the
// demo) and get_demo_status. Any worker thread; GuiState's locks are taken one at a time and none
// is held while the simulator starts or a broker is called.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/gui_state.h"
#include "bridge/command_table.h"

namespace vantorel::gui {

// Turns the demo on (unless a real broker is connected) and connects to the simulated market.
// Succeeds at once when the demo is already connected.
CommandResult start_demo(const std::shared_ptr<GuiState>& gui,
                         const std::shared_ptr<EventSink>& events);

// {"active", "autostart", "banner", "problem", "offer"}: offer is true when no configuration is
// held and the demo is available but off (the first screen offers it).
CommandResult get_demo_status(GuiState& gui);

}  // namespace vantorel::gui
