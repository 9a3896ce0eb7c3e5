// The window's remembered layout (window geometry, panel sizes, what the market view shows): a
// JSON object of top-level keys that the page and the shell each own some of. A save replaces the
// keys it carries and keeps the others (a shallow merge), so the shell's "window" and the page's
// panels never overwrite each other.
//
// Kept in ui_state.json beside the configuration, replaced atomically on every save; a store made
// without a file (the demo) keeps it in memory for the process's life, and so does one whose
// folder does not exist yet (no configuration: the store never creates it). Any thread: get and save
// take the store's lock; a save writes the whole merged object, so whichever write lands last
// holds every key saved before it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "util/json.h"

namespace vantorel::gui {

class UiStateStore {
 public:
  // The state larger than this (as JSON text) is refused: it is layout, not data.
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  // `file` empty: in memory only. The file is read on first use; a missing file is an empty state,
  // and one that is not a JSON object is set aside (renamed *.bad) and the state starts empty.
  explicit UiStateStore(std::optional<std::filesystem::path> file);

  // The store beside config.toml, or an in-memory one when the configuration's place is unknown.
  static std::shared_ptr<UiStateStore> beside_configuration();

  Json get();
  // Merges `update` (an object) into the state by top-level key and writes the result. A key set
  // to null is removed. The error is the page's text; on error nothing changes.
  tl::expected<Json, std::string> save(const Json& update);

  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  void load_locked();

  std::optional<std::filesystem::path> file_;
  std::mutex mutex_;
  bool loaded_ = false;
  Json state_ = Json::object();
  // Serialises the file writes; each writes the state as it is when the write starts.
  std::mutex write_mutex_;
};

}  // namespace vantorel::gui
