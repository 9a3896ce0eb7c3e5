// UTF-8 helpers shared by the core. Pure functions; safe from any thread.
#pragma once

#include <string_view>

namespace vantorel::utf8 {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view text);

}  // namespace vantorel::utf8
