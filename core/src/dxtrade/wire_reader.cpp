/*
 * Turns parsed JSON into typed field values for the record readers. A record reader first calls
 * fields(), which binds each table position to a pointer into the JSON value, then asks for the
 * fields by index; the typed getters pass the located value on to shared value functions, so type
 * rules and messages stay the same for required, optional and defaulted fields. The error slot is
 * the only state that links the calls. Once it is set, getters hand back placeholders such as 0 or
 * an empty text, which mean nothing unless ok() still holds.
 */
#include "dxtrade/wire_reader.h"

#include <cassert>
#include <limits>

#include <fmt/format.h>

namespace vantorel::dxtrade {

namespace {

// Names the JSON kind for error messages; signed and unsigned integers share one name because the
// difference is only how the parser stored them.
std::string_view describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating point number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "an unsupported value";
  }
}

}  // namespace

void WireReader::fail(std::string message) {
  if (!error_) error_ = Error::json(std::move(message));
}

void WireReader::fail_type(const Json& value, std::string_view expected, std::string_view key) {
  // An empty key means there is no field to name, as when the record itself has the wrong type.
  if (key.empty()) {
    fail(fmt::format("invalid type: {}, expected {}", describe(value), expected));
  } else {
    fail(fmt::format("invalid type: {}, expected {} for key `{}`", describe(value), expected, key));
  }
}

WireFields WireReader::fields(const Json& value, std::initializer_list<std::string_view> keys) {
  assert(keys.size() <= WireFields::max_fields);
  WireFields out;
  std::size_t count = 0;
  // Keys are stored before the error check, so key() works on every returned value. Only views are
  // kept: the key text must outlive the WireFields, as string literals do.
  for (auto key : keys) out.keys_[count++] = key;
  if (!ok()) return out;

  if (value.is_object()) {
    // Iterating the members (not find) sees a key the parser kept twice.
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      for (std::size_t i = 0; i < count; ++i) {
        if (out.keys_[i] != key) continue;
        // A slot points at the JSON value even when that value is null, so a listed key given
        // twice as null still counts as a duplicate. Repeats of unlisted keys match no slot and
        // pass unnoticed.
        if (out.slots_[i] != nullptr) {
          fail(fmt::format("duplicate field `{}`", key));
          out.slots_ = {};
          return out;
        }
        out.slots_[i] = &it.value();
        break;
      }
    }
    return out;
  }
  if (value.is_array()) {
    // A shorter array is accepted: with three keys, [1,2] leaves slot 2 empty, which later reads
    // as a missing field, while four elements fail here.
    if (value.size() > count) {
      fail(fmt::format("invalid length {}, expected at most {} elements", value.size(), count));
      return out;
    }
    for (std::size_t i = 0; i < value.size(); ++i) out.slots_[i] = &value[i];
    return out;
  }
  fail_type(value, "a record (map or sequence)", "");
  return out;
}

// Checks presence only. A JSON null passes and is then refused by the value function, so it is
// reported as a wrong type and not as a missing field.
const Json* WireReader::require(const WireFields& fields, std::size_t index) {
  if (!ok()) return nullptr;
  const Json* value = fields.get(index);
  if (value == nullptr) fail(fmt::format("missing field `{}`", fields.key(index)));
  return value;
}

std::optional<std::int64_t> WireReader::int64_value(const Json& value, std::string_view key) {
  if (!ok()) return std::nullopt;
  // Unsigned must be tested first, because is_number_integer() is also true for unsigned values
  // and a direct conversion would wrap. 9223372036854775807 passes; 9223372036854775808 fails as
  // out of range.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
    fail(fmt::format("invalid value: integer `{}` out of range for key `{}`", number, key));
    return std::nullopt;
  }
  // Negative integers arrive here. A number stored as floating point is refused even when whole,
  // so 5.0 is an error.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  fail_type(value, "an integer", key);
  return std::nullopt;
}

std::optional<double> WireReader::float64_value(const Json& value, std::string_view key) {
  if (!ok()) return std::nullopt;
  // Integers are welcome too: 5 reads as 5.0, though beyond 2^53 a double may have to round.
  if (value.is_number()) return value.get<double>();
  fail_type(value, "a number", key);
  return std::nullopt;
}

