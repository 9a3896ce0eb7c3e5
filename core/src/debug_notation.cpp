/*
 * Turns values into diagnostic text through one overload set. Text is walked one UTF-8 sequence at
 * a time and escaped, doubles are formatted by to_chars and then laid out again, and the records
 * with a field table go through debug_record, which feeds the table's fields to a DebugStruct.
 * DebugStruct calls debug_repr for each field, so nested values come out by recursion. No state is
 * kept between calls.
 */
#include "debug_notation.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "record_fields.h"

namespace vantorel {

namespace {

// Length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t utf8_sequence(std::string_view text) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative. The text must
  // not be empty, since byte(0) is read unchecked.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2. E2 82 AC
  // decodes as 0x2, 0x82, 0x20AC.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // Keeps byte(i) below inside the text; a sequence cut off at the end counts as malformed.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // The lead and continuation checks still let through E0 80 80, which decodes to 0, and F4 90 80
  // 80, which decodes to 0x110000.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

// `Name { field: value, .. }` with the shown fields of the table, in table order.
template <const auto& Table, class Record>
std::string debug_record(const Record& value) {
  DebugStruct out(Table.name);
  json_read::for_each_field<Table>([&]<std::size_t I>() {
    constexpr auto& field = std::get<I>(Table.fields);
    // The condition is settled at compile time, so a field without the flag needs no debug_repr
    // overload for its type.
    if constexpr ((field.use & json_read::kInDebug) != 0) {
      out.field(field.debug_name, value.*(field.member));
    }
  });
  return out.finish();
}

}  // namespace

std::string debug_repr(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const std::size_t length = utf8_sequence(text);
    // Only one byte is dropped, so the next is tried as a lead: a stray E2 before "A" costs one
    // U+FFFD and keeps the "A", while a cut-off E2 82 gives two.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    if (length == 1) {
      const char c = text.front();
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
          } else {
            out += c;
          }
      }
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string debug_repr(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Zero lies below the fixed-notation range and would otherwise come out as "0e0". Since -0.0 ==
  // 0 holds, the sign is taken from signbit.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02", re-laid out below.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  // The buffer has no terminator, so atoi gets a copy; it accepts the sign, reading "+02" as 2.
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-4 && magnitude < 1e16) {
    // The first digit stands at place -exponent after the point: 0.00123 has digits "123" and
    // exponent -3, so two zeros precede them.
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      // The integer part has exponent + 1 digits. 1000 has the single digit "1" and whole = 4,
      // giving "1000.0"; 123.45 has "12345" and whole = 3, so the point falls after "123".
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
      }
    }
    return out;
  }
  // The point is left out for a single digit, as in "1e21". Rebuilding the exponent from the
  // integer drops the plus sign and zero padding, so "1.5e-07" becomes "1.5e-7".
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += std::to_string(exponent);
  return out;
}

std::string debug_repr(std::int64_t value) { return std::to_string(value); }
std::string debug_repr(std::int32_t value) { return std::to_string(value); }
std::string debug_repr(bool value) { return value ? "true" : "false"; }
std::string debug_repr(const Json& value) { return to_json_text(value); }
std::string debug_repr(ShortLocateStatus value) { return variant_name(value); }

std::string debug_repr(const Account& value) {
  return debug_record<record_fields::kAccount>(value);
}

std::string debug_repr(const AccountMetrics& value) {
  return debug_record<record_fields::kAccountMetrics>(value);
}

std::string debug_repr(const PositionKey& value) {
  return debug_record<record_fields::kPositionKey>(value);
}

std::string debug_repr(const Position& value) {
  return debug_record<record_fields::kPosition>(value);
}

std::string debug_repr(const OrderLeg& value) {
  return debug_record<record_fields::kOrderLeg>(value);
}

std::string debug_repr(const Order& value) {
  return debug_record<record_fields::kOrder>(value);
}

std::string debug_repr(const Instrument& value) {
  return debug_record<record_fields::kInstrument>(value);
}

std::string debug_repr(const PriceQuote& value) {
  return debug_record<record_fields::kPriceQuote>(value);
}

// Lists its fields by hand instead of using a table, so a field added to the struct shows up only
// once it is added here too.
std::string debug_repr(const SymbolSuggest& value) {
  return DebugStruct("SymbolSuggest")
      .field("id", value.id)
      .field("symbol", value.symbol)
      .field("description", value.description)
      .field("instrument_type", value.instrument_type)
      .field("exchange", value.exchange)
      .field("tick_size", value.tick_size)
      .finish();
}

std::string debug_repr(const ShortLocateQuote& value) {
  return debug_record<record_fields::kShortLocateQuote>(value);
}

std::string debug_repr(const ShortLocateRequest& value) {
  return debug_record<record_fields::kShortLocateRequest>(value);
}

}  // namespace vantorel
