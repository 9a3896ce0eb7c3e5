// Error texts as the trader is shown them. A platform may answer an error with a page of HTML or
// megabytes of text; the window shows a readable beginning and the diagnostic log keeps the rest.
// Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantorel {

// True when text is longer than the trader is shown (limits::shown_error_characters characters).
bool is_too_long_to_show(std::string_view text);

// The text when it is short enough; otherwise its first limits::shown_error_characters characters
// followed by " … (cut: the whole text is in the diagnostic log)". Never cuts a character in two.
std::string shown_text(std::string_view text);

}  // namespace vantorel
