// One window per configuration: the second start of the app on the same configuration hands over
// to the running one, which comes to the front, instead of opening a second session on the same
// configuration and order journal. Uses GApplication's uniqueness on the session bus (the
// desktop's usual way); the application id carries the configuration's folder, so apps on other
// configurations (the tests' temporary homes) are independent of each other. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace vantorel::gui::shell {

enum class InstanceRole {
  primary,      // this process runs the window
  handed_over,  // another process runs it and was asked to come to the front; exit now
  unavailable,  // no session bus: run without the check
};

// "com.quillmere.vantorel.c<16 hex digits>" for the folder holding config.toml.
std::string application_id_for(const std::filesystem::path& config_folder);

// Claims `application_id`. As the primary, `bring_to_front` runs on the main thread (within the
// GTK main loop) whenever a later start hands over.
InstanceRole claim_instance(const std::string& application_id, std::function<void()> bring_to_front);

}  // namespace vantorel::gui::shell
