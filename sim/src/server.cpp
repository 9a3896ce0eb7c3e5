/*
 * Runs an HTTP/1.1 and WebSocket listener on one thread of its own and asks a ServerHandler what
 * to answer. Each accepted socket becomes an HttpSession, which loops through read, plan, optional
 * delay and answer; an accepted upgrade moves its stream into a PushSession. Both kinds of session
 * stay alive through the shared pointers held by their pending operations. Calls from other
 * threads reach push connections by being posted to the same io_context, so the session state and
 * the table of links need no lock.
 */
#include "server.h"

#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vantorel::sim {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Requests larger than this are refused by the parser (the connection is closed).
constexpr std::uint64_t kBodyLimit = 8 * 1024 * 1024;
// A client message larger than this ends its push connection.
constexpr std::uint64_t kMessageLimit = 1024 * 1024;

// A push connection as the Impl sees it, whatever its stream type.
class PushLink {
 public:
  virtual ~PushLink() = default;
  virtual void send_text(std::string text) = 0;
  virtual void send_ping(std::string payload) = 0;
  virtual void close() = 0;
  virtual void drop() = 0;
};

// Copies the request instead of moving from it, because an upgrade still needs the original for
// the WebSocket handshake. A header sent twice gives two entries.
WireRequest to_wire(const http::request<http::string_body>& request) {
  WireRequest wire;
  wire.method = std::string(request.method_string());
  wire.target = std::string(request.target());
  for (const auto& field : request) {
    wire.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  wire.body = request.body();
  wire.upgrade = websocket::is_upgrade(request);
  return wire;
}

}  // namespace

// State shared by the server and its sessions. Sessions hold a plain reference to it, and it holds
// a plain reference to the handler, so the handler has to outlive the server.
struct Server::Impl {
  ServerHandler& handler;
  // The hint 1 says that a single thread runs this context; posting from other threads is still
  // allowed.
  asio::io_context ioc{1};
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  // Weak, so that the table does not keep a session alive once its last pending operation has
  // ended.
  std::map<std::uint64_t, std::weak_ptr<PushLink>> links;  // server thread only
  std::uint64_t next_id = 1;                                // server thread only
  std::atomic<bool> stopped{false};

  explicit Impl(ServerHandler& h) : handler(h) {}

  void accept_next();
  // Looks the id up on the server thread, when the posted action runs and not when the caller
  // asks. A connection that has ended in between, or an unknown id, makes the call a silent no-op.
  void with_link(std::uint64_t id, const std::function<void(PushLink&)>& action) {
    asio::post(ioc, [this, id, action] {
      auto it = links.find(id);
      if (it == links.end()) return;
      if (auto link = it->second.lock()) action(*link);
    });
  }
};

namespace {

// One open push connection. A read loop runs for its whole life, while outgoing items pass through
// a queue that has at most one write in progress, as Beast allows no overlapping writes on a
// stream.
template <class Stream>
class PushSession : public PushLink, public std::enable_shared_from_this<PushSession<Stream>> {
 public:
  PushSession(Server::Impl& impl, Stream&& stream) : impl_(impl), ws_(std::move(stream)) {}

