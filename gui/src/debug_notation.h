// Values written the way the diagnostic lines show them: text in double quotes, absent as None,
// present as Some(...), maps in braces, floats with a fraction (1.0). Pure; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::gui {

std::string debug_text(std::string_view text);  // "AAPL" (quoted, escaped)
std::string debug_float(double value);          // 150.0, 0.5
std::string display_float(double value);        // 150, 0.5
std::string debug_opt(const std::optional<std::string>& value);
std::string debug_opt(const std::optional<double>& value);
std::string debug_opt(const std::optional<std::map<std::string, std::string>>& value);

// ASCII upper case, as the back end compares symbols.
std::string upper(std::string_view text);

}  // namespace vantorel::gui
