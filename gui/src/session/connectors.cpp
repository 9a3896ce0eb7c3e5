#include "session/connectors.h"

#include "dxtrade/connector.h"
#include "ibkr/connector.h"

namespace vantorel::gui {

ConnectorRegistry default_connectors() {
  return ConnectorRegistry{[](const Config& config) { return dxtrade::connect(config); },
                           [](const Config& config) { return ibkr::connect(config); }};
}

}  // namespace vantorel::gui
