#include "connectors.h"

#include "ibkr/connector.h"

namespace vantorel::gui {

namespace {
Connector unavailable(const char* broker) {
  return [broker](const Config&) -> Result<BrokerSession> {
    return fail(Error::config(std::string("the ") + broker +
                              " connector is not available in this build"));
  };
}
}  // namespace

// The connectors are their own modules; until they are part of this executable a connect answers
// with a configuration error naming the missing one.
ConnectorRegistry default_connectors() {
  return ConnectorRegistry{unavailable("DXtrade"),
                           [](const Config& config) { return ibkr::connect(config); }};
}

}  // namespace vantorel::gui
