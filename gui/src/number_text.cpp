/*
 * Formats doubles for display and upper-cases ASCII letters, leaving other bytes as they are.
 */
#include "number_text.h"

#include <cmath>

#include <fmt/format.h>

namespace vantorel::gui {

std::string display_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fractions and values from 1e16 up take the shortest form, which may carry an exponent:
  // "1e+16".
  if (value == std::trunc(value) && std::fabs(value) < 1e16) {
    return fmt::format("{:.0f}", value);
  }
  return fmt::format("{}", value);
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace vantorel::gui
