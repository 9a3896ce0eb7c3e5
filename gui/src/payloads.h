// The JSON payloads of page events and command answers (snake_case keys, absent values as null),
// and emit(), which sends an event with no GuiState lock held. Pure except emit; safe from any
// thread.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "command_table.h"
#include "config.h"
#include "state.h"

namespace vantorel::gui {

// StatePayload: connected, account (current account id or null), state (or null).
Json state_payload(bool connected, const std::optional<AppState>& state);
// ConnectionStatusPayload: connected, account, status.
Json connection_status_payload(bool connected, const std::optional<std::string>& account,
                               const std::string& status);
// StateUpdatePayload: state.
Json state_update_payload(const AppState& state);
// QuoteUpdatePayload: prices, an object of the named symbols' quotes as the state holds them
// (the same form as the state's prices; a symbol the state does not hold is left out).
Json quote_update_payload(const AppState& state, const std::set<std::string>& symbols);
// One hotkey binding: key, action, quantity, price_offset.
Json hotkey_json(const HotkeyBinding& binding);

// Sends one event to the page. Never under a GuiState lock (checked).
void emit(EventSink& events, const std::string& name, const Json& payload);

}  // namespace vantorel::gui
