// The connectors `connect` may call, chosen by the configuration's broker type. A connector is a
// blocking function (login, snapshot: seconds); the command layer runs it off every lock. Safe from
// any thread.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "config.h"
#include "connect_progress.h"
#include "error.h"
#include "state.h"

namespace vantorel::gui {

// A connector, with or without step reports: one that reports its steps takes the progress
// callback as well; one that does not (a test's scripted broker) is called with the configuration
// alone and its steps go unreported.
class Connector {
 public:
  using Reporting = std::function<Result<BrokerSession>(const Config&, const ConnectProgress&)>;

  Connector() = default;
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, Connector>, int> = 0>
  Connector(F function) {  // NOLINT(google-explicit-constructor): lambdas convert as before
    if constexpr (std::is_invocable_v<F&, const Config&, const ConnectProgress&>) {
      function_ = std::move(function);
    } else {
      function_ = [plain = std::move(function)](const Config& config, const ConnectProgress&) {
        return plain(config);
      };
    }
  }

  Result<BrokerSession> operator()(const Config& config,
                                   const ConnectProgress& progress = {}) const {
    return function_(config, progress);
  }
  explicit operator bool() const { return static_cast<bool>(function_); }

 private:
  Reporting function_;
};

struct ConnectorRegistry {
  Connector dxtrade;  // every broker type but ibkr
  Connector ibkr;
};

// The connectors built into this executable.
ConnectorRegistry default_connectors();

}  // namespace vantorel::gui
