// The display's keyboard layout for the hotkey checker (keyboard_layout.h in gui/src): GDK's keymap,
// read on the GTK main thread.
#pragma once

#include "settings/keyboard_layout.h"

namespace vantorel::gui::shell {

// A KeyboardLayout that any thread may call: the keymap is read on the GTK main thread (where GDK
// must be used) and the caller waits for the answer, up to a few seconds. Called on the main thread
// itself, it reads at once. Before GTK has opened the display it answers an error.
KeyboardLayout display_keyboard_layout();

}  // namespace vantorel::gui::shell
