// The configuration as start-up finds it: loaded, missing, or present but unusable. Blocking (it
// reads the file and may talk to the secret store); called once, before the window opens.
#pragma once

#include <optional>
#include <string>

#include "config.h"
#include "base/guarded.h"

namespace vantorel::gui {

struct StartupConfig {
  // The loaded record, its file credentials already moved to the secret store.
  std::optional<Config> config;
  // Why config.toml exists but cannot be used (unreadable, not TOML, a bad value): the load
  // error, naming the file and the key or line with the reason. Absent when the file loaded or is
  // missing; a missing file is no problem, connect then says how to configure.
  std::optional<std::string> problem;
};

// Loads config.toml from its fixed path. A problem is also written to the diagnostic log.
StartupConfig load_startup_config();

// The problem of the configuration file in use now (StartupConfig::problem): set at start, cleared
// once the file loads again or a save replaces it. One per process, as the file is; any thread.
Guarded<std::optional<std::string>>& config_problem();

// While the file has a problem, each look at it (the dialog, a connect) reads it again, so the
// trader mends the file and carries on without restarting: a file that now loads is taken into
// `held` when nothing is held (its credentials moved to the secret store as at start), and one that
// is gone is no longer a problem, just missing. Blocking; never called for the demo, which does
// not read the trader's file.
void reload_invalid_config(Guarded<std::optional<Config>>& held);

}  // namespace vantorel::gui
