/*
 * Accepts loopback connections on one thread and gives each its own thread, which cuts the
 * incoming bytes into requests, records them and sends what the script answers. mutex_ guards the
 * records, the descriptor list and stopping_, which both kinds of thread share with the caller.
 * Stopping runs in a fixed order: raise the flag, shut the sockets down to wake blocked calls,
 * join the acceptor, then the connection threads, and close the connection descriptors last.
 */
#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cctype>
#include <stdexcept>

namespace vantorel::test {

namespace {

// Content-Length of a request head; 0 without one.
size_t content_length(const std::string& head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // The 17 is the length of the searched text with its leading line break. For
  // "\r\ncontent-length: 5\r\n" the piece cut out is " 5", and stoul skips the space. Searching
  // from at + 2 steps over the break that starts the line.
  return std::stoul(lower.substr(at + 17, lower.find("\r\n", at + 2) - at - 17));
}

}  // namespace

RawHttpServer::RawHttpServer(Script script, std::optional<Tls> tls) : script_(std::move(script)) {
  // OpenSSL writes to the socket with write(): a client that hung up must not end the test binary.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr ||
        SSL_CTX_use_certificate_chain_file(context, tls->cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, tls->key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("RawHttpServer: cannot load " + tls->cert.string());
    tls_context_ = context;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one at bind; getsockname then writes it back into
  // address for port_.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("RawHttpServer: cannot listen on loopback");
  port_ = ntohs(address.sin_port);
  // Started last, since accept_loop and serve use the listening socket and the TLS context without
  // a lock.
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawHttpServer::~RawHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shut down but not closed: this wakes threads blocked on the socket, while the descriptor
    // number cannot be reused under them.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // accept_loop appends to threads_ and open_fds_, so once it has ended both lists are fixed and
  // can be walked without the lock.
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& thread : threads_) thread.join();
  for (int fd : open_fds_) ::close(fd);
  // Does nothing for a plain TCP server, where the pointer is null.
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string RawHttpServer::url(const std::string& path) const {
  // The path is appended as it is and needs its own leading slash.
  return std::string(tls_context_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         path;
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t RawHttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void RawHttpServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    // The destructor has already walked open_fds_ by now and would miss this descriptor, so it is
    // closed here and not counted.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void RawHttpServer::serve(int fd) {
  SSL* tls = nullptr;
  if (tls_context_ != nullptr) {
    tls = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(tls, fd);
    // A failed handshake leaves the connection counted but records no request.
    if (SSL_accept(tls) != 1) {
      SSL_free(tls);
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
  auto receive = [&](char* data, size_t size) -> long {
    return tls ? SSL_read(tls, data, static_cast<int>(size)) : ::recv(fd, data, size, 0);
  };
  // Loops because one write may take only part of the bytes. Empty input succeeds without a write,
  // so a reply that has only a stream still reaches it.
  auto send_all = [&](const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const long n = tls ? SSL_write(tls, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                         : ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  };

  std::string buffer;
  auto read_more = [&] {
    char chunk[4096];
    const long n = receive(chunk, sizeof chunk);
    if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
    return n > 0;
  };
  for (;;) {
    size_t head_end;
    bool open = true;
    while (open && (head_end = buffer.find("\r\n\r\n")) == std::string::npos) open = read_more();
    if (!open) break;
    // With the blank line found at 50 and a Content-Length of 5, total is 50 + 4 + 5 = 59. The
    // head is passed with two more bytes so that its last header line keeps its line break.
    // Without the header the request ends at the blank line.
    const size_t total = head_end + 4 + content_length(buffer.substr(0, head_end + 2));
    while (open && buffer.size() < total) open = read_more();
    if (!open) break;
    const std::string request = buffer.substr(0, total);
    // Bytes past this request stay in the buffer as the start of the next one.
    buffer.erase(0, total);
    size_t index;
    {
      std::lock_guard lock(mutex_);
      // Read under the same lock as the append, so the number matches the request's place in
      // requests() across all connections.
      index = requests_.size();
      requests_.push_back(request);
    }
    // Called without the lock, so a script may call requests() itself; scripts of several
    // connections can run at once.
    const RawReply reply = script_(request, index);
    if (reply.stall) {
      std::unique_lock lock(mutex_);
      stopped_.wait(lock, [this] { return stopping_; });
      break;
    }
    const bool sent = send_all(reply.bytes);
    if (sent && reply.stream) {
      reply.stream([&](const std::string& bytes) {
        {
          // Released before sending, so that a blocked send does not keep the destructor from
          // taking the lock.
          std::lock_guard lock(mutex_);
          if (stopping_) return false;
        }
        return send_all(bytes);
      });
      break;
    }
    if (reply.close) break;
  }
  if (tls) {
    // Sends the TLS closing alert, which has to go out before the socket is shut down.
    SSL_shutdown(tls);
    SSL_free(tls);
  }
  ::shutdown(fd, SHUT_RDWR);  // the destructor closes the descriptor
}

std::string http_answer(int status, const std::string& reason,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& body, bool content_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : headers) {
    out += name + ": " + value + "\r\n";
    // The match is case-sensitive: a header spelled "content-length" does not suppress the added
    // one.
    if (name == "Content-Length" || name == "Transfer-Encoding") has_length = true;
  }
  if (content_length && !has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

std::string request_head(const std::string& request) {
  const auto end = request.find("\r\n\r\n");
  return end == std::string::npos ? request : request.substr(0, end + 4);
}

}  // namespace vantorel::test
