// The trading window: a GTK 3 window holding one WebKitGTK view that shows the compiled-in page
// and carries the command bridge. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/command_table.h"

namespace vantorel::gui::shell {

// Builds the command table once the window exists. `events` delivers events to the page from any
// thread; `close_window` closes the window (and so ends the process) from any thread.
using MakeCommands = std::function<CommandTable(std::shared_ptr<EventSink> events,
                                                std::function<void()> close_window)>;

// Starts GTK, opens the window "main" with the page, registers the commands and runs the main
// loop until the window closes. Then it runs `before_exit` (if any) on this thread and ends the
// process with status 0 without running static destructors: command workers may still be inside
// a broker call. When the window system cannot be started it writes why to standard error and
// returns 1. Call once, on the process's main thread.
//
// With VANTOREL_AUTOMATION=1 in the environment the view accepts a WebDriver session
// (WebKitWebDriver); otherwise automation stays off.
// The window's size, position and maximised state, restored at the start and saved as they change
// (half a second after the last change, and once more as the window closes). `load` answers the
// saved object {width, height, x, y, maximized} or null; `save` is handed the current one on the
// main thread and must not wait on the disk there. Empty functions: nothing is remembered.
struct WindowMemory {
  std::function<Json()> load;
  std::function<void(const Json&)> save;
};

int run_window(const MakeCommands& make_commands, const std::function<void()>& before_exit = {},
               WindowMemory memory = {});

// Brings the window to the front (from any thread); nothing when there is none.
void bring_to_front();

// Adds `suffix` to the window's title ("vantorel v0.9.341 (17f9e1d6) — DEMO"), from any thread,
// also before run_window (the title then carries it from the start).
void set_title_suffix(std::string suffix);

}  // namespace vantorel::gui::shell
