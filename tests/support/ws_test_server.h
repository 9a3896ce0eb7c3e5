// A loopback WebSocket server for client tests (Boost.Beast, plain or TLS). Each connection runs a
// scripted session on its own thread; the session sees the raw upgrade request and may refuse or
// redirect it, and has fault switches (raw bytes, half frames, a dropped connection). Methods of the
// server are safe from any thread; a WsPeer belongs to its session's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantorel::test {

// The server side of one connection.
class WsPeer {
 public:
  virtual ~WsPeer() = default;
  // The upgrade request's head (request line and header lines) exactly as the bytes arrived.
  virtual const std::string& request() const = 0;
  // The request's target, e.g. "/hop1?x=1".
  virtual std::string target() const = 0;
  // Answers the upgrade with these raw bytes instead of accepting it, and ends the connection.
  virtual void answer(const std::string& raw_http) = 0;
  // Accepts the upgrade (101). Everything below needs an accepted connection.
  virtual void accept() = 0;

  virtual void send_text(const std::string& text) = 0;
  virtual void ping(const std::string& payload) = 0;
  // Close frame with code 1000; returns when it is written.
  virtual void close() = 0;
  // Bytes straight onto the connection (e.g. part of a frame).
  virtual void write_raw(const std::string& bytes) = 0;
  // Ends the TCP connection without a Close frame.
  virtual void drop() = 0;

  struct Message {
    bool ok = false;          // false: the read failed; error holds the text
    bool text = false;
    std::string payload;
    std::string error;
    bool closed = false;      // the client's Close frame arrived
    int close_code = 0;       // its code; 0 when it had none
  };
  // The next message from the client; pongs met on the way are kept in pongs().
  virtual Message read() = 0;
  virtual std::vector<std::string> pongs() const = 0;
};

class WsTestServer {
 public:
  using Session = std::function<void(WsPeer&)>;
  struct Tls {
    std::filesystem::path cert;
    std::filesystem::path key;
  };

  explicit WsTestServer(Session session, std::optional<Tls> tls = std::nullopt);
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  uint16_t port() const { return port_; }
  // "ws://127.0.0.1:{port}{path}", or wss with TLS.
  std::string url(const std::string& path) const;
  // The "127.0.0.1:{port}" of the Host header.
  std::string host() const;
  // Raw upgrade request heads received so far, in arrival order.
  std::vector<std::string> requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  uint16_t port_ = 0;
  bool tls_ = false;
  std::thread acceptor_;
};

}  // namespace vantorel::test
