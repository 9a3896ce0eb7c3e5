// The settings dialog's hotkey checker on the back end: check_hotkeys answers which of the named
// keys the keyboard layout can produce (the page decides what that means for each binding), and
// report_hotkey_problems writes the problems the page found at start into the diagnostic log.
// Any worker thread; no GuiState lock is held while the layout is read.
#pragma once

#include <string>
#include <vector>

#include "app/gui_state.h"
#include "bridge/command_table.h"

namespace vantorel::gui {

// At most this many keys per check and problems per report, each at most kMaxHotkeyText bytes:
// the page sends one entry per binding, and a bigger request is not the page's.
inline constexpr std::size_t kMaxHotkeyEntries = 256;
inline constexpr std::size_t kMaxHotkeyText = 300;

// [{"key", "known", "plain", "shift"}] in the order of `keys`. Errors: "Too many keys to check
// (at most 256)", "A key name is too long to check", "Keyboard layout unknown: {why}".
CommandResult check_hotkeys(GuiState& gui, const std::vector<std::string>& keys);

// One always-on diagnostic line "[hotkeys] {problem}" per problem; control characters become
// spaces so that a problem stays one line. Error: "Too many problems to report (at most 256)".
CommandResult report_hotkey_problems(const std::vector<std::string>& problems);

}  // namespace vantorel::gui
