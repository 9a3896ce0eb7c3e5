// The trading commands of the page: they complete the page's few arguments from the trading state
// (instrument id, closing position effect, closing quantity) and call the broker. Each may run on
// any worker thread, several at once; the state is read under its lock, the broker called with no
// lock held. Results do not change the state: effects come back as broker events.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_table.h"
#include "gui_state.h"

namespace vantorel::gui {

struct PlaceOrderArgs {
  std::string symbol;
  std::string side;
  std::string order_type;
  double quantity = 0.0;
  std::optional<double> price;
  std::optional<double> stop_price;
  std::string tif;
};

CommandResult place_order(GuiState& gui, const PlaceOrderArgs& args);
CommandResult cancel_order(GuiState& gui, const std::string& order_chain_id);
CommandResult close_position(GuiState& gui, const std::string& symbol,
                             const std::string& position_code);
CommandResult close_symbol_position(GuiState& gui, const std::string& symbol, double fraction,
                                    std::optional<double> price);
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
