// The request that opens the push channel: its URL and its upgrade headers. No network here.
#include <array>
#include <random>

#include <fmt/format.h>

#include "dxtrade/ws.h"

namespace vantorel::dxtrade {

namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Three bytes form 24 bits, written as four characters of six bits each. A short last group is
// filled with zero bits and marked with '=': the single byte 0xFF gives "/w==".
std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t chunk = (std::uint32_t{data[i]} << 16) |
                                (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < size ? std::uint32_t{data[i + 2]} : 0);
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < size ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? alphabet[chunk & 63] : '=';
  }
  return out;
}

// The WebSocket handshake asks for a fresh 16-byte value in base64 on each connection. Sixteen
// bytes make five full groups and one single byte, so the key has 24 characters and ends in "==".
std::string websocket_key() {
  std::random_device source;
  std::array<unsigned char, 16> bytes{};
  for (auto& byte : bytes) byte = static_cast<unsigned char>(source());
  return base64(bytes.data(), bytes.size());
}

// A header line carries visible ASCII, tab and bytes from 0x80 up; anything else would end or
// break the line.
bool header_value_ok(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up are negative and would fall below 0x20; the cast
    // keeps them accepted.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string push_url(std::string_view base_url) {
  // A base with neither scheme passes through unchanged. The path is appended directly, so a
  // trailing slash in base_url would be doubled.
  const std::string base =
      replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://", "ws://");
  return base +
         "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
         "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
         "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
         "&sessionState=dx-new&guest-mode=false";
}

// A port stays in the result, and a base without a scheme is read from its start up to the first
// slash.
std::string host_value(std::string_view base_url) {
  std::string_view rest = base_url;
  if (const auto scheme = base_url.find("://"); scheme != std::string_view::npos) {
    rest = base_url.substr(scheme + 3);
    rest = rest.substr(0, rest.find("://"));
  }
  return std::string(rest.substr(0, rest.find('/')));
}

Result<net::Headers> push_headers(std::string_view base_url, std::string_view cookie_header) {
  net::Headers headers{
      {"Host", host_value(base_url)},
      {"Cookie", std::string(cookie_header)},
      {"Origin", std::string(base_url)},
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", websocket_key()},
  };
  // The cookie and base URL come from the caller, and a line break in either would let the rest be
  // read as further headers. The error names the header but not its value, which keeps cookies out
  // of the message.
  for (const auto& header : headers) {
    if (!header_value_ok(header.value)) {
      return fail(Error::websocket(
          fmt::format("Failed to build WS request: invalid value for header {}", header.name)));
    }
  }
  return headers;
}

}  // namespace vantorel::dxtrade
