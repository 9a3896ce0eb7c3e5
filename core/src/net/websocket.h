// The WebSocket client of the DXtrade push channel: Boost.Beast underneath (kept in websocket.cpp
// alone; it compiles slowly), TCP without Nagle delay, TLS for wss with SNI and host-name
// verification (system trust store, or the SSL_CERT_FILE bundle when set).
//
// Thread safety: a WebSocket is owned by one thread at a time (the connect sequence, then the
// stream worker); none of its members may be called concurrently. It may be handed to another
// thread between calls. The function interrupter() hands out is the one part any thread may use.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "net/http_client.h"

namespace vantorel::net {

// A failure of the WebSocket client, with the client's text (resolve, connect, TLS, upgrade
// refused, read or write failure).
struct WebSocketError {
  std::string message;
};

// One outcome of WebSocket::read.
struct WsMessage {
  enum class Kind {
    Text,      // payload: the message
    Binary,    // payload: the message
    Ping,      // payload: the ping's; already answered with a pong of the same payload (a
               // send_pong on top would send a second one)
    Pong,
    Close,     // the server sent a Close frame; the connection is over
    TimedOut,  // nothing complete arrived in time; the connection stays usable and a message
               // that arrived in part is completed by the next read
    Error,     // any other failure; payload: the client's text; the connection is over
  };
  Kind kind = Kind::Error;
  std::string payload;
};

// Time limits of one connection; the defaults are the product's, tests shorten them.
struct WebSocketOptions {
  // Resolve, connect, TLS and the upgrade, every redirect included.
  std::chrono::milliseconds connect_timeout{30000};
  // One message from the first of its bytes to the last: a peer that trickles a message (its
  // bytes keep the connection from falling quiet, yet no message ever completes) ends the
  // connection with an error instead of holding it open for ever.
  std::chrono::milliseconds message_time_limit{30000};
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Opens a connection to a ws:// or wss:// URL and sends the upgrade request with exactly these
  // headers, in this order and case (the caller builds them all: Host, Cookie, Origin, Connection,
  // Upgrade, Sec-WebSocket-Version, Sec-WebSocket-Key ...). An answer with a status from 300 to 399
  // and a Location header is followed, at most three times, with the same headers (Host changed to
  // the new host), but never from wss to ws, and never to another origin (scheme, host, port) with
  // a non-empty Cookie or Authorization header: those fail before anything is sent there. Any
  // other answer than 101 fails. A header the request cannot carry (a name that is not a token, a
  // value with CR, LF or NUL) fails at once with the whole text "Failed to build WS request: ...".
  // Bounds (size_limits.h): the upgrade answer's head, and each message read afterwards (a longer one
  // fails the read and ends the connection).
  static tl::expected<std::unique_ptr<WebSocket>, WebSocketError> connect(
      const std::string& url, const Headers& headers, const WebSocketOptions& options = {});

  // The read time-out used by read() without an argument; absent: wait for ever.
  virtual void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) = 0;

  // Waits for the next message or control frame for at most the read time-out.
  virtual WsMessage read() = 0;

  virtual tl::expected<void, WebSocketError> send_text(std::string_view text) = 0;
  virtual tl::expected<void, WebSocketError> send_pong(std::string_view payload) = 0;

  // Sends a Close frame without code or reason and ends the connection; failures are ignored.
  virtual void close() = 0;

  // A function that cuts the connection off at once, for whoever must end the owner's read
  // without waiting for its time-out: a read in progress returns Error "the connection was
  // interrupted", and so does every later one; sends fail. It may be called from any thread, any
  // number of times, also once the connection was closed or the WebSocket destroyed (it then
  // does nothing): it never touches a socket already closed, whose number may have been reused.
  virtual std::function<void()> interrupter() = 0;
};

}  // namespace vantorel::net
