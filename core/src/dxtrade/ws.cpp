/*
 * Runs the push channel in two phases over one WebSocket. The handshake connects and folds the
 * opening messages into an AppState, then hands the still open connection back in the Handshake. A
 * DxTradeStreamer takes over such a connection, and start() moves it into a worker thread that
 * turns later messages into broker events. Both phases parse and log frames alike; they differ in
 * whether a message updates the state or becomes events.
 */
#include "dxtrade/ws.h"

#include <algorithm>
#include <array>
#include <exception>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "debug.h"
#include "dxtrade/events.h"
#include "dxtrade/frame.h"

namespace vantorel::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

bool has_accounts(const AtmosphereFrame& frame) {
  for (const auto& message : frame.messages) {
    if (message.is<message::Accounts>()) return true;
  }
  return false;
}

}  // namespace

void log_dropped_messages(const AtmosphereFrame& frame) {
  if (frame.dropped == 0) return;
  std::string reasons;
  for (const auto& reason : frame.drop_reasons) reasons += (reasons.empty() ? "" : "; ") + reason;
  write_line(fmt::format("[ws] Dropped {} push message(s) that did not decode: {}", frame.dropped,
                         reasons));
}

void set_read_timeout(net::WebSocket& connection, std::optional<milliseconds> timeout) {
  connection.set_read_timeout(timeout);
}

Result<Handshake> handshake(std::string_view base_url, std::string_view cookie_header,
                            const HandshakeLimits& limits) {
  auto headers = push_headers(base_url, cookie_header);
  if (!headers) return fail(headers.error());
  auto connection = net::WebSocket::connect(push_url(base_url), *headers, limits.socket);
  if (!connection) return fail(Error::websocket(connection.error().message));
  return read_opening_burst(std::move(*connection), limits);
}

Handshake read_opening_burst(std::unique_ptr<net::WebSocket> connection,
                             const HandshakeLimits& limits) {
  // The connection moves into the result first, so the socket reference must come from there; the
  // parameter is empty from here on.
  Handshake result{AppState(), std::string(), std::move(connection)};
  net::WebSocket& socket = *result.connection;

  // The burst lasts until the accounts message, then a short settle phase takes what follows it
  // (metrics, positions, orders of the current account usually come right behind).
  bool settling = false;
  auto deadline = Clock::now() + limits.burst;
  bool open = true;
  while (open && Clock::now() <= deadline) {
    // A read never outlasts the phase: a platform that goes quiet after its burst would otherwise
    // hold the connect for a whole read time-out.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // The lower bound matters because the remaining time is cut to whole milliseconds and may have
    // run out since the loop test: 0.4 ms left becomes 0, then 1. With 300 ms left and a 5000 ms
    // read time-out, the read waits 300 ms. std::clamp needs limits.read_timeout to be at least 1
    // ms.
    set_read_timeout(socket, std::clamp(left, milliseconds(1), limits.read_timeout));
    net::WsMessage message = socket.read();
    switch (message.kind) {
      // A timed-out read ends nothing by itself; the loop test decides whether the phase is over.
      case net::WsMessage::Kind::TimedOut:
        break;
      case net::WsMessage::Kind::Text: {
        AtmosphereFrame frame = parse_atmosphere_frame(message.payload);
        log_dropped_messages(frame);
        // Until settling starts the newest id wins; afterwards the one held is kept unless it is
        // empty. The frame that brings the accounts still counts as before: ids A, B with the
        // accounts, then C leave B.
        if (frame.tracking_id && (!settling || result.tracking_id.empty())) {
          result.tracking_id = std::move(*frame.tracking_id);
        }
        // Has to be asked before the loop below moves the messages out of the frame.
        const bool accounts = has_accounts(frame);
        for (auto& push : frame.messages) apply_message(result.state, std::move(push));
        if (accounts && !settling) {
          settling = true;
          // Replaces the burst deadline instead of adding to it. Later accounts messages do not
          // restart the settle phase, so repeated ones cannot prolong it.
          deadline = Clock::now() + limits.settle;
        }
        break;
      }
      case net::WsMessage::Kind::Close:
      case net::WsMessage::Kind::Error:
        open = false;
        break;
      case net::WsMessage::Kind::Binary:
      case net::WsMessage::Kind::Ping:
      case net::WsMessage::Kind::Pong:
        break;
    }
  }

  // The loop may have left a time-out as short as 1 ms on the socket.
  set_read_timeout(socket, limits.read_timeout);
  result.state.connected = true;
  result.state.status = "Connected";
  return result;
}

DxTradeStreamer::DxTradeStreamer(std::unique_ptr<net::WebSocket> connection,
                                 milliseconds heartbeat)
    : connection_(std::move(connection)), heartbeat_(heartbeat) {}

// Works once: the move into the worker leaves connection_ null, and a second call gets the error.
Result<EventStream> DxTradeStreamer::start() {
  if (!connection_) return fail(Error::websocket("the push channel was already started"));
  // The heartbeat interval doubles as the read time-out, so a read that times out is what makes
  // stream() send a Heartbeat.
  set_read_timeout(*connection_, heartbeat_);
  // The worker waits in a read for up to a heartbeat; cutting the socket off ends that read.
  auto interrupt = connection_->interrupter();
  auto [sender, receiver] = make_channel<BrokerEvent>();
  std::thread worker([connection = std::move(connection_), events = std::move(sender)]() mutable {
    // An exception leaving a thread's function would terminate the process. It would also skip the
    // close at the end of stream(), so both handlers close the connection themselves.
    try {
      stream(*connection, events);
    } catch (const std::exception& e) {
      write_line(fmt::format("[ws] Stream error (closing): {}", e.what()));
      connection->close();
    } catch (...) {
      connection->close();
    }
  });
  return EventStream{std::move(receiver), std::move(worker), std::move(interrupt)};
}

void stream(net::WebSocket& connection, Sender<BrokerEvent>& events) {
  bool running = true;
  while (running) {
    net::WsMessage message = connection.read();
    switch (message.kind) {
      case net::WsMessage::Kind::TimedOut:
        running = events.send(event::Heartbeat{});
        break;
      case net::WsMessage::Kind::Error:
        write_line(fmt::format("[ws] Stream error (closing): {}", message.payload));
        running = false;
        break;
      case net::WsMessage::Kind::Text: {
        AtmosphereFrame frame = parse_atmosphere_frame(message.payload);
        log_dropped_messages(frame);
        for (auto& push : frame.messages) {
          for (auto& broker_event : std::move(push).into_broker_events()) {
            if (!events.send(std::move(broker_event))) {
              running = false;
              break;
            }
          }
          // The inner break leaves only the event loop; this one stops the remaining messages of
          // the frame once a send has returned false.
          if (!running) break;
        }
        break;
      }
      case net::WsMessage::Kind::Close:
        write_line("[ws] Server sent Close frame — stream ending");
        running = false;
        break;
      case net::WsMessage::Kind::Ping:  // the client has answered it with the same payload
      case net::WsMessage::Kind::Binary:
      case net::WsMessage::Kind::Pong:
        break;
    }
  }
  connection.close();
}

}  // namespace vantorel::dxtrade
