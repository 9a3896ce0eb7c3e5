#include "session/commands.h"

#include <fmt/format.h>

#include "base/blocking.h"
#include "bridge/page_events.h"
#include "bridge/payloads.h"
#include "bridge/version.h"
#include "debug.h"
#include "market/market_commands.h"
#include "market/market_feed.h"
#include "connection/refresh.h"
#include "connection/stream_loop.h"
#include "settings/startup_config.h"

namespace vantorel::gui {

namespace {

tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

void debug_line(const std::string& line) {
  if (debug_enabled()) write_line(line);
}

// How a lost stream is connected again: the entry and configuration of this connect (an entry
// that makes its own configuration makes it afresh: the demo starts a simulator that died), with
// the account that was current.
Reconnector reconnector(const ConnectorEntry& entry, const Config& config,
                        const std::shared_ptr<GuiState>& gui,
                        const std::shared_ptr<EventSink>& events) {
  return [entry, config, weak_gui = std::weak_ptr<GuiState>(gui), events](
             GuiState& app, const std::optional<std::string>& account) -> Result<BrokerSession> {
    Config held = config;
    if (entry.configuration) {
      auto fresh = entry.configuration(ConnectContext{app, weak_gui, events, {}});
      if (!fresh) return fail(Error::config(fresh.error()));
      held = std::move(*fresh);
    }
    if (account && !account->empty()) held.account.id = *account;
    return entry.connect(held);
  };
}

// Connect's answer without a configuration: the reason the file could not be used, or how to
// make one.
std::string no_config_text() {
  return config_problem().get().value_or("No config loaded. Press Escape to configure.");
}

struct Chosen {
  ConnectorEntry entry;
  Config config;
  // Where this connection keeps its journal; the GuiState's, as long as it lives.
  const Workspace* workspace;
};

// The entry this connect goes through and the configuration it connects with: the one the
// workspace in force names (the demo's, which brings its own configuration), else the one the held
// configuration's broker type names.
tl::expected<Chosen, std::string> choose_connector(const std::shared_ptr<GuiState>& gui,
                                                   const std::shared_ptr<EventSink>& events,
                                                   const ConnectProgress& progress) {
  const Workspace& workspace = gui->workspace();
  if (!workspace.configuration_in_memory()) reload_invalid_config(gui->config());
  auto config = gui->config().get();
  const auto& connectors = gui->services().connectors;
  const ConnectorEntry* found = nullptr;
  if (workspace.connector()) {
    found = connectors.find(*workspace.connector());
  } else if (config) {
    found = connectors.find(connector_name(*config));
  }
  ConnectorEntry entry = found ? *found : ConnectorEntry{};
  if (entry.configuration) {
    auto made = entry.configuration(ConnectContext{*gui, gui, events, progress});
    if (!made) return failed(made.error());
    config = std::move(*made);
  }
  if (!config) return failed(no_config_text());
  return Chosen{std::move(entry), std::move(*config), &workspace};
}

// The connection's journal writer is asked to end (its thread writes what it was sent first) and
// kept among the ending journals until it has.
void retire_journal(GuiState& gui, Connection& connection) {
  auto journal = connection.journal().with(
      [](std::optional<OrderLogger>& held) { return std::exchange(held, std::nullopt); });
  if (journal) gui.ending_journals().retire(std::move(*journal));
}

// Takes the current connection out, leaving in its place one without a broker that keeps its last
// state (what get_state shows after a disconnect); null when there was none. A connect that took
// over meanwhile is left in place.
std::shared_ptr<Connection> take_current(GuiState& gui) {
  const auto current = gui.current_connection();
  if (!current) return nullptr;
  auto last = std::make_shared<Connection>(nullptr, current->state().get());
  const bool taken = gui.connection().with([&](std::shared_ptr<Connection>& held) {
    if (held != current) return false;
    held = std::move(last);
    return true;
  });
  return taken ? current : nullptr;
}

// Ends `ended` (replaced by a later connect, disconnected, or closed with the window): stopped
// first, so that a reconnect in flight cannot put a new handle in after the one taken here, then
// its session closed with the broker (its stream threads end with it) and its journal retired; it
// is kept until its thread finished. The broker's failure to say goodbye, if it failed: the handle
// is dropped all the same.
std::optional<std::string> end_connection(GuiState& gui, std::shared_ptr<Connection> ended) {
  if (!ended) return std::nullopt;
  ended->stop();
  std::optional<std::string> failure;
  if (const auto handle = ended->take_handle()) {
    if (auto done = run_blocking([&] { handle->disconnect(); }); !done) failure = done.error();
  }
  retire_journal(gui, *ended);
  gui.ending_connections().retire(std::move(ended));
  return failure;
}

// The same for a connection whose end nobody is answered about; a failure is logged.
void end_quietly(GuiState& gui, std::shared_ptr<Connection> ended) {
  if (auto failure = end_connection(gui, std::move(ended))) {
    log_always(fmt::format("[gui] closing an ended connection with the broker failed: {}", *failure));
  }
}

}  // namespace

CommandResult connect(const std::shared_ptr<GuiState>& gui,
                      const std::shared_ptr<EventSink>& events) {
  // Each step reaches the page as it happens, timed from here (the trader's click).
  const auto started = ConnectSteps::Clock::now();
  const ConnectProgress progress = [events, started](const ConnectStepReport& report) {
    ConnectStepReport timed = report;
    timed.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           ConnectSteps::Clock::now() - started)
                           .count();
    emit(*events, page_event::kConnectProgress, connect_progress_payload(timed));
  };
  auto chosen = choose_connector(gui, events, progress);
  if (!chosen) return failed(chosen.error());
  const ConnectorEntry& entry = chosen->entry;
  const Config& config = chosen->config;

