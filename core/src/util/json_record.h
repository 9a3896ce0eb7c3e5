// Reading JSON objects into records, one field reader per key, with the rules every record
// shares: unknown keys are ignored, a known key given twice fails with "duplicate field `key`",
// null reads as absent and a value of the wrong JSON type fails the whole record. A record that is
// also written and shown in diagnostics describes its fields once, in a RecordTable, from which
// its reader is made here and its writer and debug notation elsewhere. Records outside types.h
// (connector wire records) use the same machinery. Pure functions and constant tables; safe from
// any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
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
// A text sent either as a string or as a number; never fails. Null is absent, a string is kept as
// is, a number is the JSON reader's text of it (42, 1.5), and true/false, arrays and objects are
// their compact JSON text.
struct StringOrNumber {
  static Outcome read(const Json& value, std::optional<std::string>& out);
};
// A float64 that may arrive as a string such as "NaN"; never fails. A number is kept unless it is
// not finite; anything else, strings included, is absent.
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

namespace detail {
template <class Record, std::size_t N>
Result<Record> read_record(const Json& value, const Field<Record>* fields) {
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
}  // namespace detail

// Reads an object with the fields of the table; at most 64 fields.
template <class Record, std::size_t N>
Result<Record> read_record(const Json& value, const Field<Record> (&fields)[N]) {
  return detail::read_record<Record, N>(value, &fields[0]);
}
template <class Record, std::size_t N>
Result<Record> read_record(const Json& value, const std::array<Field<Record>, N>& fields) {
  return detail::read_record<Record, N>(value, fields.data());
}

// ---- record tables ----

// Where a field of a record table is used besides its record's reader (a record that has one
// reads every field of its table).
enum FieldUse : unsigned {
  kWritten = 1,           // written by the record's writer, absent as null
  kWrittenIfPresent = 2,  // written only when present: the key is left out when absent
  kInDebug = 4,           // shown in the record's debug notation
  kEverywhere = kWritten | kInDebug,
  kReadOnly = kInDebug,   // read and shown, never written
};

// One field of a record: its JSON key, its member, the rule it is read with, its name in the debug
// notation (the member's name) and where it is used. Fields are written and shown in table order.
template <auto Member, class Rule = Plain>
struct RecordField {
  using Record = typename MemberTraits<decltype(Member)>::record_type;
  static constexpr auto member = Member;

  std::string_view key;
  std::string_view debug_name;
  unsigned use = kEverywhere;

  static Outcome read(Record& record, const Json& value) { return Rule::read(value, record.*Member); }
};

// A record's fields in the order they are written and shown, and its name in the debug notation.
template <class... Fields>
struct RecordTable {
  using Record = typename std::tuple_element_t<0, std::tuple<Fields...>>::Record;
  static constexpr std::size_t size = sizeof...(Fields);

  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr RecordTable<Fields...> record_table(std::string_view name, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::Record,
                                typename RecordTable<Fields...>::Record> && ...),
                "every field of a table is a member of the same record");
  return {name, std::tuple<Fields...>{fields...}};
}

// Calls visit.template operator()<I>() for each field index of the table, in table order, so
// that the visitor can read the field as a constant (std::get<I>(Table.fields)).
template <const auto& Table, class Visit>
constexpr void for_each_field(Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (visit.template operator()<I>(), ...);
  }(std::make_index_sequence<std::remove_cvref_t<decltype(Table)>::size>{});
}

// The reader table of a record table, made once at compile time.
template <const auto& Table>
inline constexpr auto kReadFields = std::apply(
    [](const auto&... field) {
      using Record = typename std::remove_cvref_t<decltype(Table)>::Record;
      return std::array<Field<Record>, sizeof...(field)>{
          Field<Record>{field.key, &std::remove_cvref_t<decltype(field)>::read}...};
    },
    Table.fields);

// True when no two fields of the table share a JSON key.
template <const auto& Table>
constexpr bool keys_are_distinct() {
  const auto keys = std::apply(
      [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.key...}; },
      Table.fields);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

// Reads a record with the fields of its table.
template <const auto& Table>
auto read_table_record(const Json& value) {
  // The reader takes the first field of a key, so a second one would never be read.
  static_assert(keys_are_distinct<Table>(), "each key appears once in a record table");
  return read_record(value, kReadFields<Table>);
}

}  // namespace json_read
}  // namespace vantorel
