// The journal's CSV export: executions in the generic layout trade-journal services import, and
// round trips. RFC 4180 (CRLF line ends, a field with a comma, quote or line break in double
// quotes, quotes doubled), UTF-8 (invalid bytes become U+FFFD), dot decimals without thousands
// separators, rows in execution order; the header names the time zone of the dates and times.
// Pure text functions, and one file write; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "journal/executions.h"
#include "journal/round_trips.h"

namespace vantorel::gui::trade_journal {

// One field as RFC 4180 writes it.
std::string csv_field(std::string_view text);

// A number with a dot, no exponent, no separators, at most `decimals` decimals and no trailing
// zeros ("12.5", "100", "-0.25"); "0" for negative zero and anything not finite.
std::string decimal_text(double value, int decimals = 6);

// Date,Time (America/New_York),Symbol,Quantity,Price,Side,Order ID,Account
std::string executions_csv(const std::vector<Execution>& executions);

// Symbol,Side,Entry Time (America/New_York),Exit Time (America/New_York),Quantity,Entry Price,
// Exit Price,P&L,Account — closed round trips, in the order they opened. Times "YYYY-MM-DD
// HH:MM:SS"; Side LONG or SHORT; P&L to the cent.
std::string round_trips_csv(const std::vector<RoundTrip>& round_trips);

// Writes `content` to `path` through a temporary file beside it that replaces the target once
// complete, so an existing file is never left half written. The error names the path and why.
tl::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                     std::string_view content);

}  // namespace vantorel::gui::trade_journal
