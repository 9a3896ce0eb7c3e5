#include "debug_notation.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace vantorel {

namespace {

// Length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string debug_repr(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const std::size_t length = utf8_sequence(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    if (length == 1) {
      const char c = text.front();
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
          } else {
            out += c;
          }
      }
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string debug_repr(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02", re-laid out below.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 1e16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
      }
    }
    return out;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += std::to_string(exponent);
  return out;
}

std::string debug_repr(std::int64_t value) { return std::to_string(value); }
std::string debug_repr(std::int32_t value) { return std::to_string(value); }
std::string debug_repr(bool value) { return value ? "true" : "false"; }
std::string debug_repr(const Json& value) { return to_json_text(value); }
std::string debug_repr(ShortLocateStatus value) { return variant_name(value); }

std::string debug_repr(const Account& value) {
  return DebugStruct("Account")
      .field("id", value.id)
      .field("account_code", value.account_code)
      .field("paper_money", value.paper_money)
      .field("cash_type", value.cash_type)
      .field("trade_asset_types", value.trade_asset_types)
      .field("currency", value.currency)
      .finish();
}

std::string debug_repr(const AccountMetrics& value) {
  return DebugStruct("AccountMetrics")
      .field("available_funds", value.available_funds)
      .field("open_pl", value.open_pl)
      .field("equity", value.equity)
      .field("initial_margin", value.initial_margin)
      .field("maintenance_margin", value.maintenance_margin)
      .field("net_liquidation", value.net_liquidation)
      .field("cash_without_loan", value.cash_without_loan)
      .field("stock_buying_power", value.stock_buying_power)
      .field("settled_funds", value.settled_funds)
      .field("day_closed_pl", value.day_closed_pl)
      .field("day_net_pl", value.day_net_pl)
      .field("day_open_pl", value.day_open_pl)
      .finish();
}

std::string debug_repr(const PositionKey& value) {
  return DebugStruct("PositionKey")
      .field("instrument_id", value.instrument_id)
      .field("position_code", value.position_code)
      .finish();
}

std::string debug_repr(const Position& value) {
  return DebugStruct("Position")
      .field("uid", value.uid)
      .field("account_id", value.account_id)
      .field("position_key", value.position_key)
      .field("quantity", value.quantity)
      .field("cost", value.cost)
      .field("cost_basis", value.cost_basis)
      .field("open_cost", value.open_cost)
      .field("margin_rate", value.margin_rate)
      .field("time", value.time)
      .field("modified_time", value.modified_time)
      .field("user_login", value.user_login)
      .field("take_profit", value.take_profit)
      .field("stop_loss", value.stop_loss)
      .field("symbol", value.symbol)
      .finish();
}

std::string debug_repr(const OrderLeg& value) {
  return DebugStruct("OrderLeg")
      .field("instrument", value.instrument)
      .field("position_effect", value.position_effect)
      .field("price", value.price)
      .field("leg_ratio", value.leg_ratio)
      .field("quantity", value.quantity)
      .field("filled_quantity", value.filled_quantity)
      .field("remaining_quantity", value.remaining_quantity)
      .field("average_price", value.average_price)
      .finish();
}

std::string debug_repr(const Order& value) {
  return DebugStruct("Order")
      .field("account", value.account)
      .field("order_id", value.order_id)
      .field("order_code", value.order_code)
      .field("version", value.version)
      .field("client_order_id", value.client_order_id)
      .field("action_code", value.action_code)
      .field("leg_count", value.leg_count)
      .field("order_type", value.order_type)
      .field("instrument", value.instrument)
      .field("status", value.status)
      .field("final_status", value.final_status)
      .field("side", value.side)
      .field("tif", value.tif)
      .field("legs", value.legs)
      .field("issue_time", value.issue_time)
      .field("transaction_time", value.transaction_time)
      .field("order_chain_id", value.order_chain_id)
      .field("quantity", value.quantity)
      .field("limit_price", value.limit_price)
      .field("average_price", value.average_price)
      .field("filled_quantity", value.filled_quantity)
      .field("remaining_quantity", value.remaining_quantity)
      .field("reject_reason", value.reject_reason)
      .field("time_in_force", value.time_in_force)
      .field("instruments", value.instruments)
      .field("created_time", value.created_time)
      .field("modified_time", value.modified_time)
      .field("last_fill_time", value.last_fill_time)
      .finish();
}

std::string debug_repr(const Instrument& value) {
  return DebugStruct("Instrument")
      .field("id", value.id)
      .field("symbol", value.symbol)
      .field("description", value.description)
      .field("instrument_type", value.instrument_type)
      .field("subtype", value.subtype)
      .field("currency", value.currency)
      .field("currency_precision", value.currency_precision)
      .field("precision", value.precision)
      .field("pips_size", value.pips_size)
      .field("quantity_increment", value.quantity_increment)
      .field("quantity_precision", value.quantity_precision)
      .field("price_increment", value.price_increment)
      .field("lot_size", value.lot_size)
      .field("multiplier", value.multiplier)
      .field("open", value.open)
      .field("trading_hours", value.trading_hours)
      .field("additional_fields", value.additional_fields)
      .finish();
}

std::string debug_repr(const PriceQuote& value) {
  return DebugStruct("PriceQuote")
      .field("symbol", value.symbol)
      .field("bid", value.bid)
      .field("ask", value.ask)
      .field("last", value.last)
      .field("timestamp", value.timestamp)
      .field("volume", value.volume)
      .finish();
}

std::string debug_repr(const SymbolSuggest& value) {
  return DebugStruct("SymbolSuggest")
      .field("id", value.id)
      .field("symbol", value.symbol)
      .field("description", value.description)
      .field("instrument_type", value.instrument_type)
      .field("exchange", value.exchange)
      .field("tick_size", value.tick_size)
      .finish();
}

std::string debug_repr(const ShortLocateQuote& value) {
  return DebugStruct("ShortLocateQuote")
      .field("available_quantity", value.available_quantity)
      .field("rate_per_share", value.rate_per_share)
      .field("total_cost", value.total_cost)
      .field("expires_at", value.expires_at)
      .finish();
}

std::string debug_repr(const ShortLocateRequest& value) {
  return DebugStruct("ShortLocateRequest")
      .field("id", value.id)
      .field("symbol", value.symbol)
      .field("requested_quantity", value.requested_quantity)
      .field("destination", value.destination)
      .field("status", value.status)
      .field("quote", value.quote)
      .field("created_at", value.created_at)
      .finish();
}

}  // namespace vantorel
