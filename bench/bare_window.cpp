// vantorel-bare-window: the floor of the start-up figures. A GTK window with a WebKitGTK view of
// the same size that loads an empty page, as little as a webview app can be; it writes
// "[bare] page loaded" to standard error when the load finishes, as the app's debug line does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fputs("[bare] page loaded\n", stderr);
  std::fflush(stderr);
}

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

}  // namespace

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 620);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!DOCTYPE html><title></title>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
