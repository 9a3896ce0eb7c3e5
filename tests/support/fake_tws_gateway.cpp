/*
 * Plays the server side of the TWS API on a loopback socket, so that a client can be tested
 * against scripted accounts, orders and contracts. One thread accepts connections and gives each
 * its own thread, which does the handshake, then reads length-prefixed frames, records each
 * decoded request and answers it. Script, order book, request log and connection list are shared
 * under mutex_; data is copied out under that lock and sent after it is released. Test threads use
 * the same state to push messages, inject faults and wait on changed_ for what the client did.
 */
#include "support/fake_tws_gateway.h"
#include "support/fake_tws_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace vantorel::test {

using tws::Fields;

namespace {

// No real message comes near this; a longer prefix means the stream is not TWS API framing.
constexpr std::uint32_t kMaxFrameLength = 16u << 20;

// Accepts a number only when it fills the whole text: "12" gives 12, while "", "12a", " 12" and a
// value too large for int give nullopt. Callers rely on this to tell a malformed field from a
// zero.
std::optional<int> to_int(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives nullopt for an empty field and for trailing characters, as in "1.5x". The largest double
// also counts as no value, because the TWS API uses it to mark an unset price.
std::optional<double> to_double(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  if (value == std::numeric_limits<double>::max()) return std::nullopt;
  return value;
}

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// can hold for bytes above 127.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// An order in one of these states is left out of the open-order list and can no longer be
// cancelled.
bool is_final(const std::string& status) {
  return status == "Filled" || status == "Cancelled" || status == "ApiCancelled";
}

// Uses gmtime_r with a local buffer because several connection threads may be in their handshake
// at once, and gmtime would share one static result between them.
std::string connection_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d %H:%M:%S GMT", &utc);
  return text;
}

// Reads exactly n bytes; false at the end of the stream or on an error.
bool read_exact(int fd, char* out, std::size_t n) {
  // recv may return fewer bytes than asked for, since TCP keeps no message boundaries, so the loop
  // advances until n reaches zero.
  while (n > 0) {
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads a frame length in network byte order: the bytes 00 00 01 02 give 258. Going through
// unsigned char keeps 0xff at 255 rather than a negative value where char is signed.
std::uint32_t big_endian(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

std::string format_quantity(double value) { return tws::number_text(value); }

}  // namespace


// Builds a complete script that a test can use as it is or edit first. Its rows cover contrasting
// cases on purpose-sized data: long, short and zero positions, two accounts, orders with and
// without prices, and summary values in both plain and ledger form.
FakeTwsScript default_fake_tws_script() {
  FakeTwsScript s;
  auto stock = [](std::int64_t con_id, std::string symbol, std::string primary) {
    tws::Contract c;
    c.con_id = con_id;
    c.symbol = std::move(symbol);
    c.primary_exchange = std::move(primary);
    c.local_symbol = c.symbol;
    c.trading_class = "NMS";
    return c;
  };
  const tws::Contract aapl = stock(265598, "AAPL", "NASDAQ");
  const tws::Contract tsla = stock(76792991, "TSLA", "NASDAQ");
  const tws::Contract msft = stock(272093, "MSFT", "NASDAQ");
  const tws::Contract spy = stock(756733, "SPY", "ARCA");
  const tws::Contract aal = stock(139673266, "AAL", "NASDAQ");

  s.managed_accounts = "DU1234567,DU7654321";
  // Lies above the scripted order ids 11 to 15, so a client that starts numbering here does not
  // overwrite one of them in the book.
  s.next_valid_id = 101;
  s.positions = {
      {"DU1234567", aapl, "100", 150.25},
      {"DU1234567", tsla, "-100", 12.5},
      {"DU1234567", msft, "0", 0.0},
      {"DU7654321", spy, "50", 420.0},
  };

  // Fills in what the scripted orders share. The permanent id is derived from the order id, so 11
  // gives 1,800,000,011; place_order uses a base of 1,900,000,000, which keeps the two groups
  // apart for small ids.
  auto order = [](int id, tws::Contract c, std::string action, std::string quantity, std::string type,
                  std::optional<double> lmt, std::optional<double> aux, std::string tif,
                  std::string status) {
    tws::OpenOrder o;
    o.order_id = id;
    o.contract = std::move(c);
    o.contract.exchange = "SMART";
    o.action = std::move(action);
    o.total_quantity = std::move(quantity);
    o.order_type = std::move(type);
    o.lmt_price = lmt;
    o.aux_price = aux;
    o.tif = std::move(tif);
    o.account = "DU1234567";
    o.status = std::move(status);
    o.client_id = 2001;
    o.perm_id = 1'800'000'000 + id;
    return o;
  };
  // The four plain orders differ in which prices are set: a limit alone, limit and stop together,
  // or neither. An unset price is nullopt, not zero.
  s.open_orders.push_back(order(11, aapl, "BUY", "100", "LMT", 180.5, std::nullopt, "DAY", "Submitted"));
  s.open_orders.push_back(order(12, tsla, "SELL", "10", "STP LMT", 240.0, 241.0, "GTC", "Submitted"));
  s.open_orders.push_back(order(13, spy, "BUY", "5", "MOC", std::nullopt, std::nullopt, "DAY", "PreSubmitted"));
  s.open_orders.push_back(order(14, msft, "BUY", "1", "LMT", 410.0, std::nullopt, "FOK", "Submitted"));

  // An order typed into the TWS window: a combo with every optional block, so that a decoder has
  // to walk each of them to find the fields that follow.
  tws::Contract bag;
  bag.con_id = 28812380;
  bag.symbol = "SPY";
  bag.sec_type = "BAG";
  bag.exchange = "SMART";
  tws::OpenOrder combo = order(15, bag, "BUY", "2", "LMT", 1.25, std::nullopt, "DAY", "PreSubmitted");
  // Replaces the 2001 set by the helper; client id 0 is what TWS reports for orders entered by
  // hand.
  combo.client_id = 0;
  combo.combo_legs_description = "756733|1,76792991|-1";
  combo.combo_legs = {{756733, 1, "BUY", "SMART"}, {76792991, 1, "SELL", "SMART"}};
  // One entry per leg, in the order of combo_legs: the first leg has no price of its own, the
  // second has 2.5.
  combo.order_combo_leg_prices = {std::nullopt, 2.5};
  combo.smart_combo_routing_params = {{"NonGuaranteed", "1"}};
  combo.scale_price_increment = 0.05;
  combo.hedge_type = "D";
  combo.hedge_param = "0.5";
  combo.delta_neutral_order_type = "LMT";
  combo.delta_neutral_contract = true;
  combo.algo_strategy = "Adaptive";
  combo.algo_params = {{"adaptivePriority", "Normal"}, {"forceCompletion", "0"}};
  tws::OrderCondition price;
  price.type = 1;
  price.value = "420.5";
  price.con_id = 756733;
  price.trigger_method = 2;
  tws::OrderCondition time;
  time.type = 3;
  time.conjunction = "o";
  time.value = "20261216 09:30:00 US/Eastern";
  tws::OrderCondition margin;
  margin.type = 4;
  margin.is_more = false;
  margin.value = "30";
  tws::OrderCondition execution;
  execution.type = 5;
  execution.symbol = "AAPL";
  tws::OrderCondition volume;
  volume.type = 6;
  volume.value = "1000000";
  volume.con_id = 265598;
  tws::OrderCondition percent;
  percent.type = 7;
  percent.value = "2.5";
  percent.con_id = 265598;
  // The conditions have six different types, and each type fills different members, so a decoder
  // that misjudges the length of one goes wrong on the next. The time condition also carries the
  // "o" conjunction, unlike the others, which keep the default.
  combo.conditions = {price, time, margin, execution, volume, percent};
  s.open_orders.push_back(combo);

  // The ledger flag decides how a row is selected later: flagged rows go out when the client asks
  // for $LEDGER:ALL, the others when their own tag is asked for. This is why CashBalance can
  // appear once for BASE and once for USD.
  auto row = [](std::string account, std::string tag, std::string value, std::string currency = "USD",
                bool ledger = false) {
    return tws::SummaryValue{std::move(account), std::move(tag), std::move(value), std::move(currency), ledger};
  };
  s.summary = {
      row("DU1234567", "AccountType", "INDIVIDUAL", ""),
      row("DU1234567", "NetLiquidation", "100000.5"),
      row("DU1234567", "TotalCashValue", "50000.25"),
      row("DU1234567", "SettledCash", "50000.25"),
      row("DU1234567", "BuyingPower", "400000"),
      row("DU1234567", "EquityWithLoanValue", "99000"),
      row("DU1234567", "InitMarginReq", "10000"),
      row("DU1234567", "MaintMarginReq", "8000"),
      row("DU1234567", "AvailableFunds", "90000"),
      row("DU1234567", "ExcessLiquidity", "92000"),
      row("DU1234567", "Cushion", "0.92", ""),
      row("DU1234567", "DayTradesRemaining", "-1", ""),
      row("DU1234567", "Leverage", "0.5", ""),
      row("DU1234567", "CashBalance", "50000.25", "BASE", true),
      row("DU1234567", "UnrealizedPnL", "120", "BASE", true),
      row("DU1234567", "RealizedPnL", "60", "BASE", true),
      row("DU1234567", "CashBalance", "50000.25", "USD", true),
      row("DU1234567", "UnrealizedPnL", "123.45", "USD", true),
      row("DU1234567", "RealizedPnL", "67.8", "USD", true),
      row("DU7654321", "NetLiquidation", "5000"),
      row("DU7654321", "AvailableFunds", "4000"),
  };
  s.pnl_daily = 250.5;
  s.pnl_unrealized = 123.45;
  s.pnl_realized = 67.8;

  // Takes the contract by value and sets its exchange on that copy, so the contracts used for
  // positions above keep theirs.
  auto details = [](tws::Contract c, std::string description, std::string long_name) {
    tws::ContractDetails d;
    c.exchange = "SMART";
    d.contract = std::move(c);
    d.description = std::move(description);
    d.long_name = std::move(long_name);
    d.min_tick = 0.01;
    d.trading_hours = "20261215:0400-20261215:2000;20261216:0400-20261216:2000";
    d.liquid_hours = "20261215:0930-20261215:1600;20261216:0930-20261216:1600";
    d.derivative_sec_types = {"OPT", "WAR"};
    return d;
  };
  s.contracts = {
      details(aapl, "APPLE INC", "APPLE INC"),
      details(aal, "AMERICAN AIRLINES GROUP INC", "AMERICAN AIRLINES GROUP INC"),
      details(msft, "MICROSOFT CORP", "MICROSOFT CORP"),
      details(tsla, "TESLA INC", "TESLA INC"),
      details(spy, "", "SPDR S&P 500 ETF TRUST"),
  };
  return s;
}

// Prepares everything the accept thread uses before starting it, so no lock is needed here. When
// the constructor returns, the socket is already listening and a client can connect at once. With
// port 0 the system picks a free port, which is read back into port_.
FakeTwsGateway::FakeTwsGateway(FakeTwsScript script, int server_version, std::uint16_t port)
    : server_version_(server_version), script_(std::move(script)) {
  load_book();
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // Lets a test bind a fixed port again while connections of an earlier listener on it are still
  // in TIME_WAIT.
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(listen_fd_);
    throw std::system_error(error, std::generic_category(), "fake TWS gateway: bind/listen");
  }
  // bind does not write the chosen port into addr, so it has to be asked for.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The accept thread sleeps in poll without a timeout; the destructor writes a byte to this pipe
  // to wake it.
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order of the steps matters. Joining the accept thread first means no further connection or
// thread can appear; shutting the sockets then wakes the connection threads out of recv so that
// they can be joined. The descriptors are closed last, when no thread can still be polling them.
FakeTwsGateway::~FakeTwsGateway() {
  stopping_ = true;
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_pipe_[1], &byte, 1);
  if (acceptor_.joinable()) acceptor_.join();
  if (walker_.joinable()) walker_.join();
  drop_connections();
  std::vector<std::thread> threads;
  {
    // The threads are moved out and joined without the lock, because serve takes mutex_ on its way
    // out and would otherwise wait for this thread while this thread waits for it.
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void FakeTwsGateway::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 || stopping_) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Sends small frames at once instead of holding them back to be merged with later ones, which
    // would add delays to short replies.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    // The lock is held until the connection is listed and its thread stored. serve needs the same
    // lock to remove the connection, so even a client that leaves immediately is added before it
    // is erased. The lambda's copy of the pointer keeps the connection and its descriptor alive
    // while the thread runs.
    std::lock_guard lock(mutex_);
    connection->id = ++connection_count_;
    connections_.push_back(connection);
    threads_.emplace_back([this, connection] { serve(connection); });
  }
}

// Body of a connection's thread: handshake, then one frame after another until the stream ends or
// its framing is lost. Requests from one client are therefore handled strictly in order, and a
// slow answer delays only that client's later requests.
void FakeTwsGateway::serve(const std::shared_ptr<Connection>& connection) {
  if (handshake(*connection)) {
    for (;;) {
      char prefix[4];
      // The end of the stream between two frames is how a client normally leaves, so it is not
      // reported; an end inside a payload is.
      if (!read_exact(connection->fd, prefix, 4)) break;
      const std::uint32_t length = big_endian(prefix);
      // After a bad length there is no telling where the next frame begins, so the connection
      // ends. A missing NUL below is milder: the whole payload has been read, the stream is still
      // aligned, and the loop can go on.
      if (length == 0 || length > kMaxFrameLength) {
        protocol_error("frame length " + std::to_string(length) + " out of range; connection closed");
        break;
      }
      std::string payload(length, '\0');
      if (!read_exact(connection->fd, payload.data(), length)) {
        protocol_error("stream ended inside a frame of " + std::to_string(length) + " bytes");
        break;
      }
      const auto fields = tws::split_fields(payload);
      if (!fields) {
        protocol_error("frame without a terminating NUL: " + payload);
        continue;
      }
      // TWS disconnects a client that sends more than 50 messages in a second; the fake notes it.
      {
        // Keeps the arrival times of the last second. The entry just added has age zero, so the
        // pop loop stops before the queue is empty. The 51st message inside a second is the first
        // one reported, and the connection stays open.
        const auto now = std::chrono::steady_clock::now();
        auto& recent = connection->recent_messages;
        recent.push_back(now);
        while (now - recent.front() >= std::chrono::seconds(1)) recent.pop_front();
        if (recent.size() > 50) {
          protocol_error("more than 50 messages within one second from client " +
                         std::to_string(connection->client_id));
        }
      }
      // Recorded before it is handled, so by the time a client sees the reply the request is
      // already in the log. It also means the start-API message itself is logged with client id
      // -1, since handle assigns the id afterwards.
      record(*connection, *fields);
      handle(*connection, *fields);
    }
  }
  // The connection leaves the list only after its socket is finished with. The notification is
  // what wait_for_no_connections waits for; the descriptor itself closes when the last shared
  // pointer goes.
  connection->close_socket();
  std::lock_guard lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
  changed_.notify_all();
}

// Reads the "API" marker, a length and the client's version range, then settles on a version and
// replies with the server's version and time. Returning false makes serve end the connection
// without reading any request.
bool FakeTwsGateway::handshake(Connection& connection) {
  char prefix[4];
  if (!read_exact(connection.fd, prefix, 4)) return false;
  // The explicit length keeps the NUL in the comparison; built from the literal alone, the string
  // would stop after three characters.
  if (std::string(prefix, 4) != std::string("API\0", 4)) {
    protocol_error("handshake does not begin with API\\0");
    return false;
  }
  char length_bytes[4];
  if (!read_exact(connection.fd, length_bytes, 4)) return false;
  const std::uint32_t length = big_endian(length_bytes);
  if (length == 0 || length > 1024) {
    protocol_error("handshake version text of " + std::to_string(length) + " bytes");
    return false;
  }
  std::string text(length, '\0');
  if (!read_exact(connection.fd, text.data(), length)) return false;
  const auto range = tws::parse_version_range(text);
  if (!range) {
    protocol_error("handshake version text not understood: " + text);
    return false;
  }
  // Takes the highest version both sides know. With a server at 170 and a client range of 100 to
  // 180 the result is 170; with a range of 175 to 180 it is still 170, which is below the client's
  // minimum, so the handshake fails.
  const int version = std::min(server_version_, range->second);
  if (version < range->first) {
    protocol_error("client needs at least version " + std::to_string(range->first));
    return false;
  }
  connection.version = version;
  // Faults apply once a version is agreed and before the reply, so the client has sent its whole
  // greeting and is waiting for an answer.
  switch (handshake_fault_.load()) {
    case HandshakeFault::kNone:
      break;
    case HandshakeFault::kClose:
      return false;
    case HandshakeFault::kReset: {
      // A zero linger time makes close() send a reset instead of the orderly end.
      const linger abort{1, 0};
      ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      connection.reset = true;
      return false;
    }
    case HandshakeFault::kSilent:
      // Waits for the client to give up (or for the fake to stop); reads nothing more.
      while (read_exact(connection.fd, prefix, 1)) {
      }
      return false;
  }
  if (const int delay = answer_delay_ms_.load(); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  // Written directly rather than through answer, so the silent mode takes effect only after the
  // handshake. A failed write ends the connection.
  return connection.write(tws::frame(tws::server_hello(version, connection_time_text())));
}

// Sends a reply unless the silent mode is on. Requests are still recorded and still change the
// book in that mode, and messages sent through broadcast or write are not held back.
void FakeTwsGateway::answer(Connection& connection, const Fields& fields) {
  if (silent_) return;
  connection.write(tws::frame(fields));
}

// Appends the request to the log and wakes the waiting tests. A first field that is missing or not
// a number is logged as message id -1.
void FakeTwsGateway::record(const Connection& connection, const Fields& fields) {
  TwsRequest request;
  request.connection = connection.id;
  request.client_id = connection.client_id;
  request.server_version = connection.version;
  request.message_id = fields.empty() ? -1 : to_int(fields[0]).value_or(-1);
  request.fields = fields;
  std::function<void(const TwsRequest&)> observer;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    observer = request_observer_;
    changed_.notify_all();
  }
  // Called on a copy and outside the lock, so an observer may use methods such as requests() that
  // take mutex_. It runs on the connection's thread, and the request is answered only after it
  // returns.
  if (observer) observer(request);
}

// Logs the line and tells the observer in the same way as record: copied under the lock, called
// without it. Callers must not hold mutex_.
void FakeTwsGateway::protocol_error(std::string line) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(mutex_);
    protocol_errors_.push_back(line);
    observer = protocol_error_observer_;
    changed_.notify_all();
  }
  if (observer) observer(line);
}

