// The market view's small file beside the order journal, replaced whole on every save so it is
// never seen half written: the pinned symbols remembered from one session to the next
// (watchlist.json, {"symbols": ["AAPL", ...]}). The panel sizes are kept with the window's layout
// (get_ui_state / save_ui_state).
//
// Thread safety: the functions may be called from any thread; two saves at once leave one of the
// two contents whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "util/json.h"

namespace vantorel::gui {

// The remembered pins; none when the file does not exist. A file that cannot be read as a list of
// symbols is an error naming it (and is left as it is).
tl::expected<std::vector<std::string>, std::string> load_watchlist(const std::filesystem::path& path);

// Remembers `symbols` (already normalized) in the file, creating its folder if needed.
tl::expected<void, std::string> save_watchlist(const std::filesystem::path& path,
                                               const std::vector<std::string>& symbols);

}  // namespace vantorel::gui
