// Diagnostic lines on standard error: debug lines (only with VANTOREL_DEBUG) and time-stamped
// always-on lines. Every function here is safe to call from any thread; each line is written whole,
// and a line that cannot be written (standard error closed or a pipe nobody reads) is dropped.
#pragma once

#include <string_view>

namespace vantorel {

// True when VANTOREL_DEBUG is present in the environment with a valid UTF-8 value (the empty text
// counts). Read once, at the first call, and kept for the life of the process.
bool debug_enabled();

// Writes "[%Y-%m-%d %H:%M:%S.mmm] message\n" in local time (honours TZ) with one write.
void log_always(std::string_view message);

// Writes message followed by a newline with one write, without a time stamp. Callers check
// debug_enabled() first for debug lines; always-on plain lines call it directly.
void write_line(std::string_view message);

namespace detail {
// The decision behind debug_enabled() for one value of the variable (nullptr: absent). Exposed
// for tests, which cannot re-run the once-per-process read.
bool debug_value_enables(const char* value);
}  // namespace detail

}  // namespace vantorel
