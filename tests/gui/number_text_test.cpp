// Plain numbers in the command layer's messages (the qty of the [order] place_order line).
#include "orders/number_text.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel::gui {
namespace {

// Pins the text display_float gives for a double: the shortest digits that still identify the
// value, without an exponent. So 0.1 + 0.2 shows all 17 digits, while 1.5e-7 is written out as
// 0.00000015.
TEST(DisplayFloat, ShortestDigitsInPlainDecimalNotation) {
  const std::vector<std::pair<double, std::string>> cases = {
      {100.0, "100"},
      {0.5, "0.5"},
      {-7.0, "-7"},
      {0.0, "0"},
      {-0.0, "-0"},
      {10.25, "10.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1.5e-7, "0.00000015"},
      {1e16, "10000000000000000"},
      {1.5e17, "150000000000000000"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Comparing the text rather than the number lets NaN be tested, and it tells -0 from 0.
  for (const auto& [value, text] : cases) EXPECT_EQ(display_float(value), text) << text;
}


}  // namespace
}  // namespace vantorel::gui
