/*
 * Converts order terms between enumerators and their words through one array per enum, shared by
 * writing, parsing and listing. An enumerator's value is its word's index, so each array must keep
 * the order of the enum's declaration.
 */
#include "order_request.h"

#include <array>
#include <cstddef>

namespace vantorel {

namespace {

// Indexed by the enumerator's value.
constexpr std::array<std::string_view, 2> kSides{"BUY", "SELL"};
constexpr std::array<std::string_view, 4> kTypes{"MARKET", "LIMIT", "STOP_MARKET", "STOP_LIMIT"};
constexpr std::array<std::string_view, 4> kTimesInForce{"DAY", "GTC", "IOC", "FOK"};

// The index of the match is cast back to the enumerator: "IOC" matches at i = 2, which is
// TimeInForce::Ioc. Empty or unknown text gives nullopt.
template <class Enum, std::size_t N>
std::optional<Enum> find_word(const std::array<std::string_view, N>& words, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

// at() throws std::out_of_range for a value cast from outside the enum.
std::string_view word(OrderSide side) { return kSides.at(static_cast<std::size_t>(side)); }
std::string_view word(OrderType type) { return kTypes.at(static_cast<std::size_t>(type)); }
std::string_view word(TimeInForce tif) { return kTimesInForce.at(static_cast<std::size_t>(tif)); }

std::optional<OrderSide> parse_order_side(std::string_view text) {
  return find_word<OrderSide>(kSides, text);
}
std::optional<OrderType> parse_order_type(std::string_view text) {
  return find_word<OrderType>(kTypes, text);
}
std::optional<TimeInForce> parse_time_in_force(std::string_view text) {
  return find_word<TimeInForce>(kTimesInForce, text);
}

std::span<const std::string_view> order_side_words() { return kSides; }
std::span<const std::string_view> order_type_words() { return kTypes; }
std::span<const std::string_view> time_in_force_words() { return kTimesInForce; }

}  // namespace vantorel
