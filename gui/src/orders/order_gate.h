// The order gate: the trader's risk limits ([risk] in config.toml) checked against one order before
// it is sent. Pure functions of their arguments (the caller takes the position, quote and P&L from
// the trading state); safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "config.h"
#include "order_request.h"

namespace vantorel::gui {

// What the trading state knows at the time of the order.
struct GateMarket {
  // Signed quantity held in the symbol; absent or 0 without a position.
  std::optional<double> position;
  std::optional<double> bid;
  std::optional<double> ask;
  // Realised + open P&L of the day; absent when the broker sent neither figure.
  std::optional<double> day_pl;
  // The day-loss limit was reached earlier this session.
  bool day_loss_reached = false;
};

struct GateVerdict {
  // The refusal text shown to the trader; absent when the order may go.
  std::optional<std::string> refusal;
  // This check found the day loss at or past its limit (the caller remembers it for the day).
  bool day_loss_reached = false;
};

// The order is judged as it would go to the broker: its limit price, stop price and quantity.

// True when the order only takes shares off a position: a SELL of at most the shares held long, a
// BUY of at most the shares held short. An order that turns a position round is not reducing.
bool reduces_position(const OrderRequest& order, std::optional<double> position);

// Checks the limits that are set, in this order: day loss, shares, value, price band. Reducing
// orders pass the day-loss, share and value limits; the price band applies to every order with a
// limit price, except a reducing one when there is no quote to judge it by.
GateVerdict check_order(const RiskConfig& limits, const OrderRequest& order,
                        const GateMarket& market);

// "5,000" / "1,234.5": a quantity with thousands separators.
std::string grouped_quantity(double value);
// "52,500.00": an amount with thousands separators and two decimals.
std::string grouped_amount(double value);

}  // namespace vantorel::gui
