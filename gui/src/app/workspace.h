// Where the session in force keeps its things, so that the commands ask it instead of asking
// whether the demo is on. Two exist:
//   - the trader's: the configuration file (config.toml) and the desktop secret store; beside the
//     configuration file the order journal (orders.db), the day-loss file, the candles
//     (candles.db) and the pinned symbols (watchlist.json); the remembered layout (ui_state.json).
//   - the demo's, which leaves every one of those alone: its configuration and credentials are
//     held in memory and its settings are not saved; its journal, day-loss file and candles are in
//     its private folder; its pinned symbols and layout are in memory.
// GuiState::workspace() answers the one in force.
//
// Thread safety: a Workspace does not change once made and lives as long as its GuiState; every
// member may be called from any thread, several at once. None takes a GuiState lock, so each may
// be called under one: credentials() blocks on the secret store (D-Bus) and folder() may create
// the demo's private folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "credentials.h"
#include "demo/demo.h"
#include "error.h"
#include "settings/credential_store.h"
#include "ui/ui_state.h"

namespace vantorel::gui {

class Workspace {
 public:
  // The trader's: `credentials` is their secret store, `layout` their layout store (null: a
  // layout kept in memory, as where the configuration's folder is unknown).
  static Workspace traders(std::shared_ptr<CredentialStore> credentials,
                           std::shared_ptr<UiStateStore> layout);
  // The demo's: its credentials and private folder are `demo`'s.
  static Workspace demos(std::shared_ptr<Demo> demo);

  // The connector entry every connect goes through, whatever the configuration's broker type says
  // (the demo's: "demo"). None: the entry the broker type names.
  const std::optional<std::string>& connector() const { return connector_; }

  // False: the configuration is config.toml's, read again while the file cannot be used and
  // written by every save. True: it is held in memory only and never written; save_config is
  // refused with settings_refused() and a theme lasts as long as the process.
  bool configuration_in_memory() const { return settings_refused_.has_value(); }
  // save_config's answer where settings are not saved; none where they are.
  const std::optional<std::string>& settings_refused() const { return settings_refused_; }

  // The broker login the settings show: the secret store's (its error as it gave it), or the
  // demo's own.
  Result<Credentials> credentials() const;

  // The folder of the journal, the day-loss file and the candles: the configuration file's, or
  // the demo's private folder (made on first use). The error is the page's text.
  tl::expected<std::filesystem::path, std::string> folder() const;
  // The journal's database: orders.db in folder().
  tl::expected<std::filesystem::path, std::string> journal() const;

  // True: the pinned symbols are remembered in memory (the market watch's) for the process's
  // life. False: they are watchlist.json in folder().
  bool watchlist_in_memory() const { return watchlist_in_memory_; }

  // The remembered layout's store.
  UiStateStore& layout() const { return *layout_; }

 private:
  Workspace() = default;

  std::shared_ptr<Demo> demo_;  // null: the trader's
  std::shared_ptr<CredentialStore> credentials_;
  std::shared_ptr<UiStateStore> layout_;
  std::optional<std::string> connector_;
  std::optional<std::string> settings_refused_;
  bool watchlist_in_memory_ = false;
};

}  // namespace vantorel::gui
