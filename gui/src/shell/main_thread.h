// The one way onto the GTK main thread: queue a task for the next turn of the main loop.
// Thread safety: post_to_main_thread() may be called from any thread.
#pragma once

#include <functional>

namespace vantorel::gui::shell {

// Runs `task` on the GTK main thread. An exception escaping `task` is caught and written to
// standard error; it never reaches GLib.
void post_to_main_thread(std::function<void()> task);

}  // namespace vantorel::gui::shell
