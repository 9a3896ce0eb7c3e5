// An order's terms as one record: what the page asked for, completed by the command layer, checked
// by the order gate and sent by a connector. Side, order type and time in force are closed sets,
// read from their words once where the page's text arrives, so nothing further down can take an
// unknown word for a default (a misspelt side must never become a BUY on one broker and a SELL on
// another). Pure; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel {

enum class OrderSide { Buy, Sell };
enum class OrderType { Market, Limit, StopMarket, StopLimit };
enum class TimeInForce { Day, Gtc, Ioc, Fok };

// The words, exactly as the page and the brokers write them: "BUY", "SELL"; "MARKET", "LIMIT",
// "STOP_MARKET", "STOP_LIMIT"; "DAY", "GTC", "IOC", "FOK".
std::string_view word(OrderSide side);
std::string_view word(OrderType type);
std::string_view word(TimeInForce tif);

// The term a word names, matched exactly (case matters: "sell" is no side); absent otherwise.
std::optional<OrderSide> parse_order_side(std::string_view text);
std::optional<OrderType> parse_order_type(std::string_view text);
std::optional<TimeInForce> parse_time_in_force(std::string_view text);

// Every word of each set, in the order above (for error texts that list what is accepted).
std::span<const std::string_view> order_side_words();
std::span<const std::string_view> order_type_words();
std::span<const std::string_view> time_in_force_words();

struct OrderRequest {
  std::string symbol;  // as the page sent it
  OrderSide side = OrderSide::Buy;
  OrderType type = OrderType::Limit;
  double quantity = 0.0;
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  TimeInForce time_in_force = TimeInForce::Day;
  // Filled in by the command layer from the trading state: "CLOSING" when the order takes shares
  // off the position held (absent: opening), and the broker's instrument id when it is known.
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;

  friend bool operator==(const OrderRequest&, const OrderRequest&) = default;
};

}  // namespace vantorel
