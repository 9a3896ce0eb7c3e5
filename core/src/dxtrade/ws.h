// The DXtrade push channel: opening the Atmosphere WebSocket and reading its opening burst
// (handshake), and the streamer whose worker thread turns every later frame into broker events.
//
// Thread safety: handshake runs on the caller's thread. A DxTradeStreamer is owned by one thread
// until start() moves its socket into the worker, which alone uses it from then on.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "broker.h"
#include "dxtrade/frame.h"
#include "dxtrade/handle.h"
#include "net/websocket.h"
#include "state.h"

namespace vantorel::dxtrade {

using std::chrono::milliseconds;

// How long the opening burst may take. The defaults are the platform's; tests shorten them.
struct HandshakeLimits {
  milliseconds burst{12000};         // until the accounts message
  milliseconds settle{3000};         // after it, for the messages that follow it
  milliseconds read_timeout{15000};  // one read, and never past the deadline of its phase
  // Opening the socket (connect, TLS, upgrade, redirects), and one message's arrival once open.
  net::WebSocketOptions socket;
};

struct Handshake {
  AppState state;           // the opening burst applied to a fresh state, marked Connected
  std::string tracking_id;  // the server's, or empty when none came
  std::unique_ptr<net::WebSocket> connection;  // read time-out: limits.read_timeout
};

// "https://" → "wss://", "http://" → "ws://", then the connector path with the Atmosphere query.
std::string push_url(std::string_view base_url);
// The Host header value: the text after the first "://" (up to a second one), cut at its first '/'.
std::string host_value(std::string_view base_url);
// The upgrade request's headers in order: Host, Cookie, Origin, Connection, Upgrade,
// Sec-WebSocket-Version, Sec-WebSocket-Key (fresh). Error: WebSocket "Failed to build WS request:
// {reason}" for a value a header line cannot carry.
Result<net::Headers> push_headers(std::string_view base_url, std::string_view cookie_header);

// Opens the push channel and folds the opening burst into a fresh state. A server that closes or
// fails during the burst still gives a handshake with what arrived; only failing to open is an
// error (WebSocket, with the client's text).
Result<Handshake> handshake(std::string_view base_url, std::string_view cookie_header,
                            const HandshakeLimits& limits = {});

// The reading half of handshake, on a socket already open: the burst up to the accounts message,
// then the settle phase; both end early when the server closes or a read fails.
Handshake read_opening_burst(std::unique_ptr<net::WebSocket> connection,
                             const HandshakeLimits& limits = {});

// Writes one diagnostic line for the frame's push messages that did not decode, if any.
void log_dropped_messages(const AtmosphereFrame& frame);

// Sets the connection's read time-out (absent: none).
void set_read_timeout(net::WebSocket& connection, std::optional<milliseconds> timeout);

class DxTradeStreamer final : public BrokerStreamer {
 public:
  // heartbeat: the read time-out of the worker, and so the period of Heartbeat events in silence.
  explicit DxTradeStreamer(std::unique_ptr<net::WebSocket> connection,
                           milliseconds heartbeat = milliseconds(5000));
  // An unstarted streamer drops its socket without a close frame.
  ~DxTradeStreamer() override = default;

  // Starts the worker thread and hands back its events; never fails. A second call fails with a
  // WebSocket error, as the socket is gone. The stream's interrupt cuts the socket off: the
  // worker's read ends at once, as a failed read does ("[ws] Stream error (closing): the
  // connection was interrupted"), and the worker closes the socket and ends. Without it the
  // worker notices a dropped receiver at its next heartbeat.
  Result<EventStream> start() override;

 private:
  std::unique_ptr<net::WebSocket> connection_;
  milliseconds heartbeat_;
};

// The worker's loop, on the calling thread: reads frames and sends their events until the server
// closes, a read fails or the receiver is gone; then closes the socket.
void stream(net::WebSocket& connection, Sender<BrokerEvent>& events);

}  // namespace vantorel::dxtrade
