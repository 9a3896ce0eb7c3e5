// Test helpers for the DXtrade push path: broker events as JSON, so that tables and fixture files
// can pin them, and a matcher for expected JSON patterns. Header-only; pure.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "broker.h"
#include "types.h"
#include "util/json.h"

namespace vantorel::test {

inline Json depth_levels_json(const std::vector<event::DepthLevel>& levels) {
  Json out = Json::array();
  for (const auto& level : levels) {
    Json exchanges = Json::array();
    for (const auto& exchange : level.exchanges) {
      exchanges.push_back({{"exchange", exchange.exchange}, {"size", exchange.size}});
    }
    out.push_back({{"price", level.price}, {"size", level.size}, {"exchanges", exchanges}});
  }
  return out;
}

inline Json string_map_json(const std::map<std::string, std::string>& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

// {"event": <variant name>, <members under their C++ names>}; records in their JSON forms.
inline Json event_to_json(const BrokerEvent& broker_event) {
  Json out = {{"event", std::string(event_name(broker_event))}};
  std::visit(
      [&out](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::Accounts>) {
          out["current_account"] = e.current_account ? to_json(*e.current_account) : Json();
          out["available_accounts"] = to_json(e.available_accounts);
        } else if constexpr (std::is_same_v<E, event::AccountSwitched>) {
          out["account_id"] = e.account_id;
        } else if constexpr (std::is_same_v<E, event::AccountMetrics>) {
          out["account_id"] = e.account_id;
          out["metrics"] = to_json(e.metrics);
        } else if constexpr (std::is_same_v<E, event::Orders>) {
          out["account_id"] = e.account_id;
          out["orders"] = to_json(e.orders);
        } else if constexpr (std::is_same_v<E, event::Positions>) {
          out["account_id"] = e.account_id;
          out["positions"] = to_json(e.positions);
        } else if constexpr (std::is_same_v<E, event::Instruments>) {
          out["instruments"] = to_json(e.instruments);
        } else if constexpr (std::is_same_v<E, event::PriceUpdate>) {
          out["quote"] = to_json(e.quote);
        } else if constexpr (std::is_same_v<E, event::ShortLocateDestinations>) {
          out["destinations"] = e.destinations;
        } else if constexpr (std::is_same_v<E, event::ShortLocateUpdate>) {
          out["request"] = to_json(e.request);
        } else if constexpr (std::is_same_v<E, event::OrderRejection>) {
          out["order_code"] = e.order_code;
          out["symbol"] = e.symbol;
          out["reason"] = e.reason;
        } else if constexpr (std::is_same_v<E, event::DepthUpdate>) {
          out["symbol"] = e.symbol;
          out["bids"] = depth_levels_json(e.bids);
          out["asks"] = depth_levels_json(e.asks);
        } else if constexpr (std::is_same_v<E, event::Trade>) {
          out["symbol"] = e.symbol;
          out["time_ms"] = e.time_ms;
          out["price"] = e.price;
          out["size"] = e.size;
          out["exchange"] = e.exchange;
        } else if constexpr (std::is_same_v<E, event::DefaultRoutes>) {
          Json routes = Json::object();
          for (const auto& [key, inner] : e.routes) routes[key] = string_map_json(inner);
          out["routes"] = routes;
        } else if constexpr (std::is_same_v<E, event::UserSettings>) {
          out["settings"] = string_map_json(e.settings);
        }
      },
      broker_event);
  return out;
}

inline Json events_to_json(const std::vector<BrokerEvent>& events) {
  Json out = Json::array();
  for (const auto& e : events) out.push_back(event_to_json(e));
  return out;
}

// Where actual departs from the expected pattern, or nothing when it fits. Objects: every expected
// key must be present with a fitting value (other keys are not checked; write null to pin absence).
// Arrays: same length, element by element. Numbers compare by value (100 fits 100.0).
inline std::optional<std::string> json_mismatch(const Json& actual, const Json& expected,
                                                const std::string& path = "$") {
  if (expected.is_object()) {
    if (!actual.is_object()) return path + ": expected an object, got " + actual.dump();
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      const auto found = actual.find(it.key());
      if (found == actual.end()) return path + "." + it.key() + ": missing";
      if (auto mismatch = json_mismatch(*found, it.value(), path + "." + it.key())) return mismatch;
    }
    return std::nullopt;
  }
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) {
      return path + ": expected " + expected.dump() + ", got " + actual.dump();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (auto mismatch = json_mismatch(actual[i], expected[i], path + "[" + std::to_string(i) + "]")) {
        return mismatch;
      }
    }
    return std::nullopt;
  }
  if (actual != expected) return path + ": expected " + expected.dump() + ", got " + actual.dump();
  return std::nullopt;
}

// Length prefix as the platform writes it: the message's size in UTF-16 code units.
inline std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

inline std::string length_prefixed(std::string_view message) {
  return std::to_string(utf16_length(message)) + "|" + std::string(message);
}

}  // namespace vantorel::test
