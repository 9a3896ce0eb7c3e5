// What one message from a peer may cost: the size bounds of every message, frame and response body
// the core reads, and of what decoding one may allocate. A peer that sends more gets a clear error
// instead of the gigabytes and the minutes it asked for. Constants only; safe from any thread.
//
// The numbers are chosen against the largest real traffic, with room to spare: a DXtrade ORDERS
// message of 300 orders is about 150 KB and 12,000 JSON values, an INSTRUMENTS message of 2,000
// instruments about 600 KB and 50,000 values, a day's order history by HTTP about 1 MB.
#pragma once

#include <chrono>
#include <cstddef>

namespace vantorel::limits {

// HTTP (net/http_client.h). The body is counted after decoding, so a small compressed answer
// cannot unpack into gigabytes; a longer one fails the request as soon as it passes the bound.
inline constexpr std::size_t http_body_bytes = 8 * 1024 * 1024;
// All header lines of one answer together.
inline constexpr std::size_t http_header_bytes = 64 * 1024;
// Redirects one request follows before it fails.
inline constexpr long http_redirects = 10;

// The DXtrade push channel (net/websocket.h): one WebSocket message, all its frames together. A
// longer one ends the connection (close code 1009) and the stream reconnects.
inline constexpr std::size_t websocket_message_bytes = 8 * 1024 * 1024;
// The upgrade answer's status line and headers.
inline constexpr std::size_t websocket_upgrade_header_bytes = 16 * 1024;
// Redirects of the upgrade followed before the connect fails.
inline constexpr int websocket_redirects = 3;

// One JSON document (util/json.h): values of any kind (objects, arrays, members' values and
// elements each count one) and nesting. At about 100 bytes a value in memory, a document costs at
// most some 50 MB beyond its text, and the parse stops at the first value past the bound.
inline constexpr std::size_t json_values = 500'000;
inline constexpr std::size_t json_depth = 512;

// One TWS API message (ibkr/tws/framing.h), refused by its length prefix before any allocation.
inline constexpr std::size_t tws_frame_bytes = 8 * 1024 * 1024;

// An error text shown to the trader (a reply's error, a status line) is cut to this many
// characters; the whole text goes to the diagnostic log.
inline constexpr std::size_t shown_error_characters = 300;
// One line of the diagnostic log, in bytes; a longer one is cut with a note of how much was left.
// Room for a whole error page of a platform, and for the longest line of an order dump.
inline constexpr std::size_t log_line_bytes = 256 * 1024;

}  // namespace vantorel::limits
