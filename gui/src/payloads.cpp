/*
 * Builds the JSON objects for command answers and page events from the values passed in, keeping a
 * key with null where an optional is empty, and hands finished events to the sink.
 */
#include "payloads.h"

#include "guarded.h"

namespace vantorel::gui {

namespace {
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}
// Tests presence, not value: a held 0.0 is written as 0.0.
Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}
}  // namespace

Json state_payload(bool connected, const std::optional<AppState>& state) {
  Json out = Json::object();
  out["connected"] = connected;
  // Null both without a state and with a state that has no current account.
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

Json state_update_payload(const AppState& state) {
  Json out = Json::object();
  out["state"] = to_json(state);
  return out;
}

Json quote_update_payload(const AppState& state, const std::set<std::string>& symbols) {
  // Starts as an object so that no match gives {} rather than null. Asked for A and B while
  // holding only A, the result has A alone.
  Json prices = Json::object();
  for (const auto& symbol : symbols) {
    const auto found = state.prices.find(symbol);
    if (found != state.prices.end()) prices[symbol] = to_json(found->second);
  }
  Json out = Json::object();
  out["prices"] = std::move(prices);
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

void emit(EventSink& events, const std::string& name, const Json& payload) {
  // Checked before the sink is called, so the event is not already out when a held lock is
  // noticed.
  expect_no_lock("an event emitted while a GuiState lock is held");
  events.emit(name, payload);
}

}  // namespace vantorel::gui
