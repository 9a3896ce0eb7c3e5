/*
 * Both commands check the size of the request first, so an oversized one is refused whole. One
 * then hands the key names to the layout function and turns its answers into a JSON array; the
 * other flattens each problem to one line and logs it.
 */
#include "settings/hotkey_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/blocking.h"
#include "debug.h"

namespace vantorel::gui {

namespace {

tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

// The problem as one line of at most kMaxHotkeyText bytes, cut at a character boundary.
std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxHotkeyText));
  for (const char c : text) {
    // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and pass for
    // a control character.
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x20 || byte == 0x7f ? ' ' : c);
  }
  if (out.size() > kMaxHotkeyText) {
    // A three-byte character starting at byte 299 has continuation bytes at 300 and 301, so the
    // cut steps back to 299 and drops it whole.
    std::size_t cut = kMaxHotkeyText;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  return out;
}

}  // namespace

CommandResult check_hotkeys(GuiState& gui, const std::vector<std::string>& keys) {
  if (keys.size() > kMaxHotkeyEntries) {
    return failed(fmt::format("Too many keys to check (at most {})", kMaxHotkeyEntries));
  }
  for (const auto& key : keys) {
    if (key.size() > kMaxHotkeyText) return failed("A key name is too long to check");
  }
  const auto& layout = gui.services().keyboard_layout;
  if (!layout) return failed("Keyboard layout unknown: there is no window to ask");
  // The call can wait for the window's main thread, so a lock held here could stall others.
  expect_no_lock("the keyboard layout read while a GuiState lock is held");
  auto answer = layout(keys);
  if (!answer) return failed(fmt::format("Keyboard layout unknown: {}", answer.error()));
  Json out = Json::array();
  for (const auto& key : *answer) out.push_back(to_json(key));
  return out;
}

CommandResult report_hotkey_problems(const std::vector<std::string>& problems) {
  if (problems.size() > kMaxHotkeyEntries) {
    return failed(fmt::format("Too many problems to report (at most {})", kMaxHotkeyEntries));
  }
  for (const auto& problem : problems) log_always(fmt::format("[hotkeys] {}", one_line(problem)));
  return Json(nullptr);
}

}  // namespace vantorel::gui