// A connection thread that has already copied the previous observer may still call it after this
// returns, so what that observer refers to must live long enough.
void FakeTwsGateway::set_request_observer(std::function<void(const TwsRequest&)> observer) {
  std::lock_guard lock(mutex_);
  request_observer_ = std::move(observer);
}

void FakeTwsGateway::set_protocol_error_observer(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(mutex_);
  protocol_error_observer_ = std::move(observer);
}

// Dispatches one request by its first field. Start-API must come first and claims the client id;
// after that market_request gets the first look, and the switch takes what it does not claim.
void FakeTwsGateway::handle(Connection& c, const Fields& fields) {
  const int message_id = fields.empty() ? -1 : to_int(fields[0]).value_or(-1);
  // Sleeps on this connection's thread with no lock held, so other clients and the test are not
  // slowed down.
  if (const int delay = answer_delay_ms_.load(); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  const int v = c.version;
  // Gives nullopt both for a field that is absent and for one that is not a number, so one test
  // covers short and malformed requests.
  auto field_int = [&](std::size_t index) -> std::optional<int> {
    if (index >= fields.size()) return std::nullopt;
    return to_int(fields[index]);
  };
  auto bad_request = [&](const std::string& what) {
    protocol_error("message " + std::to_string(message_id) + ": " + what);
    answer(c, tws::error_message(v, -1, 320, "Error reading request. Message id " +
                                                 std::to_string(message_id) + ". " + what));
  };

  if (message_id == 71) {  // start API: version, client id, optional capabilities
    const auto client_id = field_int(2);
    if (!client_id) {
      bad_request("client id is not a number");
      c.shut();
      return;
    }
    bool refused = false;
    {
      // Checking and claiming the id happen under one lock. If two clients send the same id at the
      // same moment, whichever takes the lock first sets api_started, and the other finds it in
      // the list and is refused. An id becomes free again once serve has removed its connection.
      std::lock_guard lock(mutex_);
      refused = refused_client_ids_.count(*client_id) > 0;
      for (const auto& other : connections_) {
        if (other.get() != &c && other->api_started && other->client_id == *client_id) refused = true;
      }
      if (!refused) {
        c.client_id = *client_id;
        c.api_started = true;
        client_ids_.push_back(*client_id);
        changed_.notify_all();
      }
    }
    if (refused) {
      // Uses write, not answer, so a refusal reaches the client even in silent mode. shut then
      // makes the next read in serve fail, which ends the connection.
      c.write(tws::frame(tws::error_message(
          v, -1, 326, "Unable to connect as the client id is already in use. Retry with a unique client id.")));
      c.shut();
      return;
    }
    std::string accounts;
    int next_id = 0;
    {
      std::lock_guard lock(mutex_);
      accounts = script_.managed_accounts;
      next_id = script_.next_valid_id;
    }
    answer(c, tws::managed_accounts(accounts));
    answer(c, tws::next_valid_id(next_id));
    answer(c, tws::error_message(v, -1, 2104, "Market data farm connection is OK:usfarm"));
    answer(c, tws::error_message(v, -1, 2106, "HMDS data farm connection is OK:ushmds"));
    answer(c, tws::error_message(v, -1, 2158, "Sec-def data farm connection is OK:secdefnj"));
    return;
  }
  if (!c.api_started) {
    protocol_error("message " + std::to_string(message_id) + " before start-API; ignored");
    return;
  }

  if (market_request(c, message_id, fields)) return;
  switch (message_id) {
    case 3:
      place_order(c, fields);
      return;
    case 4:
      cancel_order(c, fields);
      return;
    case 5:   // open orders of this client
    case 16:  // all open orders
      open_orders(c);
      return;
    case 8: {  // next valid ids
      int next_id = 0;
      {
        std::lock_guard lock(mutex_);
        next_id = script_.next_valid_id;
      }
      answer(c, tws::next_valid_id(next_id));
      return;
    }
    case 17: {
      std::string accounts;
      {
        std::lock_guard lock(mutex_);
        accounts = script_.managed_accounts;
      }
      answer(c, tws::managed_accounts(accounts));
      return;
    }
    case 49:
      answer(c, tws::current_time(static_cast<std::int64_t>(std::time(nullptr))));
      return;
    case 61: {  // positions
      std::vector<tws::Position> positions;
      {
        // Copied under the lock and sent without it. A send can block on a client that has stopped
        // reading, and holding mutex_ through that would stall the other connections and the test.
        std::lock_guard lock(mutex_);
        positions = script_.positions;
      }
      for (const auto& p : positions) answer(c, tws::position(p));
      answer(c, tws::position_end());
      return;
    }
    case 62: {  // account summary: version, request id, group, tags
      const auto request_id = field_int(2);
      if (!request_id || fields.size() < 5) {
        bad_request("account summary request without request id, group and tags");
        return;
      }
      std::set<std::string> tags;
      std::size_t start = 0;
      const std::string& text = fields[4];
      // Splits the tag list at commas. For "A,B" the first pass takes A and moves start to 2; the
      // second finds no comma, uses the end at 3, takes B and moves start to 4, which ends the
      // loop. An empty text yields one empty tag.
      while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        tags.insert(text.substr(start, comma - start));
        start = comma + 1;
      }
      const bool ledger = tags.count("$LEDGER:ALL") > 0;
      std::vector<tws::SummaryValue> rows;
      {
        std::lock_guard lock(mutex_);
        for (const auto& row : script_.summary) {
          // Ledger rows depend on $LEDGER:ALL alone, whatever their own tag. With the default
          // script, "NetLiquidation,$LEDGER:ALL" gives two NetLiquidation rows, one per account,
          // and the six ledger rows.
          if (row.ledger ? ledger : tags.count(row.tag) > 0) rows.push_back(row);
        }
      }
      for (const auto& row : rows) answer(c, tws::account_summary(*request_id, row));
      answer(c, tws::account_summary_end(*request_id));
      return;
    }
    case 81: {  // matching symbols: request id, pattern
      const auto request_id = field_int(1);
      if (!request_id || fields.size() < 3) {
        bad_request("matching symbols request without request id and pattern");
        return;
      }
      const std::string pattern = upper(fields[2]);
      std::vector<tws::ContractDetails> matches;
      {
        std::lock_guard lock(mutex_);
        for (const auto& d : script_.contracts) {
          // Matches the start of the symbol or any part of the long name. In the default script
          // "aa" finds AAPL and AAL by symbol, and "american" finds AAL by name. An empty pattern
          // would match everything, so it is excluded and gets an empty list.
          if (!pattern.empty() && (d.contract.symbol.rfind(pattern, 0) == 0 ||
                                   upper(d.long_name).find(pattern) != std::string::npos)) {
            matches.push_back(d);
          }
        }
      }
      answer(c, tws::symbol_samples(v, *request_id, matches));
      return;
    }
    case 9: {  // contract details: version, request id, con id, symbol, sec type, ...
      const auto request_id = field_int(2);
      if (!request_id || fields.size() < 6) {
        bad_request("contract details request too short");
        return;
      }
      const std::int64_t con_id = to_int(fields[3]).value_or(0);
      const std::string& symbol = fields[4];
      const std::string& sec_type = fields[5];
      std::vector<tws::ContractDetails> found;
      {
        std::lock_guard lock(mutex_);
        for (const auto& d : script_.contracts) {
          // A nonzero contract id decides alone, and symbol and type are then ignored. Otherwise
          // the symbol must match exactly, and an empty security type accepts any.
          const bool same = con_id != 0 ? d.contract.con_id == con_id
                                         : d.contract.symbol == symbol &&
                                               (sec_type.empty() || sec_type == d.contract.sec_type);
          if (same) found.push_back(d);
        }
      }
      // The error carries the request id and takes the place of the end message, so a client must
      // treat either one as the end of the request.
      if (found.empty()) {
        answer(c, tws::error_message(v, *request_id, 200,
                                     "No security definition has been found for the request"));
        return;
      }
      for (const auto& d : found) answer(c, tws::contract_data(v, *request_id, d));
      answer(c, tws::contract_data_end(*request_id));
      return;
    }
    case 92: {  // P&L: request id, account, model code
      const auto request_id = field_int(1);
      if (!request_id) {
        bad_request("P&L request without request id");
        return;
      }
      double daily = 0, unrealized = 0, realized = 0;
      bool at_once = false;
      {
        std::lock_guard lock(mutex_);
        // Remembered so that push_pnl can later send updates under the id this client chose. The
        // figures are read under the same lock, so they belong together.
        c.pnl_requests.insert(*request_id);
        daily = script_.pnl_daily;
        unrealized = script_.pnl_unrealized;
        realized = script_.pnl_realized;
        at_once = script_.answer_pnl_at_once;
      }
      if (at_once) answer(c, tws::pnl(v, *request_id, daily, unrealized, realized));
      return;
    }
    case 93: {  // cancel P&L
      if (const auto request_id = field_int(1)) {
        std::lock_guard lock(mutex_);
        c.pnl_requests.erase(*request_id);
      }
      return;
    }
    default:
      // Everything else (cancels of subscriptions, market data type, ...) is recorded and needs
      // no answer from this fake.
      return;
  }
}

