/*
 * Both functions take the same prefix and compare its byte size with the whole text's, so they
 * agree on whether any given text is cut.
 */
#include "util/shown_text.h"

#include "size_limits.h"
#include "util/utf8.h"

namespace vantorel {

bool is_too_long_to_show(std::string_view text) {
  return utf8::prefix_characters(text, limits::shown_error_characters).size() < text.size();
}

std::string shown_text(std::string_view text) {
  const std::string_view kept = utf8::prefix_characters(text, limits::shown_error_characters);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + " \u2026 (cut: the whole text is in the diagnostic log)";
}

}  // namespace vantorel
