// Reading JSON objects into records, one field reader per key, with the rules every record
// shares: unknown keys are ignored, a known key given twice fails with "duplicate field `key`",
// null reads as absent and a value of the wrong JSON type fails the whole record. Records outside
// types.h (connector wire records) use the same machinery. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "error.h"
#include "util/json.h"

namespace vantorel {

// Reads one record from a JSON value; each record type that is read specialises it.
template <class T>
Result<T> from_json(const Json& value);

namespace json_read {

// An error text, or nothing when the value was read.
using Outcome = std::optional<std::string>;

// How a reader names a value it did not expect: "integer `5`", "floating point `1.5`",
// "string \"x\"", "boolean `true`", "sequence", "map", "null".
std::string describe(const Json& value);
// "invalid type: {describe(value)}, expected {expected}".
std::string invalid_type(const Json& value, std::string_view expected);

// Plain readers for a value that is not null.
Outcome read_value(const Json& value, std::string& out);
Outcome read_value(const Json& value, std::int64_t& out);
Outcome read_value(const Json& value, std::int32_t& out);
Outcome read_value(const Json& value, double& out);
Outcome read_value(const Json& value, bool& out);
Outcome read_value(const Json& value, Json& out);  // any value, kept as received
Outcome read_value(const Json& value, std::map<std::string, std::string>& out);
template <class T>
Outcome read_value(const Json& value, std::vector<T>& out);
template <class Record>
Outcome read_value(const Json& value, Record& out);  // a nested record, through from_json

template <class T>
Outcome read_value(const Json& value, std::vector<T>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    if (auto error = read_value(element, item)) return error;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return std::nullopt;
}

template <class Record>
Outcome read_value(const Json& value, Record& out) {
  auto record = from_json<Record>(value);
  if (!record) return record.error().message();
  out = std::move(*record);
  return std::nullopt;
}

// Field rules, named as the record tables name them.
struct Plain {
  template <class T>
  static Outcome read(const Json& value, std::optional<T>& out) {
    if (value.is_null()) {
      out.reset();
      return std::nullopt;
    }
    T item{};
    if (auto error = read_value(value, item)) return error;
    out = std::move(item);
    return std::nullopt;
  }
  template <class T>
  static Outcome read(const Json& value, T& out) {
    return read_value(value, out);
  }
};
// A text sent either as a string or as a number; never fails.
struct StringOrNumber {
  static Outcome read(const Json& value, std::optional<std::string>& out);
};
// A float64 that may arrive as a string such as "NaN" (read as absent); never fails.
struct NanAsNone {
  static Outcome read(const Json& value, std::optional<double>& out);
};

template <class Record>
struct Field {
  std::string_view key;
  Outcome (*read)(Record& record, const Json& value);
};

template <class>
struct MemberTraits;
template <class Record, class Value>
struct MemberTraits<Value Record::*> {
  using record_type = Record;
};

// The reader of one member under one rule, as a plain function for a Field table.
template <auto Member, class Rule = Plain>
Outcome read_member(typename MemberTraits<decltype(Member)>::record_type& record,
                    const Json& value) {
  return Rule::read(value, record.*Member);
}

// Reads an object with the fields of the table; at most 64 fields.
template <class Record, std::size_t N>
Result<Record> read_record(const Json& value, const Field<Record> (&fields)[N]) {
  static_assert(N <= 64, "the duplicate check keeps one bit per field");
  if (!value.is_object()) return fail(Error::json(invalid_type(value, "an object")));
  Record record{};
  std::uint64_t seen = 0;
  for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
    std::size_t index = 0;
    while (index < N && fields[index].key != key) ++index;
    if (index == N) continue;
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return fail(Error::json(fmt::format("duplicate field `{}`", key)));
    seen |= bit;
    if (auto error = fields[index].read(record, member)) {
      return fail(Error::json(fmt::format("{} for key `{}`", *error, key)));
    }
  }
  return record;
}

}  // namespace json_read
}  // namespace vantorel