// Copies the script's orders into the book. A scripted status wins; otherwise one is derived, so
// order 11 starts with "0" filled and "100" remaining. Entries with the same id are overwritten
// and others stay. Takes no lock: the constructor runs it before any thread exists, and
// edit_script already holds mutex_.
void FakeTwsGateway::load_book() {
  for (const tws::OpenOrder& o : script_.open_orders) {
    BookEntry entry{o, {}};
    if (auto it = script_.statuses.find(o.order_id); it != script_.statuses.end()) {
      entry.status = it->second;
    } else {
      entry.status.order_id = o.order_id;
      entry.status.status = o.status;
      entry.status.filled = "0";
      entry.status.remaining = o.total_quantity;
      entry.status.perm_id = o.perm_id;
      entry.status.client_id = o.client_id;
    }
    book_[o.order_id] = entry;
  }
}

void FakeTwsGateway::open_orders(Connection& c) {
  std::vector<BookEntry> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : book_) {
      if (!is_final(entry.status.status)) live.push_back(entry);
    }
  }
  for (const BookEntry& entry : live) {
    tws::OpenOrder order = entry.order;
    // Fills and cancels change only the status half of an entry, so the order's own status text
    // may be out of date and is replaced in this copy.
    order.status = entry.status.status;
    answer(c, tws::open_order(c.version, order));
    answer(c, tws::order_status(c.version, entry.status));
  }
  answer(c, tws::open_order_end());
}

