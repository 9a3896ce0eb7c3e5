/*
 * Runs the client side of one TWS connection. connect opens the socket, exchanges the version and
 * start messages and waits for the first valid order id; then a reader thread cuts the stream into
 * frames, decodes them and passes each message to dispatch. dispatch pushes it into the Route
 * queue registered for its request id, order id or kind, and a Subscription takes it out on the
 * caller's thread. The routes are shared under routes_mutex_; routes_closed_, set under the same
 * lock, keeps a new route from being registered once the reader has closed the others. Callers
 * write from their own threads, first through the pacer, then under send_mutex_.
 */
#include "ibkr/tws/client.h"

#include <fmt/format.h>

#include "debug.h"
#include "ibkr/tws/decode.h"
#include "ibkr/tws/encode.h"
#include "ibkr/tws/fields.h"
#include "ibkr/tws/framing.h"
#include "size_limits.h"
#include "util/utf8.h"

namespace vantorel::ibkr::tws {

namespace {

constexpr std::string_view closed_text = "not connected to TWS: the connection has closed";

// Notices TWS sends on every connection (market data farm connected, and the like).
bool informational(std::int64_t code) { return code >= 2100 && code < 2200; }

// Connection notices the market data depends on: connectivity between TWS and IBKR, and the
// market data and historical data farms.
bool market_notice(std::int64_t code) {
  // Independent of informational, which only keeps notices out of the handshake's error text: 2104
  // passes both tests, 1101 only this one, 2110 only the other. What passes here is what dispatch
  // forwards to the market-data feed.
  return (code >= 1100 && code <= 1102) || (code >= 2103 && code <= 2108) || code == 2119 ||
         code == 2157 || code == 2158;
}

// Joins the lambdas in dispatch into one callable, so that std::visit picks the handler by the
// message's type. A message type without a handler then fails to compile instead of being lost at
// run time.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// ---- Route ----

void Route::push(Message message) {
  {
    std::lock_guard lock(mutex_);
    // A message that comes after close is dropped, while those queued before it stay readable. So
    // once ended() is true it stays true.
    if (closed_) return;
    queue_.push_back(std::move(message));
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  ready_.notify_one();
}

void Route::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // All waiters are woken, since the end concerns each of them, while a message can go to only
  // one.
  ready_.notify_all();
}

std::optional<Message> Route::next(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
  // The queue is looked at before the closed flag matters: messages queued before the connection
  // ended are still handed out, and only an empty queue gives nothing.
  if (queue_.empty()) return std::nullopt;
  Message out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

std::optional<Message> Route::try_next() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  Message out = std::move(queue_.front());
  queue_.pop_front();
  return out;
}

bool Route::ended() {
  std::lock_guard lock(mutex_);
  return closed_ && queue_.empty();
}

// ---- Subscription ----

Subscription::Subscription(std::weak_ptr<TwsClient> client, RouteKey key,
                           std::shared_ptr<Route> route, std::string cancel_body,
                           std::binary_semaphore* turn)
    : client_(std::move(client)),
      key_(key),
      route_(std::move(route)),
      cancel_body_(std::move(cancel_body)),
      turn_(turn) {}

Subscription::Subscription(Subscription&& other) noexcept
    : client_(std::move(other.client_)),
      key_(other.key_),
      route_(std::move(other.route_)),
      cancel_body_(std::move(other.cancel_body_)),
      turn_(other.turn_) {
  // Moving a raw pointer leaves the old value behind. Without this line both objects would release
  // the turn, and two requests of one kind could run at once. The moved route_ is already null,
  // which keeps the old object from unregistering.
  other.turn_ = nullptr;
}

Subscription::~Subscription() {
  if (route_) {
    if (auto client = client_.lock()) {
      // Unregistering comes first, so answers still on their way find no route and are dropped.
      // The cancel is sent before the turn is given back below; otherwise it could reach TWS after
      // the next request of the same kind and end that one.
      client->unregister(key_, route_);
      if (!cancel_body_.empty() && client->connected()) (void)client->send(cancel_body_);
    }
  }
  if (turn_) turn_->release();
}

Subscription::Next Subscription::next(std::chrono::milliseconds timeout) {
  // A timeout of 0 puts the deadline at now: a message already queued is still returned, otherwise
  // the result is TimedOut.
  const auto deadline = timeout.count() < 0 ? std::chrono::steady_clock::time_point::max()
                                            : std::chrono::steady_clock::now() + timeout;
  if (auto message = route_->next(deadline)) return {Status::Received, std::move(message)};
  // If a message arrives between the two calls, the queue is no longer empty, so the result is
  // TimedOut and the message waits for the next call.
  return {route_->ended() ? Status::Ended : Status::TimedOut, std::nullopt};
}

std::optional<Message> Subscription::try_next() { return route_->try_next(); }

// ---- TwsClient: handshake ----

namespace {

// The reading side of the handshake: whole frames until the deadline.
class HandshakeReader {
 public:
  HandshakeReader(Socket& socket, FrameBuffer& buffer,
                  std::chrono::steady_clock::time_point deadline)
      : socket_(socket), buffer_(buffer), deadline_(deadline) {}

