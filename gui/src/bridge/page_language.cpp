/*
 * Turns a POSIX locale name into a language tag by cutting it at fixed separators and checking the
 * shape of each piece, not whether the language or region exists. The environment lookup picks one
 * variable and passes its value through the same conversion.
 */
#include "bridge/page_language.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vantorel::gui {

namespace {

constexpr const char* kFallback = "en-US";

bool all_of(std::string_view text, int (*test)(int)) {
  // The cast matters: the ctype functions are undefined for negative values other than EOF, which
  // a plain char can hold.
  return std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::string page_language(std::string_view locale) {
  // Drop the codeset and the modifier: "de_DE.UTF-8@euro" -> "de_DE".
  locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
  const auto underscore = locale.find('_');
  const std::string_view language = locale.substr(0, underscore);
  const std::string_view region =
      underscore == std::string_view::npos ? std::string_view() : locale.substr(underscore + 1);
  // "C" is too short and "POSIX" too long, so both end here.
  if (language.size() < 2 || language.size() > 3 || !all_of(language, std::isalpha)) return kFallback;
  std::string out;
  for (char c : language) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (region.empty()) return out;
  const bool letters = region.size() == 2 && all_of(region, std::isalpha);
  const bool digits = region.size() == 3 && all_of(region, std::isdigit);
  // A malformed region costs only itself: "en_USA" gives "en", while "es_419" gives "es-419".
  if (!letters && !digits) return out;
  out += '-';
  for (char c : region) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string page_language_from_environment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, but the first non-empty one decides even if it converts
    // to the fallback: LC_ALL=C hides LANG=de_DE.
    if (value != nullptr && *value != '\0') return page_language(value);
  }
  return kFallback;
}

}  // namespace vantorel::gui
