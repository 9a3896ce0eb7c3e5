#include "session/connectors.h"

#include "dxtrade/connector.h"
#include "ibkr/connector.h"

namespace vantorel::gui {

ConnectorRegistry default_connectors() {
  return ConnectorRegistry{
      [](const Config& config, const ConnectProgress& progress) {
        return dxtrade::connect(config, progress);
      },
      [](const Config& config, const ConnectProgress& progress) {
        return ibkr::connect(config, {}, progress);
      }};
}

}  // namespace vantorel::gui
