// The page's side of demo mode: start_demo (the first screen's offer, or the app started for the
// demo) and get_demo_status, the "demo-status" event, and the hooks through which the session
// commands keep the trader's files and secret store out of a demo. Any worker thread; GuiState's
// locks are taken one at a time and none is held while the simulator starts or a broker is called.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "command_table.h"
#include "gui_state.h"

namespace vantorel::gui {

// The demo when it is on, else null.
std::shared_ptr<Demo> active_demo(GuiState& gui);

// Turns the demo on (unless a real broker is connected) and connects to the simulated market.
// Succeeds at once when the demo is already connected.
CommandResult start_demo(const std::shared_ptr<GuiState>& gui,
                         const std::shared_ptr<EventSink>& events);

// {"active", "autostart", "banner", "problem", "offer"}: offer is true when no configuration is
// held and the demo is available but off (the first screen offers it).
CommandResult get_demo_status(GuiState& gui);

// Before a connect in the demo: a running simulator, and the held configuration pointing at it.
// The error is the page's text.
std::optional<std::string> prepare_demo_connect(const std::shared_ptr<GuiState>& gui,
                                                const std::shared_ptr<EventSink>& events,
                                                Demo& demo);

}  // namespace vantorel::gui