// Decodes the order, enters it in the book and confirms it, then fills it if the script says so.
// The decoded form is stored before it is checked, so placed_orders() also shows orders that are
// rejected below.
void FakeTwsGateway::place_order(Connection& c, const Fields& fields) {
  const tws::PlacedOrder placed = tws::decode_place_order(c.version, fields);
  {
    std::lock_guard lock(mutex_);
    placed_orders_.push_back(placed);
    changed_.notify_all();
  }
  const auto order_id = to_int(placed.order_id);
  if (!placed.layout_error.empty() || !order_id) {
    const std::string what = placed.layout_error.empty() ? "order id is not a number" : placed.layout_error;
    protocol_error("placeOrder: " + what);
    // Uses the order's own id when it could be read, even if the rest of the layout is wrong, so
    // the client can tie the error to the order.
    answer(c, tws::error_message(c.version, order_id.value_or(-1), 320,
                                 "Error reading request. Message id 3. " + what));
    return;
  }
  tws::OpenOrder order;
  order.order_id = *order_id;
  order.contract.con_id = to_int(placed.con_id).value_or(0);
  order.contract.symbol = placed.symbol;
  order.contract.sec_type = placed.sec_type;
  order.contract.exchange = placed.exchange;
  order.contract.primary_exchange = placed.primary_exchange;
  order.contract.currency = placed.currency;
  order.contract.local_symbol = placed.symbol;
  order.action = placed.action;
  order.total_quantity = placed.total_quantity;
  order.order_type = placed.order_type;
  order.lmt_price = to_double(placed.lmt_price);
  order.aux_price = to_double(placed.aux_price);
  order.tif = placed.tif.empty() ? "DAY" : placed.tif;
  order.account = placed.account;
  order.client_id = c.client_id;
  order.perm_id = 1'900'000'000 + *order_id;
  order.status = "Submitted";
  order.outside_rth = placed.outside_rth == "1";

  tws::OrderStatus status;
  status.order_id = *order_id;
  status.status = "Submitted";
  status.filled = "0";
  status.remaining = placed.total_quantity;
  status.perm_id = order.perm_id;
  status.client_id = c.client_id;

  bool fill = false;
  double fill_price = 100.0;
  {
    std::lock_guard lock(mutex_);
    book_[*order_id] = {order, status};
    // Keeps the next id above every placed one: after order 101 it is 102, while an order with id
    // 50 leaves it unchanged.
    script_.next_valid_id = std::max(script_.next_valid_id, *order_id + 1);
    fill = script_.fill_market_orders && order.order_type == "MKT";
    fill_price = script_.market_fill_price.value_or(100.0);
  }
  answer(c, tws::open_order(c.version, order));
  answer(c, tws::order_status(c.version, status));
  // Comes after the two replies so that this client sees "Submitted" before the fill. It also has
  // to run without the lock, since fill_order takes mutex_ itself. The fill goes to all started
  // clients, the confirmation only to this one.
  if (fill) {
    const double quantity = to_double(placed.total_quantity).value_or(0.0);
    fill_order(*order_id, quantity, fill_price);
  }
}

