// Values in the debug notation of diagnostic lines: text in double quotes with escapes, absent as
// None, present as Some(..), lists in brackets, maps as {key: value}, records as
// `Name { field: value, .. }` with snake_case field names, floats as 1000.0, 0.5, 1e21, NaN, inf,
// JSON values as their compact text. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types.h"
#include "util/json.h"

namespace vantorel {

// Text in double quotes; \", \\, \n, \r, \t, \0 escaped, other control characters as \u{1b};
// bytes that are not UTF-8 become U+FFFD so that the line stays valid text.
std::string debug_repr(std::string_view text);
inline std::string debug_repr(const std::string& text) { return debug_repr(std::string_view(text)); }
inline std::string debug_repr(const char* text) { return debug_repr(std::string_view(text)); }
// Shortest round-trip digits; fixed notation with at least one fraction digit between 1e-4 and
// 1e16, otherwise 1.5e-7 / 1e21.
std::string debug_repr(double value);
std::string debug_repr(std::int64_t value);
std::string debug_repr(std::int32_t value);
std::string debug_repr(bool value);
std::string debug_repr(const Json& value);
std::string debug_repr(ShortLocateStatus value);  // Pending, Quoted, ...

std::string debug_repr(const Account& value);
std::string debug_repr(const AccountMetrics& value);
std::string debug_repr(const PositionKey& value);
std::string debug_repr(const Position& value);
std::string debug_repr(const OrderLeg& value);
std::string debug_repr(const Order& value);
std::string debug_repr(const Instrument& value);
std::string debug_repr(const PriceQuote& value);
std::string debug_repr(const SymbolSuggest& value);
std::string debug_repr(const ShortLocateQuote& value);
std::string debug_repr(const ShortLocateRequest& value);

template <class T>
std::string debug_repr(const std::optional<T>& value);
template <class T>
std::string debug_repr(const std::vector<T>& values);
template <class K, class V>
std::string debug_repr(const std::map<K, V>& values);
template <class A, class B>
std::string debug_repr(const std::pair<A, B>& value);

template <class T>
std::string debug_repr(const std::optional<T>& value) {
  if (!value) return "None";
  std::string out = "Some(";
  out += debug_repr(*value);
  out += ')';
  return out;
}

template <class T>
std::string debug_repr(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_repr(values[i]);
  }
  out += "]";
  return out;
}

template <class K, class V>
std::string debug_repr(const std::map<K, V>& values) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) out += ", ";
    first = false;
    out += debug_repr(key);
    out += ": ";
    out += debug_repr(value);
  }
  out += "}";
  return out;
}

template <class A, class B>
std::string debug_repr(const std::pair<A, B>& value) {
  std::string out = "(";
  out += debug_repr(value.first);
  out += ", ";
  out += debug_repr(value.second);
  out += ')';
  return out;
}

// Builds `Name { a: 1, b: None }` one field at a time.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : out_(name) {}
  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    out_ += debug_repr(value);
    return *this;
  }
  std::string finish() {
    if (!first_) out_ += " }";
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace vantorel