  auto connected = run_blocking([&]() -> Result<BrokerSession> {
    if (!entry.connect) return fail(Error::config("no connector for this broker type"));
    return entry.connect(config, progress);
  });
  if (!connected) return failed(task_join_error(connected.error()));
  if (!*connected) return failed(fmt::format("Connection failed: {}", connected->error().display()));
  BrokerSession session = std::move(**connected);

  // The quotes the connection came with are as fresh as the connection.
  for (const auto& [symbol, quote] : session.state.prices) gui->quote_stamps().stamp(symbol, gui->now());
  const auto account = session.state.current_account_id();
  auto connection = std::make_shared<Connection>(session.handle, session.state,
                                                 reconnector(entry, config, gui, events));
  // A connection in use is being replaced: its books on the page are void.
  const bool replacing = gui->connected().get();
  end_quietly(*gui, gui->connection().with([&](std::shared_ptr<Connection>& held) {
    return std::exchange(held, connection);
  }));
  gui->connected().set(true);

  {
    std::lock_guard order(gui->status_order());
    emit(*events, "connection-status", connection_status_payload(true, account, "Connected"));
  }
  if (replacing) emit(*events, page_event::kMarketReset, market_reset_payload("reconnect"));
  emit(*events, "state-update", state_update_payload(session.state));

  const auto db_path = chosen->workspace->journal();
  if (!db_path) return failed(fmt::format("Failed to determine DB path: {}", db_path.error()));
  auto logger = OrderLogger::start(*db_path);
  if (!logger) return failed(fmt::format("Failed to start order logger: {}", logger.error()));
  connection->journal().set(std::move(*logger));
  // A later connect took over while the journal started: this connection's stream stays unstarted
  // and its journal ends with it.
  if (connection->stopped()) {
    retire_journal(*gui, *connection);
    return Json(nullptr);
  }

  do_refresh(*gui, *events);
  // The symbols the market view already watches stream on the new connection at once.
  resubscribe_watched(*gui, session.handle);
  start_streaming(*gui, *connection, events, std::move(session.streamer));
  return Json(nullptr);
}

CommandResult disconnect(GuiState& gui, EventSink& events) {
  gui.connected().set(false);
  // The connection ends (its pump and any attempt to reconnect stop at once, also in the middle of
  // a backoff wait); what the page still reads of it is its last state, kept by a connection that
  // has no broker. The trader asked to be disconnected: the journal and the page must not be left
  // believing otherwise, whatever the broker answers.
  const auto failure = end_connection(gui, take_current(gui));

  gui.market_watch().forget_subscriptions();
  {
    std::lock_guard order(gui.status_order());
    emit(events, "connection-status",
         connection_status_payload(false, std::nullopt, "Disconnected"));
  }
  emit(events, page_event::kMarketReset, market_reset_payload("disconnect"));
  if (failure) return failed(task_join_error(*failure));
  return Json(nullptr);
}

bool close_journal(GuiState& gui, std::chrono::milliseconds timeout) {
  if (const auto connection = gui.current_connection()) retire_journal(gui, *connection);
  return gui.ending_journals().wait_all(timeout);
}

bool close_session(GuiState& gui, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  gui.connected().set(false);
  end_quietly(gui, take_current(gui));
  const bool streams = gui.ending_connections().wait_all(timeout);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return close_journal(gui, std::max(left, std::chrono::milliseconds(0))) && streams;
}

CommandResult switch_account(GuiState& gui, EventSink& events, const std::string& account_id) {
  debug_line(fmt::format("[gui-switch] switch_account called: target={}", account_id));

  const bool allow_live = gui.config().with(
      [](const std::optional<Config>& config) { return config && config->account.allow_live; });
  if (!allow_live) {
    const bool paper = gui.with_state([&](const std::optional<AppState>& state) {
      if (!state) return false;
      for (const auto& account : state->accounts) {
        if (account.id == account_id) return account.paper_money.value_or(false);
      }
      return false;
    });
    if (!paper) {
      return failed(fmt::format(
          "Blocked: {} is a live account (enable Allow Live Accounts in config)", account_id));
    }
  }

  const auto handle = gui.current_handle();
  if (!handle) return failed("Not connected");
  debug_line("[gui-switch] calling handle.switch_account...");
  auto switched = run_blocking([&] { return handle->switch_account(account_id); });
  if (!switched) return failed(task_join_error(switched.error()));
  if (!*switched) {
    debug_line(fmt::format("[gui-switch] switch failed: {}", switched->error().display()));
    return failed(fmt::format("Switch failed: {}", switched->error().display()));
  }

  debug_line("[gui-switch] switch succeeded");
  debug_line(fmt::format("[gui-switch] emitting connection-status for account={}", account_id));
  emit(events, "connection-status", connection_status_payload(true, account_id, "Connected"));
  do_refresh(gui, events);
  return Json(nullptr);
}

CommandResult get_state(GuiState& gui) {
  const bool connected = gui.connected().get();
  const auto state = gui.with_state([](const std::optional<AppState>& held) { return held; });
  return state_payload(connected, state);
}

CommandResult get_short_locate_destinations(GuiState& gui) {
  return gui.with_state([](const std::optional<AppState>& state) {
    return state ? Json(state->short_locate_destinations) : Json::array();
  });
}

CommandResult refresh(GuiState& gui, EventSink& events) {
  do_refresh(gui, events);
  return Json(nullptr);
}

CommandResult get_version() { return Json(std::string(version_text)); }

}  // namespace vantorel::gui
