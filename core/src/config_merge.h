// Saving the settings over what the file holds now: only what this instance changed is written,
// so two windows on one config.toml keep each other's changes, and the file is never replaced
// without a copy beside it. Blocking file I/O; safe from any thread (each save replaces the file
// whole and atomically).
#pragma once

#include <filesystem>

#include "config.h"
#include "error.h"

namespace vantorel {

// `on_disk` with every key that differs between `before` and `after` taken from `after`. Hotkeys
// count as one key (the list is edited as a whole); username and password are never taken. Pure.
Config with_changes(const Config& before, const Config& after, Config on_disk);

// Saves `after`, a change the caller made to `before` (the record it held), over whatever the file
// at `path` (the default path when empty) holds now: each key that differs between the two is
// written over the file's value, and every other key keeps the file's value, so a second
// instance's save in between is not undone. What is written is returned (the record to hold).
// The file is never replaced without a copy beside it: a file that loads is kept as
// "<name>.bak", one that does not (unreadable or invalid) as "<name>.invalid-<UTC time>", never
// overwritten, and then the whole of `after` is written. A missing file gets the whole of `after`.
// Errors (Config): those of Config::save, and "Failed to keep a copy of {path}: {reason}"
// (nothing is written then).
Result<Config> save_config_changes(const Config& before, const Config& after,
                                   const std::filesystem::path& path = {});

}  // namespace vantorel