// Has three outcomes for a readable id: a live order becomes "Cancelled" and is confirmed with
// code 202, a finished one is refused with 10148 and its state, and an unknown one gets 10147.
// What was filled before the cancel stays in the status.
void FakeTwsGateway::cancel_order(Connection& c, const Fields& fields) {
  const auto order_id = fields.size() > 2 ? to_int(fields[2]) : std::nullopt;
  if (!order_id) {
    protocol_error("cancelOrder: order id missing or not a number");
    answer(c, tws::error_message(c.version, -1, 320, "Error reading request. Message id 4."));
    return;
  }
  std::optional<tws::OrderStatus> cancelled;
  std::string final_status;
  {
    std::lock_guard lock(mutex_);
    auto it = book_.find(*order_id);
    if (it != book_.end()) {
      if (is_final(it->second.status.status)) {
        final_status = it->second.status.status;
      } else {
        it->second.status.status = "Cancelled";
        cancelled = it->second.status;
      }
    }
  }
  const std::string id_text = std::to_string(*order_id);
  if (cancelled) {
    answer(c, tws::order_status(c.version, *cancelled));
    answer(c, tws::error_message(c.version, *order_id, 202, "Order Canceled - reason:"));
  } else if (!final_status.empty()) {
    answer(c, tws::error_message(c.version, *order_id, 10148,
                                 "OrderId " + id_text + " that needs to be cancelled cannot be cancelled, state: " +
                                     final_status + "."));
  } else {
    answer(c, tws::error_message(c.version, *order_id, 10147,
                                 "OrderId " + id_text + " that needs to be cancelled is not found."));
  }
}

