/*
 * Gives connectors their fallback behaviour and turns broker events into text for diagnostic
 * lines. An operation that a connector does not override ends in one of three ways here: a success
 * that did nothing, an empty result, or an error for the short locate calls. The printing half
 * works on the BrokerEvent variant: event_name picks a fixed name by the variant's index, while
 * debug_string visits the held type and prints its members. No function here keeps state between
 * calls, so the defaults need no locking.
 */
#include "broker.h"

#include <type_traits>

#include <fmt/format.h>

#include "debug_notation.h"

namespace vantorel {

// ---- BrokerHandle defaults: what a connector gets for the operations it does not implement ----

Result<void> BrokerHandle::subscribe_quotes(const std::vector<std::string>& /*symbols*/) {
  // An empty Result<void> is a success, so the caller cannot tell an ignored subscription from one
  // the broker accepted.
  return {};
}

Result<void> BrokerHandle::subscribe_depth(const std::vector<std::string>& /*first*/,
                                           const std::vector<std::string>& /*second*/) {
  return {};
}

Result<void> BrokerHandle::subscribe_timeandsale(const std::vector<std::string>& /*first*/,
                                                 const std::vector<std::string>& /*second*/) {
  return {};
}

// Success with an empty list, not an error. Callers need pulls_positions_and_orders to tell this
// placeholder from an account that really holds nothing.
Result<std::vector<Position>> BrokerHandle::get_positions() { return std::vector<Position>{}; }

Result<std::vector<Order>> BrokerHandle::get_orders() { return std::vector<Order>{}; }

// Belongs with the two list defaults above: a connector that overrides them to ask its broker must
// also return true here, or its lists count as not being the account's.
bool BrokerHandle::pulls_positions_and_orders() const { return false; }

Result<void> BrokerHandle::request_order_history(std::int64_t /*from_ms*/, std::int64_t /*to_ms*/) {
  return {};
}

// Fails instead of succeeding quietly like the subscriptions: a success would tell the caller that
// a locate is on its way when nobody was asked for one.
Result<void> BrokerHandle::request_short_locate(const std::string& /*symbol*/,
                                                std::int64_t /*quantity*/,
                                                const std::string& /*destination*/) {
  return fail(Error::http("Short locate not supported"));
}

Result<void> BrokerHandle::accept_short_locate(const std::string& /*locate_id*/) {
  return fail(Error::http("Short locate not supported"));
}

Result<void> BrokerHandle::decline_short_locate(const std::string& /*locate_id*/) {
  return fail(Error::http("Short locate not supported"));
}

void BrokerHandle::disconnect() {}

// ---- event names and debug notation ----

namespace {

// Depends on T so that the static_assert in debug_string is judged only when that branch is
// instantiated for a type. A plain false there could stop the build even with every event handled.
template <class T>
inline constexpr bool kAlwaysFalse = false;

// The vantorel:: prefix is needed: inside this unnamed namespace, the local debug_repr overloads
// hide the ones of the enclosing namespace for plain members such as strings and integers. Calls
// meant for the local overloads stay unqualified.
std::string debug_repr(const event::ExchangeSize& value) {
  return fmt::format("({}, {})", vantorel::debug_repr(value.exchange),
                     vantorel::debug_repr(value.size));
}

// A depth level prints as the tuple (price, size, [(exchange, size), ..]).
std::string debug_repr(const event::DepthLevel& value) {
  // For example, price 10.5 and size 500 with 300 on "A" and 200 on "B" print as (10.5, 500,
  // [("A", 300), ("B", 200)]). A level without exchanges ends in [].
  std::string exchanges = "[";
  for (std::size_t i = 0; i < value.exchanges.size(); ++i) {
    if (i > 0) exchanges += ", ";
    exchanges += debug_repr(value.exchanges[i]);
  }
  exchanges += "]";
  return fmt::format("({}, {}, {})", vantorel::debug_repr(value.price),
                     vantorel::debug_repr(value.size), exchanges);
}

// Keeps the order of the vector and does not sort; an empty side of the book prints as [].
std::string debug_repr(const std::vector<event::DepthLevel>& levels) {
  std::string out = "[";
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_repr(levels[i]);
  }
  out += "]";
  return out;
}

}  // namespace

