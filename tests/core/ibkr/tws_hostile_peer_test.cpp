// The TWS client's handshake against loopback peers that never let it finish: a length prefix of
// 2^31 (as the first message and after the server's version), notices without end, a version
// trickled a byte at a time. Each ends in a clear error with the text and the buffer bounded, and
// the client closes its socket (the peer sees the end).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "ibkr/tws/client.h"
#include "ibkr/tws/framing.h"

namespace vantorel::ibkr::tws {
namespace {

using namespace std::chrono_literals;

// One connection's worth of a scripted server: reads the client's "API\0" and version range, then
// hands the socket to the script. `ended` is set once a send fails or the client's side is closed.
class RawTwsPeer {
 public:
  using Script = std::function<void(int fd)>;

  explicit RawTwsPeer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 1) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawTwsPeer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // True once the client closed the connection (within a generous deadline).
  bool wait_for_end() { return ended_.get_future().wait_for(30s) == std::future_status::ready; }

  // Sends all of bytes; false once the client has gone.
  static bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  void serve() {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    // "API\0", then a 4-byte length and the version range.
    std::string hello;
    char chunk[256];
    const auto wanted = [&] {
      if (hello.size() < 8) return std::size_t{8};
      uint32_t length = 0;
      std::memcpy(&length, hello.data() + 4, sizeof length);
      return 8 + std::size_t{ntohl(length)};
    };
    while (hello.size() < wanted()) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      hello.append(chunk, static_cast<std::size_t>(n));
    }
    script_(fd);
    // Whatever the script left: the client's end shows as a read of 0 (or a reset).
    while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
    ::close(fd);
    ended_.set_value();
  }

  Script script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::promise<void> ended_;
};

const std::string version_frame = frame(std::string("100\0" "20261218 04:00:00 UTC\0", 26));

// Bytes until the client goes: the script ends when a send fails.
void send_until_gone(int fd, const std::string& bytes) {
  while (RawTwsPeer::send_all(fd, bytes)) {
  }
}

TEST(TwsHostilePeer, AHandshakeThatNeverEndsFailsWithABoundedClearError) {
  const std::string huge_prefix("\x80\x00\x00\x00", 4);
  const std::string notice =
      frame(std::string("4\0" "2\0" "-1\0" "502\0", 11) + std::string(64 * 1024, 'n') + std::string(1, '\0'));
  struct Case {
    const char* name;
    RawTwsPeer::Script script;
    const char* error;  // a piece of the error text
  };
  const Case cases[] = {
      {"a first message of 2^31 bytes",
       [&](int fd) { send_until_gone(fd, huge_prefix + std::string(64 * 1024, 'x')); },
       "message length 2147483648 exceeds the limit of 8388608 bytes"},
      {"2^31 bytes after the version",
       [&](int fd) {
         if (RawTwsPeer::send_all(fd, version_frame)) send_until_gone(fd, huge_prefix + std::string(64 * 1024, 'x'));
       },
       "message length 2147483648 exceeds the limit"},
      {"notices without end",
       [&](int fd) {
         if (RawTwsPeer::send_all(fd, version_frame)) send_until_gone(fd, notice);
       },
       "more notices; timed out during the handshake"},
      {"a version a byte at a time",
       [&](int fd) {
         for (char byte : version_frame + version_frame) {
           if (!RawTwsPeer::send_all(fd, std::string(1, byte))) return;
           std::this_thread::sleep_for(200ms);
         }
       },
       "timed out during the handshake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawTwsPeer peer(c.script);
    auto client = TwsClient::connect(peer.address(), 7, ClientOptions{1500ms});
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().find(c.error), std::string::npos) << client.error().substr(0, 2000);
    // Five notices of a readable length at most, whatever the peer sent.
    EXPECT_LT(client.error().size(), 4096u);
    EXPECT_TRUE(peer.wait_for_end());
  }
}

}  // namespace
}  // namespace vantorel::ibkr::tws
