// The fake gateway's record of one client connection, shared by the files of the fake
// (fake_tws_gateway.cpp: the socket, handshake, account and orders; fake_tws_market.cpp: market
// data). Members say which lock guards them.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "support/fake_tws_gateway.h"

namespace vantorel::test {

struct FakeTwsGateway::Connection {
  int id = 0;
  int fd = -1;  // open until the last owner lets go, so shutting it down from any thread is safe
  int client_id = -1;
  int version = 0;
  bool api_started = false;
  std::mutex write_mutex;  // one frame at a time
  std::atomic<bool> closed{false};
  bool reset = false;  // end with a reset instead of the orderly end
  std::set<int> pnl_requests;  // guarded by the gateway's mutex_
  // Market-data requests by request id -> symbol, the type asked for, and when each tick-by-tick
  // request came (the one-per-15-s rule); guarded by the gateway's mutex_.
  std::map<int, std::string> quote_requests, depth_requests, prints_requests;
  int requested_market_data_type = 1;
  std::map<std::string, std::chrono::steady_clock::time_point> last_tick_by_tick;
  // Arrival times of the last messages, for the 50-a-second limit; the connection's thread only.
  std::deque<std::chrono::steady_clock::time_point> recent_messages;

  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  bool write(const std::string& bytes) {
    std::lock_guard lock(write_mutex);
    if (closed) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Ends the connection; also wakes a write blocked on a client that stopped reading, which is
  // why this takes no lock.
  void shut() { ::shutdown(fd, SHUT_RDWR); }
  void close_socket() {
    closed = true;
    if (!reset) ::shutdown(fd, SHUT_RDWR);
  }
};

}  // namespace vantorel::test
