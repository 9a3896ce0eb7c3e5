/*
 * Lets a worker thread ask for a save path and blocks it until the dialog is answered. The chooser
 * queues show on the main thread, on_response turns the trader's choice into an Answer, and a
 * promise carries that back to the waiting future. The main loop has to be running for the answer
 * to arrive.
 */
#include "shell/save_dialog.h"

#include <future>
#include <memory>

#include <gtk/gtk.h>

#include "shell/main_thread.h"

namespace vantorel::gui::shell {

namespace {

using Answer = tl::expected<std::optional<std::filesystem::path>, std::string>;

struct Pending {
  std::promise<Answer> answer;
};

// The window the dialog belongs to: the first visible toplevel (the app has one).
GtkWindow* app_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WINDOW(item->data);
      break;
    }
  }
  // Frees the list alone; the windows in it still belong to GTK.
  g_list_free(toplevels);
  return found;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership back from the signal's raw pointer, so the record is freed on every branch
  // below.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name != nullptr) {
      pending->answer.set_value(std::filesystem::path(name));
      g_free(name);
    } else {
      // A location without a local path (a remote folder): the back end writes local files only.
      pending->answer.set_value(tl::unexpected(std::string("Choose a folder on this computer")));
    }
  } else {
    // Any response but accept counts as a cancel: a success that holds no path, not an error.
    pending->answer.set_value(std::nullopt);
  }
  // Drops the reference show got on creating the dialog, which kept it alive while it was open.
  g_object_unref(dialog);
}

void show(const std::string& suggested_name, Pending* pending) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Export the journal", app_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "CSV files");
  gtk_file_filter_add_pattern(filter, "*.csv");
  gtk_file_chooser_add_filter(chooser, filter);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

trade_journal::SavePathChooser save_dialog() {
  return [](const std::string& suggested_name) -> Answer {
    // Waiting on this thread would block the very loop that has to show the dialog and deliver its
    // response.
    if (g_main_context_is_owner(g_main_context_default())) {
      return tl::unexpected(std::string("The save dialog cannot be shown from the window's own thread"));
    }
    auto* pending = new Pending();
    // Taken before the task is posted, because from then on the main thread may answer and delete
    // `pending` at any moment.
    auto future = pending->answer.get_future();
    post_to_main_thread([pending, suggested_name] {
      try {
        show(suggested_name, pending);
      } catch (...) {
        pending->answer.set_value(tl::unexpected(std::string("The save dialog could not be shown")));
        delete pending;
      }
    });
    // The trader takes as long as they like; the window's end ends the process, dialog and all.
    return future.get();
  };
}

}  // namespace vantorel::gui::shell
