// Boost.Beast behind WebSocket. One io_context per connection, run only by the thread that owns
// the connection, so a read can wait with a deadline and leave its operation outstanding.
//
// The HTTP upgrade is done here, not by Beast: Beast writes its own header set with a key of its
// own, while the caller's headers must go out exactly as given. Once the server has accepted the
// caller's key, Beast's handshake runs on a layer that drops Beast's request and answers it with a
// 101 made for Beast's key; from then on bytes pass straight through.
#include "net/websocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "size_limits.h"
#include "util/text.h"

namespace vantorel::net {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using beast::error_code;
using Clock = std::chrono::steady_clock;

constexpr auto kWriteLimit = std::chrono::seconds(30);
// How long close() waits for the server's Close answer before it drops the connection.
constexpr auto kCloseLimit = std::chrono::seconds(1);
constexpr int kMaxRedirects = limits::websocket_redirects;

WebSocketError failure(std::string text) { return WebSocketError{std::move(text)}; }

struct Url {
  bool tls = false;
  std::string host;       // without brackets: what is resolved and verified
  std::string port;       // always set: the scheme's default when the URL has none
  std::string authority;  // host and port as the URL writes them: the Host value
  std::string target;     // path and query, at least "/"
};

std::optional<Url> parse_url(std::string_view text) {
  Url url;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(text.substr(0, scheme_end));
  if (scheme == "wss" || scheme == "https") {
    url.tls = true;
  } else if (scheme != "ws" && scheme != "http") {
    return std::nullopt;
  }
  std::string_view rest = text.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  url.authority = std::string(authority);

  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return std::nullopt;
  if (!port.empty() && !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  url.port = port.empty() ? (url.tls ? "443" : "80") : std::string(port);

  rest = rest.substr(0, rest.find('#'));
  url.target = rest.empty() ? "/" : (rest.front() == '?' ? "/" + std::string(rest) : std::string(rest));
  return url;
}

// Where a Location header points, from the URL that answered with it.
std::optional<Url> follow_location(const Url& from, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return parse_url(location);
  const std::string scheme = from.tls ? "wss:" : "ws:";
  if (location.rfind("//", 0) == 0) return parse_url(scheme + std::string(location));
  const std::string origin = scheme + "//" + from.authority;
  if (!location.empty() && location.front() == '/') return parse_url(origin + std::string(location));
  // A relative reference replaces the last segment of the path.
  const std::string path = from.target.substr(0, from.target.find('?'));
  return parse_url(origin + path.substr(0, path.rfind('/') + 1) + std::string(location));
}

std::string accept_for_key(std::string_view key) {
  const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
}

bool is_token(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

bool is_field_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\r' || u == '\n' || u == 0 || (u < 32 && u != '\t') || u == 127;
  });
}

// The socket's descriptor as far as an interrupting thread may use it. Every close of the socket
// happens under the mutex and forgets the descriptor first, so a shutdown from another thread
// either lands on the open socket or does nothing, never on a descriptor reused meanwhile.
struct SocketGuard {
  std::mutex mutex;
  int descriptor = -1;  // -1 until the connection is open, and again once it is closed
  std::atomic<bool> interrupted{false};
};

constexpr std::string_view kInterrupted = "the connection was interrupted";

