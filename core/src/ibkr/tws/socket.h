// The TCP side of the TWS API client: resolving "host:port", connecting with a time limit, and
// whole writes and reads on the connected socket. Error texts keep the operating system's wording
// ("Connection refused", "Connection reset by peer"), which callers match on. A Socket belongs to
// its owner; send and receive may run on two threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vantorel::ibkr::tws {

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Resolves address ("host:port", "[v6]:port") and connects to the first resolved address that
  // accepts, each attempt bounded by timeout.
  static tl::expected<Socket, std::string> connect(std::string_view address,
                                                   std::chrono::milliseconds timeout);

  // Writes all of data; never raises SIGPIPE.
  tl::expected<void, std::string> send_all(std::string_view data);
  // Reads what is there (up to size), waiting at most timeout (negative: no limit). 0 bytes read
  // means the peer closed the stream; "timed out" is an error of its own.
  tl::expected<std::size_t, std::string> receive(char* buffer, std::size_t size,
                                                 std::chrono::milliseconds timeout);
  // Ends both directions, waking a thread blocked in receive; the descriptor stays open.
  void shutdown();

  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// "{strerror} (os error {errno})".
std::string os_error_text(int error);

inline constexpr std::string_view timed_out_text = "timed out";

}  // namespace vantorel::ibkr::tws
