#include "types.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "types_fields.h"

namespace vantorel {

namespace {

// ---- writing ----

// nlohmann prints doubles in shortest round-trip form with ".0" for whole numbers.
Json json_value(const std::string& value) { return Json(value); }
Json json_value(bool value) { return Json(value); }
Json json_value(std::int64_t value) { return Json(value); }
Json json_value(std::int32_t value) { return Json(static_cast<std::int64_t>(value)); }
Json json_value(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
Json json_value(const Json& value) { return value; }
Json json_value(ShortLocateStatus value) { return Json(to_wire(value)); }
Json json_value(const std::map<std::string, std::string>& value) {
  Json out = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  members.reserve(value.size());
  for (const auto& [key, text] : value) members.emplace_back(key, text);
  return out;
}
template <class T>
Json json_value(const std::vector<T>& values);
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
template <class T>
bool present(const T&) {
  return true;
}

// The written fields of the table, in table order, appended without the per-key search of
// operator[].
template <const auto& Table, class Record>
Json write_record(const Record& value) {
  static_assert(json_read::keys_are_distinct<Table>(), "each key appears once in a record table");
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
    if constexpr ((field.use & json_read::kWritten) != 0) {
      members.emplace_back(field.key, json_value(member));
    } else if constexpr ((field.use & json_read::kWrittenIfPresent) != 0) {
      if (present(member)) members.emplace_back(field.key, json_value(member));
    }
  });
  return out;
}

}  // namespace

const char* to_wire(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending: return "PENDING";
    case ShortLocateStatus::Quoted: return "QUOTED";
    case ShortLocateStatus::Accepted: return "ACCEPTED";
    case ShortLocateStatus::Declined: return "DECLINED";
    case ShortLocateStatus::Expired: return "EXPIRED";
    case ShortLocateStatus::Failed: return "FAILED";
  }
  return "PENDING";
}

const char* variant_name(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending: return "Pending";
    case ShortLocateStatus::Quoted: return "Quoted";
    case ShortLocateStatus::Accepted: return "Accepted";
    case ShortLocateStatus::Declined: return "Declined";
    case ShortLocateStatus::Expired: return "Expired";
    case ShortLocateStatus::Failed: return "Failed";
  }
  return "Pending";
}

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

std::string epoch_ms_to_iso(std::int64_t ms) {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  std::int64_t days = ms / kMsPerDay;
  std::int64_t ms_of_day = ms % kMsPerDay;
  if (ms_of_day < 0) {
    ms_of_day += kMsPerDay;
    --days;
  }
  if (days < std::numeric_limits<std::int32_t>::min() ||
      days > std::numeric_limits<std::int32_t>::max()) {
    return {};
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian), in eras of 400 years.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t day_of_era = z - era * 146'097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  // Four-digit years only: a wider or negative year would not read as ISO-8601 time text.
  if (year < 1 || year > 9999) return {};
  const std::int64_t seconds = ms_of_day / 1000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, seconds / 3600,
                     seconds / 60 % 60, seconds % 60);
}

}  // namespace vantorel
