/*
 * Turns records into JSON objects and back, driven by one compile-time field table per record.
 * Each to_json passes its table to write_record, which selects fields by their use flags and
 * converts the members through the json_value overloads; a member that is itself a record leads
 * back into to_json. Reading hands the same table to json_read::read_table_record.
 */
#include "record_fields.h"

#include <cmath>

namespace vantorel {

namespace {

// ---- writing ----

// nlohmann prints doubles in shortest round-trip form with ".0" for whole numbers.
Json json_value(const std::string& value) { return Json(value); }
Json json_value(bool value) { return Json(value); }
Json json_value(std::int64_t value) { return Json(value); }
Json json_value(std::int32_t value) { return Json(static_cast<std::int64_t>(value)); }
// JSON has no NaN or infinity, so both become null.
Json json_value(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
Json json_value(const Json& value) { return value; }
Json json_value(ShortLocateStatus value) { return Json(to_wire(value)); }
Json json_value(const std::map<std::string, std::string>& value) {
  Json out = Json::object();
  // Appending to the underlying container skips the search for an existing key, which is sound
  // because a std::map's keys are distinct. They come out in the map's sorted order.
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  members.reserve(value.size());
  for (const auto& [key, text] : value) members.emplace_back(key, text);
  return out;
}
// Declared early so that the optional overload below can see it; otherwise an optional vector
// would fall to the generic record overload.
template <class T>
Json json_value(const std::vector<T>& values);
// Catches each type without a closer overload, so a new record type used as a member needs its own
// to_json.
template <class Record>
Json json_value(const Record& value) {
  return to_json(value);
}
template <class T>
Json json_value(const std::optional<T>& value) {
  return value ? json_value(*value) : Json(nullptr);
}
template <class T>
Json json_value(const std::vector<T>& values) {
  // Starting from an array makes an empty vector [] and not null.
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(values.size());
  for (const auto& value : values) items.push_back(json_value(value));
  return out;
}

template <class T>
bool present(const std::optional<T>& value) {
  return value.has_value();
}
// A member that is not optional counts as present, so kWrittenIfPresent always writes it.
template <class T>
bool present(const T&) {
  return true;
}

// The written fields of the table, in table order, appended without the per-key search of
// operator[].
template <const auto& Table, class Record>
Json write_record(const Record& value) {
  // emplace_back below does not look for an existing key, so a repeated one would appear twice in
  // the object.
  static_assert(json_read::keys_are_distinct<Table>(), "each key appears once in a record table");
  // An upper bound for the reserve: with five kWritten and two kWrittenIfPresent fields it is 7,
  // though only 5 members result when both optionals are absent.
  constexpr std::size_t kMost = [] {
    std::size_t count = 0;
    json_read::for_each_field<Table>([&]<std::size_t I>() {
      if (std::get<I>(Table.fields).use & (json_read::kWritten | json_read::kWrittenIfPresent)) {
        ++count;
      }
    });
    return count;
  }();
  Json out = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  members.reserve(kMost);
  json_read::for_each_field<Table>([&]<std::size_t I>() {
    constexpr auto& field = std::get<I>(Table.fields);
    const auto& member = value.*(field.member);
    // kWritten wins when both flags are set, and an absent optional then still gets its key, with
    // null. With kWrittenIfPresent alone the key is left out. A field with neither flag is never
    // written.
    if constexpr ((field.use & json_read::kWritten) != 0) {
      members.emplace_back(field.key, json_value(member));
    } else if constexpr ((field.use & json_read::kWrittenIfPresent) != 0) {
      if (present(member)) members.emplace_back(field.key, json_value(member));
    }
  });
  return out;
}

}  // namespace

Json to_json(const Account& value) {
  return write_record<record_fields::kAccount>(value);
}

Json to_json(const AccountMetrics& value) {
  return write_record<record_fields::kAccountMetrics>(value);
}

Json to_json(const PositionKey& value) {
  return write_record<record_fields::kPositionKey>(value);
}

Json to_json(const Position& value) {
  return write_record<record_fields::kPosition>(value);
}

Json to_json(const OrderLeg& value) {
  return write_record<record_fields::kOrderLeg>(value);
}

Json to_json(const Order& value) {
  return write_record<record_fields::kOrder>(value);
}

Json to_json(const Instrument& value) {
  return write_record<record_fields::kInstrument>(value);
}

Json to_json(const PriceQuote& value) {
  return write_record<record_fields::kPriceQuote>(value);
}

Json to_json(const ShortLocateQuote& value) {
  return write_record<record_fields::kShortLocateQuote>(value);
}

Json to_json(const ShortLocateRequest& value) {
  return write_record<record_fields::kShortLocateRequest>(value);
}

// These specializations name the table their to_json uses, so a change to a table's fields must
// suit both writing and reading.
template <>
Result<AccountMetrics> from_json<AccountMetrics>(const Json& value) {
  return json_read::read_table_record<record_fields::kAccountMetrics>(value);
}
template <>
Result<PositionKey> from_json<PositionKey>(const Json& value) {
  return json_read::read_table_record<record_fields::kPositionKey>(value);
}
template <>
Result<Position> from_json<Position>(const Json& value) {
  return json_read::read_table_record<record_fields::kPosition>(value);
}
template <>
Result<OrderLeg> from_json<OrderLeg>(const Json& value) {
  return json_read::read_table_record<record_fields::kOrderLeg>(value);
}
template <>
Result<Order> from_json<Order>(const Json& value) {
  return json_read::read_table_record<record_fields::kOrder>(value);
}
template <>
Result<Instrument> from_json<Instrument>(const Json& value) {
  return json_read::read_table_record<record_fields::kInstrument>(value);
}

}  // namespace vantorel
