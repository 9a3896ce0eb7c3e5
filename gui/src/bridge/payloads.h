// The JSON payloads of page events and command answers (snake_case keys, absent values as null),
// and emit(), which sends an event with no GuiState lock held. Pure except emit; safe from any
// thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "broker.h"
#include "config.h"
#include "connect_progress.h"
#include "state.h"

namespace vantorel::gui {

// StatePayload: connected, account (current account id or null), state (or null).
Json state_payload(bool connected, const std::optional<AppState>& state);
// ConnectionStatusPayload: connected, account, status.
Json connection_status_payload(bool connected, const std::optional<std::string>& account,
                               const std::string& status);
// ConnectProgressPayload: step, phase, elapsed_ms, step_ms, error (null unless failed).
Json connect_progress_payload(const ConnectStepReport& report);
// StateUpdatePayload: state.
Json state_update_payload(const AppState& state);
// QuoteUpdatePayload: prices, an object of the named symbols' quotes as the state holds them
// (the same form as the state's prices; a symbol the state does not hold is left out).
Json quote_update_payload(const AppState& state, const std::set<std::string>& symbols);
// MarketNoticePayload ("market-notice"): symbol (or null), code, text, scope.
Json market_notice_payload(const event::MarketNotice& notice);
// Which members of the state a "state-part" carries. The page replaces metrics, positions and the
// locate list with what it receives, so those go whole; it merges orders (into the session's
// history, by order key), instruments (by symbol) and quotes (by symbol), so of those only the
// records named here go, each as the state holds it when the payload is built.
struct StatePart {
  bool metrics = false;
  bool positions = false;
  bool short_locate_requests = false;
  std::set<std::string> orders;                     // order keys (chain id, else order id)
  std::set<std::optional<std::string>> instruments;  // symbols
  std::set<std::string> prices;                     // symbols

  // Nothing but quotes: what a "quote-update" carries.
  bool only_prices() const {
    return !metrics && !positions && !short_locate_requests && orders.empty() &&
           instruments.empty();
  }
  bool empty() const { return only_prices() && prices.empty(); }
};
// StatePartPayload: state, an object holding only the members `part` names, in the state's order.
Json state_part_payload(const AppState& state, const StatePart& part);
// The key the page files an order under in its session history: the chain id, else the order id;
// absent for an order with neither (the page does not show it).
std::optional<std::string> order_key(const Order& order);
// The keys of the orders in `after` that the page has not seen as they are, when it has seen
// `before`: new orders and orders whose record differs from the last one of their key in `before`.
std::set<std::string> changed_order_keys(const std::vector<Order>& before,
                                         const std::vector<Order>& after);
// One hotkey binding: key, action, quantity, price_offset.
Json hotkey_json(const HotkeyBinding& binding);

// Sends one event to the page. Never under a GuiState lock (checked).
void emit(EventSink& events, std::string_view name, const Json& payload);

}  // namespace vantorel::gui
