// The language the page's web context is told to prefer, from the process's locale. WebKit takes
// the locale's name as it is, so under LANG=C.UTF-8 (services, containers, CI) the page's
// navigator.language is "C", which every Intl constructor refuses with a RangeError: a page or a
// library formatting numbers and dates with the browser's language would fail to load.
//
// Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::gui {

// The BCP 47 tag of a POSIX locale name: "de_DE.UTF-8" -> "de-DE", "fr_CA@euro" -> "fr-CA",
// "en" -> "en"; "en-US" for "C", "POSIX", an empty name and anything that is not a language
// (a tag must be 2-3 letters, then optionally a 2-letter or 3-digit region).
std::string page_language(std::string_view locale);

// The first set of LC_ALL, LC_MESSAGES, LANG (as the C library looks them up), as page_language.
std::string page_language_from_environment();

}  // namespace vantorel::gui