  void accept(http::request<http::string_body> request, WireRequest wire, HeaderList headers) {
    // The WebSocket layer applies the timeouts set below; the TCP stream's own timer must be off,
    // or the two would interfere.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.read_message_max(kMessageLimit);
    // No idle limit and no pings of our own: pings are scripted by the tests.
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::response_type& res) {
      for (const auto& [name, value] : headers) res.insert(name, value);
    }));
    auto self = this->shared_from_this();
    // The id is given only once the handshake has succeeded, so a failed one leaves no link and no
    // push_opened or push_closed call. Reading starts after push_opened, so the handler knows an
    // id before its first push_text.
    ws_.async_accept(request, [self, wire = std::move(wire)](beast::error_code ec) {
      if (ec) return;
      self->id_ = self->impl_.next_id++;
      self->impl_.links[self->id_] = self;
      self->guard([&] { self->impl_.handler.push_opened(self->id_, wire); });
      self->read();
    });
  }

  void send_text(std::string text) override { enqueue(Item{Item::Kind::Text, std::move(text)}); }
  void send_ping(std::string payload) override {
    enqueue(Item{Item::Kind::Ping, std::move(payload)});
  }
  // Queued like a message, so texts sent earlier go out before the Close frame.
  void close() override { enqueue(Item{Item::Kind::Close, {}}); }
  // Bypasses the queue: with texts "a" and "b" waiting, a drop may lose both. The pending read
  // then fails and calls finish() again, which has no further effect.
  void drop() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    finish();
  }

 private:
  struct Item {
    enum class Kind { Text, Ping, Close };
    Kind kind;
    std::string payload;
  };

  // Keeps an exception from the handler inside the current step. If it escaped from push_text, the
  // next read would not be started and the connection would go deaf.
  template <class F>
  void guard(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      std::cerr << "[sim] push handler failed: " << e.what() << '\n';
    }
  }

  void read() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
      if (ec) {
        self->finish();
        return;
      }
      // Binary messages are read and discarded without telling the handler.
      if (self->ws_.got_text()) {
        const std::string text = beast::buffers_to_string(self->buffer_.data());
        self->guard([&] { self->impl_.handler.push_text(self->id_, text); });
      }
      // The buffer must be emptied before the next read, which would otherwise append to the old
      // message.
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // The single exit of an open connection, reached from a failed read or from drop(). The flag
  // makes push_closed come at most once per id, and later enqueue() calls are ignored.
  void finish() {
    if (finished_) return;
    finished_ = true;
    impl_.links.erase(id_);
    guard([&] { impl_.handler.push_closed(id_); });
  }

  void enqueue(Item item) {
    if (finished_) return;
    queue_.push_back(std::move(item));
    // While a write is in progress its completion picks up the new item, so starting another here
    // would overlap the two.
    if (!writing_) write_next();
  }

  // Sends the front item and is called again by its completion until the queue is empty. For two
  // texts queued at once, the first call writes one, its completion pops it and writes the second,
  // and the third call clears writing_.
  void write_next() {
    if (queue_.empty() || finished_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto self = this->shared_from_this();
    auto done = [self](beast::error_code ec, std::size_t = 0) {
      // The item is popped only now because async_write refers to its payload without copying it.
      // Appending to a deque leaves references to its elements valid, so enqueue() may run
      // meanwhile.
      self->queue_.pop_front();
      if (ec) {
        self->writing_ = false;
        return;  // the read side sees the failure and finishes
      }
      self->write_next();
    };
    Item& item = queue_.front();
    switch (item.kind) {
      case Item::Kind::Text:
        ws_.text(true);
        ws_.async_write(asio::buffer(item.payload), done);
        break;
      case Item::Kind::Ping:
        // A WebSocket control frame carries at most 125 bytes, so a payload of 200 is cut to its
        // first 125.
        ws_.async_ping(websocket::ping_data(item.payload.substr(0, 125)),
                       [done](beast::error_code ec) { done(ec); });
        break;
      case Item::Kind::Close:
        ws_.async_close(websocket::close_code::normal, [done](beast::error_code ec) { done(ec); });
        break;
    }
  }

  Server::Impl& impl_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<Item> queue_;
  bool writing_ = false;
  bool finished_ = false;
  std::uint64_t id_ = 0;
};

// One client connection before any upgrade. The next request is read only after the answer to the
// current one has been written, so answers keep the order of the requests, even with a delay in
// between.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Server::Impl& impl, Stream&& stream)
      : impl_(impl), stream_(std::move(stream)), timer_(impl.ioc) {}

  void run() {
    beast::get_lowest_layer(stream_).expires_never();
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      auto self = this->shared_from_this();
      stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        if (!ec) self->read();
      });
    } else {
      read();
    }
  }

 private:
  void read() {
    // A parser serves one message only, hence a new one per request. buffer_ is kept, since it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    auto self = this->shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](beast::error_code ec, std::size_t) {
      if (ec) return;  // end of stream or a malformed request: the connection ends
      self->on_request(self->parser_->release());
    });
  }

  void on_request(http::request<http::string_body> request) {
    auto wire = std::make_shared<WireRequest>(to_wire(request));
    // If plan() throws, this default stays in force: no delay, no drop, no canned answer, so the
    // request is handled normally.
    RequestPlan plan;
    try {
      plan = impl_.handler.plan(*wire);
    } catch (const std::exception& e) {
      std::cerr << "[sim] request plan failed: " << e.what() << '\n';
    }
    auto shared_request = std::make_shared<http::request<http::string_body>>(std::move(request));
    // Request and wire copy sit behind shared pointers, so copying this lambda into the timer's
    // handler stays cheap and both live through the delay.
    auto proceed = [self = this->shared_from_this(), wire, shared_request,
                    plan = std::move(plan)]() mutable {
      self->respond(std::move(*shared_request), *wire, std::move(plan));
    };
    if (plan.delay.count() > 0) {
      // Waiting on a timer instead of sleeping leaves the thread free to serve other connections.
      timer_.expires_after(plan.delay);
      timer_.async_wait([proceed](beast::error_code ec) mutable {
        if (!ec) proceed();
      });
    } else {
      proceed();
    }
  }

  // Order matters: a drop wins over a canned answer, and a canned answer wins over the handler,
  // for upgrades too.
  void respond(http::request<http::string_body> request, const WireRequest& wire,
               RequestPlan plan) {
    if (plan.drop) {
      beast::error_code ignored;
      beast::get_lowest_layer(stream_).socket().close(ignored);
      return;
    }
    if (plan.answer) {
      // An upgrade that gets an ordinary answer ends its connection, whatever keep-alive the
      // client asked for.
      write(std::move(*plan.answer), request.keep_alive() && !wire.upgrade);
      return;
    }
    if (wire.upgrade) {
      UpgradeDecision decision;
      try {
        decision = impl_.handler.decide_upgrade(wire);
      } catch (const std::exception& e) {
        decision.refusal = WireResponse{500, {{"Content-Type", "text/plain"}}, e.what()};
      }
      if (decision.refusal) {
        write(std::move(*decision.refusal), false);
        return;
      }
      // The stream moves to the push session, so this session must start no further operation on
      // it and ends when its last reference goes.
      auto push = std::make_shared<PushSession<Stream>>(impl_, std::move(stream_));
      push->accept(std::move(request), wire, std::move(decision.accept_headers));
      return;
    }
    WireResponse answer;
    try {
      answer = impl_.handler.handle(wire);
    } catch (const std::exception& e) {
      answer = WireResponse{500, {{"Content-Type", "text/plain"}}, e.what()};
    }
    write(std::move(answer), request.keep_alive());
  }

  void write(WireResponse answer, bool keep_alive) {
    // Shared because async_write only refers to the response; the completion handler holds it
    // until the last byte is out. The 11 means HTTP/1.1.
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), 11);
    // insert() adds a field even when the name is already there, so several Set-Cookie headers all
    // reach the client.
    for (const auto& [name, value] : answer.headers) response->insert(name, value);
    response->body() = std::move(answer.body);
    response->keep_alive(keep_alive);
    // Sets Content-Length from the body, so it has to follow the body's assignment.
    response->prepare_payload();
    auto self = this->shared_from_this();
    http::async_write(stream_, *response,
                      [self, response, keep_alive](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        if (keep_alive) {
                          self->read();
                        } else {
                          self->shutdown();
                        }
                      });
  }

  // With TLS the closing alert is exchanged before the socket is closed. A plain connection only
  // ends its sending side here, and the socket closes when the session is destroyed.
  void shutdown() {
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      auto self = this->shared_from_this();
      stream_.async_shutdown([self](beast::error_code) {
        beast::error_code ignored_too;
        beast::get_lowest_layer(self->stream_).socket().close(ignored_too);
      });
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Server::Impl& impl_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  asio::steady_timer timer_;
};

}  // namespace

