#include "shell/single_instance.h"

#include <gio/gio.h>

#include <cstdint>

#include <fmt/format.h>

#include "debug.h"

namespace vantorel::gui::shell {

namespace {

constexpr const char* kApplicationIdBase = "com.quillmere.vantorel";

std::function<void()>& front_action() {
  static std::function<void()> action;
  return action;
}

void on_activate(GApplication*, gpointer) {
  write_line("[shell] another start of the app on this configuration: bringing the window to the front");
  if (front_action()) front_action()();
}

}  // namespace

std::string application_id_for(const std::filesystem::path& config_folder) {
  // FNV-1a over the folder's path: a valid bus name element of fixed length for any path.
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char byte : config_folder.lexically_normal().string()) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return fmt::format("{}.c{:016x}", kApplicationIdBase, hash);
}

InstanceRole claim_instance(const std::string& application_id, std::function<void()> bring_to_front) {
  if (!g_application_id_is_valid(application_id.c_str())) return InstanceRole::unavailable;
  // Lives as long as the process: it holds the name on the bus.
  GApplication* application = g_application_new(application_id.c_str(), static_cast<GApplicationFlags>(0));
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    if (debug_enabled()) {
      write_line(fmt::format("[shell] no single-instance check (session bus: {})", error != nullptr ? error->message : "?"));
    }
    if (error != nullptr) g_error_free(error);
    g_object_unref(application);
    return InstanceRole::unavailable;
  }
  if (g_application_get_is_remote(application)) {
    g_application_activate(application);
    // The activation is a message on its way; it must leave before this process does.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(application);
    return InstanceRole::handed_over;
  }
  front_action() = std::move(bring_to_front);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
  return InstanceRole::primary;
}

}  // namespace vantorel::gui::shell
