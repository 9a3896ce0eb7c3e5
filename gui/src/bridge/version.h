// The version text shown in the window title and answered by get_version. Constant.
#pragma once

#include <string_view>

namespace vantorel::gui {

inline constexpr std::string_view version_text = "0.9.341 (17f9e1d6)";

}  // namespace vantorel::gui