// The names stand in the order of the BrokerEvent alternatives, because the index is the only link
// between the two: index 0 is "Accounts", index 14 "Heartbeat". The returned view points to static
// text and stays valid after the event is gone.
std::string_view event_name(const BrokerEvent& event) {
  static constexpr std::string_view kNames[] = {
      "Accounts",    "AccountSwitched",        "AccountMetrics",    "Orders",
      "Positions",   "Instruments",            "PriceUpdate",       "ShortLocateDestinations",
      "ShortLocateUpdate", "OrderRejection",   "DepthUpdate",       "Trade",
      "DefaultRoutes", "UserSettings",         "Heartbeat",         "MarketNotice"};
  // Compares only the counts. A new alternative without a name stops the build, but the order has
  // to be kept by hand.
  static_assert(std::size(kNames) == std::variant_size_v<BrokerEvent>);
  return kNames[event.index()];
}

std::string debug_string(const BrokerEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // Struct-like variants print as `Name { field: value }`, one-member ones as `Name(value)`.
        if constexpr (std::is_same_v<E, event::Accounts>) {
          return DebugStruct("Accounts")
              .field("current_account", e.current_account)
              .field("available_accounts", e.available_accounts)
              .finish();
        } else if constexpr (std::is_same_v<E, event::AccountSwitched>) {
          return DebugStruct("AccountSwitched").field("account_id", e.account_id).finish();
        } else if constexpr (std::is_same_v<E, event::AccountMetrics>) {
          return DebugStruct("AccountMetrics")
              .field("account_id", e.account_id)
              .field("metrics", e.metrics)
              .finish();
        } else if constexpr (std::is_same_v<E, event::Orders>) {
          return DebugStruct("Orders")
              .field("account_id", e.account_id)
              .field("orders", e.orders)
              .finish();
        } else if constexpr (std::is_same_v<E, event::Positions>) {
          return DebugStruct("Positions")
              .field("account_id", e.account_id)
              .field("positions", e.positions)
              .finish();
        } else if constexpr (std::is_same_v<E, event::Instruments>) {
          return fmt::format("Instruments({})", vantorel::debug_repr(e.instruments));
        } else if constexpr (std::is_same_v<E, event::PriceUpdate>) {
          return fmt::format("PriceUpdate({})", vantorel::debug_repr(e.quote));
        } else if constexpr (std::is_same_v<E, event::ShortLocateDestinations>) {
          return fmt::format("ShortLocateDestinations({})", vantorel::debug_repr(e.destinations));
        } else if constexpr (std::is_same_v<E, event::ShortLocateUpdate>) {
          return fmt::format("ShortLocateUpdate({})", vantorel::debug_repr(e.request));
        } else if constexpr (std::is_same_v<E, event::OrderRejection>) {
          return DebugStruct("OrderRejection")
              .field("order_code", e.order_code)
              .field("symbol", e.symbol)
              .field("reason", e.reason)
              .finish();
        } else if constexpr (std::is_same_v<E, event::DepthUpdate>) {
          // Doubled braces are how fmt prints single ones. The unqualified calls reach the depth
          // level overload above, so an empty book gives DepthUpdate { symbol: "AAPL", bids: [],
          // asks: [] }.
          return fmt::format("DepthUpdate {{ symbol: {}, bids: {}, asks: {} }}",
                             vantorel::debug_repr(e.symbol), debug_repr(e.bids),
                             debug_repr(e.asks));
        } else if constexpr (std::is_same_v<E, event::Trade>) {
          return DebugStruct("Trade")
              .field("symbol", e.symbol)
              .field("time_ms", e.time_ms)
              .field("price", e.price)
              .field("size", e.size)
              .field("exchange", e.exchange)
              .finish();
        } else if constexpr (std::is_same_v<E, event::DefaultRoutes>) {
          return fmt::format("DefaultRoutes({})", vantorel::debug_repr(e.routes));
        } else if constexpr (std::is_same_v<E, event::UserSettings>) {
          return fmt::format("UserSettings({})", vantorel::debug_repr(e.settings));
        } else if constexpr (std::is_same_v<E, event::Heartbeat>) {
          return "Heartbeat";
        } else if constexpr (std::is_same_v<E, event::MarketNotice>) {
          return DebugStruct("MarketNotice")
              .field("symbol", e.symbol)
              .field("code", e.code)
              .field("text", e.text)
              .field("scope", e.scope)
              .finish();
        } else {
          // Reached only by a type that no branch above names, so adding an alternative to
          // BrokerEvent fails to compile until it is given a branch here.
          static_assert(kAlwaysFalse<E>, "every BrokerEvent variant prints");
        }
      },
      event);
}

}  // namespace vantorel
