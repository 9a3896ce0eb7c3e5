// ASCII text helpers shared by the protocols, the simulator and the command layer. Header names,
// symbols and order words are ASCII by definition, so these never consult the process's locale
// (the GUI sets one, and a locale's case rules must not change how a header or symbol compares).
// Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantorel {

// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);
// ASCII letters upper- or lower-cased; every other byte (UTF-8 included) as it was.
std::string upper(std::string_view text);
std::string lower(std::string_view text);
// Without the leading and trailing bytes found in `blanks`.
std::string_view trim(std::string_view text, std::string_view blanks = " \t\r\n");

}  // namespace vantorel