// The layer under Beast's stream for a connection upgraded by us (see the top of the file).
template <class Next>
class AfterUpgrade {
 public:
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit AfterUpgrade(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  // Until pass_through(), writes are taken as written and dropped.
  void drop_writes() { dropping_writes_ = true; }
  void pass_through() { dropping_writes_ = false; }
  // Reads return these bytes before any that arrive from the server.
  void read_first(std::string bytes) {
    first_ = std::move(bytes);
    first_offset_ = 0;
  }

  // Bytes that came from the server since the connection opened.
  size_t bytes_received() const { return bytes_received_; }

  const std::shared_ptr<SocketGuard>& guard() const { return guard_; }
  // From now on an interrupt shuts the socket down.
  void arm_interrupt() {
    std::lock_guard lock(guard_->mutex);
    guard_->descriptor = beast::get_lowest_layer(next_).native_handle();
  }
  // The one way the socket is closed once it is open (see SocketGuard).
  void close_socket() {
    std::lock_guard lock(guard_->mutex);
    guard_->descriptor = -1;
    error_code ignored;
    beast::get_lowest_layer(next_).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(next_).close(ignored);
  }

  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    if (first_offset_ < first_.size()) {
      const size_t n = asio::buffer_copy(
          buffers, asio::buffer(first_.data() + first_offset_, first_.size() - first_offset_));
      first_offset_ += n;
      asio::post(next_.get_executor(),
                 beast::bind_front_handler(std::forward<Handler>(handler), error_code{}, n));
      return;
    }
    next_.async_read_some(
        buffers, [this, handler = std::forward<Handler>(handler)](error_code ec, size_t n) mutable {
          bytes_received_ += n;
          std::move(handler)(ec, n);
        });
  }

  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    if (dropping_writes_) {
      asio::post(next_.get_executor(),
                 beast::bind_front_handler(std::forward<Handler>(handler), error_code{},
                                           asio::buffer_size(buffers)));
      return;
    }
    next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  Next next_;
  bool dropping_writes_ = false;
  std::string first_;
  size_t first_offset_ = 0;
  size_t bytes_received_ = 0;
  std::shared_ptr<SocketGuard> guard_ = std::make_shared<SocketGuard>();
};

