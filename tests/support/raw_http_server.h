// A loopback HTTP/1.1 server for client tests: records each request exactly as its bytes arrived
// and answers with scripted raw bytes, over plain TCP or TLS. Its methods are safe from any thread;
// the script runs on the server's connection threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel::test {

struct RawReply {
  // Sends bytes on the connection; false once the client has gone or the server is stopping.
  using Send = std::function<bool(const std::string& bytes)>;

  std::string bytes;   // sent as they are
  bool stall = false;  // send nothing and hold the connection open until the server stops
  bool close = false;  // close the connection once the bytes are sent
  // Called after bytes are sent, on the connection's thread, to send more for as long as it likes
  // (a body of gigabytes made as it goes, a trickle); the connection closes when it returns.
  std::function<void(const Send& send)> stream = nullptr;
};

class RawHttpServer {
 public:
  // Called once per request with the request's bytes (head and body) and its number from 0.
  using Script = std::function<RawReply(const std::string& request, size_t index)>;
  struct Tls {
    std::filesystem::path cert;
    std::filesystem::path key;
  };

  explicit RawHttpServer(Script script, std::optional<Tls> tls = std::nullopt);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}{path}", or https with TLS.
  std::string url(const std::string& path) const;
  // Every request received so far, in arrival order.
  std::vector<std::string> requests() const;
  // Connections accepted so far (TLS: before the TLS handshake).
  size_t connections() const;

 private:
  void accept_loop();
  void serve(int fd);

  Script script_;
  void* tls_context_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<std::string> requests_;
  std::vector<int> open_fds_;
  size_t connections_ = 0;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A whole answer: status line, the headers in order, Content-Length (unless the headers name one or
// `content_length` is false) and the body.
std::string http_answer(int status, const std::string& reason,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& body, bool content_length = true);

// The request line and header lines of a recorded request, without the body.
std::string request_head(const std::string& request);

}  // namespace vantorel::test
