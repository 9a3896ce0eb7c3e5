#include "shell/keymap.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>

#include <gdk/gdk.h>
#include <glib.h>

#include "shell/main_thread.h"

namespace vantorel::gui::shell {

namespace {

using Answer = tl::expected<std::vector<KeyOnLayout>, std::string>;

// Long enough for a main loop busy with a page update; short enough that a window being torn
// down does not keep the command's worker.
constexpr auto kMainThreadWait = std::chrono::seconds(5);

// Where `keyval` sits on the layout: levels 0 and 2 (AltGr) are typed without Shift, 1 and 3 with
// it, in any group (a trader with two layouts can switch to the other).
void add_levels(GdkKeymap* keymap, guint keyval, KeyOnLayout& out) {
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(keymap, keyval, &entries, &count)) return;
  for (gint i = 0; i < count; ++i) {
    if (entries[i].level % 2 == 0) out.plain = true;
    else out.shifted = true;
  }
  g_free(entries);
}

// The keypad types its digits and signs with Num Lock on, without Shift as the page sees it.
void add_keypad(GdkKeymap* keymap, const std::string& character, KeyOnLayout& out) {
  const auto name = keypad_keysym_name_for(character);
  if (!name) return;
  const guint keyval = gdk_keyval_from_name(name->c_str());
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  if (keyval == GDK_KEY_VoidSymbol || !gdk_keymap_get_entries_for_keyval(keymap, keyval, &entries, &count)) {
    return;
  }
  if (count > 0) out.plain = true;
  g_free(entries);
}

KeyOnLayout read_key(GdkKeymap* keymap, const std::string& key) {
  KeyOnLayout out;
  out.key = key;
  const bool text = g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr);
  if (text && g_utf8_strlen(key.c_str(), -1) == 1) {
    out.known = true;
    const gunichar character = g_utf8_get_char(key.c_str());
    // A letter is one key whatever its case: the page writes both as the capital.
    const gunichar lower = g_unichar_tolower(character);
    const gunichar upper = g_unichar_toupper(character);
    add_levels(keymap, gdk_unicode_to_keyval(lower), out);
    if (upper != lower) add_levels(keymap, gdk_unicode_to_keyval(upper), out);
    add_keypad(keymap, key, out);
    return out;
  }
  const auto name = text ? keysym_name_for(key) : std::nullopt;
  if (!name) return out;
  const guint keyval = gdk_keyval_from_name(name->c_str());
  if (keyval == GDK_KEY_VoidSymbol) return out;
  out.known = true;
  add_levels(keymap, keyval, out);
  return out;
}

Answer read_layout(const std::vector<std::string>& keys) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return tl::unexpected(std::string("No display: the keyboard layout cannot be read"));
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  if (keymap == nullptr) return tl::unexpected(std::string("The display has no keyboard layout"));
  std::vector<KeyOnLayout> out;
  out.reserve(keys.size());
  for (const auto& key : keys) out.push_back(read_key(keymap, key));
  return out;
}

}  // namespace

KeyboardLayout display_keyboard_layout() {
  return [](const std::vector<std::string>& keys) -> Answer {
    if (g_main_context_is_owner(g_main_context_default())) return read_layout(keys);
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    post_to_main_thread([answer, keys] {
      try {
        answer->set_value(read_layout(keys));
      } catch (const std::exception& error) {
        answer->set_value(tl::unexpected(std::string("Reading the keyboard layout failed: ") + error.what()));
      }
    });
    if (future.wait_for(kMainThreadWait) != std::future_status::ready) {
      return tl::unexpected(std::string("The window did not answer with the keyboard layout in time"));
    }
    return future.get();
  };
}

}  // namespace vantorel::gui::shell
