// A loopback fake of TWS / IB Gateway for tests: speaks the server side of the TWS API socket
// protocol at a chosen server version, serves a scripted account, records every request it decodes
// and has switches for the faults a real gateway shows (slow answers, dropped sockets, refused
// client ids, malformed frames, order updates pushed at any time). Every public member is safe to
// call from any thread; the fake answers on one thread per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_tws_messages.h"

namespace vantorel::test {

// A symbol's top of book as the fake streams it.
struct FakeQuote {
  double bid = 0, ask = 0, last = 0;
  double bid_size = 300, ask_size = 200, last_size = 100;
  double volume = 125000;
};

// What the fake answers with; FakeTwsGateway::edit_script changes it while clients are connected.
struct FakeTwsScript {
  // The managed-accounts text exactly as sent, e.g. "DU1234567,DU7654321" (a trailing comma or an
  // empty text are legitimate test cases).
  std::string managed_accounts = "DU1234567,DU7654321";
  int next_valid_id = 101;
  std::vector<tws::Position> positions;
  // Open orders already at the gateway; each is answered with its openOrder, then its status.
  std::vector<tws::OpenOrder> open_orders;
  std::map<int, tws::OrderStatus> statuses;  // by order id; missing: derived from the open order
  std::vector<tws::SummaryValue> summary;
  double pnl_daily = 0.0;
  double pnl_unrealized = 0.0;
  double pnl_realized = 0.0;
  bool answer_pnl_at_once = true;      // one P&L message right after the subscription
  std::vector<tws::ContractDetails> contracts;  // matching symbols and contract details look here
  bool fill_market_orders = false;     // a placed MKT order is reported Filled at once
  std::optional<double> market_fill_price;      // average price of those fills (default 100)

  // ---- market data ----
  // Quotes by symbol; a symbol without one is quoted from its name (some price from 20 to 520),
  // so any symbol streams.
  std::map<std::string, FakeQuote> quotes;
  // What the account has: 1 live; 3 delayed (a quote request is answered with market data type
  // 3, notice 10167 and the delayed tick kinds); 2 / 4 frozen kinds are answered as types only.
  int market_data_type = 1;
  // Switches: symbol -> the error code a request for it gets. Codes after which TWS sends nothing
  // (354, 10089, 10168, 200, 309, 10092, 10190) replace the data; the others (10090, 10091, 10167)
  // come before it.
  std::map<std::string, int> quote_errors;
  std::map<std::string, int> depth_errors;
  std::map<std::string, int> prints_errors;
  int max_depth_books = 3;      // per connection; the next one gets 309
  int max_tick_by_tick = 5;     // per connection; the next one gets 10190
  int depth_rows_per_side = 3;  // the book a depth request starts with (venues NSDQ, ARCA, BATS)
  // Two tick-by-tick requests for one symbol closer than this are a protocol error (TWS: 15 s).
  std::chrono::milliseconds tick_by_tick_spacing{15'000};
};

// One market-data subscription a client holds at the fake.
struct FakeMarketSubscription {
  int connection = 0;
  std::string kind;  // "quote", "depth" or "prints"
  int request_id = 0;
  std::string symbol;
};

// The account most tests want: two paper accounts, long, short, zero and foreign positions, open
// orders of several types (one from the TWS window carrying every variable block a decoder must
// walk), summary values for both accounts with ledger rows, P&L and a few stock contracts.
FakeTwsScript default_fake_tws_script();

// One request as the fake decoded it.
struct TwsRequest {
  int connection = 0;     // 1 for the first connection accepted, 2 for the next, ...
  int client_id = -1;     // the connection's client id once start-API was received
  int server_version = 0; // the version negotiated on that connection
  int message_id = 0;
  tws::Fields fields;     // every field of the frame, the message id first
};

// The malformed frames a client must survive.
enum class MalformedFrame {
  kHugeLength,        // a length prefix far beyond any real message, nothing after it
  kMissingNul,        // a frame whose last field lacks its terminating NUL
  kNonNumericField,   // an orderStatus whose order id is not a number
  kTruncatedMessage,  // a well-framed openOrder that stops after a dozen fields
  kUnknownMessageId,  // a message id TWS does not have
  kTruncatedFrame,    // a length prefix promising more bytes than follow, then the socket closes
};

// How the fake treats a client's handshake.
enum class HandshakeFault {
  kNone,
  kClose,   // reads the client's version range, then closes without answering (stream ends)
  kReset,   // reads the client's version range, then resets the connection
  kSilent,  // reads the client's version range and never answers
};

class FakeTwsGateway {
 public:
  // Listens on 127.0.0.1 at `port` (0: the system picks); throws std::runtime_error when it cannot.
  explicit FakeTwsGateway(FakeTwsScript script = default_fake_tws_script(),
                          int server_version = tws::kCurrentVersion, std::uint16_t port = 0);
  FakeTwsGateway(const FakeTwsGateway&) = delete;
  FakeTwsGateway& operator=(const FakeTwsGateway&) = delete;
  // Closes every connection and joins every thread.
  ~FakeTwsGateway();

