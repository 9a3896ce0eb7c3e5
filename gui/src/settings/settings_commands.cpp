#include "settings/settings_commands.h"

#include <cmath>

#include <fmt/format.h>

#include "bridge/payloads.h"
#include "config_merge.h"
#include "net/base_url.h"
#include "settings/startup_config.h"

namespace vantorel::gui {

namespace {

tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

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
  if (payload.allow_delayed_quotes) risk.allow_delayed_quotes = *payload.allow_delayed_quotes;
  return risk;
}

// The dialog's tape fields: empty is the default, otherwise 0 or more shares (0: every print is
// shown, or no print is marked as a block).
std::optional<std::string> market_view_problem(const ConfigPayload& payload) {
  for (const auto& [label, sent] : {std::pair{"Minimum print size", &payload.prints_min_size},
                                    std::pair{"Block print size", &payload.prints_large_size}}) {
    if (sent->value && !(std::isfinite(*sent->value) && *sent->value >= 0)) {
      return fmt::format("{} must be 0 or more shares", label);
    }
  }
  return std::nullopt;
}

MarketViewConfig market_view_with(MarketViewConfig held, const ConfigPayload& payload) {
  const MarketViewConfig defaults;
  const auto take = [](const PayloadNumber& sent, double& field, double fallback) {
    if (sent.sent) field = sent.value ? *sent.value + 0.0 : fallback;
  };
  take(payload.prints_min_size, held.min_print_size, defaults.min_print_size);
  take(payload.prints_large_size, held.large_print_size, defaults.large_print_size);
  return held;
}

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// The held alerts with the keys the dialog sent (their types were checked with the payload).
AlertsConfig alerts_with(AlertsConfig alerts, const std::optional<Json>& sent) {
  if (!sent) return alerts;
  const auto flag = [&](const char* key, bool& held) {
    if (auto found = sent->find(key); found != sent->end() && found->is_boolean()) held = found->get<bool>();
  };
  flag("fill", alerts.fill);
  flag("partial_fill", alerts.partial_fill);
  flag("rejection", alerts.rejection);
  flag("stream_lost", alerts.stream_lost);
  flag("notify", alerts.notify);
  if (auto volume = sent->find("volume"); volume != sent->end() && volume->is_number()) {
    alerts.volume = volume->get<double>() + 0.0;
  }
  return alerts;
}

Json alerts_json(const AlertsConfig& alerts) {
  Json out = Json::object();
  out["fill"] = alerts.fill;
  out["partial_fill"] = alerts.partial_fill;
  out["rejection"] = alerts.rejection;
  out["stream_lost"] = alerts.stream_lost;
  out["volume"] = alerts.volume;
  out["notify"] = alerts.notify;
  return out;
}

}  // namespace

CommandResult get_config(GuiState& gui) {
  const Workspace& workspace = gui.workspace();
  const bool from_file = !workspace.configuration_in_memory();
  if (from_file) reload_invalid_config(gui.config());
  const auto problem = config_problem().get();
  return gui.config().with([&](const std::optional<Config>& config) -> CommandResult {
    // Read while the configuration is held, so a save cannot slip in between. The demo's
    // workspace never touches the secret store.
    const auto credentials = workspace.credentials();
    const std::string username = credentials ? credentials->username : std::string();
    const bool password_saved = credentials && !credentials->password.empty();

    Json out = Json::object();
    out["broker_type"] = config ? std::string(to_string(config->broker.broker_type)) : "dxtrade";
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
    out["alerts"] = alerts_json(config ? config->alerts : AlertsConfig{});
    // Only while the file on disk cannot be used: why (the page shows it instead of a blank
    // dialog).
    if (problem && !config && from_file) out["config_problem"] = *problem;
    out["allow_delayed_quotes"] = risk.allow_delayed_quotes;
    const MarketViewConfig market_view = config ? config->market_view : MarketViewConfig{};
    out["prints_min_size"] = market_view.min_print_size;
    out["prints_large_size"] = market_view.large_print_size;
    // The page names the broker the select holds by its connector's label.
    Json labels = Json::object();
    for (const auto& entry : gui.services().connectors.entries()) labels[entry.name] = entry.label;
    out["broker_labels"] = std::move(labels);
    return out;
  });
}

CommandResult save_config(GuiState& gui, EventSink& events, const ConfigPayload& payload) {
  if (const auto& refused = gui.workspace().settings_refused()) return failed(*refused);
  // Checked before anything is stored: a refused save leaves the secret store and the file alone.
  if (auto problem = risk_problem(payload)) return failed(*problem);
  if (auto problem = market_view_problem(payload)) return failed(*problem);
  // The same rule as the file's (an empty address is a form not filled in yet; connect refuses it).
  if (payload.broker_type != "ibkr" && !payload.base_url.empty()) {
    if (auto problem = net::base_url_problem(payload.base_url)) return failed("Base URL: " + *problem);
  }
  if (payload.alerts) {
    const auto volume = payload.alerts->find("volume");
    if (volume != payload.alerts->end()) {
      const double value = volume->get<double>();
      if (!(std::isfinite(value) && value >= 0 && value <= 1)) return failed("Alert volume must be a number from 0 to 1");
    }
  }
  // The dialog never receives the stored password, so an empty field means "keep it".
  const std::optional<std::string> password =
      payload.password.empty() ? std::nullopt : std::optional<std::string>(payload.password);
  if (auto stored = gui.services().credentials->save(payload.username, password); !stored) {
    return failed(fmt::format("Failed to save credentials: {}", stored.error().display()));
  }

  auto saved = gui.config().with([&](std::optional<Config>& held) -> Result<void> {
    // What this instance believes the file holds; without a held record, a blank one (no hotkeys,
    // so a file that appeared meanwhile keeps its own).
    Config before;
    if (held) {
      before = *held;
    } else {
      before.hotkeys.clear();
    }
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
    next.alerts = alerts_with(held ? held->alerts : AlertsConfig{}, payload.alerts);
    next.market_view = market_view_with(held ? held->market_view : MarketViewConfig{}, payload);
    // [tui] is not in the dialog: it stays as it is.
    next.tui = before.tui;
    // Only what the dialog changed goes over what the file holds now (another instance may have
    // saved since), and the file is copied aside first.
    auto written = save_config_changes(before, next);
    if (!written) return fail(written.error());
    held = std::move(*written);
    return {};
  });
  if (!saved) return failed(fmt::format("Failed to save config: {}", saved.error().display()));
  // An unusable file was copied aside and replaced: what is held is in force now.
  config_problem().set(std::nullopt);

  emit(events, "hotkeys-updated", Json(nullptr));
  return Json(nullptr);
}

CommandResult save_theme(GuiState& gui, const std::string& theme) {
  const bool in_memory = gui.workspace().configuration_in_memory();
  auto saved = gui.config().with([&](std::optional<Config>& held) -> Result<void> {
    if (!held) return {};
    Config next = *held;
    next.theme = theme.empty() || theme == "default" ? std::nullopt
                                                     : std::optional<std::string>(theme);
    if (in_memory) {  // a theme of a configuration in memory lasts as long as it does
      held = std::move(next);
      return {};
    }
    auto written = save_config_changes(*held, next);
    if (!written) return fail(written.error());
    held = std::move(*written);
    return {};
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

}  // namespace vantorel::gui
