// Replacing a file's whole content so that it is never seen truncated or half written: the new
// content goes to a temporary file in the same directory, is flushed to disk and renamed over the
// old file. Safe from any thread; two concurrent replacements of one file leave one of the two
// contents whole.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vantorel {

// Replaces the file at `path` with `content`. The new file keeps the old one's permission bits (a
// new file gets the usual 0666 minus the umask). A symbolic link at `path` is followed, so the
// link stays and its target is replaced (or created, when the link dangles); a cycle of links is
// an error. The directory must exist. On failure the old file is
// untouched, the temporary file is removed, and the error is the system's description.
//
// `before_rename` runs once the temporary file is complete and on disk, just before it replaces
// the old file; tests use it to stop a save at its most delicate point.
tl::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                             std::string_view content,
                                             const std::function<void()>& before_rename = {});

}  // namespace vantorel
