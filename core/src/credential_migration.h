// Start-up move of a user name and password still written in an older config.toml into the secret
// store. Blocking (talks to the secret store): run it before the window loop or on a worker thread.
#pragma once

#include <filesystem>

#include "config.h"

namespace vantorel {

// Called once, right after Config::load succeeded on `path`. Takes username and password out of
// `config` (they are gone from the record whatever happens). When both were present and non-empty
// and the secret store took them, rewrites the file at `path` without them (the default path when
// `path` is not valid UTF-8). Every failure is silent: the file then keeps what it held.
void migrate_credentials(Config& config, const std::filesystem::path& path);

}  // namespace vantorel