// Lists clients that have completed start-API. The shared pointers keep each descriptor open while
// the caller writes without mutex_, even if serve removes the connection meanwhile.
std::vector<std::shared_ptr<FakeTwsGateway::Connection>> FakeTwsGateway::live_connections() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Connection>> live;
  for (const auto& c : connections_) {
    if (c->api_started) live.push_back(c);
  }
  return live;
}

// Builds the bytes for each client separately, because field layouts depend on the version agreed
// in its handshake. Callers must have released mutex_, which live_connections takes.
void FakeTwsGateway::broadcast(const std::function<std::string(int)>& bytes_for_version) {
  for (const auto& c : live_connections()) c->write(bytes_for_version(c->version));
}

// The change runs under mutex_, so it must not call gateway methods that lock. Reloading the book
// afterwards returns scripted orders to their scripted status, undoing earlier fills or cancels of
// them, while orders placed by clients stay.
void FakeTwsGateway::edit_script(const std::function<void(FakeTwsScript&)>& change) {
  std::lock_guard lock(mutex_);
  change(script_);
  load_book();
}

void FakeTwsGateway::set_answer_delay(std::chrono::milliseconds delay) {
  answer_delay_ms_ = static_cast<int>(delay.count());
}

// Applies to later start-API messages; a client already using the id stays connected.
void FakeTwsGateway::refuse_client_id(int client_id) {
  std::lock_guard lock(mutex_);
  refused_client_ids_.insert(client_id);
}

