#include "ui/ui_state.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "config.h"
#include "debug.h"
#include "util/atomic_file.h"

namespace vantorel::gui {

UiStateStore::UiStateStore(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

std::shared_ptr<UiStateStore> UiStateStore::beside_configuration() {
  auto config = default_config_path();
  if (!config) return std::make_shared<UiStateStore>(std::nullopt);
  return std::make_shared<UiStateStore>(std::filesystem::path(*config).replace_filename("ui_state.json"));
}

void UiStateStore::load_locked() {
  if (loaded_) return;
  loaded_ = true;
  if (!file_) return;
  std::ifstream in(*file_, std::ios::binary);
  if (!in) return;  // none yet
  std::stringstream text;
  text << in.rdbuf();
  try {
    Json parsed = Json::parse(text.str());
    if (parsed.is_object()) {
      state_ = std::move(parsed);
      return;
    }
  } catch (const Json::exception&) {
  }
  // Layout only, but never silently thrown away: the file stays beside for a look.
  std::error_code error;
  auto aside = *file_;
  aside += ".bad";
  std::filesystem::rename(*file_, aside, error);
  write_line(fmt::format("[ui-state] {} is not a JSON object; set aside as {}", file_->string(), aside.string()));
}

Json UiStateStore::get() {
  std::lock_guard lock(mutex_);
  load_locked();
  return state_;
}

tl::expected<Json, std::string> UiStateStore::save(const Json& update) {
  if (!update.is_object()) return tl::unexpected(std::string("The window state must be an object"));
  std::string text;
  {
    std::lock_guard lock(mutex_);
    load_locked();
    Json next = state_;
    for (const auto& [key, value] : update.items()) {
      if (value.is_null()) {
        next.erase(key);
      } else {
        next[key] = value;
      }
    }
    text = next.dump();
    if (text.size() > kMaxBytes) {
      return tl::unexpected(fmt::format("The window state is too large ({} bytes, at most {})", text.size(), kMaxBytes));
    }
    state_ = std::move(next);
  }
  if (!file_) return Json::object();
  std::lock_guard write(write_mutex_);
  {
    // The latest state, which holds this save's keys and any saved since.
    std::lock_guard lock(mutex_);
    text = state_.dump(2);
  }
  // Before the trader has a configuration (a first start, the demo offered from it) the layout is
  // kept in memory: the folder is the configuration's to create.
  std::error_code error;
  if (!std::filesystem::is_directory(file_->parent_path(), error)) return Json::object();
  if (auto written = replace_file(*file_, text); !written) {
    return tl::unexpected(fmt::format("Failed to save the window state: {}", written.error()));
  }
  return Json::object();
}

}  // namespace vantorel::gui
