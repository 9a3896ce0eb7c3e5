/*
 * Runs a blocking WebSocket server on loopback with one thread accepting connections and one more
 * per connection. The acceptor loop calls serve(), which accepts a socket into a new Peer and
 * starts its thread; that thread reads the upgrade head and then hands the peer to the test's
 * session. All threads share State, whose mutex guards the stop flag, the recorded requests and
 * the descriptors. The destructor unblocks the threads by shutting their sockets down and joins
 * them before any peer is freed.
 */
#include "support/ws_test_server.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <csignal>
#include <cstdio>

namespace vantorel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using beast::error_code;

// Members are destroyed in reverse order, so ioc and tls outlive the sockets and streams in peers.
struct WsTestServer::State {
  Session session;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::unique_ptr<ssl::context> tls;
  std::mutex mutex;
  bool stopping = false;
  std::vector<std::string> requests;
  // Connections stay open until the server stops, so a descriptor below is never reused meanwhile.
  std::vector<int> fds;
  // Session threads use these peers through raw pointers, so a peer may be freed only after its
  // thread was joined.
  std::vector<std::unique_ptr<WsPeer>> peers;
  std::vector<std::thread> sessions;
};

namespace {

// Next is the layer beneath the WebSocket: a plain tcp::socket, or an ssl::stream around one.
template <class Next>
class Peer final : public WsPeer {
 public:
  template <class... Args>
  explicit Peer(WsTestServer::State& state, Args&&... args)
      : state_(state), ws_(std::forward<Args>(args)...) {}

  tcp::socket& socket() { return beast::get_lowest_layer(ws_); }
  // Raw writes go through this layer, so with TLS they are still encrypted and the client sees the
  // bytes after decryption.
  Next& transport() { return ws_.next_layer(); }

  // TLS handshake and the upgrade request's head; false when the client went away first.
  bool start() {
    // Has to be if constexpr, because a plain tcp::socket has no handshake() to compile against.
    if constexpr (!std::is_same_v<Next, tcp::socket>) {
      error_code ec;
      transport().handshake(ssl::stream_base::server, ec);
      if (ec) return false;
    }
    char chunk[1024];
    // A read may return any part of the head, so the search covers everything gathered so far,
    // including a blank line split across two chunks.
    while (request_.find("\r\n\r\n") == std::string::npos) {
      error_code ec;
      const size_t n = transport().read_some(asio::buffer(chunk), ec);
      if (ec) return false;
      request_.append(chunk, n);
    }
    // The 4 keeps the terminating blank line, which accept() needs to parse a complete head.
    request_.resize(request_.find("\r\n\r\n") + 4);
    std::lock_guard lock(state_.mutex);
    state_.requests.push_back(request_);
    return true;
  }

  const std::string& request() const override { return request_; }
  std::string target() const override {
    // For "GET /hop1?x=1 HTTP/1.1" start is 4 and the next space is at 13, which gives the 9
    // characters "/hop1?x=1".
    const auto start = request_.find(' ') + 1;
    return request_.substr(start, request_.find(' ', start) - start);
  }

  void answer(const std::string& raw_http) override {
    error_code ec;
    asio::write(transport(), asio::buffer(raw_http), ec);
    drop();
  }

  void accept() override {
    // start() has already taken the head off the connection, so it is parsed from request_ and
    // passed to the stream, which would otherwise wait for a second one. A failure throws, and the
    // session thread reports it and drops the connection.
    http::request_parser<http::empty_body> parser;
    parser.eager(true);
    error_code ec;
    parser.put(asio::buffer(request_), ec);
    if (!ec) ws_.accept(parser.get(), ec);
    if (ec) throw std::runtime_error("WsTestServer: upgrade not accepted: " + ec.message());
    // Beast calls this from inside a read, so pongs_ grows only while the session is in read().
    // The payload view is valid just for the call and is copied.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs_.emplace_back(payload);
    });
  }

  void send_text(const std::string& text) override {
    ws_.text(true);
    error_code ec;
    ws_.write(asio::buffer(text), ec);
  }
  void ping(const std::string& payload) override {
    error_code ec;
    ws_.ping(websocket::ping_data(payload), ec);
  }
  void close() override {
    error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }
  void write_raw(const std::string& bytes) override {
    error_code ec;
    asio::write(transport(), asio::buffer(bytes), ec);
  }
  // Shuts down without closing, so the descriptor number stays taken while State::fds lists it.
  // Repeating it is harmless, as when the session thread drops a peer that answer() already ended.
  void drop() override {
    error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  Message read() override {
    beast::flat_buffer buffer;
    error_code ec;
    ws_.read(buffer, ec);
    Message message;
    // A Close frame also counts as a failed read: after a close with code 1000, closed is true and
    // close_code is 1000, while ok stays false and error is filled.
    if (ec == websocket::error::closed) {
      message.closed = true;
      message.close_code = ws_.reason().code;
    }
    if (ec) {
      message.error = ec.message();
      return message;
    }
    message.ok = true;
    message.text = ws_.got_text();
    message.payload = beast::buffers_to_string(buffer.data());
    return message;
  }
  std::vector<std::string> pongs() const override { return pongs_; }

 private:
  WsTestServer::State& state_;
  websocket::stream<Next> ws_;
  std::string request_;
  std::vector<std::string> pongs_;
};

// Accepts one connection and starts its session; false once the server is stopping.
template <class Next, class... Args>
bool serve(WsTestServer::State& state, Args&&... args) {
  auto peer = std::make_unique<Peer<Next>>(state, std::forward<Args>(args)...);
  error_code ec;
  state.acceptor.accept(peer->socket(), ec);
  if (ec) return false;
  // The destructor sets stopping under this same lock, so a new connection is either listed in fds
  // in time to be shut down or refused here, and no session thread is left blocked.
  std::lock_guard lock(state.mutex);
  if (state.stopping) return false;
  state.fds.push_back(peer->socket().native_handle());
  state.sessions.emplace_back([&state, peer = peer.get()] {
    try {
      if (peer->start()) state.session(*peer);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "WsTestServer session: %s\n", e.what());
    }
    peer->drop();
  });
  state.peers.push_back(std::move(peer));
  return true;
}

}  // namespace

WsTestServer::WsTestServer(Session session, std::optional<Tls> tls)
    : state_(std::make_shared<State>()), tls_(tls.has_value()) {
  ::signal(SIGPIPE, SIG_IGN);
  state_->session = std::move(session);
  if (tls) {
    state_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    state_->tls->use_certificate_chain_file(tls->cert.string());
    state_->tls->use_private_key_file(tls->key.string(), ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which is read back once the socket is bound.
  tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(loopback.protocol());
  state_->acceptor.bind(loopback);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  acceptor_ = std::thread([state = state_] {
    while (state->tls ? serve<ssl::stream<tcp::socket>>(*state, state->ioc, *state->tls)
                      : serve<tcp::socket>(*state, state->ioc)) {
    }
  });
}

// The order matters: the acceptor is joined first so that sessions can no longer grow while it is
// walked, and peers are cleared last because running sessions still use them. Shutting down the
// listening socket wakes the blocked accept.
WsTestServer::~WsTestServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (int fd : state_->fds) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  acceptor_.join();
  for (auto& session : state_->sessions) session.join();
  state_->peers.clear();
}

std::string WsTestServer::url(const std::string& path) const {
  return std::string(tls_ ? "wss" : "ws") + "://" + host() + path;
}

std::string WsTestServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> WsTestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace vantorel::test
