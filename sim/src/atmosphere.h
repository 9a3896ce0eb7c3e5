// Atmosphere framing as the platform writes it on the push socket: every message is preceded by
// its length and a "|" when the client asked for tracked message sizes. Pure functions; safe from
// any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel::sim {

// The length Atmosphere announces: the message's length in UTF-16 code units, which is what the
// JavaScript client counts (a character outside the basic plane counts twice).
std::size_t utf16_length(std::string_view utf8);

// One message as a frame: "{length}|{message}" when sizes are tracked, else the message itself.
std::string frame_message(std::string_view message, bool track_size);

// The first frame of a push connection: the tracking id, the heartbeat interval in milliseconds
// and the heartbeat padding character, each followed by "|".
std::string open_frame(std::string_view tracking_id, int heartbeat_ms, bool track_size);

// A fresh random version-4 UUID in lower-case hyphenated form (36 characters).
std::string random_uuid();

// A random token of hex digits (2 per byte), for session cookies and CSRF tokens.
std::string random_token(std::size_t bytes);

}  // namespace vantorel::sim
