/*
 * Turns a short locate status into its two spellings, upper case from to_wire and the enumerator's
 * own name from variant_name, and a count of milliseconds since 1970 into UTC date text by integer
 * arithmetic alone.
 */
#include "types.h"

#include <limits>

#include <fmt/format.h>

namespace vantorel {

const char* to_wire(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending: return "PENDING";
    case ShortLocateStatus::Quoted: return "QUOTED";
    case ShortLocateStatus::Accepted: return "ACCEPTED";
    case ShortLocateStatus::Declined: return "DECLINED";
    case ShortLocateStatus::Expired: return "EXPIRED";
    case ShortLocateStatus::Failed: return "FAILED";
  }
  // Reached only by a value outside the enumerators.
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

std::string epoch_ms_to_iso(std::int64_t ms) {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  std::int64_t days = ms / kMsPerDay;
  std::int64_t ms_of_day = ms % kMsPerDay;
  // Division truncates toward zero, so times before 1970 need a step back: -1 ms becomes day -1
  // with 86,399,999 ms, which is 1969-12-31T23:59:59Z.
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
  // Months count from March, which puts the leap day last in the year. For ms = 0, day_of_year is
  // 306 and shifted_month 10, giving day 1, month 1 and, with the January correction, year 1970.
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  // Four-digit years only: a wider or negative year would not read as ISO-8601 time text.
  if (year < 1 || year > 9999) return {};
  // Milliseconds are cut off, not rounded.
  const std::int64_t seconds = ms_of_day / 1000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, seconds / 3600,
                     seconds / 60 % 60, seconds % 60);
}

}  // namespace vantorel