// Beast ends the connection through the layer beneath it once the Close frames are exchanged, and
// also right after it failed the connection itself (a message past the bound), having sent its
// Close. Its own teardown then waits for the peer to close its side, and a peer that never does
// would hold the read open for good; the socket is closed at once instead (a client may close
// any time after its Close, and nothing more is wanted from this peer).
template <class Next, class Handler>
void async_teardown(beast::role_type, AfterUpgrade<Next>& layer, Handler&& handler) {
  layer.close_socket();
  asio::post(layer.get_executor(),
             beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

template <class Next>
void teardown(beast::role_type, AfterUpgrade<Next>& layer, error_code& ec) {
  layer.close_socket();
  ec = {};
}

// Completion state of one asynchronous step, shared with its handler so that a handler run late
// (while a failed connection drains) writes to live memory.
struct Step {
  bool done = false;
  error_code ec;
};

auto completes(const std::shared_ptr<Step>& step) {
  return [step](error_code ec, auto&&...) {
    step->ec = ec;
    step->done = true;
  };
}

// What one upgrade attempt gives: an open connection or, for a redirect answer, where it points.
struct Outcome {
  std::unique_ptr<WebSocket> socket;
  std::string location;
};

template <class Next>
class Connection final : public WebSocket {
 public:
  static constexpr bool kTls = !std::is_same_v<Next, tcp::socket>;
  using Stream = websocket::stream<AfterUpgrade<Next>>;

  static tl::expected<Outcome, WebSocketError> open(const Url& url, const Headers& headers,
                                                    const WebSocketOptions& options,
                                                    Clock::time_point deadline) {
    std::unique_ptr<Connection> connection(new Connection(url, options));
    auto location = connection->establish(headers, deadline);
    if (!location) return tl::unexpected(location.error());
    if (!location->empty()) return Outcome{nullptr, std::move(*location)};
    return Outcome{std::move(connection), {}};
  }

  ~Connection() override {
    ws_->next_layer().close_socket();
    // An operation still outstanding on the socket (a TLS handshake that timed out) ends now,
    // aborted, and its handler reads the stream's buffers: those handlers run while the stream is
    // alive. poll() waits for no timer.
    ioc_.restart();
    ioc_.poll();
    // Then the stream goes, so that nothing of it is waiting on a timer while the context drains
    // whatever is left.
    ws_.reset();
    ioc_.restart();
    ioc_.run_for(std::chrono::seconds(5));
  }

  void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override {
    read_timeout_ = timeout;
  }

  WsMessage read() override {
    if (broken_) return {WsMessage::Kind::Error, *broken_};
    // Whatever is still buffered is not wanted once the owner was interrupted.
    if (guard_->interrupted.load()) return fail_read(std::string(kInterrupted));
    if (!read_pending_) start_read();
    const auto deadline = read_timeout_ ? Clock::now() + *read_timeout_ : Clock::time_point::max();
    for (;;) {
      if (!controls_.empty()) {
        WsMessage control = std::move(controls_.front());
        controls_.pop_front();
        return control;
      }
      if (read_done_) return finish_read();
      if (ioc_.stopped()) ioc_.restart();
      const size_t ran = read_timeout_ ? ioc_.run_one_until(deadline) : ioc_.run_one();
      if (ran == 0 && controls_.empty() && !read_done_) {
        if (Clock::now() >= deadline) return timed_out_read();
        if (ioc_.stopped()) return fail_read("no read outstanding on the connection");
      }
    }
  }

  tl::expected<void, WebSocketError> send_text(std::string_view text) override {
    auto owned = std::make_shared<std::string>(text);
    auto step = std::make_shared<Step>();
    ws_->text(true);
    ws_->async_write(asio::buffer(*owned), [step, owned](error_code ec, size_t) {
      step->ec = ec;
      step->done = true;
    });
    return finish_write(*step);
  }

  tl::expected<void, WebSocketError> send_pong(std::string_view payload) override {
    if (payload.size() > websocket::ping_data::static_capacity)
      return tl::unexpected(failure("a pong payload holds at most 125 bytes"));
    auto step = std::make_shared<Step>();
    ws_->async_pong(websocket::ping_data(payload.data(), payload.size()), completes(step));
    return finish_write(*step);
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    if (!broken_) {
      auto step = std::make_shared<Step>();
      ws_->async_close(websocket::close_reason{}, completes(step));
      run_until(*step, Clock::now() + kCloseLimit);
    }
    ws_->next_layer().close_socket();
    if (!broken_) broken_ = "the connection was closed";
  }

  std::function<void()> interrupter() override {
    return [guard = guard_] {
      std::lock_guard lock(guard->mutex);
      guard->interrupted.store(true);
      // shutdown(2), unlike close, is safe while the owner's thread waits on the socket: its
      // wait wakes with the end of the stream.
      if (guard->descriptor >= 0) ::shutdown(guard->descriptor, SHUT_RDWR);
    };
  }

 private:
  Connection(Url url, const WebSocketOptions& options)
      : url_(std::move(url)), message_time_limit_(options.message_time_limit) {
    if constexpr (kTls) {
      tls_context_ = std::make_unique<ssl::context>(ssl::context::tls_client);
      tls_context_->set_verify_mode(ssl::verify_peer);
      // The bundle OpenSSL programs take from SSL_CERT_FILE, else the system's store.
      error_code ignored;
      if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0')
        tls_context_->load_verify_file(bundle, ignored);
      else
        tls_context_->set_default_verify_paths(ignored);
      ws_ = std::make_unique<Stream>(ioc_, *tls_context_);
    } else {
      ws_ = std::make_unique<Stream>(ioc_);
    }
    guard_ = ws_->next_layer().guard();
  }

  Next& transport() { return ws_->next_layer().next_layer(); }

  // Runs the context until the step is done or the deadline has passed (false).
  bool run_until(const Step& step, Clock::time_point deadline) {
    while (!step.done) {
      if (ioc_.stopped()) ioc_.restart();
      if (ioc_.run_one_until(deadline) == 0 && !step.done &&
          (Clock::now() >= deadline || ioc_.stopped()))
        return false;
    }
    return true;
  }

  // The empty text when the connection is open; the Location of a redirect answer otherwise.
  tl::expected<std::string, WebSocketError> establish(const Headers& headers,
                                                     Clock::time_point deadline) {
    const auto timed_out = [] {
      return tl::unexpected(failure(asio::error::make_error_code(asio::error::timed_out).message()));
    };

    tcp::resolver resolver(ioc_);
    auto resolved = std::make_shared<Step>();
    auto endpoints = std::make_shared<tcp::resolver::results_type>();
    resolver.async_resolve(url_.host, url_.port,
                           [resolved, endpoints](error_code ec, tcp::resolver::results_type found) {
                             resolved->ec = ec;
                             *endpoints = std::move(found);
                             resolved->done = true;
                           });
    if (!run_until(*resolved, deadline)) return timed_out();
    if (resolved->ec) return tl::unexpected(failure(resolved->ec.message()));

    auto& socket = beast::get_lowest_layer(*ws_);
    auto connected = std::make_shared<Step>();
    asio::async_connect(socket, *endpoints, completes(connected));
    if (!run_until(*connected, deadline)) return timed_out();
    if (connected->ec) return tl::unexpected(failure(connected->ec.message()));
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);

    if constexpr (kTls) {
      auto& tls = transport();
      error_code not_an_address;
      asio::ip::make_address(url_.host, not_an_address);
      // Server names are sent for host names only; an address literal is not a name.
      if (not_an_address && SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str()) != 1)
        return tl::unexpected(failure("cannot set the TLS server name " + url_.host));
      tls.set_verify_callback(ssl::host_name_verification(url_.host));
      auto secured = std::make_shared<Step>();
      tls.async_handshake(ssl::stream_base::client, completes(secured));
      if (!run_until(*secured, deadline)) return timed_out();
      if (secured->ec) return tl::unexpected(failure(secured->ec.message()));
    }

    // The upgrade request, byte for byte as the caller built it.
    auto request = std::make_shared<std::string>("GET " + url_.target + " HTTP/1.1\r\n");
    for (const Header& header : headers) *request += header.name + ": " + header.value + "\r\n";
    *request += "\r\n";
    auto written = std::make_shared<Step>();
    asio::async_write(transport(), asio::buffer(*request),
                      [written, request](error_code ec, size_t) {
                        written->ec = ec;
                        written->done = true;
                      });
    if (!run_until(*written, deadline)) return timed_out();
    if (written->ec) return tl::unexpected(failure(written->ec.message()));

    auto buffer = std::make_shared<beast::flat_buffer>();
    auto parser = std::make_shared<http::response_parser<http::empty_body>>();
    parser->header_limit(static_cast<std::uint32_t>(limits::websocket_upgrade_header_bytes));
    auto answered = std::make_shared<Step>();
    http::async_read_header(transport(), *buffer, *parser,
                            [answered, buffer, parser](error_code ec, size_t) {
                              answered->ec = ec;
                              answered->done = true;
                            });
    if (!run_until(*answered, deadline)) return timed_out();
    if (answered->ec == http::error::header_limit)
      return tl::unexpected(failure("the upgrade answer's headers are longer than " +
                                    std::to_string(limits::websocket_upgrade_header_bytes) +
                                    " bytes"));
    if (answered->ec) return tl::unexpected(failure(answered->ec.message()));

    const auto& answer = parser->get();
    const unsigned status = answer.result_int();
    if (status >= 300 && status <= 399) {
      const auto location = answer[http::field::location];
      if (!location.empty()) return std::string(location);
    }
    if (auto refused = check_upgrade_answer(answer, headers)) return tl::unexpected(*refused);

    // Beast's own handshake, answered here; frames that came with the 101 follow the answer.
    auto beast_key = std::make_shared<std::string>();
    ws_->set_option(websocket::stream_base::decorator([beast_key](websocket::request_type& req) {
      *beast_key = std::string(req[http::field::sec_websocket_key]);
    }));
    auto& layer = ws_->next_layer();
    layer.drop_writes();
    auto shaken = std::make_shared<Step>();
    ws_->async_handshake(url_.authority, url_.target, completes(shaken));
    layer.read_first("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                     accept_for_key(*beast_key) + "\r\n\r\n" +
                     beast::buffers_to_string(buffer->data()));
    const bool in_time = run_until(*shaken, deadline);
    layer.pass_through();
    if (!in_time) return timed_out();
    if (shaken->ec) return tl::unexpected(failure(shaken->ec.message()));

    ws_->read_message_max(limits::websocket_message_bytes);
    mark_message_boundary();
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      mark_message_boundary();
      // Beast has queued the pong already; the owner learns of the ping all the same.
      if (kind == websocket::frame_type::ping)
        controls_.push_back({WsMessage::Kind::Ping, std::string(payload)});
      else if (kind == websocket::frame_type::pong)
        controls_.push_back({WsMessage::Kind::Pong, std::string(payload)});
    });
    ws_->next_layer().arm_interrupt();
    return std::string();
  }

  // The checks of a client's handshake (RFC 6455, 4.1), against the caller's own key.
  static std::optional<WebSocketError> check_upgrade_answer(
      const http::response<http::empty_body>& answer, const Headers& headers) {
    const auto refused = [](websocket::error e) {
      return failure(websocket::make_error_code(e).message());
    };
    if (answer.result() != http::status::switching_protocols) {
      WebSocketError declined = refused(websocket::error::upgrade_declined);
      declined.message += " (HTTP " + std::to_string(answer.result_int()) + ")";
      return declined;
    }
    if (answer.version() != 11) return refused(websocket::error::bad_http_version);
    const auto connection = answer.find(http::field::connection);
    if (connection == answer.end()) return refused(websocket::error::no_connection);
    if (!http::token_list{connection->value()}.exists("upgrade"))
      return refused(websocket::error::no_connection_upgrade);
    const auto upgrade = answer.find(http::field::upgrade);
    if (upgrade == answer.end()) return refused(websocket::error::no_upgrade);
    if (!http::token_list{upgrade->value()}.exists("websocket"))
      return refused(websocket::error::no_upgrade_websocket);
    const auto accept = answer.find(http::field::sec_websocket_accept);
    if (accept == answer.end()) return refused(websocket::error::no_sec_accept);
    const auto keys = header_values(headers, "Sec-WebSocket-Key");
    if (keys.empty() || accept->value() != accept_for_key(keys.front()))
      return refused(websocket::error::bad_sec_accept);
    return std::nullopt;
  }

  void start_read() {
    read_pending_ = true;
    read_done_ = false;
    ws_->async_read(read_buffer_, [this](error_code ec, size_t) {
      read_error_ = ec;
      read_done_ = true;
    });
  }

  // Where the bytes of the last whole message or control frame ended, and when.
  void mark_message_boundary() {
    boundary_bytes_ = ws_->next_layer().bytes_received();
    boundary_time_ = Clock::now();
  }

  // A read that found nothing whole in time. Bytes of a message that keep arriving too slowly to
  // ever make one end the connection.
  WsMessage timed_out_read() {
    const auto now = Clock::now();
    if (ws_->next_layer().bytes_received() == boundary_bytes_) {
      boundary_time_ = now;  // quiet: no message under way
    } else if (now - boundary_time_ > message_time_limit_) {
      return fail_read("a message took longer than " +
                       std::to_string(message_time_limit_.count()) +
                       " ms to arrive: the connection is too slow or the peer is stalling");
    }
    return {WsMessage::Kind::TimedOut, {}};
  }

  WsMessage finish_read() {
    read_pending_ = false;
    read_done_ = false;
    mark_message_boundary();
    if (read_error_ == websocket::error::closed) {
      broken_ = read_error_.message();
      return {WsMessage::Kind::Close, {}};
    }
    if (read_error_ && guard_->interrupted.load()) return fail_read(std::string(kInterrupted));
    if (read_error_ == websocket::error::message_too_big)
      return fail_read("a message longer than " +
                       std::to_string(limits::websocket_message_bytes) + " bytes: refused");
    if (read_error_) return fail_read(read_error_.message());
    WsMessage message{ws_->got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary,
                      beast::buffers_to_string(read_buffer_.data())};
    read_buffer_.consume(read_buffer_.size());
    return message;
  }

  WsMessage fail_read(std::string text) {
    broken_ = text;
    return {WsMessage::Kind::Error, std::move(text)};
  }

  tl::expected<void, WebSocketError> finish_write(const Step& step) {
    if (!run_until(step, Clock::now() + kWriteLimit)) {
      // A frame cut off halfway leaves nothing usable on the connection.
      ws_->next_layer().close_socket();
      return tl::unexpected(
          failure(asio::error::make_error_code(asio::error::timed_out).message()));
    }
    if (step.ec) return tl::unexpected(failure(step.ec.message()));
    return {};
  }

  asio::io_context ioc_;                       // outlives everything below
  std::unique_ptr<ssl::context> tls_context_;  // wss only; outlives the stream
  std::unique_ptr<Stream> ws_;
  std::shared_ptr<SocketGuard> guard_;  // the stream's, shared with every interrupter
  Url url_;
  std::optional<std::chrono::milliseconds> read_timeout_;
  beast::flat_buffer read_buffer_;
  bool read_pending_ = false;
  bool read_done_ = false;
  error_code read_error_;
  std::deque<WsMessage> controls_;
  std::optional<std::string> broken_;  // once set, reads fail with this text
  bool closed_ = false;
  std::chrono::milliseconds message_time_limit_;
  size_t boundary_bytes_ = 0;
  Clock::time_point boundary_time_ = Clock::now();
};

