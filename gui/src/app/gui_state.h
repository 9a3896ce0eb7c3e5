// GuiState: the application state every page command, the event pump and the refresh work on. One
// instance per process, shared by reference count. Its six members each sit behind their own lock
// (Guarded); no path holds two of them at once, and none is held across a broker call or an emit.
//
// Each successful connect gets a new connection generation. handle, state, order_logger and
// stop_stream carry the generation of the connection they belong to, so a pump or a refresh of a
// replaced connection can tell that the state it would touch is no longer its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// A member value and the connection generation it belongs to (0: no connection).
template <class T>
struct OfConnection {
  T value{};
  std::uint64_t generation = 0;
};

struct StopStream {
  bool stop = false;
  // The connection whose pump may run; every other pump ends.
  std::uint64_t generation = 0;
  // That connection's push stream ended by itself and is being reconnected: nothing the trader
  // sees is current, so no new order goes out until it is back.
  bool lost = false;
};

// The count of event pumps still running. A pump thread holds it besides the GuiState, so that it
// lets go of the GuiState first and counts as finished after: once no pump runs, none holds the
// state any more, and its last owner destroys it on the owner's own thread, not a pump's late.
class PumpCount {
 public:
  void started();
  void finished();
  int running();
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

class GuiState {
 public:
  static std::shared_ptr<GuiState> create(std::optional<Config> config, GuiServices services = {});

  GuiState(const GuiState&) = delete;
  GuiState& operator=(const GuiState&) = delete;

  // The page's notion of being connected.
  Guarded<bool>& connected() { return connected_; }
  // Asks the event pump to stop.
  Guarded<StopStream>& stop_stream() { return stop_stream_; }
  // The trading state of the current (or last) connection.
  Guarded<OfConnection<std::optional<AppState>>>& state() { return state_; }
  // The configuration in force.
  Guarded<std::optional<Config>>& config() { return config_; }
  // The connection's request/response side.
  Guarded<OfConnection<std::shared_ptr<BrokerHandle>>>& handle() { return handle_; }
  // The order journal writer.
  Guarded<OfConnection<std::optional<OrderLogger>>>& order_logger() { return order_logger_; }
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

  // A new connection generation, larger than every earlier one.
  std::uint64_t next_generation() { return ++last_generation_; }

  // Event pumps still running (each one counts from its start until its thread has let go of
  // this state).
  void pump_started() { pumps_->started(); }
  void pump_finished() { pumps_->finished(); }
  int pumps_running() { return pumps_->running(); }
  // True when no pump runs any more within the time (tests, orderly exit).
  bool wait_for_pumps(std::chrono::milliseconds timeout) { return pumps_->wait_idle(timeout); }
  // The count itself, for a pump thread to report its end after it dropped the state.
  std::shared_ptr<PumpCount> pump_count() const { return pumps_; }

  // Held while a "connection-status" is decided and sent, so that a late "Stream lost" of a
  // reconnecting pump can never follow the "Disconnected" or "Connected" of a trader's command.
  // A plain mutex, not a Guarded member: the emit happens under it on purpose.
  std::mutex& status_order() { return status_order_; }

  // Wakes a pump waiting to reconnect (disconnect and connect call it after changing stop_stream).
  void wake_reconnect();
  // The number of wakes so far; wait_for_wake returns when it passes `seen` or at `until`.
  std::uint64_t wakes();
  void wait_for_wake(std::uint64_t seen, std::chrono::steady_clock::time_point until);

 private:
  GuiState(std::optional<Config> config, GuiServices services);

  Guarded<bool> connected_;
  Guarded<StopStream> stop_stream_;
  Guarded<OfConnection<std::optional<AppState>>> state_;
  Guarded<std::optional<Config>> config_;
  Guarded<OfConnection<std::shared_ptr<BrokerHandle>>> handle_;
  Guarded<OfConnection<std::optional<OrderLogger>>> order_logger_;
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
  std::atomic<std::uint64_t> last_generation_{0};

  std::mutex status_order_;
  std::mutex wake_mutex_;
  std::condition_variable woken_;
  std::uint64_t wakes_ = 0;

  std::shared_ptr<PumpCount> pumps_ = std::make_shared<PumpCount>();
};

}  // namespace vantorel::gui
