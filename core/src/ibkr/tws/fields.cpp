/*
 * Turns values into the NUL-terminated text fields of a message body and reads such fields back.
 * The writer's typed methods go through text(), which appends to body_ and returns the writer so
 * calls can be chained. The reader moves next_ forward through fields_, so its calls must follow
 * the message layout in order. Input that is missing or malformed ends in a DecodeFailure.
 */
#include "ibkr/tws/fields.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace vantorel::ibkr::tws {

// NaN and infinities give an empty string, so number() writes an empty field for them.
std::string plain_number(double value) {
  if (!std::isfinite(value)) return {};
  std::string shortest = fmt::format("{}", value);
  if (shortest.find_first_of("eE") == std::string::npos) return shortest;
  // Fixed notation with enough fractional digits for the shortest form's precision, then trimmed.
  for (int digits = 1; digits <= 340; ++digits) {
    std::string fixed = fmt::format("{:.{}f}", value, digits);
    double back = 0;
    std::from_chars(fixed.data(), fixed.data() + fixed.size(), back);
    // The first digit count that parses back to the same double wins: 1e-07 stops at 7 digits as
    // 0.0000001.
    if (back == value) {
      while (!fixed.empty() && fixed.back() == '0') fixed.pop_back();
      // Zeros are trimmed only as far as the point, so 1e+20 goes from 100000000000000000000.0 to
      // its plain integer form.
      if (!fixed.empty() && fixed.back() == '.') fixed.pop_back();
      return fixed;
    }
  }
  return fmt::format("{:f}", value);
}

// The NUL ends the field, so value must not contain one.
FieldWriter& FieldWriter::text(std::string_view value) {
  body_.append(value);
  body_.push_back('\0');
  ++count_;
  return *this;
}

FieldWriter& FieldWriter::integer(std::int64_t value) { return text(std::to_string(value)); }

FieldWriter& FieldWriter::number(double value) { return text(plain_number(value)); }

FieldWriter& FieldWriter::number(std::optional<double> value) {
  return value ? number(*value) : empty();
}

FieldWriter& FieldWriter::boolean(bool value) { return text(value ? "1" : "0"); }

std::string_view FieldReader::take() {
  if (next_ >= fields_.size()) {
    throw DecodeFailure(fmt::format("message ends after {} fields", fields_.size()));
  }
  return fields_[next_++];
}

// Always throws. Callers have already taken the field, hence next_ - 1, which counts from 0.
void FieldReader::bad(std::string_view what, std::string_view value) const {
  constexpr std::size_t shown = 40;
  throw DecodeFailure(fmt::format("field {} is not {}: \"{}{}\"", next_ - 1, what,
                                  value.substr(0, shown), value.size() > shown ? "..." : ""));
}

std::string_view FieldReader::text() { return take(); }

std::int64_t FieldReader::integer() {
  const auto value = take();
  if (value.empty()) return 0;
  std::int64_t out = 0;
  const char* begin = value.data();
  const char* end = value.data() + value.size();
  // from_chars does not accept a leading plus sign.
  if (*begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, out);
  // Requiring ptr to reach the end rejects partly numeric text such as 12.5.
  if (ec != std::errc() || ptr != end || begin == end) bad("an integer", value);
  return out;
}

std::optional<std::int64_t> FieldReader::integer_or_unset() {
  // Peeks first, because integer() would turn an empty field into 0. Past the last field,
  // integer() throws.
  if (next_ < fields_.size() && fields_[next_].empty()) {
    ++next_;
    return std::nullopt;
  }
  const auto value = integer();
  // 2147483647 also means unset.
  if (value == std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return value;
}

namespace {
bool parse_double(std::string_view text, double& out) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return false;
  const auto [ptr, ec] = std::from_chars(begin, end, out);
  // Out of range still gives the nearest value (Java's parser would give infinity or 0).
  if (ec == std::errc::result_out_of_range && ptr == end) {
    out = (*begin == '-') ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
    return true;
  }
  return ec == std::errc() && ptr == end;
}
}  // namespace

// Empty reads as 0 here but as unset in number_or_unset(); the largest double means unset in both.
std::optional<double> FieldReader::number() {
  const auto value = take();
  if (value.empty()) return 0.0;
  double out = 0;
  if (!parse_double(value, out)) bad("a number", value);
  if (out == std::numeric_limits<double>::max()) return std::nullopt;
  return out;
}

std::optional<double> FieldReader::number_or_unset() {
  const auto value = take();
  if (value.empty()) return std::nullopt;
  double out = 0;
  if (!parse_double(value, out)) bad("a number", value);
  if (out == std::numeric_limits<double>::max()) return std::nullopt;
  return out;
}

// Going through take() makes skipping past the end throw.
void FieldReader::skip(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) take();
}

}  // namespace vantorel::ibkr::tws
