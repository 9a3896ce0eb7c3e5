/*
 * Judges one order against the configured risk limits and words the refusal. check_order first
 * asks reduces_position whether the order only shrinks the holding, then runs the checks in turn;
 * the first that fails writes its text and ends the check, so the trader sees one reason at a
 * time. A limit that is not set is skipped. worst_price supplies the price for the value check. No
 * state is kept here: a day loss found at its limit goes back in the verdict for the caller to
 * remember.
 */
#include "orders/order_gate.h"

#include <cmath>

#include <fmt/format.h>

#include "orders/number_text.h"

namespace vantorel::gui {

namespace {

// Commas every three digits of the integer part of a plain decimal number text.
std::string group_digits(const std::string& text) {
  std::size_t start = text.starts_with('-') ? 1 : 0;
  std::size_t end = text.find('.');
  if (end == std::string::npos) end = text.size();
  std::string out = text.substr(0, start);
  for (std::size_t i = start; i < end; ++i) {
    out.push_back(text[i]);
    // `left` counts the integer digits still to come, so "1234567.5" gets commas after the 1 and
    // the 4: "1,234,567.5".
    const std::size_t left = end - i - 1;
    if (left > 0 && left % 3 == 0) out.push_back(',');
  }
  out += text.substr(end);
  return out;
}

std::string refused(const std::string& why) { return "Order refused: " + why; }

bool is_buy(const OrderRequest& order) { return order.side == OrderSide::Buy; }

// The worst price the order can trade at: its limit; without one, the far side of the quote (and
// for a buy stop, the stop when it lies above the ask).
std::optional<double> worst_price(const OrderRequest& order, const GateMarket& market) {
  // The limit wins even when a stop price is set too, and it lets the order be valued without a
  // quote.
  if (order.limit_price) return order.limit_price;
  if (is_buy(order)) {
    if (!market.ask) return std::nullopt;
    return order.stop_price ? std::max(*market.ask, *order.stop_price) : *market.ask;
  }
  return market.bid;
}

}  // namespace

std::string grouped_quantity(double value) { return group_digits(display_float(value)); }

std::string grouped_amount(double value) { return group_digits(fmt::format("{:.2f}", value)); }

bool reduces_position(const OrderRequest& order, std::optional<double> position) {
  // An absent position counts as flat, which no order can reduce.
  const double held = position.value_or(0.0);
  if (order.quantity <= 0) return false;
  if (held > 0 && order.side == OrderSide::Sell) return order.quantity <= held;
  if (held < 0 && order.side == OrderSide::Buy) return order.quantity <= -held;
  return false;
}

GateVerdict check_order(const RiskConfig& limits, const OrderRequest& order,
                        const GateMarket& market) {
  GateVerdict verdict;
  const bool reducing = reduces_position(order, market.position);

  if (limits.max_day_loss) {
    const double limit = *limits.max_day_loss;
    const bool now = market.day_pl && *market.day_pl <= -limit;
    // Set before the refusal is decided, so a reducing order that is let through still reports the
    // limit as reached. A P&L of -1,000 against a limit of 1,000 already counts.
    verdict.day_loss_reached = market.day_loss_reached || now;
    if (verdict.day_loss_reached && !reducing) {
      // Only a loss seen by this check has a figure to quote; when the flag was set earlier, the
      // P&L may be absent or have recovered.
      const std::string loss =
          now ? fmt::format("day loss of {} has reached", grouped_amount(-*market.day_pl))
              : std::string("the day loss has reached");
      verdict.refusal = refused(fmt::format(
          "{} the {} day-loss limit; only orders that reduce a position are accepted until the "
          "next session",
          loss, grouped_amount(limit)));
      return verdict;
    }
  }

  if (!reducing && limits.max_order_shares && order.quantity > *limits.max_order_shares) {
    verdict.refusal = refused(fmt::format("{} shares exceeds the {}-share limit per order",
                                          grouped_quantity(order.quantity),
                                          grouped_quantity(*limits.max_order_shares)));
    return verdict;
  }

  if (!reducing && limits.max_order_value) {
    const auto price = worst_price(order, market);
    if (!price) {
      verdict.refusal = refused(
          fmt::format("no {} quote for {} to value a {} order against the {} order-value limit",
                      is_buy(order) ? "ask" : "bid", order.symbol, word(order.type),
                      grouped_amount(*limits.max_order_value)));
      return verdict;
    }
    // 500 shares at 105 make 52,500.00; a value equal to the limit still passes.
    const double value = order.quantity * *price;
    if (value > *limits.max_order_value) {
      verdict.refusal = refused(fmt::format(
          "order value {} ({} x {}) exceeds the {} order-value limit", grouped_amount(value),
          grouped_quantity(order.quantity), display_float(*price),
          grouped_amount(*limits.max_order_value)));
      return verdict;
    }
  }

  if (limits.price_band_percent && order.limit_price) {
    const double band = *limits.price_band_percent;
    const auto touch = is_buy(order) ? market.ask : market.bid;
    // A touch of zero or less counts as no quote, since it is the divisor below.
    if (!touch || *touch <= 0) {
      if (!reducing) {
        verdict.refusal = refused(fmt::format("no {} quote for {} to check the {}% price band",
                                              is_buy(order) ? "ask" : "bid", order.symbol,
                                              display_float(band)));
      }
      return verdict;
    }
    const double limit = *order.limit_price;
    // Positive when the limit crosses the touch: a buy at 105 with the ask at 100 is 5% through,
    // and so is a sell at 95 with the bid at 100. A buy at 90 gives -10, so a limit on the passive
    // side stays within a band of zero or more.
    const double through = is_buy(order) ? (limit - *touch) / *touch * 100.0
                                          : (*touch - limit) / *touch * 100.0;
    // A hair of tolerance: 5% through computes as 5.000000000000001.
    if (through > band + 1e-9) {
      verdict.refusal = refused(fmt::format(
          "limit {} is {}% through the {} of {}, beyond the {}% price band", display_float(limit),
          fmt::format("{:.2f}", through), is_buy(order) ? "ask" : "bid", display_float(*touch),
          display_float(band)));
    }
  }
  return verdict;
}

}  // namespace vantorel::gui
