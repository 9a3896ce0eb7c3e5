// From decoded DXtrade push messages to broker events, and folding them into a trading state.
// DxTradeMessage::into_broker_events and DxTradeAccount::into_normalized are declared with their
// types (messages.h, wire.h) and defined here. Pure except apply_message, which changes only the
// state it is given (the caller guards it), and a rejection reason too long for the window, which
// is cut (util/shown_text.h) and written whole to the diagnostic log.
#pragma once

#include "dxtrade/messages.h"
#include "state.h"

namespace vantorel::dxtrade {

// Converts the message and applies each of its events, in order, with AppState::apply.
void apply_message(AppState& state, DxTradeMessage message);

}  // namespace vantorel::dxtrade
