#include "bridge/bridge_protocol.h"

#include <fmt/format.h>

#include "debug.h"
#include "util/shown_text.h"

namespace vantorel::gui {

namespace {

// The receiver is installed by the bridge script at document start; the guard keeps a reply that
// races a navigation from raising an error in a page that has none.
constexpr std::string_view kReceiverCall =
    "window.__vantorelReceive && window.__vantorelReceive(";

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is ill-formed
// (overlong, surrogate, above U+10FFFF, truncated). Sets `code_point`.
std::size_t utf8_sequence(std::string_view text, char32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF) return 0;
  if (code_point >= 0xD800 && code_point <= 0xDFFF) return 0;
  return length;
}

}  // namespace

tl::expected<BridgeRequest, BridgeMessageError> parse_bridge_request(std::string_view text) {
  const Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    return tl::unexpected(BridgeMessageError{std::nullopt, "bridge message is not a JSON object"});
  }
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) {
    return tl::unexpected(BridgeMessageError{std::nullopt, "bridge message has no numeric id"});
  }
  BridgeRequest request;
  request.id = id->get<std::uint64_t>();
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) {
    return tl::unexpected(BridgeMessageError{request.id, "command name must be a text"});
  }
  request.command = command->get<std::string>();
  const auto args = message.find("args");
  if (args == message.end() || args->is_null()) {
    request.args = Json::object();
  } else if (args->is_object()) {
    request.args = *args;
  } else {
    return tl::unexpected(BridgeMessageError{
        request.id, fmt::format("invalid args for command {}: expected an object", request.command)});
  }
  return request;
}

std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  out.push_back('"');
  // Bytes that need no escape are copied in runs: a state is a megabyte of mostly plain text.
  std::size_t plain = 0;
  std::size_t i = 0;
  const auto replace = [&](std::size_t length, std::string_view with) {
    out.append(text.substr(plain, i - plain));
    out.append(with);
    i += length;
    plain = i;
  };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      char32_t code_point = 0;
      const std::size_t length = utf8_sequence(text.substr(i), code_point);
      if (length == 0) {
        replace(1, "\\ufffd");
      } else if (code_point == 0x2028) {
        replace(length, "\\u2028");
      } else if (code_point == 0x2029) {
        replace(length, "\\u2029");
      } else {
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '"': replace(1, "\\\""); break;
      case '\\': replace(1, "\\\\"); break;
      case '\n': replace(1, "\\n"); break;
      case '\r': replace(1, "\\r"); break;
      case '\t': replace(1, "\\t"); break;
      case '<': replace(1, "\\u003c"); break;
      case '>': replace(1, "\\u003e"); break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          replace(1, fmt::format("\\u{:04x}", static_cast<unsigned>(byte)));
        } else {
          ++i;
        }
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
  return out;
}

std::string reply_script(std::uint64_t id, const CommandResult& result) {
  Json message = Json::object();
  message["kind"] = "reply";
  message["id"] = id;
  message["ok"] = result.has_value();
  if (result) {
    message["value"] = *result;
  } else if (is_too_long_to_show(result.error())) {
    // Every error answer to the page passes here: a platform that answers with a whole error page
    // would otherwise fill the status line with megabytes and stall the page for as long.
    log_always(fmt::format("[bridge] error answer of request {} cut for the window; in full: {}", id,
                           result.error()));
    message["error"] = shown_text(result.error());
  } else {
    message["error"] = result.error();
  }
  return std::string(kReceiverCall) + js_string_literal(to_json_text(message)) + ");";
}

std::string event_script(std::string_view name, const Json& payload) {
  // The message {kind, event, payload} written around the payload's text, which is not copied.
  std::string message = R"({"kind":"event","event":)";
  message += to_json_text(Json(std::string(name)));
  message += R"(,"payload":)";
  message += to_json_text(payload);
  message += '}';
  return std::string(kReceiverCall) + js_string_literal(message) + ");";
}

}  // namespace vantorel::gui
