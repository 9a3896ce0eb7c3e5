// GuiState: the application state every page command, the event pump and the refresh work on. One
// instance per process, shared by reference count. Its members each sit behind their own lock
// (Guarded); no path holds two of them at once, and none is held across a broker call or an emit.
//
// What belongs to one broker connection (its handle, trading state, journal writer, stream thread)
// is that connection's own object (connection/connection.h); GuiState holds the current one and the
// ended ones still finishing. What outlives a connection (the configuration, the day-loss mark,
// the guards' memory, the market view's watch) is here.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/workspace.h"
#include "base/guarded.h"
#include "broker.h"
#include "config.h"
#include "demo/demo.h"
#include "journal/journal_commands.h"
#include "market/market_watch.h"
#include "orders/order_guards.h"
#include "orders/order_logger.h"
#include "connection/connection.h"
#include "session/connectors.h"
#include "settings/credential_store.h"
#include "settings/keyboard_layout.h"
#include "state.h"
#include "ui/ui_state.h"

namespace vantorel::gui {

// The outside parts GuiState talks to. The defaults are the production ones.
struct GuiServices {
  ConnectorRegistry connectors = default_connectors();
  std::shared_ptr<CredentialStore> credentials = secret_service_credential_store();
  // How long the event pump waits for an event before it looks at its stop flag again.
  std::chrono::milliseconds pump_wait{5000};
  // Demo mode (demo.h); null where the app offers no demo. A demo brings its entry into
  // `connectors` when the GuiState is made (demo_connector.h), unless one of that name is there.
  std::shared_ptr<Demo> demo;
  // The remembered window layout (ui_state.h); null: kept in memory only.
  std::shared_ptr<UiStateStore> ui_state;
  // The keys the display's keyboard layout can produce (the window's keymap); empty where there
  // is no window, and the hotkey checker then says the layout is unknown.
  KeyboardLayout keyboard_layout;
  // Where the journal's CSV export goes: the desktop's save dialog (shell/save_dialog.h); none
  // where there is no window.
  trade_journal::SavePathChooser choose_export_path;
  // The window is driven by automation (VANTOREL_AUTOMATION=1): the journal's export takes its
  // path from the page, so the end-to-end tests export without a dialog.
  bool automation = false;
  // The waits before each attempt to reconnect after the push stream ended by itself; the last one
  // repeats until an attempt succeeds or the trader disconnects (reconnect.h says why these).
  std::vector<std::chrono::milliseconds> reconnect_backoff{
      std::chrono::seconds(1), std::chrono::seconds(2),  std::chrono::seconds(4),
      std::chrono::seconds(8), std::chrono::seconds(16), std::chrono::seconds(30)};
};

class GuiState {
 public:
  static std::shared_ptr<GuiState> create(std::optional<Config> config, GuiServices services = {});

  GuiState(const GuiState&) = delete;
  GuiState& operator=(const GuiState&) = delete;

  // The page's notion of being connected.
  Guarded<bool>& connected() { return connected_; }
  // The current connection, or the last one after a disconnect (stopped, its state still shown);
  // null before the first connect.
  Guarded<std::shared_ptr<Connection>>& connection() { return connection_; }
  std::shared_ptr<Connection> current_connection() { return connection_.get(); }
  // The current connection's broker handle; null when not connected.
  std::shared_ptr<BrokerHandle> current_handle();
  // Runs `fn` with the trading state of the current (or last) connection under its lock, or with
  // an empty one when there has been none (what fn changes there is dropped).
  template <class Fn>
  decltype(auto) with_state(Fn&& fn) {
    const auto held = connection_.get();
    if (!held) {
      std::optional<AppState> none;
      return std::forward<Fn>(fn)(none);
    }
    return held->state().with(std::forward<Fn>(fn));
  }
  // The configuration in force.
  Guarded<std::optional<Config>>& config() { return config_; }
  // Connections ended by a disconnect or a later connect, until their threads have finished.
  EndingConnections& ending_connections() { return ending_connections_; }
  // The journals of earlier connections that are still ending; its own lock.
  EndingJournals& ending_journals() { return ending_journals_; }

  // The local day ("2026-03-14") on which the day-loss limit was reached, if it was; orders that
  // would add to a position stay refused for the rest of that day, across reconnects.
  Guarded<std::optional<std::string>>& day_loss_reached_on() { return day_loss_reached_on_; }

  // When each symbol's quote last arrived (the event pump stamps them); its own lock, so it may be
  // used under a GuiState lock.
  QuoteStamps& quote_stamps() { return quote_stamps_; }
  // Orders sent and not yet answered, for the duplicate-order guard; its own lock.
  DuplicateGuard& duplicate_guard() { return duplicate_guard_; }
  // The session's key-to-acknowledgement times; its own lock.
  LatencyFigures& latency() { return latency_; }
  // The market view's watched symbols and their subscriptions; its own lock.
  MarketWatch& market_watch() { return market_watch_; }
  // The clock the guards read; steady_clock unless a test sets another before any command runs.
  SteadyTime now() const { return clock_ ? clock_() : SteadyClock::now(); }
  void set_clock(std::function<SteadyTime()> clock) { clock_ = std::move(clock); }

  const GuiServices& services() const { return services_; }
  // The demo when it is on, else null. While it is on, the trader's configuration file, secret
  // store and journal are left alone.
  std::shared_ptr<Demo> active_demo() const;
  // Where the session in force keeps its things: the demo's while the demo is on, else the
  // trader's (workspace.h). Any thread.
  const Workspace& workspace() const;

  // Connection threads still running: the current connection's and those still ending.
  int streams_running();
  // True when no connection thread runs any more within the time (tests, orderly exit).
  bool wait_for_streams(std::chrono::milliseconds timeout);

  // Held while a "connection-status" is decided and sent, so that a late "Stream lost" of a
  // reconnecting connection can never follow the "Disconnected" or "Connected" of a trader's
  // command. A plain mutex, not a Guarded member: the emit happens under it on purpose.
  std::mutex& status_order() { return status_order_; }

  // Stops every connection and joins its thread before the members they use go.
  ~GuiState();

 private:
  GuiState(std::optional<Config> config, GuiServices services);

  Guarded<bool> connected_;
  Guarded<std::optional<Config>> config_;
  Guarded<std::optional<std::string>> day_loss_reached_on_;

  QuoteStamps quote_stamps_;
  DuplicateGuard duplicate_guard_;
  EndingJournals ending_journals_;
  LatencyFigures latency_;
  MarketWatch market_watch_;
  std::function<SteadyTime()> clock_;

  GuiServices services_;
  Workspace traders_workspace_;
  std::optional<Workspace> demo_workspace_;  // where services_ carry a demo

  std::mutex status_order_;

  // Last, so that they go first: their threads use the members above.
  Guarded<std::shared_ptr<Connection>> connection_;
  EndingConnections ending_connections_;
};

}  // namespace vantorel::gui
