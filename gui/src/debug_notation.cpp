/*
 * Turns values into the text of diagnostic lines: strings are quoted and escaped byte by byte, and
 * the optional forms wrap a formatted value in Some(...) or give None. The functions keep no state
 * and build on one another: debug_opt on debug_text and debug_float, debug_float on display_float.
 */
#include "debug_notation.h"

#include <cmath>

#include <fmt/format.h>

namespace vantorel::gui {

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast keeps bytes from 0x80 up, negative where char is signed, out of this branch, so
        // UTF-8 text passes unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string display_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // 150.0 gives 150, while 1e16 falls through and gives 1e+16.
  if (value == std::trunc(value) && std::fabs(value) < 1e16) {
    return fmt::format("{:.0f}", value);
  }
  return fmt::format("{}", value);
}

std::string debug_float(double value) {
  std::string text = display_float(value);
  // 150 becomes 150.0; 1e+16 already reads as a float and stays.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string debug_opt(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_text(*value) + ")" : "None";
}

std::string debug_opt(const std::optional<double>& value) {
  return value ? "Some(" + debug_float(*value) + ")" : "None";
}

std::string debug_opt(const std::optional<std::map<std::string, std::string>>& value) {
  if (!value) return "None";
  std::string out = "Some({";
  bool first = true;
  for (const auto& [key, text] : *value) {
    if (!first) out += ", ";
    first = false;
    out += debug_text(key) + ": " + debug_text(text);
  }
  return out + "})";
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace vantorel::gui
