#include "session/commands.h"

#include <fmt/format.h>

#include "base/blocking.h"
#include "bridge/page_events.h"
#include "bridge/payloads.h"
#include "bridge/version.h"
#include "debug.h"
#include "market/market_commands.h"
#include "market/market_feed.h"
#include "session/pump.h"
#include "session/reconnect.h"
#include "settings/startup_config.h"

namespace vantorel::gui {

namespace {

tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

void debug_line(const std::string& line) {
  if (debug_enabled()) write_line(line);
}

// Stores `value` for connection `generation` unless a later connection already stored its own.
template <class T>
bool store_if_current(Guarded<OfConnection<T>>& member, T value, std::uint64_t generation) {
  return member.with([&](OfConnection<T>& held) {
    if (held.generation > generation) return false;
    held.value = std::move(value);
    held.generation = generation;
    return true;
  });
}

// How a lost stream is connected again: the entry and configuration of this connect (an entry
// that makes its own configuration makes it afresh: the demo starts a simulator that died), with
// the account that was current.
Reconnector reconnector(const ConnectorEntry& entry, const Config& config,
                        const std::shared_ptr<GuiState>& gui,
                        const std::shared_ptr<EventSink>& events) {
  return [entry, config, weak_gui = std::weak_ptr<GuiState>(gui),
          events](const std::optional<std::string>& account) -> Result<BrokerSession> {
    Config held = config;
    if (entry.configuration) {
      const auto state = weak_gui.lock();
      if (!state) return fail(Error::config("the application is closing"));
      auto fresh = entry.configuration(ConnectContext{state, events, {}});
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
    auto made = entry.configuration(ConnectContext{gui, events, progress});
    if (!made) return failed(made.error());
    config = std::move(*made);
  }
  if (!config) return failed(no_config_text());
  return Chosen{std::move(entry), std::move(*config), &workspace};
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

  const std::uint64_t generation = gui->next_generation();
  const auto account = session.state.current_account_id();
  store_if_current(gui->handle(), std::shared_ptr<BrokerHandle>(session.handle), generation);
  store_if_current(gui->state(), std::optional<AppState>(session.state), generation);
  // The quotes the connection came with are as fresh as the connection.
  for (const auto& [symbol, quote] : session.state.prices) gui->quote_stamps().stamp(symbol, gui->now());
  // A connection in use is being replaced: its books on the page are void.
  const bool replacing = gui->connected().get();
  gui->connected().set(true);
  gui->stop_stream().with([&](StopStream& control) {
    if (control.generation > generation) return;
    control.stop = false;
    control.lost = false;
    control.generation = generation;
  });
  // A pump of an earlier connection waiting to reconnect gives up now.
  gui->wake_reconnect();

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

  // The logger it replaces is asked to end (its thread writes what it was sent first) and kept
  // among the ending ones until it has; one of a later connection is never replaced, and this
  // one then ends the same way. Both are handled outside the lock.
  std::optional<OrderLogger> replaced;
  const bool current = gui->order_logger().with([&](OfConnection<std::optional<OrderLogger>>& held) {
    if (held.generation > generation) return false;
    replaced = std::exchange(held.value, std::move(*logger));
    held.generation = generation;
    return true;
  });
  if (!current) replaced = std::move(*logger);
  if (replaced) gui->ending_journals().retire(std::move(*replaced));
  if (!current) return Json(nullptr);  // a later connect took over; this stream stays unstarted

  do_refresh(*gui, *events);
  // The symbols the market view already watches stream on the new connection at once.
  resubscribe_watched(*gui, session.handle);
  start_event_pump(gui, events, std::move(session.streamer), generation,
                   reconnector(entry, config, gui, events));
  return Json(nullptr);
}

CommandResult disconnect(GuiState& gui, EventSink& events) {
  gui.stop_stream().with([](StopStream& control) { control.stop = true; });
  gui.connected().set(false);
  // Attempts to reconnect a lost stream stop at once, also in the middle of a backoff wait.
  gui.wake_reconnect();

  const auto [handle, generation] = gui.handle().with(
      [](const OfConnection<std::shared_ptr<BrokerHandle>>& held) {
        return std::pair(held.value, held.generation);
      });
  // A handle whose disconnect throws is dropped all the same: the trader asked to be disconnected,
  // and the journal and the page must not be left believing otherwise.
  std::optional<std::string> failure;
  if (handle) {
    if (auto done = run_blocking([&] { handle->disconnect(); }); !done) failure = done.error();
    gui.handle().with([&, generation = generation](OfConnection<std::shared_ptr<BrokerHandle>>& held) {
      if (held.generation == generation) held.value.reset();
    });
  }

  // The journal of a connection made while this one was being taken down is not this one's to
  // shut: its orders would go unrecorded.
  auto logger = gui.order_logger().with(
      [generation = generation](OfConnection<std::optional<OrderLogger>>& held) {
        return held.generation <= generation ? std::exchange(held.value, {})
                                             : std::optional<OrderLogger>();
      });
  if (logger) gui.ending_journals().retire(std::move(*logger));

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
  auto logger = gui.order_logger().with(
      [](OfConnection<std::optional<OrderLogger>>& held) { return std::exchange(held.value, {}); });
  if (logger) gui.ending_journals().retire(std::move(*logger));
  return gui.ending_journals().wait_all(timeout);
}

CommandResult switch_account(GuiState& gui, EventSink& events, const std::string& account_id) {
  debug_line(fmt::format("[gui-switch] switch_account called: target={}", account_id));

  const bool allow_live = gui.config().with(
      [](const std::optional<Config>& config) { return config && config->account.allow_live; });
  if (!allow_live) {
    const bool paper = gui.state().with([&](const OfConnection<std::optional<AppState>>& state) {
      if (!state.value) return false;
      for (const auto& account : state.value->accounts) {
        if (account.id == account_id) return account.paper_money.value_or(false);
      }
      return false;
    });
    if (!paper) {
      return failed(fmt::format(
          "Blocked: {} is a live account (enable Allow Live Accounts in config)", account_id));
    }
  }

  const auto handle = gui.handle().get().value;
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
  const auto state = gui.state().with(
      [](const OfConnection<std::optional<AppState>>& held) { return held.value; });
  return state_payload(connected, state);
}

CommandResult get_short_locate_destinations(GuiState& gui) {
  return gui.state().with([](const OfConnection<std::optional<AppState>>& state) {
    return state.value ? Json(state.value->short_locate_destinations) : Json::array();
  });
}

CommandResult refresh(GuiState& gui, EventSink& events) {
  do_refresh(gui, events);
  return Json(nullptr);
}

CommandResult get_version() { return Json(std::string(version_text)); }

}  // namespace vantorel::gui