std::string WireReader::text_value(const Json& value, std::string_view what) {
  if (!ok()) return {};
  if (value.is_string()) return value.get_ref<const std::string&>();
  fail_type(value, "a string", what);
  return {};
}

std::vector<std::string> WireReader::text_list(const Json& value, std::string_view what) {
  // Each element is read under the list's own name, so a bad element is reported with the list's
  // key and without its position.
  return list<std::string>(value, what, [what](WireReader& reader, const Json& element) {
    return reader.text_value(element, what);
  });
}

std::map<std::string, std::string> WireReader::text_map(const Json& value, std::string_view what) {
  std::map<std::string, std::string> out;
  if (!ok()) return out;
  if (!value.is_object()) {
    fail_type(value, "a map", what);
    return out;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Errors name the entry's own key; the map's name appears only when the value is not an object
    // at all.
    std::string text = text_value(it.value(), it.key());
    if (!ok()) return {};
    out.insert_or_assign(it.key(), std::move(text));
  }
  return out;
}

std::string WireReader::text(const WireFields& fields, std::size_t index) {
  const Json* value = require(fields, index);
  return value == nullptr ? std::string() : text_value(*value, fields.key(index));
}

std::int64_t WireReader::int64(const WireFields& fields, std::size_t index) {
  const Json* value = require(fields, index);
  return value == nullptr ? 0 : int64_value(*value, fields.key(index)).value_or(0);
}

double WireReader::float64(const WireFields& fields, std::size_t index) {
  const Json* value = require(fields, index);
  return value == nullptr ? 0.0 : float64_value(*value, fields.key(index)).value_or(0.0);
}

// Absence has two forms, an empty slot and a JSON null, and both are checked before reading. The
// second ok() check keeps the empty text of a failed read from looking like a real value.
std::optional<std::string> WireReader::opt_text(const WireFields& fields, std::size_t index) {
  const Json* value = fields.get(index);
  if (!ok() || value == nullptr || value->is_null()) return std::nullopt;
  std::string text = text_value(*value, fields.key(index));
  if (!ok()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> WireReader::opt_int64(const WireFields& fields, std::size_t index) {
  const Json* value = fields.get(index);
  if (!ok() || value == nullptr || value->is_null()) return std::nullopt;
  // No further check is needed, since a failed int64_value already returns absent.
  return int64_value(*value, fields.key(index));
}

std::optional<double> WireReader::opt_float64(const WireFields& fields, std::size_t index) {
  const Json* value = fields.get(index);
  if (!ok() || value == nullptr || value->is_null()) return std::nullopt;
  return float64_value(*value, fields.key(index));
}

std::optional<bool> WireReader::opt_bool(const WireFields& fields, std::size_t index) {
  const Json* value = fields.get(index);
  if (!ok() || value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  fail_type(*value, "a boolean", fields.key(index));
  return std::nullopt;
}

std::optional<std::vector<std::string>> WireReader::opt_text_list(const WireFields& fields,
                                                                  std::size_t index) {
  const Json* value = fields.get(index);
  if (!ok() || value == nullptr || value->is_null()) return std::nullopt;
  auto texts = text_list(*value, fields.key(index));
  if (!ok()) return std::nullopt;
  return texts;
}

std::string WireReader::text_or(const WireFields& fields, std::size_t index,
                                std::string_view fallback) {
  const Json* value = fields.get(index);
  if (!ok()) return {};
  // Only an empty slot gives the fallback; a JSON null goes on to text_value and fails there.
  if (value == nullptr) return std::string(fallback);
  return text_value(*value, fields.key(index));
}

std::int64_t WireReader::int64_or(const WireFields& fields, std::size_t index,
                                  std::int64_t fallback) {
  const Json* value = fields.get(index);
  if (!ok()) return 0;
  if (value == nullptr) return fallback;
  // The 0 stands in for a failed read, not for the fallback, which applies only to a missing key.
  return int64_value(*value, fields.key(index)).value_or(0);
}

double WireReader::float64_or(const WireFields& fields, std::size_t index, double fallback) {
  const Json* value = fields.get(index);
  if (!ok()) return 0.0;
  if (value == nullptr) return fallback;
  return float64_value(*value, fields.key(index)).value_or(0.0);
}

}  // namespace vantorel::dxtrade
