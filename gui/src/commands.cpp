#include "commands.h"

#include <cmath>

#include <fmt/format.h>

#include "blocking.h"
#include "debug.h"
#include "demo_commands.h"
#include "payloads.h"
#include "pump.h"
#include "reconnect.h"
#include "version.h"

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

// The dialog's [risk] fields with the labels it shows them under. A limit is off when empty and
// otherwise above 0 (0 would refuse every order, and the file could then not be loaded again); a
// guard is on at its default when empty and off at 0.
struct RiskField {
  const char* label;
  PayloadNumber ConfigPayload::*sent;
  bool limit;
};
constexpr RiskField kRiskFields[] = {
    {"Max shares per order", &ConfigPayload::max_order_shares, true},
    {"Max order value", &ConfigPayload::max_order_value, true},
    {"Price band %", &ConfigPayload::price_band_percent, true},
    {"Max day loss", &ConfigPayload::max_day_loss, true},
    {"Max quote age", &ConfigPayload::max_quote_age_seconds, false},
    {"Duplicate window", &ConfigPayload::duplicate_window_seconds, false},
};

std::optional<std::string> risk_problem(const ConfigPayload& payload) {
  for (const auto& field : kRiskFields) {
    const auto& value = (payload.*field.sent).value;
    if (!value) continue;
    if (field.limit && !(std::isfinite(*value) && *value > 0)) {
      return fmt::format("{} must be a number greater than 0 (empty: no limit)", field.label);
    }
    if (!field.limit && !(std::isfinite(*value) && *value >= 0)) {
      return fmt::format("{} must be 0 (off) or more seconds", field.label);
    }
  }
  return std::nullopt;
}

// The held settings with what the dialog sent; a key it did not send keeps its value.
RiskConfig risk_with(RiskConfig risk, const ConfigPayload& payload) {
  const auto limit = [](const PayloadNumber& sent, std::optional<double>& held) {
    if (sent.sent) held = sent.value;
  };
  // -0 from the page is 0.
  const auto guard = [](const PayloadNumber& sent, double& held, double fallback) {
    if (sent.sent) held = sent.value ? *sent.value + 0.0 : fallback;
  };
  limit(payload.max_order_shares, risk.max_order_shares);
  limit(payload.max_order_value, risk.max_order_value);
  limit(payload.price_band_percent, risk.price_band_percent);
  limit(payload.max_day_loss, risk.max_day_loss);
  guard(payload.max_quote_age_seconds, risk.max_quote_age_seconds, RiskConfig::kDefaultMaxQuoteAgeSeconds);
  guard(payload.duplicate_window_seconds, risk.duplicate_window_seconds,
        RiskConfig::kDefaultDuplicateWindowSeconds);
  return risk;
}

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// How a lost stream is connected again: the connector and configuration of this connect (the
// demo's connect, which also starts a simulator that died), with the account that was current.
Reconnector reconnector(const std::shared_ptr<GuiState>& gui,
                        const std::shared_ptr<EventSink>& events, const std::shared_ptr<Demo>& demo,
                        const Connector& connector, const Config& config) {
  const auto with_account = [](Config held, const std::optional<std::string>& account) {
    if (account && !account->empty()) held.account.id = *account;
    return held;
  };
  if (demo) {
    return [gui, events, demo, with_account](const std::optional<std::string>& account)
               -> Result<BrokerSession> {
      if (auto problem = prepare_demo_connect(gui, events, *demo)) {
        return fail(Error::config(*problem));
      }
      auto held = gui->config().get();
      if (!held) return fail(Error::config("No config loaded. Press Escape to configure."));
      return demo->connect(with_account(*held, account));
    };
  }
  return [connector, config, with_account](const std::optional<std::string>& account) {
    return connector(with_account(config, account));
  };
}

}  // namespace

