/*
 * Opens TCP connections with a time limit and moves bytes over them, reporting failures as text
 * instead of throwing. Socket::connect resolves the address and hands each result to connect_one,
 * whose descriptor the returned Socket then owns and closes. The descriptor is non-blocking only
 * while connecting; afterwards send_all relies on blocking writes, and receive uses poll to limit
 * its wait.
 */
#include "ibkr/tws/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace vantorel::ibkr::tws {

std::string os_error_text(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, error);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Converts to poll's int argument: negative becomes -1, which waits without limit, and the cap
// keeps a huge value from overflowing int.
int milliseconds(std::chrono::milliseconds timeout) {
  if (timeout.count() < 0) return -1;
  return static_cast<int>(std::min<long long>(timeout.count(), 1'000'000'000));
}

// A blocking connect could wait far longer than timeout, so the socket is made non-blocking and
// poll does the waiting. On success the caller owns the descriptor.
tl::expected<int, std::string> connect_one(const addrinfo& ai, std::chrono::milliseconds timeout) {
  const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return tl::unexpected(os_error_text(errno));
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    do {
      rc = ::poll(&p, 1, milliseconds(timeout));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      ::close(fd);
      return tl::unexpected(std::string("connection timed out"));
    }
    // Writable means only that the attempt has ended. SO_ERROR tells how, and copying it to errno
    // lets immediate and delayed failures share the branch below.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    rc = error == 0 ? 0 : -1;
    errno = error;
  }
  if (rc != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return tl::unexpected(os_error_text(error));
  }
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int one = 1;
  // Orders are small messages that must leave at once.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

tl::expected<Socket, std::string> Socket::connect(std::string_view address,
                                                  std::chrono::milliseconds timeout) {
  // The last colon separates the port, so "[::1]:7497" splits into "[::1]" and "7497"; the
  // brackets come off below because getaddrinfo expects the bare address.
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) {
    return tl::unexpected(std::string("invalid socket address (expected host:port)"));
  }
  std::string host(address.substr(0, colon));
  const std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    return tl::unexpected(
        fmt::format("failed to lookup address information: {}", ::gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  std::string last_error = "no addresses to connect to";
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    // Every address gets the full timeout, so three silent ones can take three times as long. If
    // all fail, the caller sees only the last error.
    auto fd = connect_one(*ai, timeout);
    if (fd) return Socket(*fd);
    last_error = fd.error();
  }
  return tl::unexpected(last_error);
}

tl::expected<void, std::string> Socket::send_all(std::string_view data) {
  std::size_t sent = 0;
  // send may accept just part of the data, so the loop resumes after the bytes taken. After an
  // error, part of a message may already have gone out.
  while (sent < data.size()) {
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error_text(errno));
    }
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

tl::expected<std::size_t, std::string> Socket::receive(char* buffer, std::size_t size,
                                                       std::chrono::milliseconds timeout) {
  if (timeout.count() >= 0) {
    pollfd p{fd_, POLLIN, 0};
    int rc = 0;
    do {
      rc = ::poll(&p, 1, milliseconds(timeout));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return tl::unexpected(os_error_text(errno));
    if (rc == 0) return tl::unexpected(std::string(timed_out_text));
  }
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return tl::unexpected(os_error_text(errno));
  }
}

void Socket::shutdown() {
  // Keeping the descriptor open means its number cannot be reused while another thread is still
  // inside receive.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace vantorel::ibkr::tws