  tl::expected<std::string, std::string> next_body() {
    for (;;) {
      // Frames already in the buffer are returned before the clock is looked at, so one that came
      // in time counts even if the deadline has passed since.
      auto body = buffer_.next();
      if (!body) return tl::unexpected(body.error());
      if (*body) return std::string(**body);
      // The cast rounds toward zero: with 0.6 ms left the handshake counts as timed out. receive
      // is therefore called with at least 1 ms, and not with a negative value such as the -1 that
      // read_loop passes.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return tl::unexpected(std::string("timed out during the handshake"));
      char chunk[16384];
      auto n = socket_.receive(chunk, sizeof chunk, left);
      if (!n) return tl::unexpected(describe(n.error()));
      // The words the connector's hints look for: the stream ended before the handshake did.
      if (*n == 0) return tl::unexpected(std::string("the stream ended during the handshake: failed to fill whole buffer"));
      buffer_.append(chunk, *n);
    }
  }

  static std::string describe(const std::string& error) {
    if (error == timed_out_text) return "timed out during the handshake";
    // The system's text has a capital C, while client.h promises "connection reset" in lower case,
    // so that wording is put in front and the original kept behind it.
    if (error.find("Connection reset") != std::string::npos) {
      return "connection reset during the handshake: " + error;
    }
    return error;
  }

