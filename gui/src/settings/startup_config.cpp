/*
 * Reads the configuration file at start and, while a problem is recorded, again on request,
 * sorting the outcome into loaded, missing or unusable. Both paths move a loaded file's
 * credentials before handing the record on. The recorded problem is one process-wide value that
 * gates the re-read; load_startup_config only returns its finding and does not record it.
 */
#include "settings/startup_config.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "credential_migration.h"
#include "debug.h"

namespace vantorel::gui {

Guarded<std::optional<std::string>>& config_problem() {
  static Guarded<std::optional<std::string>> problem;
  return problem;
}

StartupConfig load_startup_config() {
  auto path = default_config_path();
  if (!path) return {};
  auto config = Config::load(*path);
  if (!config) {
    std::error_code ec;
    // A dangling link is a file the trader means, so it is a problem, not "missing".
    if (!std::filesystem::exists(*path, ec) && !std::filesystem::is_symlink(*path, ec)) return {};
    log_always(fmt::format("[config] {}", config.error().message()));
    return {std::nullopt, config.error().message()};
  }
  migrate_credentials(*config, *path);
  return {std::move(*config), std::nullopt};
}

void reload_invalid_config(Guarded<std::optional<Config>>& held) {
  if (!config_problem().get()) return;
  auto path = default_config_path();
  if (!path) return;
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) {
    config_problem().set(std::nullopt);
    return;
  }
  auto loaded = Config::load(*path);
  if (!loaded) {
    config_problem().set(loaded.error().message());
    return;
  }
  migrate_credentials(*loaded, *path);
  // A configuration already held wins and the one just read is dropped, so settings in use are not
  // replaced.
  held.with([&](std::optional<Config>& config) {
    if (!config) config = std::move(*loaded);
  });
  config_problem().set(std::nullopt);
}

}  // namespace vantorel::gui
