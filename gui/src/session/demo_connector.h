// The demo's entry among the connectors: it logs into the simulated market with the demo's own
// credentials, connects with the configuration held in memory (pointed at a simulator it starts,
// again after one ended) and keeps its journal in the demo's private folder, so that nothing of
// the trader's configuration file, secret store or orders.db is touched. Any thread; its hooks
// block while a simulator starts and take GuiState's locks one at a time.
#pragma once

#include <functional>
#include <memory>

#include "app/gui_state.h"
#include "bridge/command_table.h"
#include "session/connectors.h"

namespace vantorel::gui {

// `demo` is the app's demo; `on_stopped` is told (on the simulator's thread, after the page was
// told) when a simulator ends without being asked, so that the session ends with it.
ConnectorEntry demo_connector(const std::shared_ptr<GuiState>& gui,
                              const std::shared_ptr<EventSink>& events,
                              const std::shared_ptr<Demo>& demo, std::function<void()> on_stopped);

}  // namespace vantorel::gui