void FakeTwsGateway::set_silent_after_handshake(bool silent) { silent_ = silent; }

void FakeTwsGateway::set_handshake_fault(HandshakeFault fault) { handshake_fault_ = fault; }

// Only shuts the sockets down; each serve thread then removes its own connection. They may still
// be listed when this returns, so a test that needs them gone should call wait_for_no_connections.
void FakeTwsGateway::drop_connections() {
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    all = connections_;
  }
  for (const auto& c : all) c->shut();
}

void FakeTwsGateway::send_malformed(MalformedFrame kind) {
  switch (kind) {
    case MalformedFrame::kHugeLength:
      // A length prefix of 0x7ffffff0, about two billion bytes, with nothing after it.
      send_raw(std::string("\x7f\xff\xff\xf0", 4));
      return;
    case MalformedFrame::kMissingNul:
      // The prefix announces 9 bytes and 9 follow, but the last field has no NUL. The size 13 is
      // given because the text contains NULs, and the literal is in pieces so that a digit after
      // an escape is not read as part of it.
      send_raw(std::string("\x00\x00\x00\x09" "9\0" "1\0" "55555", 13));
      return;
    case MalformedFrame::kNonNumericField:
      broadcast([](int v) {
        tws::OrderStatus s;
        s.order_id = 11;
        Fields fields = tws::order_status(v, s);
        // Puts text where the order id belongs. Older versions have a message version before it,
        // so the id is at index 2 there and at index 1 from kVersionMarketCapPrice on.
        fields[v < tws::kVersionMarketCapPrice ? 2 : 1] = "abc";
        return tws::frame(fields);
      });
      return;
    case MalformedFrame::kTruncatedMessage: {
      tws::OpenOrder order;
      {
        std::lock_guard lock(mutex_);
        if (!book_.empty()) order = book_.begin()->second.order;
      }
      broadcast([order](int v) {
        Fields fields = tws::open_order(v, order);
        // The frame itself stays valid, with a matching length and final NUL; only the message
        // ends too early.
        fields.resize(12);
        return tws::frame(fields);
      });
      return;
    }
    case MalformedFrame::kUnknownMessageId:
      broadcast([](int) { return tws::frame({"9999", "1", "unexpected"}); });
      return;
    case MalformedFrame::kTruncatedFrame:
      for (const auto& c : live_connections()) {
        // Announces 0x64, which is 100 bytes, but sends 5 and then ends the stream, so the client
        // meets the end inside a frame.
        c->write(std::string("\x00\x00\x00\x64" "9\0" "1\0" "7", 9));
        c->shut();
      }
      return;
  }
}

void FakeTwsGateway::send_raw(const std::string& bytes) {
  for (const auto& c : live_connections()) c->write(bytes);
}

