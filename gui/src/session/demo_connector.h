// The demo's entry among the connectors: it logs into the simulated market with the demo's own
// credentials and connects with the configuration held in memory, pointed at a simulator it starts
// (again after one ended), so that nothing of the trader's configuration file or secret store is
// touched. Any thread; its configuration hook blocks while a simulator starts and takes GuiState's
// locks one at a time.
#pragma once

#include <memory>

#include "demo/demo.h"
#include "session/connectors.h"

namespace vantorel::gui {

// The demo entry's name in the registry, and the connector the demo's workspace connects through.
inline constexpr const char* kDemoConnectorName = "demo";

// The entry of `demo`. Its configuration hook starts the simulator if none runs, shows the demo's
// status on the context's page and points the held configuration at it; when that simulator ends
// without being asked, the page is told why and the context's session is disconnected.
ConnectorEntry demo_connector(std::shared_ptr<Demo> demo);

}  // namespace vantorel::gui
