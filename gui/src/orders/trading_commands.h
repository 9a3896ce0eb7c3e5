// The trading commands of the page: they complete the page's few arguments from the trading state
// (instrument id, closing position effect, closing quantity) and call the broker. Each may run on
// any worker thread, several at once; the state is read under its lock, the broker called with no
// lock held. Results do not change the state: effects come back as broker events.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/gui_state.h"
#include "bridge/command_table.h"
#include "order_request.h"

namespace vantorel::gui {

// Where an order came from, besides its terms (kept apart so the order's terms stay the one record
// that the gate and the broker take).
struct OrderOrigin {
  // The page took the limit or stop price from the bid or ask (a market order always trades at
  // the quote). Such an order is refused when the quote is stale.
  bool quote_priced = false;
  // Milliseconds the page spent between the trader's key press (or SEND) and sending the command.
  std::optional<double> page_ms;
};

// The key-to-acknowledgement time of one order, in milliseconds: the page's part (press to
// command) plus the back end's (command received to the broker's answer). The hop from the page
// to the back end is a local message of well under a millisecond and is not counted; the two
// clocks are never compared, so neither needs to agree with the other.
double key_to_ack_ms(std::optional<double> page_ms, SteadyTime received, SteadyTime answered);

// `order`: the page's terms; its position effect and instrument id are filled in here from the
// trading state (whatever the caller put there is replaced).
// events: where the session's latency figures go after each order ("order-latency"); may be null.
CommandResult place_order(GuiState& gui, OrderRequest order, const OrderOrigin& origin = {},
                          EventSink* events = nullptr);
CommandResult cancel_order(GuiState& gui, const std::string& order_chain_id);
CommandResult close_position(GuiState& gui, const std::string& symbol,
                             const std::string& position_code);
CommandResult close_symbol_position(GuiState& gui, const std::string& symbol, double fraction,
                                    std::optional<double> price,
                                    std::optional<double> page_ms = std::nullopt,
                                    EventSink* events = nullptr);
// What the page needs of the guards: {"maxQuoteAgeSeconds": n, "duplicateWindowSeconds": n}
// (0: off), plus the session's latency figures {"latency": {"count", "medianMs", "p95Ms"}}.
CommandResult get_order_guards(GuiState& gui);
CommandResult search_symbol(GuiState& gui, const std::string& query);
CommandResult subscribe_quotes(GuiState& gui, const std::vector<std::string>& symbols);
CommandResult request_short_locate(GuiState& gui, const std::string& symbol,
                                   std::int64_t quantity, const std::string& destination);
CommandResult accept_short_locate(GuiState& gui, const std::string& locate_id);
CommandResult decline_short_locate(GuiState& gui, const std::string& locate_id);

// "ETB" or "HTB" from the first key containing EASY_TO_BORROW (its value "true" is ETB); absent
// without such a key or without the map.
std::optional<std::string> borrow_status_from(
    const std::optional<std::map<std::string, std::string>>& additional_fields);

// Shares to close of a position of size |quantity|: all of it from a fraction of 1 up, otherwise
// the fraction rounded up, at least 1 and at most all.
double close_quantity(double fraction, double quantity);

}  // namespace vantorel::gui