void FakeTwsGateway::push_open_order(const tws::OpenOrder& order) {
  {
    std::lock_guard lock(mutex_);
    auto& entry = book_[order.order_id];
    entry.order = order;
    // An order id of zero marks an entry the line above has just created, which needs a first
    // status. An existing entry keeps its status, so pushing an order again does not lose its
    // fills.
    if (entry.status.order_id == 0) {
      entry.status.order_id = order.order_id;
      entry.status.status = order.status;
      entry.status.remaining = order.total_quantity;
    }
  }
  broadcast([&order](int v) { return tws::frame(tws::open_order(v, order)); });
}

void FakeTwsGateway::push_order_status(const tws::OrderStatus& status) {
  {
    std::lock_guard lock(mutex_);
    // The book changes only for an order it knows, but the message goes out either way, which lets
    // a test send a status for an unknown order.
    if (auto it = book_.find(status.order_id); it != book_.end()) it->second.status = status;
  }
  broadcast([&status](int v) { return tws::frame(tws::order_status(v, status)); });
}

void FakeTwsGateway::push_error(int id, int code, const std::string& text) {
  broadcast([&](int v) { return tws::frame(tws::error_message(v, id, code, text)); });
}

// Adds a fill to an order and tells every started client. Returns false, and sends nothing, when
// the id is not in the book. The quantity is what this fill adds, not the new total.
bool FakeTwsGateway::fill_order(int order_id, double quantity, double price) {
  tws::OrderStatus status;
  {
    std::lock_guard lock(mutex_);
    auto it = book_.find(order_id);
    if (it == book_.end()) return false;
    tws::OrderStatus& s = it->second.status;
    const double total = to_double(it->second.order.total_quantity).value_or(0.0);
    const double before = to_double(s.filled).value_or(0.0);
    // Caps the fill at the order's size and weights the average by quantity. With 40 of 100 filled
    // at 10.0, a fill of 80 at 13.0 counts as 60: the average is (10 * 40 + 13 * 60) / 100 = 11.8,
    // nothing remains and the order is "Filled". The check for zero avoids dividing by it.
    const double filled = std::min(total, before + quantity);
    s.avg_fill_price = filled > 0 ? (s.avg_fill_price * before + price * (filled - before)) / filled : 0.0;
    s.last_fill_price = price;
    s.filled = format_quantity(filled);
    s.remaining = format_quantity(total - filled);
    s.status = filled >= total ? "Filled" : "Submitted";
    status = s;
  }
  broadcast([&status](int v) { return tws::frame(tws::order_status(v, status)); });
  return true;
}

// Stores the figures first, so a later P&L request answered at once gets the same ones. Each
// client then receives one message for each of its active request ids, which are copied under the
// lock because its own thread may change them.
void FakeTwsGateway::push_pnl(double daily, double unrealized, double realized) {
  std::vector<std::pair<std::shared_ptr<Connection>, std::vector<int>>> targets;
  {
    std::lock_guard lock(mutex_);
    script_.pnl_daily = daily;
    script_.pnl_unrealized = unrealized;
    script_.pnl_realized = realized;
    for (const auto& c : connections_) {
      if (!c->pnl_requests.empty()) targets.emplace_back(c, std::vector<int>(c->pnl_requests.begin(), c->pnl_requests.end()));
    }
  }
  for (const auto& [c, ids] : targets) {
    for (int id : ids) c->write(tws::frame(tws::pnl(c->version, id, daily, unrealized, realized)));
  }
}

std::vector<TwsRequest> FakeTwsGateway::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<TwsRequest> FakeTwsGateway::requests(int message_id) const {
  std::lock_guard lock(mutex_);
  std::vector<TwsRequest> out;
  for (const auto& r : requests_) {
    if (r.message_id == message_id) out.push_back(r);
  }
  return out;
}

std::vector<tws::PlacedOrder> FakeTwsGateway::placed_orders() const {
  std::lock_guard lock(mutex_);
  return placed_orders_;
}

// Waits for the count-th request with this message id, counted from 1 over the whole log, so one
// that arrived before the call counts too. With 71, 3, 3 logged, id 3 and count 2 return the
// second 3 at once. Gives nullopt on timeout.
std::optional<TwsRequest> FakeTwsGateway::wait_for_request(int message_id, std::size_t count,
                                                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<TwsRequest> found;
  changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& r : requests_) {
      if (r.message_id == message_id && ++seen == count) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Counts the client ids accepted since the start, including clients that have left and ids used
// again after a reconnect.
bool FakeTwsGateway::wait_for_clients(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return client_ids_.size() >= count; });
}

// Counts connections from accept on, handshake or not. It also returns true at once if no client
// has connected yet, so wait for the client first when its departure is what matters.
bool FakeTwsGateway::wait_for_no_connections(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_.empty(); });
}

std::vector<int> FakeTwsGateway::client_ids() const {
  std::lock_guard lock(mutex_);
  return client_ids_;
}

std::size_t FakeTwsGateway::open_connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::vector<std::string> FakeTwsGateway::protocol_errors() const {
  std::lock_guard lock(mutex_);
  return protocol_errors_;
}

// Returns a copy of the book's present status, or nullopt for an id that was neither scripted,
// placed nor pushed as an open order.
std::optional<tws::OrderStatus> FakeTwsGateway::order_status_of(int order_id) const {
  std::lock_guard lock(mutex_);
  auto it = book_.find(order_id);
  if (it == book_.end()) return std::nullopt;
  return it->second.status;
}

}  // namespace vantorel::test
