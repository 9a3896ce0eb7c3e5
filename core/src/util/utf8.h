// UTF-8 helpers shared by the core. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantorel::utf8 {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view text);

// The longest beginning of text of at most max_bytes bytes that does not end inside a character.
std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes);

// The beginning of text holding at most max_characters characters: each byte that is not a
// continuation byte, with up to three continuation bytes after it, counts as one (a code point in
// well-formed UTF-8).
std::string_view prefix_characters(std::string_view text, std::size_t max_characters);

}  // namespace vantorel::utf8
