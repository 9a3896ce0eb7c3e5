// The connectors `connect` may call, chosen by the configuration's broker type. A connector is a
// blocking function (login, snapshot: seconds); the command layer runs it off every lock. Safe from
// any thread.
#pragma once

#include <functional>

#include "config.h"
#include "error.h"
#include "state.h"

namespace vantorel::gui {

using Connector = std::function<Result<BrokerSession>(const Config&)>;

struct ConnectorRegistry {
  Connector dxtrade;  // every broker type but ibkr
  Connector ibkr;
};

// The connectors built into this executable.
ConnectorRegistry default_connectors();

}  // namespace vantorel::gui