  std::uint16_t port() const { return port_; }
  int server_version() const { return server_version_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // ---- the script ----
  // Runs `change` on the script under the fake's lock; what follows is answered from the result.
  // The script's open orders are put back into the order book as scripted (an order cancelled or
  // filled meanwhile is live again); orders placed by clients stay as they are.
  void edit_script(const std::function<void(FakeTwsScript&)>& change);

  // ---- fault switches ----
  // Every answer waits this long first (the handshake too).
  void set_answer_delay(std::chrono::milliseconds delay);
  // Start-API with this client id is answered with error 326 and the socket is closed, as when
  // another application holds it.
  void refuse_client_id(int client_id);
  // Applies to connections accepted from now on.
  void set_handshake_fault(HandshakeFault fault);
  // Accepted connections get nothing at all after the server version (a gateway that hangs).
  void set_silent_after_handshake(bool silent);
  // Closes every open connection at once (as when TWS exits or resets).
  void drop_connections();
  // Sends a malformed frame to every connection that has started the API.
  void send_malformed(MalformedFrame kind);
  // Sends raw bytes to every connection that has started the API.
  void send_raw(const std::string& bytes);

  // ---- order updates at will (to every connection that has started the API) ----
  void push_open_order(const tws::OpenOrder& order);
  void push_order_status(const tws::OrderStatus& status);
  void push_error(int id, int code, const std::string& text);
  // Reports a fill of `quantity` at `price` for an order of the book: orderStatus Filled when the
  // order is then complete, Submitted with the new filled quantity otherwise. False when the id is
  // not in the book.
  bool fill_order(int order_id, double quantity, double price);
  // Sends a P&L update to every P&L subscription.
  void push_pnl(double daily, double unrealized, double realized);

  // ---- market data at will (to every connection subscribed to the symbol) ----
  // Moves the symbol's quote and sends a tick for each value given (delayed kinds when the
  // script's market data type is delayed).
  void push_quote(const std::string& symbol, std::optional<double> bid, std::optional<double> ask,
                  std::optional<double> last);
  // One depth operation (0 insert, 1 update, 2 delete; side 0 ask, 1 bid).
  void push_depth(const std::string& symbol, int position, const std::string& venue, int operation,
                  int side, double price, double size);
  // One print; time 0: now.
  void push_print(const std::string& symbol, double price, double size, const std::string& exchange,
                  std::int64_t time = 0);
  // Sends a notice with the id of every request (of `kind`: "quote", "depth", "prints" or empty
  // for all) that a connection holds for the symbol.
  void push_market_error(const std::string& symbol, const std::string& kind, int code,
                         const std::string& text);
  // Moves every subscribed symbol's bid or ask by a cent `ticks_per_second` times a second each
  // (0 stops). The fake's clock time of each tick is kept by `walk_log` when set: symbol, bid,
  // ask, epoch microseconds.
  void set_walk(int ticks_per_second);
  void set_walk_log(std::function<void(const std::string&, double, double, std::int64_t)> log);
  std::vector<FakeMarketSubscription> market_subscriptions() const;

  // ---- what was received ----
  // Called on the connection's thread with each request right after it is recorded and before it
  // is answered (so a client that saw the answer knows the observer has seen the request); and
  // with each protocol error line. Set before clients connect.
  void set_request_observer(std::function<void(const TwsRequest&)> observer);
  void set_protocol_error_observer(std::function<void(const std::string&)> observer);
  std::vector<TwsRequest> requests() const;
  std::vector<TwsRequest> requests(int message_id) const;
  std::vector<tws::PlacedOrder> placed_orders() const;
  // Waits until `count` requests with this message id have arrived; the last of them, or nullopt
  // after the time-out.
  std::optional<TwsRequest> wait_for_request(int message_id, std::size_t count = 1,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until `count` connections have started the API (client ids in order of arrival).
  bool wait_for_clients(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until no connection is open any more.
  bool wait_for_no_connections(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Client ids of the connections that started the API, in order (also those closed since).
  std::vector<int> client_ids() const;
  std::size_t open_connections() const;
  // Lines describing what the fake could not read (bad frames from the client, bad layouts).
  std::vector<std::string> protocol_errors() const;

  // The order book: scripted orders and the ones placed since, by id, with their latest status.
  std::optional<tws::OrderStatus> order_status_of(int order_id) const;

 private:
  struct Connection;
  struct BookEntry {
    tws::OpenOrder order;
    tws::OrderStatus status;
  };

  void accept_loop();
  void serve(const std::shared_ptr<Connection>& connection);
  bool handshake(Connection& connection);
  void handle(Connection& connection, const tws::Fields& fields);
  void answer(Connection& connection, const tws::Fields& fields);
  void broadcast(const std::function<std::string(int server_version)>& bytes_for_version);
  void record(const Connection& connection, const tws::Fields& fields);
  void protocol_error(std::string line);
  void place_order(Connection& connection, const tws::Fields& fields);
  void cancel_order(Connection& connection, const tws::Fields& fields);
  void open_orders(Connection& connection);
  bool market_request(Connection& connection, int message_id, const tws::Fields& fields);
  FakeQuote quote_of(const std::string& symbol) const;  // mutex_ held
  // (connection, request id) of every subscription of that kind to the symbol; mutex_ held.
  std::vector<std::pair<std::shared_ptr<Connection>, int>> subscribers(const std::string& kind,
                                                                      const std::string& symbol) const;
  void walk_loop();
  void load_book();
  std::vector<std::shared_ptr<Connection>> live_connections() const;

  const int server_version_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> answer_delay_ms_{0};
  std::atomic<bool> silent_{false};
  std::atomic<HandshakeFault> handshake_fault_{HandshakeFault::kNone};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  FakeTwsScript script_;
  std::map<int, BookEntry> book_;
  std::set<int> refused_client_ids_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> threads_;
  std::vector<TwsRequest> requests_;
  std::vector<tws::PlacedOrder> placed_orders_;
  std::vector<int> client_ids_;
  std::vector<std::string> protocol_errors_;
  int connection_count_ = 0;
  std::function<void(const TwsRequest&)> request_observer_;
  std::function<void(const std::string&)> protocol_error_observer_;
  std::thread acceptor_;
  std::atomic<int> walk_rate_{0};
  std::function<void(const std::string&, double, double, std::int64_t)> walk_log_;
  std::thread walker_;
};

}  // namespace vantorel::test
