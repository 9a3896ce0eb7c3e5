// The connectors `connect` may call, found by name: the configuration's broker type names one
// ("dxtrade", "ibkr"), the demo is one more ("demo"). A connector is a blocking function (login,
// snapshot: seconds); the command layer runs it off every lock. A registry is built (set, add)
// before a GuiState takes it and only read after, from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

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

class GuiState;
class EventSink;

// What an entry's hooks are given when a connect, or the reconnect of its lost stream, calls them:
// the application and the page's events, for an entry that does more than log in (the demo's
// starts its simulator, shows its status on the page and ends the session when the simulator
// dies), and where the steps are reported. `gui` is for the call itself; what a hook keeps for
// later holds `app`, which owns nothing: the reconnect of a lost stream calls the hooks on the
// connection's own thread, and no connection may share in the application that owns it.
struct ConnectContext {
  GuiState& gui;
  std::weak_ptr<GuiState> app;
  std::shared_ptr<EventSink> events;
  ConnectProgress progress;
};

// One way to connect. A broker's entry connects with the configuration held (the file's); an entry
// that brings its own (the demo: an in-memory configuration pointed at its simulator, its own
// credentials) makes it in `configuration`, so that the command layer asks no question about which
// entry it holds. Where the session keeps its journal and files is not the entry's but the
// workspace's (app/workspace.h).
struct ConnectorEntry {
  std::string name;   // what the configuration's broker type says, or "demo"
  std::string label;  // how the page names it (get_config's broker_labels)
  Connector connect;
  // The configuration to connect with, made ready first (may block, takes GuiState's locks one at
  // a time), reporting its steps; the error is the page's text. Empty: the configuration held.
  std::function<tl::expected<Config, std::string>(const ConnectContext&)> configuration;
};

class ConnectorRegistry {
 public:
  ConnectorRegistry() = default;
  explicit ConnectorRegistry(std::vector<ConnectorEntry> entries) : entries_(std::move(entries)) {}

  // The entry of that name; null when there is none.
  const ConnectorEntry* find(std::string_view name) const;
  // Puts `connect` in the entry of that name (a test's scripted broker in place of the real one),
  // adding the entry when there is none.
  void set(std::string_view name, Connector connect);
  // Adds `entry`, or replaces the one of its name.
  void add(ConnectorEntry entry);

  const std::vector<ConnectorEntry>& entries() const { return entries_; }

 private:
  std::vector<ConnectorEntry> entries_;
};

// The name of the entry that connects with `config`.
std::string_view connector_name(const Config& config);

// The connectors built into this executable: dxtrade and ibkr (the demo's entry comes with the
// demo: GuiState adds it where its services carry one, demo_connector.h).
ConnectorRegistry default_connectors();

}  // namespace vantorel::gui
