// Plain numbers in the command layer's messages (the symbol's case comes from util/text.h). Debug
// notation (Some(..), quoted text) comes from the core's debug_notation.h.
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/text.h"

namespace vantorel::gui {

// A number as a message shows it: 150, 0.5, 0.00001, 10000000000000000 (shortest digits that
// read back the same, no ".0" on whole numbers, never an exponent).
std::string display_float(double value);

}  // namespace vantorel::gui
