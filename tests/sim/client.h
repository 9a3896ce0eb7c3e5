// The client side the simulated platform's tests speak through: HTTP requests over libcurl with
// the headers given exactly, and a bare WebSocket client on a plain socket that shows every frame
// as it came (text, ping, close, or the connection's end). Written for loopback tests only.
//
// Thread safety: an HttpAnswer is a value; a RawWebSocket is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::sim::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  long status = 0;  // 0: no answer (the text is in error)
  Headers headers;  // of the last answer, arrival order
  std::vector<std::string> set_cookies;
  std::string body;
  std::string error;

  std::optional<std::string> header(const std::string& name) const;
  nlohmann::json json() const;  // the body parsed; discarded (is_discarded) when not JSON
};

// One request; redirects are not followed.
HttpAnswer http(const std::string& method, const std::string& url, const Headers& headers = {},
                const std::optional<std::string>& body = std::nullopt);

// "name=value" of a Set-Cookie value.
std::string cookie_pair(const std::string& set_cookie);

struct WsFrame {
  enum class Kind { Text, Binary, Ping, Pong, Close, Ended, TimedOut };
  Kind kind = Kind::Ended;
  std::string payload;
};

class RawWebSocket {
 public:
  RawWebSocket() = default;
  ~RawWebSocket();
  RawWebSocket(RawWebSocket&& other) noexcept;
  RawWebSocket& operator=(RawWebSocket&&) = delete;
  RawWebSocket(const RawWebSocket&) = delete;

  // Connects to 127.0.0.1:port and sends an upgrade request for target with the extra headers
  // (and the platform's own Origin unless they hold one).
  // The answer's status line and headers are kept; the socket is usable when status is 101.
  static RawWebSocket open(std::uint16_t port, const std::string& target, const Headers& headers);

  int status() const { return status_; }
  const std::string& answer_head() const { return head_; }

  WsFrame read(std::chrono::milliseconds timeout);
  void send_text(const std::string& text);
  void send_pong(const std::string& payload);

  // Reads push messages until one of the given type arrives: its envelope, or null when the time
  // ran out or the connection ended. Every frame read is checked for a correct length prefix.
  nlohmann::json wait_for(const std::string& type, std::chrono::milliseconds timeout);
  // The frames read so far by wait_for, whole.
  const std::vector<std::string>& frames() const { return frames_; }

 private:
  bool read_exact(char* out, std::size_t size, std::chrono::steady_clock::time_point deadline);
  void send_frame(std::uint8_t opcode, const std::string& payload);

  int fd_ = -1;
  int status_ = 0;
  std::string head_;
  std::string pending_;  // bytes read past the upgrade answer
  std::vector<std::string> frames_;
};

// Splits a length-prefixed frame into its messages; a wrong prefix is reported as a failure.
std::vector<std::string> split_frame(const std::string& frame, std::string* error);

}  // namespace vantorel::sim::test
