/*
 * Each factory fills the fields for one kind of session, and whether demo_ is set then decides
 * where credentials and files come from. journal() builds on folder(), so a failure to find the
 * folder reaches its caller unchanged.
 */
#include "app/workspace.h"

#include "config.h"
#include "session/demo_connector.h"

namespace vantorel::gui {

Workspace Workspace::traders(std::shared_ptr<CredentialStore> credentials,
                             std::shared_ptr<UiStateStore> layout) {
  Workspace out;
  out.credentials_ = std::move(credentials);
  // layout() dereferences layout_, so a null argument is replaced by an in-memory store.
  out.layout_ = layout ? std::move(layout) : std::make_shared<UiStateStore>(std::nullopt);
  return out;
}

Workspace Workspace::demos(std::shared_ptr<Demo> demo) {
  Workspace out;
  out.demo_ = std::move(demo);
  // One for the GuiState's life: a demo keeps its layout until the app ends, and never on disk.
  out.layout_ = std::make_shared<UiStateStore>(std::nullopt);
  out.connector_ = kDemoConnectorName;
  out.settings_refused_ = kDemoSettingsRefused;
  out.watchlist_in_memory_ = true;
  return out;
}

Result<Credentials> Workspace::credentials() const {
  if (demo_) return demo_->credentials();
  return credentials_->load();
}

tl::expected<std::filesystem::path, std::string> Workspace::folder() const {
  if (demo_) return demo_->private_folder();
  auto config = default_config_path();
  if (!config) return tl::unexpected(config.error().display());
  return config->parent_path();
}

tl::expected<std::filesystem::path, std::string> Workspace::journal() const {
  // Needs this-> because the new local variable already hides the method of the same name in its
  // own initializer.
  auto folder = this->folder();
  if (!folder) return tl::unexpected(folder.error());
  return *folder / "orders.db";
}

}  // namespace vantorel::gui