// Scheme (ws and http alike, wss and https alike), host and port: what a redirect may not leave
// with the caller's cookies.
std::string origin_text(const Url& url) {
  return std::string(url.tls ? "wss://" : "ws://") + lower(url.host) + ":" + url.port;
}

}  // namespace

tl::expected<std::unique_ptr<WebSocket>, WebSocketError> WebSocket::connect(
    const std::string& url, const Headers& headers, const WebSocketOptions& options) {
  for (const Header& header : headers) {
    if (!is_token(header.name))
      return tl::unexpected(failure("Failed to build WS request: invalid HTTP header name " +
                                    header.name));
    if (!is_field_value(header.value))
      return tl::unexpected(failure("Failed to build WS request: invalid HTTP header value for " +
                                    header.name));
  }
  auto target = parse_url(url);
  if (!target || target->target.find_first_of(" \r\n") != std::string::npos)
    return tl::unexpected(failure("invalid WebSocket URL: " + url));

  const bool carries_credentials =
      std::any_of(headers.begin(), headers.end(), [](const Header& header) {
        return !header.value.empty() &&
               (iequals(header.name, "Cookie") || iequals(header.name, "Authorization"));
      });
  const std::string first_origin = origin_text(*target);
  const auto deadline = Clock::now() + options.connect_timeout;
  Headers request_headers = headers;
  for (int redirects = 0;; ++redirects) {
    auto outcome =
        target->tls
            ? Connection<ssl::stream<tcp::socket>>::open(*target, request_headers, options, deadline)
            : Connection<tcp::socket>::open(*target, request_headers, options, deadline);
    if (!outcome) return tl::unexpected(outcome.error());
    if (outcome->socket) return std::move(outcome->socket);
    if (redirects == kMaxRedirects)
      return tl::unexpected(failure("too many redirects (more than " +
                                    std::to_string(kMaxRedirects) + ") on the WebSocket upgrade"));
    auto next = follow_location(*target, outcome->location);
    if (!next || next->target.find_first_of(" \r\n") != std::string::npos)
      return tl::unexpected(failure("invalid redirect location: " + outcome->location));
    if (target->tls && !next->tls)
      return tl::unexpected(failure("refused a redirect of the WebSocket upgrade from wss to plain ws: " +
                                    outcome->location));
    if (carries_credentials && origin_text(*next) != first_origin)
      return tl::unexpected(failure("refused a redirect of the WebSocket upgrade to another origin (" +
                                    origin_text(*next) + ") that would carry the session's cookies"));
    target = std::move(next);
    for (Header& header : request_headers)
      if (iequals(header.name, "Host")) header.value = target->authority;
  }
}

}  // namespace vantorel::net
