/*
 * Checks the JSON arguments the page sends and reads them as typed values. check_args runs first;
 * the plain readers and order_request_arg rely on it, since at() and get() throw on a missing key
 * or a mismatched type. order_request_arg then turns words into enumerated terms.
 * parse_config_payload needs no earlier check, because it tests each field as it copies it.
 * Failures come back as text, and the first one found ends the work.
 */
#include "bridge/args.h"

#include <limits>
#include <span>

#include <fmt/format.h>

namespace vantorel::gui {

namespace {

// How a value that has the wrong type is described in an error.
std::string describe(const Json& value) {
  // The stored type picks the branch, so get() matches what the value holds. 5 gives "integer `5`"
  // and 5.5 gives "floating point `5.5`"; arrays and objects are named without their contents.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string: return fmt::format("string \"{}\"", value.get<std::string>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// For the number 5 where text is wanted: "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

// is_number_integer() is also true for unsigned values, and only those can exceed the signed
// maximum. 9223372036854775807 fits, 9223372036854775808 does not.
bool fits_i64(const Json& value) {
  return value.is_number_integer() &&
         (!value.is_number_unsigned() ||
          value.get<std::uint64_t>() <=
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

// The reason `value` is not of `type`, nothing when it is.
std::optional<std::string> type_problem(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::Text:
      if (!value.is_string()) return invalid_type(value, "a string");
      return std::nullopt;
    case ArgType::Number:
      // Integers count as numbers too, so 100 passes as well as 100.5.
      if (!value.is_number()) return invalid_type(value, "f64");
      return std::nullopt;
    case ArgType::Integer:
      // Must come before the plain integer test, which an oversized unsigned value would pass. The
      // type is right and the size is not, hence "invalid value" instead of "invalid type".
      if (value.is_number_unsigned() && !fits_i64(value)) {
        return fmt::format("invalid value: {}, expected i64", describe(value));
      }
      if (!value.is_number_integer()) return invalid_type(value, "i64");
      return std::nullopt;
    case ArgType::TextList:
      if (!value.is_array()) return invalid_type(value, "a sequence");
      // The error describes the first element that is not text, not the list. An empty list
      // passes.
      for (const auto& element : value) {
        if (!element.is_string()) return invalid_type(element, "a string");
      }
      return std::nullopt;
    case ArgType::Object:
      if (!value.is_object()) return invalid_type(value, "a map");
      return std::nullopt;
  }
  return std::nullopt;
}

// Null both for a missing key and for a value that is not an object, so callers treat the two
// alike. The pointer refers into object and must not outlive it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A text outside an enumeration, worded as the bridge's other argument errors are, which the page
// already knows.
std::string unknown_word(std::string_view text, std::span<const std::string_view> words) {
  std::string expected;
  // Two words read "`BUY` or `SELL`"; any other count reads "one of `A`, `B`, `C`", with a comma
  // before each word but the first.
  if (words.size() == 2) {
    expected = fmt::format("`{}` or `{}`", words[0], words[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", words[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", text, expected);
}

}  // namespace

tl::expected<OrderRequest, std::string> order_request_arg(std::string_view command,
                                                          const Json& args) {
  // Reads the word from args again, so the message quotes exactly what the page sent beside the
  // words accepted for that key.
  const auto refused = [&](const char* key, std::span<const std::string_view> words) {
    return tl::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command,
                                      unknown_word(text_arg(args, key), words)));
  };
  OrderRequest order;
  order.symbol = text_arg(args, "symbol");
  // side, orderType and tif are tested in this order, so when several words are unknown only the
  // first is reported.
  const auto side = parse_order_side(text_arg(args, "side"));
  if (!side) return refused("side", order_side_words());
  order.side = *side;
  const auto type = parse_order_type(text_arg(args, "orderType"));
  if (!type) return refused("orderType", order_type_words());
  order.type = *type;
  order.quantity = number_arg(args, "quantity");
  // A missing or null price stays empty; whether the order type needs one is not decided here.
  order.limit_price = optional_number_arg(args, "price");
  order.stop_price = optional_number_arg(args, "stopPrice");
  const auto tif = parse_time_in_force(text_arg(args, "tif"));
  if (!tif) return refused("tif", time_in_force_words());
  order.time_in_force = *tif;
  return order;
}

std::optional<std::string> check_args(std::string_view command, const Json& args,
                                      const std::vector<ArgSpec>& expected) {
  // The loop goes over the expected keys, not the sent ones, so extra keys in args pass unnoticed.
  for (const auto& arg : expected) {
    const auto problem = [&](const std::string& reason) {
      return fmt::format("invalid args `{}` for command `{}`: {}", arg.key, command, reason);
    };
    const Json* value = member(args, arg.key);
    // When args is not an object every lookup gives null, so the first key that is not omittable
    // is reported as missing.
    if (value == nullptr) {
      if (arg.omittable) continue;
      return problem(fmt::format("command {} missing required key {}", command, arg.key));
    }
    // An omittable key may also be null even if nullable is false, so its reader must handle both
    // forms, as optional_number_arg does. For other keys null goes on to the type test and is
    // refused there.
    if (value->is_null() && (arg.nullable || arg.omittable)) continue;
    if (auto reason = type_problem(*value, arg.type)) return problem(*reason);
  }
  return std::nullopt;
}

// Throws when the key is absent or null, so it suits only keys declared neither nullable nor
// omittable.
std::string text_arg(const Json& args, const char* key) { return args.at(key).get<std::string>(); }

double number_arg(const Json& args, const char* key) { return args.at(key).get<double>(); }

// get() converts any number, so 2.7 would silently become 2; the Integer check beforehand keeps
// fractions out.
std::int64_t integer_arg(const Json& args, const char* key) {
  return args.at(key).get<std::int64_t>();
}

std::optional<double> optional_number_arg(const Json& args, const char* key) {
  const Json* value = member(args, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return value->get<double>();
}

std::vector<std::string> text_list_arg(const Json& args, const char* key) {
  return args.at(key).get<std::vector<std::string>>();
}

tl::expected<ConfigPayload, std::string> parse_config_payload(const Json& value) {
  if (!value.is_object()) return tl::unexpected(invalid_type(value, "struct ConfigPayload"));
  ConfigPayload out;

  // Returns the reason for a refusal, or nothing once field has been written; a refused value
  // leaves field as it was.
  const auto required_text = [&](const char* key, std::string& field) -> std::optional<std::string> {
    const Json* found = member(value, key);
    if (found == nullptr) return fmt::format("missing field `{}`", key);
    if (!found->is_string()) return invalid_type(*found, "a string");
    field = found->get<std::string>();
    return std::nullopt;
  };
  // A missing key leaves the default that ConfigPayload gave the field. A null is present but not
  // text, so it is an error.
  const auto defaulted_text = [&](const char* key, std::string& field) -> std::optional<std::string> {
    const Json* found = member(value, key);
    if (found == nullptr) return std::nullopt;
    if (!found->is_string()) return invalid_type(*found, "a string");
    field = found->get<std::string>();
    return std::nullopt;
  };

  // The order of these reads decides which problem is reported: a payload without base_url and
  // username answers "missing field `base_url`".
  if (auto problem = defaulted_text("broker_type", out.broker_type)) return tl::unexpected(*problem);
  if (auto problem = required_text("base_url", out.base_url)) return tl::unexpected(*problem);
  if (auto problem = required_text("username", out.username)) return tl::unexpected(*problem);
  if (auto problem = required_text("password", out.password)) return tl::unexpected(*problem);
  if (auto problem = defaulted_text("gateway_address", out.gateway_address)) {
    return tl::unexpected(*problem);
  }
  if (const Json* id = member(value, "client_id"); id != nullptr && !id->is_null()) {
    if (!id->is_number_integer()) return tl::unexpected(invalid_type(*id, "i32"));
    // Unsigned values are compared as unsigned, because reading 18446744073709551615 as signed
    // would give -1 and pass. 2147483647 is accepted, 2147483648 is not.
    const bool in_range =
        id->is_number_unsigned()
            ? id->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)
            : id->get<std::int64_t>() >= INT32_MIN && id->get<std::int64_t>() <= INT32_MAX;
    if (!in_range) return tl::unexpected(fmt::format("invalid value: {}, expected i32", describe(*id)));
    out.client_id = static_cast<std::int32_t>(id->get<std::int64_t>());
  }
  if (auto problem = required_text("account_id", out.account_id)) return tl::unexpected(*problem);
  const Json* allow_live = member(value, "allow_live");
  if (allow_live == nullptr) return tl::unexpected(std::string("missing field `allow_live`"));
  if (!allow_live->is_boolean()) return tl::unexpected(invalid_type(*allow_live, "a boolean"));
  out.allow_live = allow_live->get<bool>();
  if (const Json* theme = member(value, "theme"); theme != nullptr && !theme->is_null()) {
    if (!theme->is_string()) return tl::unexpected(invalid_type(*theme, "a string"));
    out.theme = theme->get<std::string>();
  }
  // Keeps three cases apart: a missing key leaves sent false, null sets sent without a value, and
  // a number sets both. A 0 is therefore a value, not the same as null.
  const auto number = [&](const char* key, PayloadNumber& field) -> std::optional<std::string> {
    const Json* found = member(value, key);
    if (found == nullptr) return std::nullopt;
    field.sent = true;
    if (found->is_null()) return std::nullopt;
    if (!found->is_number()) return fmt::format("`{}`: {}", key, invalid_type(*found, "a number or null"));
    field.value = found->get<double>();
    return std::nullopt;
  };
  // Pairs each key with the address of its field in out, so one lambda fills them all; a new
  // number setting needs its pair here to be read.
  for (const auto& [key, field] : {std::pair{"max_order_shares", &out.max_order_shares},
                                   std::pair{"max_order_value", &out.max_order_value},
                                   std::pair{"price_band_percent", &out.price_band_percent},
                                   std::pair{"max_day_loss", &out.max_day_loss},
                                   std::pair{"max_quote_age_seconds", &out.max_quote_age_seconds},
                                   std::pair{"duplicate_window_seconds", &out.duplicate_window_seconds},
                                   std::pair{"prints_min_size", &out.prints_min_size},
                                   std::pair{"prints_large_size", &out.prints_large_size}}) {
    if (auto problem = number(key, *field)) return tl::unexpected(*problem);
  }
  if (const Json* alerts = member(value, "alerts"); alerts != nullptr && !alerts->is_null()) {
    if (!alerts->is_object()) return tl::unexpected(fmt::format("`alerts`: {}", invalid_type(*alerts, "an object")));
    // Unlike alerts itself, a key inside it may not be null: any present value that is not a
    // boolean is refused.
    for (const char* key : {"fill", "partial_fill", "rejection", "stream_lost", "notify"}) {
      const Json* found = member(*alerts, key);
      if (found != nullptr && !found->is_boolean()) {
        return tl::unexpected(fmt::format("`alerts.{}`: {}", key, invalid_type(*found, "a boolean")));
      }
    }
    if (const Json* volume = member(*alerts, "volume"); volume != nullptr && !volume->is_number()) {
      return tl::unexpected(fmt::format("`alerts.volume`: {}", invalid_type(*volume, "a number")));
    }
    // Copied whole, so a key left out stays distinct from one sent as false. Keys not tested above
    // are carried along too.
    out.alerts = *alerts;
  }
  // Null and missing both leave the optional empty, which keeps them apart from an explicit false.
  if (const Json* delayed = member(value, "allow_delayed_quotes"); delayed != nullptr && !delayed->is_null()) {
    if (!delayed->is_boolean()) {
      return tl::unexpected(fmt::format("`allow_delayed_quotes`: {}", invalid_type(*delayed, "a boolean")));
    }
    out.allow_delayed_quotes = delayed->get<bool>();
  }
  return out;
}

}  // namespace vantorel::gui
