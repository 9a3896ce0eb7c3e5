// Which keys the trader's keyboard layout can produce, for the settings dialog's hotkey checker.
// The page cannot see the layout (WebKitGTK has no navigator.keyboard), so it names the keys of its
// bindings in its own notation ("!", "F5", "a", "ArrowUp") and the window answers from the display's
// keymap (shell/keymap.cpp). The application side only sees the KeyboardLayout function.
// Pure functions here; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "util/json.h"

namespace vantorel::gui {

// One key name as the layout produces it.
struct KeyOnLayout {
  std::string key;
  // The name means a key at all (a printable character, or a named key such as "F5").
  bool known = false;
  // The layout produces it without Shift (AltGr and the keypad with Num Lock count: neither makes
  // the page see Shift).
  bool plain = false;
  // The layout produces it with Shift held.
  bool shifted = false;

  friend bool operator==(const KeyOnLayout&, const KeyOnLayout&) = default;
};

// Answers for each key name, in order; the error text when the layout cannot be read (no display).
// May block for as long as the window's main thread takes to answer.
using KeyboardLayout =
    std::function<tl::expected<std::vector<KeyOnLayout>, std::string>(const std::vector<std::string>&)>;

// The X keysym name of a key the page names with a word (the browser's key values: "Enter" ->
// "Return", "ArrowUp" -> "Up", "PageDown" -> "Page_Down", "F5" -> "F5"); nothing for a word that
// is no key of a keyboard. Single characters are not handled here (they map through Unicode).
std::optional<std::string> keysym_name_for(std::string_view page_key);

// The keypad keysym name that also types `character` ("1" -> "KP_1", "+" -> "KP_Add"), if any.
std::optional<std::string> keypad_keysym_name_for(std::string_view character);

// {"key", "known", "plain", "shift"} for the page.
Json to_json(const KeyOnLayout& key);

}  // namespace vantorel::gui
