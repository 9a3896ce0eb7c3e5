/*
 * Moves each task to the heap and queues it on GLib's default main context as a one-shot source.
 */
#include "shell/main_thread.h"

#include <exception>

#include <fmt/format.h>
#include <glib.h>

#include "debug.h"

namespace vantorel::gui::shell {

namespace {

gboolean run_task(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& error) {
    write_line(fmt::format("[shell] main-thread task failed: {}", error.what()));
  } catch (...) {
    write_line("[shell] main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main_thread(std::function<void()> task) {
  // The default priority puts the task ahead of ordinary idle work. GLib calls delete_task when it
  // destroys the source.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

}  // namespace vantorel::gui::shell