 private:
  Socket& socket_;
  FrameBuffer& buffer_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

tl::expected<std::shared_ptr<TwsClient>, std::string> TwsClient::connect(std::string_view address,
                                                                         std::int64_t client_id,
                                                                         ClientOptions options) {
  // One deadline, taken before the TCP connect, covers all the steps: with a limit of 10 s and a
  // connect that takes 3 s, 7 s remain for the server's messages.
  const auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
  auto socket = Socket::connect(address, options.handshake_timeout);
  if (!socket) return tl::unexpected(socket.error());

  // The constructor is private, so std::make_shared cannot call it. The client must be owned by a
  // shared_ptr, because the subscriptions get their reference from weak_from_this.
  std::shared_ptr<TwsClient> client(new TwsClient());
  client->socket_ = std::move(*socket);
  client->client_id_ = client_id;
  if (auto sent = client->socket_.send_all(encode_handshake()); !sent) {
    return tl::unexpected(HandshakeReader::describe(sent.error()));
  }

  FrameBuffer buffer;
  HandshakeReader reader(client->socket_, buffer, deadline);
  auto first = reader.next_body();
  if (!first) return tl::unexpected(first.error());
  auto fields = split_fields(*first);
  if (!fields || fields->empty()) {
    return tl::unexpected(std::string("the server's first message is not a version"));
  }
  try {
    // This message has no id in front, so it is read field by field and not with decode_message:
    // the version, then the connection time if there is one.
    FieldReader r(*fields);
    const auto version = r.integer();
    if (version < min_client_version || version > max_client_version) {
      return tl::unexpected(fmt::format("unsupported server version {}", version));
    }
    // Must be set before the start message is encoded and any message decoded, as both choose
    // their layout by it.
    client->server_version_ = static_cast<int>(version);
    if (r.remaining() > 0) client->connection_time_ = r.owned_text();
  } catch (const DecodeFailure& e) {
    return tl::unexpected(fmt::format("the server's first message is not a version: {}", e.what()));
  }

  if (auto sent = client->socket_.send_all(
          frame(encode_start_api(client->server_version_, client_id)));
      !sent) {
    return tl::unexpected(HandshakeReader::describe(sent.error()));
  }

  // Requests sent before the first valid order id may be dropped by the server, so the
  // connection counts as made only once that id has come. A notice refusing us (a client id in
  // use) is followed by the server closing the stream; the notice is kept for the error text.
  // A server that keeps sending notices until the deadline (each up to a whole frame) must not
  // grow the error text without end: the first few, each cut, say why; the rest are counted.
  constexpr std::size_t kept_notices = 5;
  std::string notices;
  std::size_t notice_count = 0;
  for (;;) {
    auto body = reader.next_body();
    if (!body) {
      // With eight notices before the end, five are quoted, then come "; and 3 more notices" and
      // the error that ended the wait.
      if (notice_count > kept_notices) {
        notices += fmt::format("; and {} more notices", notice_count - kept_notices);
      }
      return tl::unexpected(notices.empty() ? body.error() : notices + "; " + body.error());
    }
    auto message = decode_message(*body, client->server_version_);
    // A message that cannot be decoded is passed over. So are messages other than the id and
    // notices: no route exists yet that could take them.
    if (!message) continue;
    if (auto* id = std::get_if<NextValidId>(&*message)) {
      client->next_order_id_ = id->order_id;
      break;
    }
    if (auto* notice = std::get_if<ErrorNotice>(&*message); notice && !informational(notice->code)) {
      if (++notice_count > kept_notices) continue;
      if (!notices.empty()) notices += "; ";
      const std::string_view kept =
          utf8::prefix_characters(notice->message, limits::shown_error_characters);
      notices += fmt::format("TWS error {}: {}{}", notice->code, kept,
                             kept.size() < notice->message.size() ? " \u2026" : "");
    }
  }
  // Set before the thread starts. Set afterwards, it could overwrite the false of a reader that
  // has already seen the connection end.
  client->alive_ = true;
  // The buffer goes along because the last read may have brought bytes of later messages. The
  // pointer is raw because an owning one would keep the client alive while the thread runs, and
  // the destructor that stops the thread would not be reached.
  client->reader_ = std::thread([raw = client.get(), buffer = std::move(buffer)]() mutable {
    raw->read_loop(std::move(buffer));
  });
  return client;
}

TwsClient::~TwsClient() {
  // The reader waits in receive without a time limit, so the socket is shut down first to wake it;
  // the join alone could wait until TWS sends something. The join keeps the members alive until
  // the reader has closed the routes.
  socket_.shutdown();
  if (reader_.joinable()) reader_.join();
}

// ---- reader ----

void TwsClient::read_loop(FrameBuffer buffer) {
  // Complete frames are drained before each receive, the first one included: frames left from the
  // handshake would otherwise lie there until TWS sent more.
  char chunk[65536];
  for (bool open = true; open;) {
    for (;;) {
      auto body = buffer.next();
      if (!body) {
        // The stream cannot be followed past a bad length: close it, so TWS sees us go too.
        write_line(fmt::format("[ibkr] closing the TWS connection: {}", body.error()));
        socket_.shutdown();
        open = false;
        break;
      }
      if (!*body) break;
      std::size_t unread = 0;
      auto message = decode_message(**body, server_version_, &unread);
      if (!message) {
        write_line(fmt::format("[ibkr] dropped a message from TWS: {}", message.error()));
        // The frame's length was good, so the next frame still starts at the right place and only
        // this message is lost. Whoever waits for it is not told.
        continue;
      }
      // More fields than the layout holds: the record may be misread, and the line says where.
      if (unread > 0 && debug_enabled()) {
        write_line(fmt::format("[ibkr] message {} had {} fields more than server version {} sends",
                               message_id(**body).value_or(-1), unread, server_version_));
      }
      dispatch(std::move(*message));
    }
    if (!open) break;
    auto n = socket_.receive(chunk, sizeof chunk, std::chrono::milliseconds(-1));
    if (!n || *n == 0) {
      if (debug_enabled()) {
        write_line(fmt::format("[ibkr] TWS connection ended: {}", n ? "closed by TWS" : n.error()));
      }
      break;
    }
    buffer.append(chunk, *n);
  }
  // Cleared before the routes close, so a waiter woken by the end already finds connected() false
  // and its Subscription sends no cancel.
  alive_ = false;
  std::lock_guard lock(routes_mutex_);
  routes_closed_ = true;
  // The market-data route can stand here under many ids and again in market_feed_. Closing it
  // repeatedly changes nothing, as close only sets a flag and wakes waiters.
  for (auto& [id, route] : by_request_) route->close();
  for (auto& [id, route] : by_order_) route->close();
  for (auto* route : {&managed_accounts_, &positions_, &open_orders_, &order_feed_, &market_feed_}) {
    if (*route) (*route)->close();
  }
}

std::shared_ptr<Route> TwsClient::find(std::map<std::int64_t, std::shared_ptr<Route>>& routes,
                                       std::int64_t id) {
  // Looked up with find because operator[] would add an empty entry for every unknown id.
  auto it = routes.find(id);
  return it == routes.end() ? nullptr : it->second;
}

void TwsClient::dispatch(Message message) {
  // Held for the whole delivery, so a route cannot be unregistered halfway. push takes the route's
  // own mutex inside this one; the order must stay so, and Route never takes routes_mutex_.
  std::lock_guard lock(routes_mutex_);
  // Moves the whole message, to which the handlers' m refers, so it must be a handler's last use
  // of it. Handlers with two receivers push a copy of m first.
  auto to = [&](const std::shared_ptr<Route>& route) {
    if (route) route->push(std::move(message));
  };
  auto by_request = [&](std::int64_t id) { to(find(by_request_, id)); };
  std::visit(
      Overloaded{
          [&](NextValidId& m) {
            // The counter is only ever raised: at 12, an id of 9 changes nothing and 20 sets it to
            // 20. A failed exchange reloads current, so an id taken by take_order_id in the
            // meantime is not handed out again.
            std::int64_t current = next_order_id_.load();
            while (m.order_id > current && !next_order_id_.compare_exchange_weak(current, m.order_id)) {
            }
          },
          [&](ManagedAccounts&) { to(managed_accounts_); },
          [&](ErrorNotice& m) {
            if (m.id < 0) {
              if (debug_enabled()) write_line(fmt::format("[ibkr] TWS notice {}: {}", m.code, m.message));
              if (market_notice(m.code) && market_feed_) market_feed_->push(m);
              return;
            }
            // Request ids and order ids are separate counters that TWS reports in one field, so a
            // notice goes to every waiter of its id: a cancel must see its refusal even while a
            // request of the same number is open.
            auto request = find(by_request_, m.id);
            auto order = find(by_order_, m.id);
            if (request) request->push(m);
            if (order) order->push(m);
            // Only an open request of this id keeps the notice from the order feed. For id 7 with
            // a waiting cancel and no request, both the cancel and the feed get it.
            if (!request) to(order_feed_);
          },
          [&](OpenOrder& m) {
            if (auto route = find(by_order_, m.order_id)) route->push(m);
            // While an open-orders request is under way the update goes to that request and not to
            // the feed. A cancel waiting for the order has its own copy in either case.
            to(open_orders_ ? open_orders_ : order_feed_);
          },
          [&](OrderStatus& m) {
            if (auto route = find(by_order_, m.order_id)) route->push(m);
            to(open_orders_ ? open_orders_ : order_feed_);
          },
          [&](OpenOrderEnd&) { to(open_orders_); },
          [&](PositionRow&) { to(positions_); },
          [&](PositionEnd&) { to(positions_); },
          [&](AccountSummaryRow& m) { by_request(m.request_id); },
          [&](AccountSummaryEnd& m) { by_request(m.request_id); },
          [&](PnlUpdate& m) { by_request(m.request_id); },
          [&](SymbolSamples& m) { by_request(m.request_id); },
          [&](ContractDetails& m) { by_request(m.request_id); },
          [&](ContractDetailsEnd& m) { by_request(m.request_id); },
          [&](TickPrice& m) { by_request(m.request_id); },
          [&](TickSize& m) { by_request(m.request_id); },
          [&](MarketDataType& m) { by_request(m.request_id); },
          [&](DepthOperation& m) { by_request(m.request_id); },
          [&](TickByTickTrade& m) { by_request(m.request_id); },
          [&](Unhandled&) {},
      },
      message);
}

// ---- requests ----

std::int64_t TwsClient::take_order_id() { return next_order_id_.fetch_add(1); }

// Returns the member's address so that callers can fill or clear it, which they must do under
// routes_mutex_. Kinds that carry an id have no slot and give null; the callers handle those
// before they ask.
std::shared_ptr<Route>* TwsClient::slot(RouteKey::Kind kind) {
  switch (kind) {
    case RouteKey::Kind::ManagedAccounts: return &managed_accounts_;
    case RouteKey::Kind::Positions: return &positions_;
    case RouteKey::Kind::OpenOrders: return &open_orders_;
    case RouteKey::Kind::OrderFeed: return &order_feed_;
    case RouteKey::Kind::MarketFeed: return &market_feed_;
    default: return nullptr;
  }
}

tl::expected<void, std::string> TwsClient::send(std::string_view body) {
  return send_paced(body, false);
}

tl::expected<void, std::string> TwsClient::send_market(std::string_view body) {
  return send_paced(body, true);
}

tl::expected<void, std::string> TwsClient::send_paced(std::string_view body, bool background) {
  if (!alive_) return tl::unexpected(std::string(closed_text));
  const std::string framed = frame(body);
  // Called before the lock is taken, so time spent on pacing does not hold up another thread's
  // write.
  pacer_.reserve(background);
  // Keeps frames whole: the bytes of two threads must not mix in the stream.
  std::lock_guard lock(send_mutex_);
  return socket_.send_all(framed);
}

tl::expected<Subscription, std::string> TwsClient::market_data_feed() {
  auto route = std::make_shared<Route>();
  {
    std::lock_guard lock(routes_mutex_);
    if (routes_closed_) return tl::unexpected(std::string(closed_text));
    // The slot is free again once the earlier Subscription is destroyed, since unregister clears
    // it.
    if (market_feed_) return tl::unexpected(std::string("the market-data feed is already open"));
    market_feed_ = route;
  }
  return Subscription(weak_from_this(), RouteKey{RouteKey::Kind::MarketFeed, 0}, route, {}, nullptr);
}

tl::expected<void, std::string> TwsClient::market_request(std::int64_t request_id,
                                                          std::string_view body) {
  {
    std::lock_guard lock(routes_mutex_);
    if (routes_closed_) return tl::unexpected(std::string(closed_text));
    if (!market_feed_) return tl::unexpected(std::string("the market-data feed is not open"));
    // Registered before sending, or a quick answer would find no route and be dropped. All
    // market-data ids share the feed's one queue, so its reader tells them apart by the request id
    // in the message.
    by_request_[request_id] = market_feed_;
  }
  return send_market(body);
}

tl::expected<void, std::string> TwsClient::market_cancel(std::int64_t request_id,
                                                         std::string_view cancel_body) {
  {
    std::lock_guard lock(routes_mutex_);
    auto it = by_request_.find(request_id);
    // Compared with the feed's route so that an id belonging to an ordinary request is left alone.
    if (it != by_request_.end() && it->second == market_feed_) by_request_.erase(it);
  }
  if (cancel_body.empty()) return {};
  return send_market(cancel_body);
}

tl::expected<Subscription, std::string> TwsClient::request(RouteKey key, std::string body,
                                                           std::string cancel_body) {
  std::binary_semaphore* turn = nullptr;
  switch (key.kind) {
    case RouteKey::Kind::ManagedAccounts: turn = &managed_accounts_turn_; break;
    case RouteKey::Kind::Positions: turn = &positions_turn_; break;
    case RouteKey::Kind::OpenOrders: turn = &open_orders_turn_; break;
    default: break;
  }
  // Waits without a time limit, and before routes_mutex_ is taken: the Subscription that holds the
  // turn needs that mutex to unregister before it releases, so waiting under the lock would never
  // end.
  if (turn) turn->acquire();
  auto route = std::make_shared<Route>();
  {
    std::lock_guard lock(routes_mutex_);
    if (routes_closed_) {
      // No Subscription exists yet whose destructor could give the turn back.
      if (turn) turn->release();
      return tl::unexpected(std::string(closed_text));
    }
    switch (key.kind) {
      case RouteKey::Kind::RequestId: by_request_[key.id] = route; break;
      case RouteKey::Kind::OrderId: by_order_[key.id] = route; break;
      default: *slot(key.kind) = route; break;
    }
  }
  // Built before sending and without the cancel text: if the send fails, its destructor
  // unregisters the route and gives the turn back, but sends no cancel for a request that was not
  // made. The text is filled in once the send has succeeded.
  Subscription subscription(weak_from_this(), key, route, {}, turn);
  if (!body.empty()) {
    if (auto sent = send(body); !sent) return tl::unexpected(sent.error());
  }
  subscription.cancel_body_ = std::move(cancel_body);
  return subscription;
}

tl::expected<Subscription, std::string> TwsClient::order_updates() {
  auto route = std::make_shared<Route>();
  {
    std::lock_guard lock(routes_mutex_);
    if (routes_closed_) return tl::unexpected(std::string(closed_text));
    if (order_feed_) return tl::unexpected(std::string("the order-update feed is already open"));
    order_feed_ = route;
  }
  return Subscription(weak_from_this(), RouteKey{RouteKey::Kind::OrderFeed, 0}, route, {}, nullptr);
}

void TwsClient::unregister(const RouteKey& key, const std::shared_ptr<Route>& route) {
  std::lock_guard lock(routes_mutex_);
  auto erase = [&](std::map<std::int64_t, std::shared_ptr<Route>>& routes) {
    auto it = routes.find(key.id);
    // Removes the entry only if it is still this route. If the same id was registered again, the
    // older Subscription's end must not cut off the newer one; the slots below follow the same
    // rule.
    if (it != routes.end() && it->second == route) routes.erase(it);
  };
  switch (key.kind) {
    case RouteKey::Kind::RequestId: erase(by_request_); break;
    case RouteKey::Kind::OrderId: erase(by_order_); break;
    default: {
      auto* current = slot(key.kind);
      if (*current == route) current->reset();
    }
  }
}

}  // namespace vantorel::ibkr::tws
