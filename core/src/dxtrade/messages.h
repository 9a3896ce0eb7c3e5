// DXtrade push messages: the envelope of each JSON part of a frame (WsEnvelope), the typed message
// it becomes (DxTradeMessage) and the conversion between them. Pure values and functions, safe from
// any thread; decoding one envelope never affects another.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "broker.h"
#include "dxtrade/wire.h"
#include "types.h"
#include "util/json.h"

namespace vantorel {
class AppState;
}

namespace vantorel::dxtrade {

// Built from a "MESSAGE" element that reports a rejected order.
struct OrderRejection {
  std::string order_code;
  std::string symbol;
  std::string reason;
  friend bool operator==(const OrderRejection&, const OrderRejection&) = default;
};

// The variants of DxTradeMessage, with the type words they come from.
namespace message {
struct Accounts {  // "ACCOUNTS"
  std::vector<DxTradeAccount> available;
  std::optional<DxTradeAccount> current;
};
struct AccountSwitched {  // "ACCOUNT_SWITCHED"
  std::string account_id;
};
struct AccountMetrics {  // "ACCOUNT_METRICS"
  vantorel::AccountMetrics metrics;
  std::string account_id;
};
struct Orders {  // "ORDERS", completed (see complete_order)
  std::string account_id;
  std::vector<Order> orders;
};
struct Positions {  // "POSITIONS"
  std::string account_id;
  std::vector<Position> positions;
};
struct Instruments {  // "INSTRUMENTS"
  std::vector<Instrument> instruments;
};
struct Quotes {  // "QUOTE"
  std::vector<PriceQuote> quotes;
};
struct Trades {  // "TRADE"
  std::vector<PriceQuote> quotes;
};
struct Summaries {  // "SUMMARY": read and checked, but no figure reaches the quotes yet
  std::vector<PriceQuote> quotes;
};
struct ShortLocateDestinations {  // "SHORT_LOCATE_DESTINATIONS"
  std::vector<std::string> destinations;
};
struct ShortLocateUpdate {  // "SHORT_LOCATE_UPDATE", "_QUOTE", "_STATUS", "_REQUEST"
  ShortLocateRequest request;
};
struct ShortLocateOrders {  // "SHORT_LOCATE_ORDER"
  std::vector<ShortLocateRequest> requests;
};
struct DefaultRoutes {  // "DIZE_DEFAULT_BROKERAGE_ROUTING"
  DefaultRouteMap routes;
};
struct UserSettings {  // "USER_SETTINGS"
  std::map<std::string, std::string> settings;
};
struct Ladder {  // "LADDER"
  std::vector<LadderBookWire> books;
};
struct TimeAndSales {  // "TIME_AND_SALE"
  std::vector<TimeAndSaleSymbolWire> symbols;
};
struct OrderRejections {  // "MESSAGE"
  std::vector<OrderRejection> rejections;
};
// Any other type word, and every body that does not fit its type.
struct Unhandled {
  std::string message_type;
  Json body;  // as received
};
}  // namespace message

// One decoded push message.
struct DxTradeMessage {
  using Variant = std::variant<message::Accounts, message::AccountSwitched, message::AccountMetrics,
                               message::Orders, message::Positions, message::Instruments,
                               message::Quotes, message::Trades, message::Summaries,
                               message::ShortLocateDestinations, message::ShortLocateUpdate,
                               message::ShortLocateOrders, message::DefaultRoutes,
                               message::UserSettings, message::Ladder, message::TimeAndSales,
                               message::OrderRejections, message::Unhandled>;
  Variant value;

  // The broker events this message stands for, in order (none for Unhandled). Consumes the message:
  // lists and texts are moved into the events.
  std::vector<BrokerEvent> into_broker_events() &&;

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T& as() const { return std::get<T>(value); }
};

// One JSON part of a frame: an object with "type", "accountId" and "body", or a three-element array
// in that order. A missing account id or body is null.
struct WsEnvelope {
  std::string message_type;  // required
  Json account_id;
  Json body;

  // Never fails: an unknown type word or a body that does not fit its type gives Unhandled with the
  // body as received.
  DxTradeMessage into_message() &&;
};

// The variant's name ("Accounts", "Orders", ..., "Unhandled"), for diagnostics.
std::string_view variant_name(const DxTradeMessage& message);

// Decodes one frame part (surrounding whitespace allowed, nothing after the JSON value).
Result<WsEnvelope> decode_envelope(std::string_view text);

// null → "", a string → itself, a number → its JSON text (1234 gives 1234), anything else → its
// compact JSON text.
std::string value_to_string(const Json& value);

// Fills the fields an ORDERS message leaves out, never overwriting one that arrived: account from
// the envelope, instrument from the first key of `instruments`, side from the sign of quantity,
// tif from time_in_force, and the two time texts from the epoch-millisecond fields.
void complete_order(Order& order, const std::string& envelope_account);

}  // namespace vantorel::dxtrade
