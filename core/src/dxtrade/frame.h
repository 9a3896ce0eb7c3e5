// Splitting one Atmosphere frame of the DXtrade push channel into its tracking id and its push
// messages. Pure; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/messages.h"

namespace vantorel::dxtrade {

struct AtmosphereFrame {
  std::optional<std::string> tracking_id;  // the first 36-character hex-and-dash part, if any
  std::vector<DxTradeMessage> messages;    // one per envelope that decoded, in frame order
  // Parts that look like an envelope (they open with '{' or '[') but did not decode (malformed
  // JSON, past the bounds of size_limits.h, no type): how many, and the first few errors, for the log.
  std::size_t dropped = 0;
  std::vector<std::string> drop_reasons;  // at most max_drop_reasons
};

inline constexpr std::size_t max_drop_reasons = 3;

// Never fails: parts that do not decode are dropped (counted in `dropped` when they looked like an
// envelope; padding and heartbeats do not). Parts are separated by
// '|'. An all-digit part is a length prefix: when the next that-many characters (counted in UTF-16
// code units, as the platform counts them) form an envelope, that envelope is taken whole, '|'
// inside its strings included, and splitting goes on after it; otherwise the prefix is skipped and
// the frame is split at every '|' as usual.
AtmosphereFrame parse_atmosphere_frame(std::string_view frame);

// The byte offset in text where the first `units` UTF-16 code units after `from` end, or absent when
// the text is shorter or the count ends inside a character. Bytes that are not well-formed UTF-8
// count one unit each, as a decoder's replacement character would.
std::optional<std::size_t> advance_utf16_units(std::string_view text, std::size_t from,
                                               std::size_t units);

}  // namespace vantorel::dxtrade
