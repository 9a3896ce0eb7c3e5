/*
 * Converts single JSON values into C++ values for the record readers and words the error when a
 * value does not fit. Each reader returns nothing on success or an error text, to which
 * read_record adds the key. The plain readers assign their output only on success, and all but the
 * Json one refuse null, since Plain::read turns null into absence for optional members before
 * calling them.
 */
#include "util/json_record.h"

#include <cmath>
#include <limits>

namespace vantorel::json_read {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", to_json_text(value));
    case Json::value_t::number_float: return fmt::format("floating point `{}`", to_json_text(value));
    // The quotes and escapes come from to_json_text, so the format adds none of its own.
    case Json::value_t::string: return fmt::format("string {}", to_json_text(value));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "bytes";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

Outcome read_value(const Json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get_ref<const std::string&>();
  return std::nullopt;
}

Outcome read_value(const Json& value, std::int64_t& out) {
  // Must come before the signed test, because is_number_integer is also true for unsigned values.
  // Without the range check 9223372036854775808, one past the maximum, would turn negative in the
  // cast.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fmt::format("invalid value: integer `{}`, expected i64", number);
    }
    out = static_cast<std::int64_t>(number);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return std::nullopt;
  }
  return invalid_type(value, "i64");
}

Outcome read_value(const Json& value, std::int32_t& out) {
  std::int64_t wide = 0;
  if (!value.is_number_integer()) return invalid_type(value, "i32");
  // The inner error text is dropped so that a number too big even for 64 bits is still reported
  // against i32. 2147483648 fits in wide but fails here.
  if (read_value(value, wide) || wide < std::numeric_limits<std::int32_t>::min() ||
      wide > std::numeric_limits<std::int32_t>::max()) {
    return fmt::format("invalid value: integer `{}`, expected i32", to_json_text(value));
  }
  out = static_cast<std::int32_t>(wide);
  return std::nullopt;
}

Outcome read_value(const Json& value, double& out) {
  // Integers are accepted too; beyond 2^53 they may round, so 9007199254740993 becomes
  // 9007199254740992.
  if (!value.is_number()) return invalid_type(value, "f64");
  out = value.get<double>();
  return std::nullopt;
}

Outcome read_value(const Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

Outcome read_value(const Json& value, Json& out) {
  out = value;
  return std::nullopt;
}

Outcome read_value(const Json& value, std::map<std::string, std::string>& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::map<std::string, std::string> entries;
  for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
    std::string text;
    // One member that is not a string, null included, fails the whole map and leaves out as it
    // was.
    if (auto error = read_value(member, text)) return error;
    // A key given twice keeps its last value, as a map built from the text would.
    entries.insert_or_assign(key, std::move(text));
  }
  out = std::move(entries);
  return std::nullopt;
}

// A whole floating point number keeps its fraction: 42.0 becomes "42.0", which does not equal the
// "42" read from an integer.
Outcome StringOrNumber::read(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
  } else if (value.is_string()) {
    out = value.get_ref<const std::string&>();
  } else {
    // Numbers as the reader prints them (42, 1.5); booleans, arrays and objects as compact text.
    out = to_json_text(value);
  }
  return std::nullopt;
}

Outcome NanAsNone::read(const Json& value, std::optional<double>& out) {
  // Cleared first, so every path that finds no finite number ends as absent.
  out.reset();
  if (value.is_number()) {
    const double number = value.get<double>();
    if (std::isfinite(number)) out = number;
  }
  return std::nullopt;
}

}  // namespace vantorel::json_read
