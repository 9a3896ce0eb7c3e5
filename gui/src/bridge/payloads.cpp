/*
 * Builds the JSON objects sent to the page from the trading state and from reports, and hands
 * finished events to the sink. For partial updates, changed_order_keys() compares two order lists
 * and yields keys, and state_part_payload() then picks the records with those keys out of the
 * current state. The builders keep nothing between calls, so each payload reflects only its
 * arguments.
 */
#include "bridge/payloads.h"

#include <unordered_map>

#include <fmt/format.h>

#include "base/guarded.h"
#include "debug.h"
#include "util/shown_text.h"

namespace vantorel::gui {

namespace {
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}
Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}
}  // namespace

Json state_payload(bool connected, const std::optional<AppState>& state) {
  Json out = Json::object();
  out["connected"] = connected;
  // Null covers two cases, no state at all and a state without a current account; "state" tells
  // them apart.
  out["account"] = state ? optional_text(state->current_account_id()) : Json(nullptr);
  out["state"] = state ? to_json(*state) : Json(nullptr);
  return out;
}

Json connection_status_payload(bool connected, const std::optional<std::string>& account,
                               const std::string& status) {
  Json out = Json::object();
  out["connected"] = connected;
  out["account"] = optional_text(account);
  out["status"] = status;
  return out;
}

Json connect_progress_payload(const ConnectStepReport& report) {
  Json out = Json::object();
  out["step"] = report.step;
  out["phase"] = std::string(phase_name(report.phase));
  out["elapsed_ms"] = report.elapsed_ms;
  out["step_ms"] = report.step_ms;
  // Any text left in the report is sent only for the failed phase, so a non-null "error" always
  // means the step failed.
  out["error"] = report.phase == ConnectStepReport::Phase::Failed ? Json(report.error) : Json(nullptr);
  return out;
}

Json state_update_payload(const AppState& state) {
  Json out = Json::object();
  out["state"] = to_json(state);
  return out;
}

Json quote_update_payload(const AppState& state, const std::set<std::string>& symbols) {
  Json prices = Json::object();
  for (const auto& symbol : symbols) {
    const auto found = state.prices.find(symbol);
    // A symbol the state lacks gets no entry instead of a null, so "prices" may be an empty
    // object.
    if (found != state.prices.end()) prices[symbol] = to_json(found->second);
  }
  Json out = Json::object();
  out["prices"] = std::move(prices);
  return out;
}

Json market_notice_payload(const event::MarketNotice& notice) {
  Json out = Json::object();
  out["symbol"] = notice.symbol ? Json(*notice.symbol) : Json(nullptr);
  out["code"] = notice.code;
  // The broker's words, shown as they are; a text past a readable length is cut and logged whole.
  if (is_too_long_to_show(notice.text)) {
    // The full text goes to the log before the shortened one is stored, as the payload keeps only
    // the latter.
    log_always(fmt::format("[market] notice {} cut for the window; in full: {}", notice.code, notice.text));
  }
  out["text"] = shown_text(notice.text);
  out["scope"] = notice.scope;
  return out;
}

std::optional<std::string> order_key(const Order& order) {
  if (order.order_chain_id) return order.order_chain_id;
  return order.order_id;
}

std::set<std::string> changed_order_keys(const std::vector<Order>& before,
                                         const std::vector<Order>& after) {
  // What the page holds of each key is the last record of it it received.
  std::unordered_map<std::string_view, const Order*> seen;
  seen.reserve(before.size());
  for (const Order& order : before) {
    // Both branches are members of the same type, so key refers into the order itself and no copy
    // is made. The map's string_view keys point into those strings and stay valid while before
    // lives; calling order_key() here would leave them pointing into a destroyed temporary.
    if (const auto& key = order.order_chain_id ? order.order_chain_id : order.order_id) {
      // Assignment lets a later record replace an earlier one with the same key, which keeps the
      // last.
      seen[*key] = &order;
    }
  }
  std::set<std::string> changed;
  for (const Order& order : after) {
    const auto& key = order.order_chain_id ? order.order_chain_id : order.order_id;
    if (!key) continue;
    const auto found = seen.find(*key);
    // With A and B in before, and an unchanged A, an altered B and a new C in after, the result is
    // {B, C}. An order that is only in before is not reported.
    if (found == seen.end() || !(*found->second == order)) changed.insert(*key);
  }
  return changed;
}

// A member that part does not name is left out altogether, which differs from sending it as null
// or empty.
Json state_part_payload(const AppState& state, const StatePart& part) {
  Json members = Json::object();
  // Null here says that the metrics are gone; a missing "metrics" says only that this part does
  // not carry them.
  if (part.metrics) members["metrics"] = state.metrics ? to_json(*state.metrics) : Json(nullptr);
  if (part.positions) members["positions"] = to_json(state.positions);
  if (!part.orders.empty()) {
    Json orders = Json::array();
    for (const Order& order : state.orders) {
      const auto key = order_key(order);
      // Every state record with a requested key is sent, in the state's order, so several records
      // may share one key. A requested key the state no longer holds adds nothing, and the array
      // can end up empty.
      if (key && part.orders.contains(*key)) orders.push_back(to_json(order));
    }
    members["orders"] = std::move(orders);
  }
  if (!part.instruments.empty()) {
    Json instruments = Json::array();
    for (const Instrument& instrument : state.instruments) {
      // The set holds optional symbols, so an empty optional in it selects the instruments that
      // have no symbol.
      if (part.instruments.contains(instrument.symbol)) instruments.push_back(to_json(instrument));
    }
    members["instruments"] = std::move(instruments);
  }
  // Takes the inner object out of the quote payload, so quotes have the same form in both events.
  if (!part.prices.empty()) members["prices"] = quote_update_payload(state, part.prices)["prices"];
  if (part.short_locate_requests) {
    members["short_locate_requests"] = to_json(state.short_locate_requests);
  }
  Json out = Json::object();
  out["state"] = std::move(members);
  return out;
}

Json hotkey_json(const HotkeyBinding& binding) {
  Json out = Json::object();
  out["key"] = binding.key;
  out["action"] = binding.action;
  out["quantity"] = optional_number(binding.quantity);
  out["price_offset"] = optional_number(binding.price_offset);
  return out;
}

void emit(EventSink& events, std::string_view name, const Json& payload) {
  // The check comes before the sink is called, so a caller still holding a lock is noticed
  // whatever the sink does.
  expect_no_lock("an event emitted while a GuiState lock is held");
  events.emit(std::string(name), payload);
}

}  // namespace vantorel::gui