// Keeps one accept pending. A failed accept, such as a client that gave up early, does not end the
// loop; a closed acceptor does.
void Server::Impl::accept_next() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      accept_next();
      return;
    }
    beast::error_code ignored;
    // Sends small frames at once instead of letting Nagle's algorithm hold them back.
    socket.set_option(tcp::no_delay(true), ignored);
    if (tls) {
      std::make_shared<HttpSession<TlsStream>>(*this, TlsStream(std::move(socket), *tls))->run();
    } else {
      std::make_shared<HttpSession<PlainStream>>(*this, PlainStream(std::move(socket)))->run();
    }
    accept_next();
  });
}

Server::Server(ServerHandler& handler, const std::string& host, std::uint16_t port,
               const std::optional<TlsFiles>& tls)
    : impl_(std::make_unique<Impl>(handler)) {
  try {
    if (tls) {
      impl_->tls.emplace(ssl::context::tls_server);
      impl_->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                              ssl::context::no_sslv3);
      impl_->tls->use_certificate_chain_file(tls->certificate_file);
      impl_->tls->use_private_key_file(tls->key_file, ssl::context::pem);
    }
    // make_address takes numeric addresses only, so a host name such as "localhost" throws.
    // Binding happens before the thread starts, which lets the caller get the error.
    const tcp::endpoint endpoint(asio::ip::make_address(host), port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
  // Must come before the thread starts: run() returns at once when the context has no work.
  impl_->accept_next();
  impl_->thread = std::thread([impl = impl_.get()] {
    // An exception leaving run() does not stop the context, so run() can simply be called again
    // for the remaining work.
    for (;;) {
      try {
        impl->ioc.run();
        return;
      } catch (const std::exception& e) {
        std::cerr << "[sim] server thread: " << e.what() << '\n';
      }
    }
  });
}

Server::~Server() { stop(); }

// Asks the socket, so a request for port 0 yields the port the system picked.
std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

// Only the first call acts. It must not come from a handler call, since the server thread cannot
// join itself. Stopping the context makes run() return although connections still have reads
// pending, and those connections get no push_closed.
void Server::stop() {
  if (impl_->stopped.exchange(true)) return;
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void Server::send_text(std::uint64_t id, std::string text) {
  impl_->with_link(id, [text = std::move(text)](PushLink& link) { link.send_text(text); });
}

void Server::send_ping(std::uint64_t id, std::string payload) {
  impl_->with_link(id, [payload = std::move(payload)](PushLink& link) { link.send_ping(payload); });
}

void Server::close_push(std::uint64_t id) {
  impl_->with_link(id, [](PushLink& link) { link.close(); });
}

void Server::drop_push(std::uint64_t id) {
  impl_->with_link(id, [](PushLink& link) { link.drop(); });
}

void Server::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (impl_->stopped) return;
  auto timer = std::make_shared<asio::steady_timer>(impl_->ioc, delay);
  // The handler holds its own timer; without that reference the timer would be destroyed on return
  // and the wait cancelled.
  timer->async_wait([timer, task = std::move(task)](beast::error_code ec) {
    if (ec) return;
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << "[sim] timed task failed: " << e.what() << '\n';
    }
  });
}

}  // namespace vantorel::sim