CommandResult connect(const std::shared_ptr<GuiState>& gui,
                      const std::shared_ptr<EventSink>& events) {
  // The demo's connection goes to its simulator with its own credentials, whatever is configured.
  const auto demo = active_demo(*gui);
  if (demo) {
    if (auto problem = prepare_demo_connect(gui, events, *demo)) return failed(*problem);
  }
  auto config = gui->config().get();
  if (!config) return failed("No config loaded. Press Escape to configure.");

  const auto& connectors = gui->services().connectors;
  const Connector connector =
      demo ? Connector([demo](const Config& held) { return demo->connect(held); })
      : config->broker.broker_type == BrokerType::ibkr ? connectors.ibkr
                                                        : connectors.dxtrade;
  auto connected = run_blocking([&]() -> Result<BrokerSession> {
    if (!connector) return fail(Error::config("no connector for this broker type"));
    return connector(*config);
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
  emit(*events, "state-update", state_update_payload(session.state));

  std::filesystem::path db_path;
  if (demo) {
    // Never the trader's orders.db: the demo's orders are not theirs.
    auto path = demo->journal_path();
    if (!path) return failed(fmt::format("Failed to determine DB path: {}", path.error()));
    db_path = *path;
  } else {
    const auto config_path = default_config_path();
    if (!config_path) {
      return failed(fmt::format("Failed to determine DB path: {}", config_path.error().display()));
    }
    db_path = std::filesystem::path(*config_path).replace_filename("orders.db");
  }
  auto logger = OrderLogger::start(db_path);
  if (!logger) return failed(fmt::format("Failed to start order logger: {}", logger.error()));

  // The logger it replaces is dropped (its thread drains what it was sent and ends); one of a
  // later connection is never replaced. Both are let go outside the lock.
  std::optional<OrderLogger> replaced;
  const bool current = gui->order_logger().with([&](OfConnection<std::optional<OrderLogger>>& held) {
    if (held.generation > generation) return false;
    replaced = std::exchange(held.value, std::move(*logger));
    held.generation = generation;
    return true;
  });
  replaced.reset();
  if (!current) return Json(nullptr);  // a later connect took over; this stream stays unstarted

  do_refresh(*gui, *events);
  start_event_pump(gui, events, std::move(session.streamer), generation,
                   reconnector(gui, events, demo, connector, *config));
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
  if (logger) logger->shutdown();

  {
    std::lock_guard order(gui.status_order());
    emit(events, "connection-status",
         connection_status_payload(false, std::nullopt, "Disconnected"));
  }
  if (failure) return failed(task_join_error(*failure));
  return Json(nullptr);
}

bool close_journal(GuiState& gui, std::chrono::milliseconds timeout) {
  auto logger = gui.order_logger().with(
      [](OfConnection<std::optional<OrderLogger>>& held) { return std::exchange(held.value, {}); });
  if (!logger) return true;
  logger->shutdown();
  return logger->wait_until_finished(timeout);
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

CommandResult get_config(GuiState& gui) {
  const auto demo = active_demo(gui);
  return gui.config().with([&](const std::optional<Config>& config) -> CommandResult {
    // Read while the configuration is held, so a save cannot slip in between. The demo never
    // touches the secret store.
    const auto credentials =
        demo ? Result<Credentials>(demo->credentials()) : gui.services().credentials->load();
    const std::string username = credentials ? credentials->username : std::string();
    const bool password_saved = credentials && !credentials->password.empty();

    Json out = Json::object();
    out["broker_type"] =
        config && config->broker.broker_type == BrokerType::ibkr ? "ibkr" : "dxtrade";
    out["base_url"] = config ? config->broker.base_url : std::string();
    out["username"] = username;
    out["password"] = "";
    out["gateway_address"] = config ? config->broker.gateway_address.value_or("") : std::string();
    out["client_id"] = config && config->broker.client_id ? Json(*config->broker.client_id)
                                                          : Json(nullptr);
    out["account_id"] = config ? config->account.id.value_or("") : std::string();
    out["allow_live"] = config && config->account.allow_live;
    out["theme"] = config && config->theme ? Json(*config->theme) : Json(nullptr);
    out["password_saved"] = password_saved;
    // The guards show the value in force, their default included.
    const RiskConfig risk = config ? config->risk : RiskConfig{};
    out["max_order_shares"] = optional_number(risk.max_order_shares);
    out["max_order_value"] = optional_number(risk.max_order_value);
    out["price_band_percent"] = optional_number(risk.price_band_percent);
    out["max_day_loss"] = optional_number(risk.max_day_loss);
    out["max_quote_age_seconds"] = risk.max_quote_age_seconds;
    out["duplicate_window_seconds"] = risk.duplicate_window_seconds;
    return out;
  });
}

CommandResult save_config(GuiState& gui, EventSink& events, const ConfigPayload& payload) {
  if (active_demo(gui)) return failed(kDemoSettingsRefused);
  // Checked before anything is stored: a refused save leaves the secret store and the file alone.
  if (auto problem = risk_problem(payload)) return failed(*problem);
  // The dialog never receives the stored password, so an empty field means "keep it".
  const std::optional<std::string> password =
      payload.password.empty() ? std::nullopt : std::optional<std::string>(payload.password);
  if (auto stored = gui.services().credentials->save(payload.username, password); !stored) {
    return failed(fmt::format("Failed to save credentials: {}", stored.error().display()));
  }

  auto saved = gui.config().with([&](std::optional<Config>& held) -> Result<void> {
    Config next;
    next.broker.broker_type = payload.broker_type == "ibkr" ? BrokerType::ibkr : BrokerType::dxtrade;
    next.broker.base_url = payload.base_url;
    next.broker.client_id = payload.client_id;
    if (!payload.gateway_address.empty()) next.broker.gateway_address = payload.gateway_address;
    if (!payload.account_id.empty()) next.account.id = payload.account_id;
    next.account.allow_live = payload.allow_live;
    next.hotkeys = held ? held->hotkeys : std::vector<HotkeyBinding>{};
    // The order gate reads the held record for every order, so the new limits apply from the
    // next order on.
    next.risk = risk_with(held ? held->risk : RiskConfig{}, payload);
    next.theme = held ? held->theme : std::nullopt;
    if (auto written = next.save(); !written) return written;
    held = std::move(next);
    return {};
  });
  if (!saved) return failed(fmt::format("Failed to save config: {}", saved.error().display()));

  emit(events, "hotkeys-updated", Json(nullptr));
  return Json(nullptr);
}

CommandResult save_theme(GuiState& gui, const std::string& theme) {
  const bool demo = active_demo(gui) != nullptr;
  auto saved = gui.config().with([&](std::optional<Config>& held) -> Result<void> {
    if (!held) return {};
    held->theme = theme.empty() || theme == "default" ? std::nullopt
                                                      : std::optional<std::string>(theme);
    if (demo) return {};  // the demo's theme lasts as long as the demo
    return held->save();
  });
  if (!saved) return failed(fmt::format("Failed to save config: {}", saved.error().display()));
  return Json(nullptr);
}

CommandResult get_hotkeys(GuiState& gui) {
  return gui.config().with([](const std::optional<Config>& config) {
    Json out = Json::array();
    if (config) {
      for (const auto& binding : config->hotkeys) out.push_back(hotkey_json(binding));
    }
    return out;
  });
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
