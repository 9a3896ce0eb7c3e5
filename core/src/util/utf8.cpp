/*
 * Checks UTF-8 strictly and cuts text at character boundaries. The two cutting functions look only
 * at whether a byte is a continuation byte, so they also accept malformed text, and they return
 * views into the caller's bytes.
 */
#include "util/utf8.h"

#include <cstdint>

namespace vantorel::utf8 {

bool is_valid(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    int length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      // A continuation byte with no lead before it, or a byte from 0xF8 up.
      return false;
    }
    // The text ends inside this character; checked before p[i] is read.
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 0xE9.
      code = (code << 6) | (p[i] & 0x3F);
    }
    // The minimum catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string_view prefix_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out, and it exists because the text is longer than max_bytes.
  // Cutting 61 C3 A9 at 2 finds A9 there and backs off to 1.
  std::size_t end = max_bytes;
  // Back off at most three continuation bytes to the start of the character they belong to.
  for (int i = 0; i < 3 && end > 0 && is_continuation(static_cast<unsigned char>(text[end])); ++i)
    --end;
  return text.substr(0, end);
}

std::string_view prefix_characters(std::string_view text, std::size_t max_characters) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < max_characters && at < text.size(); ++count) {
    // Taken whatever the byte is, so a stray continuation byte counts as a character and the loop
    // moves on.
    ++at;
    // The continuation bytes of the character just counted, at most three.
    for (int i = 0; i < 3 && at < text.size() && is_continuation(static_cast<unsigned char>(text[at]));
         ++i)
      ++at;
  }
  return text.substr(0, at);
}

}  // namespace vantorel::utf8
