// The wire format of the command bridge between the page and the back end: the page's request
// messages, and the scripts that carry replies and events back into the page. Pure functions; safe
// from any thread.
//
// The page posts {"id": <integer>, "cmd": <text>, "args": <object>} as JSON text. Replies and events
// travel as one JSON document passed to the page's receiver as a JavaScript string literal, which
// the page JSON.parses: {"kind":"reply","id":n,"ok":true,"value":v} or {"kind":"reply","id":n,
// "ok":false,"error":text}, and {"kind":"event","event":name,"payload":p}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "bridge/command_table.h"

namespace vantorel::gui {

struct BridgeRequest {
  std::uint64_t id = 0;
  std::string command;
  Json args;  // always an object
};

// Why a message could not be turned into a request. `id` is set when the message named one, so
// the page's promise can still be rejected with `message`.
struct BridgeMessageError {
  std::optional<std::uint64_t> id;
  std::string message;
};

// Reads one message posted by the page. A missing or null `args` reads as the empty object.
tl::expected<BridgeRequest, BridgeMessageError> parse_bridge_request(std::string_view text);

// A JavaScript double-quoted string literal holding `text`. Uses only escapes that JSON also
// knows, so the literal is valid JSON as well. Escapes U+2028 and U+2029 (line terminators in
// older JavaScript) and every "<" (so no "</script>" or "<!--" ever appears), and replaces
// ill-formed UTF-8 with U+FFFD.
std::string js_string_literal(std::string_view text);

// The script that settles the page's promise number `id` with `result`.
std::string reply_script(std::uint64_t id, const CommandResult& result);

// The script that delivers the event `name` with `payload` to the page's listeners.
std::string event_script(std::string_view name, const Json& payload);

}  // namespace vantorel::gui
