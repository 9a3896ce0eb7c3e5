/*
 * Translates the page's key names into X keysym names by exact, case-sensitive lookup in two fixed
 * tables, with function keys recognised by a rule instead of entries. The named keys and the
 * keypad have separate lookups because a keypad keysym is a second way to type a character, not
 * its only one. A name found in neither place gives an empty result, not an error.
 */
#include "settings/keyboard_layout.h"

#include <array>
#include <utility>

namespace vantorel::gui {

namespace {

// The browser's names of keys that type no character, and the keysyms behind them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kNamedKeys{{
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Backspace", "BackSpace"},
    {"Escape", "Escape"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"Pause", "Pause"},
    {"ScrollLock", "Scroll_Lock"},
    {"PrintScreen", "Print"},
    {"ContextMenu", "Menu"},
    {"CapsLock", "Caps_Lock"},
    {"NumLock", "Num_Lock"},
    {"Clear", "Clear"},
    {"Help", "Help"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"},
    {"AudioVolumeMute", "XF86AudioMute"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaTrackPrevious", "XF86AudioPrev"},
    {"MediaStop", "XF86AudioStop"},
    {"BrowserBack", "XF86Back"},
    {"BrowserForward", "XF86Forward"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kKeypad{{
    {"0", "KP_0"}, {"1", "KP_1"}, {"2", "KP_2"}, {"3", "KP_3"}, {"4", "KP_4"}, {"5", "KP_5"},
    {"6", "KP_6"}, {"7", "KP_7"}, {"8", "KP_8"}, {"9", "KP_9"}, {"+", "KP_Add"},
    {"-", "KP_Subtract"}, {"*", "KP_Multiply"}, {"/", "KP_Divide"}, {".", "KP_Decimal"},
    {"=", "KP_Equal"},
}};

// "F1" .. "F35": X has keysyms up to F35.
bool is_function_key(std::string_view key) {
  // The length limit keeps a plain "F" out, which is a character, and leaves at most two digits,
  // so the number cannot overflow.
  if (key.size() < 2 || key.size() > 3 || key[0] != 'F') return false;
  int number = 0;
  for (const char c : key.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  // "F05" would read as 5, so a leading zero is refused separately; "F35" passes and "F36" does
  // not.
  return key[1] != '0' && number >= 1 && number <= 35;
}

}  // namespace

// Function keys have the same name in both notations and are returned unchanged.
std::optional<std::string> keysym_name_for(std::string_view page_key) {
  if (is_function_key(page_key)) return std::string(page_key);
  for (const auto& [name, keysym] : kNamedKeys) {
    if (name == page_key) return std::string(keysym);
  }
  return std::nullopt;
}

// The whole text must match one entry: "1" gives "KP_1", while "10" or a letter gives nothing.
std::optional<std::string> keypad_keysym_name_for(std::string_view character) {
  for (const auto& [text, keysym] : kKeypad) {
    if (text == character) return std::string(keysym);
  }
  return std::nullopt;
}

Json to_json(const KeyOnLayout& key) {
  Json out = Json::object();
  out["key"] = key.key;
  out["known"] = key.known;
  out["plain"] = key.plain;
  // The page's key is "shift", though the field is named shifted.
  out["shift"] = key.shifted;
  return out;
}

}  // namespace vantorel::gui
