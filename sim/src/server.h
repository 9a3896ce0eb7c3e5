// The socket side of the simulated platform: one listening socket on a loopback address, plain or
// TLS, HTTP/1.1 requests and WebSocket upgrades, and push connections that can be written to,
// pinged, closed or cut. What to answer is asked of a ServerHandler; this file and server.cpp are
// the only ones that see Boost.Beast and OpenSSL.
//
// Thread safety: the server runs one thread of its own, on which every ServerHandler call is made.
// The Server's members may be called from any thread; push operations are queued to that thread
// and keep their order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::sim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as it came off the wire: header names in their case, headers in arrival order.
struct WireRequest {
  std::string method;
  std::string target;  // path and query
  HeaderList headers;
  std::string body;
  bool upgrade = false;  // a WebSocket upgrade request
};

struct WireResponse {
  int status = 200;
  HeaderList headers;  // Content-Length is added; Content-Type is the handler's to give
  std::string body;
};

// What to do with a request before handling it (fault scripting).
struct RequestPlan {
  std::chrono::milliseconds delay{0};
  bool drop = false;                    // close the connection without an answer
  std::optional<WireResponse> answer;   // a canned answer instead of the handler's
};

// The answer to an upgrade request: refused with an HTTP answer, or accepted with extra headers
// on the 101 answer.
struct UpgradeDecision {
  std::optional<WireResponse> refusal;
  HeaderList accept_headers;
};

class ServerHandler {
 public:
  virtual ~ServerHandler() = default;
  virtual RequestPlan plan(const WireRequest& request) = 0;
  virtual WireResponse handle(const WireRequest& request) = 0;
  virtual UpgradeDecision decide_upgrade(const WireRequest& request) = 0;
  // A push connection is open; `id` names it in the Server's push operations.
  virtual void push_opened(std::uint64_t id, const WireRequest& request) = 0;
  virtual void push_text(std::uint64_t id, const std::string& text) = 0;
  virtual void push_closed(std::uint64_t id) = 0;
};

struct TlsFiles {
  std::string certificate_file;  // PEM, the chain the server presents
  std::string key_file;          // PEM
};

class Server {
 public:
  // Binds host:port (0 picks a free port) and starts the thread. Throws std::runtime_error with
  // the socket's or TLS library's text when it cannot.
  Server(ServerHandler& handler, const std::string& host, std::uint16_t port,
         const std::optional<TlsFiles>& tls);
  ~Server();  // stops: closes every connection and joins the thread
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  void stop();

  void send_text(std::uint64_t id, std::string text);
  void send_ping(std::uint64_t id, std::string payload);
  void close_push(std::uint64_t id);  // a Close frame (normal closure)
  void drop_push(std::uint64_t id);   // the TCP connection cut, no Close frame
  // Runs the task on the server's thread after the delay (never after stop()).
  void post_after(std::chrono::milliseconds delay, std::function<void()> task);

  struct Impl;  // public only for server.cpp's connection classes

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::sim
