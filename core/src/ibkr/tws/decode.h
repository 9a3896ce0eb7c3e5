// Decoding the server's messages into records, per the negotiated server version. Pure; safe from
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "ibkr/tws/messages.h"

namespace vantorel::ibkr::tws {

// One message body (its fields, each ending with a NUL). Ids this client does not read give
// Unhandled. The error says what was wrong (an empty body, a field missing, a number that is not
// one, the body not ending with a NUL) and names the message id when one was read. unread_fields,
// when given, receives how many fields were left after the layout of that version was read (0 when
// the server wrote what we expect).
tl::expected<Message, std::string> decode_message(std::string_view body, int server_version,
                                                  std::size_t* unread_fields = nullptr);

// The message id of a body, when its first field is a number.
std::optional<int> message_id(std::string_view body);

// Undoes the \uXXXX escapes servers from version 153 put in notice texts and names.
std::string unescape_unicode(std::string_view text);

}  // namespace vantorel::ibkr::tws
