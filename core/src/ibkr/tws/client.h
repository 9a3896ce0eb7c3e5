// Our TWS API client: one TCP connection to TWS or IB Gateway, its handshake, one reader thread
// that decodes every message and hands it to whoever waits for it, and the requests the connector
// makes. Answers are routed by request id (account summary, P&L, look-ups), by order id (a cancel
// waiting for its order), or by kind for the requests that carry no id (managed accounts,
// positions, all open orders); order updates that no request claims go to the order-update feed.
//
// Thread safety: every member may be called from any thread at once. Requests without an id of
// their own (positions, open orders, managed accounts) take turns. Destroying the last reference
// closes the connection and ends every Subscription on it (their waits return Ended); it must not
// happen on the reader thread, which never holds a reference.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <tl/expected.hpp>

#include "ibkr/tws/framing.h"
#include "ibkr/tws/messages.h"
#include "ibkr/tws/pacer.h"
#include "ibkr/tws/socket.h"

namespace vantorel::ibkr::tws {

struct ClientOptions {
  // Connecting and the handshake up to the first valid order id.
  std::chrono::milliseconds handshake_timeout{10'000};
};

// A queue of decoded messages for one waiter, closed when the connection ends.
class Route {
 public:
  void push(Message message);
  void close();
  // The next message, or nothing when the deadline passed (ended() tells whether it ended).
  std::optional<Message> next(std::chrono::steady_clock::time_point deadline);
  std::optional<Message> try_next();
  bool ended();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> queue_;
  bool closed_ = false;
};

class TwsClient;

// Who an answer belongs to.
struct RouteKey {
  enum class Kind { RequestId, OrderId, ManagedAccounts, Positions, OpenOrders, OrderFeed, MarketFeed };
  Kind kind;
  std::int64_t id = 0;
};

// The receiving end of one request or feed. Unregisters itself when destroyed, and sends the
// request's cancel message then if the connection is still there. Belongs to one thread.
class Subscription {
 public:
  enum class Status { Received, Ended, TimedOut };
  struct Next {
    Status status;
    std::optional<Message> message;
  };

  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&&) = delete;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  // Blocks until the next message, the end of the connection, or timeout (negative: no limit).
  Next next(std::chrono::milliseconds timeout);
  // Takes a message only if one is waiting.
  std::optional<Message> try_next();

 private:
  friend class TwsClient;
  Subscription(std::weak_ptr<TwsClient> client, RouteKey key, std::shared_ptr<Route> route,
               std::string cancel_body, std::binary_semaphore* turn);

  std::weak_ptr<TwsClient> client_;
  RouteKey key_;
  std::shared_ptr<Route> route_;
  std::string cancel_body_;
  std::binary_semaphore* turn_ = nullptr;  // released on destruction
};

class TwsClient : public std::enable_shared_from_this<TwsClient> {
 public:
  // Connects, performs the handshake with client_id and waits for the first valid order id.
  // Error texts: the operating system's for a refused or failed connection ("Connection refused
  // (os error 111)"); "failed to fill whole buffer" in the text when the stream ended during the
  // handshake (with the server's notice, e.g. a client id already in use, in front); "connection
  // reset" in the text when it was reset during the handshake.
  static tl::expected<std::shared_ptr<TwsClient>, std::string> connect(std::string_view address,
                                                                       std::int64_t client_id,
                                                                       ClientOptions options = {});
  ~TwsClient();
  TwsClient(const TwsClient&) = delete;
  TwsClient& operator=(const TwsClient&) = delete;

  int server_version() const { return server_version_; }
  const std::string& connection_time() const { return connection_time_; }
  std::int64_t client_id() const { return client_id_; }
  // False once the reader has seen the end of the connection.
  bool connected() const { return alive_.load(); }

  // Takes the next order id of this connection: the next valid id TWS gave, then one more for
  // every order.
  std::int64_t take_order_id();
  std::int64_t take_request_id() { return next_request_id_.fetch_add(1); }

  // Registers the route, then sends body. cancel_body (may be empty) is sent when the
  // subscription is dropped while the connection lives. For the kinds without an id the call
  // waits for an earlier request of the same kind to finish.
  tl::expected<Subscription, std::string> request(RouteKey key, std::string body,
                                                  std::string cancel_body = {});
  // Sends a message that expects no answer of its own. Every send is paced (pacer.h).
  tl::expected<void, std::string> send(std::string_view body);

  // The market-data feed: every message answering a market-data request (ticks, depth, prints,
  // market data types and the notices carrying the request's id), and the connection notices
  // about connectivity and data farms (id -1: 1100-1102, 2103-2108 and the like). One per
  // connection; a second call fails.
  tl::expected<Subscription, std::string> market_data_feed();
  // Routes request_id to the market-data feed, then sends body, paced as market data.
  tl::expected<void, std::string> market_request(std::int64_t request_id, std::string_view body);
  // Stops routing request_id and sends cancel_body (nothing when it is empty), paced as market data.
  tl::expected<void, std::string> market_cancel(std::int64_t request_id, std::string_view cancel_body);
  // A market-data message without an id of its own (the market data type), paced as market data.
  tl::expected<void, std::string> send_market(std::string_view body);

  // The order-update feed: open-order, order-status and error messages for orders that no request
  // is waiting for. One feed per connection; a second call fails.
  tl::expected<Subscription, std::string> order_updates();

 private:
  friend class Subscription;
  TwsClient() = default;

  void read_loop(FrameBuffer buffer);
  void dispatch(Message message);
  std::shared_ptr<Route> find(std::map<std::int64_t, std::shared_ptr<Route>>& routes,
                              std::int64_t id);
  void unregister(const RouteKey& key, const std::shared_ptr<Route>& route);
  std::shared_ptr<Route>* slot(RouteKey::Kind kind);

  Socket socket_;
  std::thread reader_;
  std::atomic<bool> alive_{false};
  int server_version_ = 0;
  std::string connection_time_;
  std::int64_t client_id_ = 0;
  std::atomic<std::int64_t> next_order_id_{0};
  // Far above the order ids TWS hands out, so that the two rarely meet in one notice's id field.
  std::atomic<std::int64_t> next_request_id_{1 << 30};

  tl::expected<void, std::string> send_paced(std::string_view body, bool background);

  std::mutex send_mutex_;
  Pacer pacer_{tws_messages_per_second, tws_market_data_per_second, tws_pacing_window};

  std::mutex routes_mutex_;  // guards everything below
  bool routes_closed_ = false;
  std::map<std::int64_t, std::shared_ptr<Route>> by_request_;
  std::map<std::int64_t, std::shared_ptr<Route>> by_order_;
  std::shared_ptr<Route> managed_accounts_;
  std::shared_ptr<Route> positions_;
  std::shared_ptr<Route> open_orders_;
  std::shared_ptr<Route> order_feed_;
  std::shared_ptr<Route> market_feed_;

  // One request at a time for each kind without an id.
  std::binary_semaphore managed_accounts_turn_{1};
  std::binary_semaphore positions_turn_{1};
  std::binary_semaphore open_orders_turn_{1};
};

}  // namespace vantorel::ibkr::tws
