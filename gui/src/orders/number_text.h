// Small text helpers of the command layer: plain numbers in messages and the back end's symbol
// case. Debug notation (Some(..), quoted text) comes from the core's debug_notation.h.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::gui {

// A number as a message shows it: 150, 0.5, 0.00001, 10000000000000000 (shortest digits that
// read back the same, no ".0" on whole numbers, never an exponent).
std::string display_float(double value);

// ASCII upper case, as the back end compares symbols.
std::string upper(std::string_view text);

}  // namespace vantorel::gui
