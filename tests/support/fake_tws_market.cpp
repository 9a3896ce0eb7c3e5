// The fake gateway's market data: quote, depth and tick-by-tick requests with their cancels, the
// switches that make TWS refuse them, and the ticks, depth operations and prints a test pushes or
// the walk streams. See fake_tws_gateway.h.
#include <charconv>
#include <cmath>
#include <ctime>
#include <random>
#include <thread>

#include "support/fake_tws_connection.h"
#include "support/fake_tws_gateway.h"

namespace vantorel::test {

using tws::Fields;

namespace {

// Accepts the text only if all of it is one integer that fits an int. "12" gives 12, while "",
// "12x", " 7" and an overflowing number all give nullopt, because from_chars stops early or
// reports an error.
std::optional<int> to_int(const std::string& text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Wall-clock time, used for the walk log. The walk paces itself by the steady clock, so adjusting
// the system clock shifts the logged times but not the tick rate.
std::int64_t epoch_microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool delayed_type(int type) { return type == 3 || type == 4; }

// Tick kinds: the delayed ones are the live ones + 65 (prices) and 69-71, 74 (sizes, volume).
int price_kind(int live, bool delayed) {
  if (!delayed) return live;
  // Bid 1 becomes 66, ask 2 becomes 67, and any other kind becomes 68. Callers therefore pass just
  // 1, 2 or 4 (last); a size kind would come out labelled as a price.
  return live == 1 ? 66 : live == 2 ? 67 : 68;
}

// The texts TWS writes for the refusals the switches stand for.
std::string refusal_text(int code) {
  switch (code) {
    case 354: return "Requested market data is not subscribed.";
    case 10089: return "Requested market data requires additional subscription for API.";
    case 10090: return "Part of requested market data is not subscribed.";
    case 10091: return "Part of requested market data requires additional subscription for API.";
    case 10167: return "Requested market data is not subscribed. Displaying delayed market data.";
    case 10168: return "Requested market data is not subscribed. Delayed market data is not enabled.";
    case 200: return "No security definition has been found for the request";
    case 309: return "Max number (3) of market depth requests has been reached";
    case 10092: return "Deep market data is not supported for this combination of security/exchange";
    case 10190: return "Max number of tick-by-tick requests has been reached.";
    default: return "Market data request refused";
  }
}

// Notices that come before the data instead of in its place.
bool data_follows(int code) { return code == 10090 || code == 10091 || code == 10167; }

// Depth rows take their venue from here by row index modulo 3, so a change in length needs the
// same change in market_request.
const char* const kVenues[] = {"NSDQ", "ARCA", "BATS"};

}  // namespace

// A scripted quote wins; otherwise the price is derived from a hash of the symbol, so a symbol
// gets the same starting quote in each run. It takes no lock itself: callers hold mutex_, since
// pushes and the walk rewrite script_.quotes.
FakeQuote FakeTwsGateway::quote_of(const std::string& symbol) const {
  if (auto it = script_.quotes.find(symbol); it != script_.quotes.end()) return it->second;
  std::uint32_t hash = 2166136261u;
  // The cast keeps bytes above 127 from being sign-extended, which would make the hash depend on
  // whether char is signed. The unsigned multiplication wraps by definition.
  for (char ch : symbol) hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
  // The remainder spreads prices from 20.00 to 519.99. A remainder of 12345 gives a last of
  // 143.45, hence a bid of 143.44 and an ask of 143.46.
  const double last = 20.0 + static_cast<double>(hash % 50000) / 100.0;
  FakeQuote q;
  q.bid = std::round((last - 0.01) * 100) / 100;
  q.ask = std::round((last + 0.01) * 100) / 100;
  q.last = last;
  return q;
}

// Returns true once the message id is one of the market requests, even if the request is malformed
// or refused; false tells the caller that the id belongs elsewhere. Tables and script are read
// under mutex_, and answers go out after it is released.
bool FakeTwsGateway::market_request(Connection& c, int message_id, const Fields& fields) {
  const int v = c.version;
  auto field_int = [&](std::size_t index) { return index < fields.size() ? to_int(fields[index]) : std::nullopt; };
  // The expected count includes the message id at index 0. Passing this check is what makes the
  // direct fields[3] and fields[4] reads below valid, so it has to come first in each case.
  auto layout = [&](std::size_t expected, const char* what) {
    if (fields.size() == expected) return true;
    protocol_error(std::string(what) + " has " + std::to_string(fields.size()) + " fields, not " +
                   std::to_string(expected) + " at server version " + std::to_string(v));
    return false;
  };
  auto refuse = [&](int id, int code) { answer(c, tws::error_message(v, id, code, refusal_text(code))); };

  switch (message_id) {
    case 59: {  // market data type: version, type
      if (!layout(3, "reqMarketDataType")) return true;
      std::lock_guard lock(mutex_);
      // The type is kept per connection and looked at when a later quote request arrives; it does
      // not touch running subscriptions. An unreadable type falls back to 1, which counts as live.
      c.requested_market_data_type = field_int(2).value_or(1);
      return true;
    }
    case 1: {  // market data: version, id, contract (12), delta-neutral, ticks, snapshot, (regulatory), options
      // Message id, version and request id make 3, the contract 12, then delta-neutral, ticks,
      // snapshot and options bring it to 19. The regulatory flag makes it 20 from version 114.
      if (!layout(v >= 114 ? 20 : 19, "reqMktData")) return true;
      const int id = field_int(2).value_or(-1);
      const std::string symbol = fields[4];
      int code = 0, type = 1;
      FakeQuote q;
      {
        std::lock_guard lock(mutex_);
        // A scripted error takes precedence over the subscription check below, which runs only
        // while code is still 0.
        if (auto it = script_.quote_errors.find(symbol); it != script_.quote_errors.end()) code = it->second;
        type = script_.market_data_type;
        // An account without live data that asked for live data only gets nothing.
        if (code == 0 && delayed_type(type) && !delayed_type(c.requested_market_data_type)) code = 354;
        q = quote_of(symbol);
        // Refused requests are not stored, so later pushes skip them. The entry exists before the
        // opening ticks are sent, so a push from another thread may arrive ahead of them. Reusing
        // an id replaces its symbol.
        if (code == 0 || data_follows(code)) c.quote_requests[id] = symbol;
      }
      if (code != 0 && !data_follows(code)) {
        refuse(id, code);
        return true;
      }
      if (code != 0) refuse(id, code);
      const bool delayed = delayed_type(type);
      answer(c, tws::market_data_type(id, type));
      // Delayed data is announced by 10167 before the first tick, unless the script already chose
      // that code and it went out above. With type 3 and no scripted error the client sees the
      // type, 10167, prices 66, 67 and 68, then size 74.
      if (delayed && code != 10167) refuse(id, 10167);
      answer(c, tws::tick_price(v, id, price_kind(1, delayed), q.bid, q.bid_size));
      answer(c, tws::tick_price(v, id, price_kind(2, delayed), q.ask, q.ask_size));
      answer(c, tws::tick_price(v, id, price_kind(4, delayed), q.last, q.last_size));
      answer(c, tws::tick_size(v, id, delayed ? 74 : 8, q.volume));
      return true;
    }
    case 2: {  // cancel market data: version, id
      if (!layout(3, "cancelMktData")) return true;
      std::lock_guard lock(mutex_);
      // An unknown or unreadable id erases nothing unless -1 was stored, and the cancel gets no
      // reply.
      c.quote_requests.erase(field_int(2).value_or(-1));
      return true;
    }
    case 10: {  // depth: version, id, contract (11, 12 from 149), rows, (smart from 146), options
      // At version 149 this is 3 + 12 + 1 + 1 + 1 = 18 fields. The extra contract field and the
      // smart flag start at different versions, so 17 and 16 are also possible for older servers.
      const std::size_t expected = 3 + (v >= 149 ? 12 : 11) + 1 + (v >= tws::kVersionSmartDepth ? 1 : 0) + 1;
      if (!layout(expected, "reqMktDepth")) return true;
      const int id = field_int(2).value_or(-1);
      const std::string symbol = fields[4];
      int code = 0, rows = 0;
      FakeQuote q;
      {
        std::lock_guard lock(mutex_);
        if (auto it = script_.depth_errors.find(symbol); it != script_.depth_errors.end()) code = it->second;
        // The limit is per connection and is tested before this request is added: with a limit of
        // 3, three books are accepted and the fourth gets 309. At the limit, even a request
        // reusing an open id is refused.
        if (code == 0 && static_cast<int>(c.depth_requests.size()) >= script_.max_depth_books) code = 309;
        if (code == 0) c.depth_requests[id] = symbol;
        rows = script_.depth_rows_per_side;
        q = quote_of(symbol);
      }
      if (code != 0) {
        refuse(id, code);
        return true;
      }
      const bool smart = v >= tws::kVersionSmartDepth;
      auto cents = [](double price) { return std::round(price * 100) / 100; };
      for (int i = 0; i < rows; ++i) {
        // Operation 0 inserts a row; side 1 is the bid and side 0 the ask. For a bid of 10.00, row
        // 1 is 9.99 with size 200 at ARCA. The ask venue is shifted by one, so the two sides of a
        // row differ.
        answer(c, tws::market_depth_l2(v, id, i, kVenues[i % 3], 0, 1, cents(q.bid - 0.01 * i), 100.0 * (i + 1), smart));
        answer(c, tws::market_depth_l2(v, id, i, kVenues[(i + 1) % 3], 0, 0, cents(q.ask + 0.01 * i), 100.0 * (i + 2), smart));
      }
      return true;
    }
    case 11: {  // cancel depth: version, id, (smart from 146)
      if (!layout(v >= tws::kVersionSmartDepth ? 4 : 3, "cancelMktDepth")) return true;
      std::lock_guard lock(mutex_);
      c.depth_requests.erase(field_int(2).value_or(-1));
      return true;
    }
    case 97: {  // tick-by-tick: id, contract (12), type, (number of ticks, ignore size from 140)
      // Tested before the layout, because a server this old has no layout to compare with.
      if (v < tws::kVersionTickByTick) {
        protocol_error("reqTickByTickData at server version " + std::to_string(v) + ", which has none");
        return true;
      }
      if (!layout(v >= 140 ? 17 : 15, "reqTickByTickData")) return true;
      const int id = field_int(1).value_or(-1);
      const std::string symbol = fields[3];
      int code = 0;
      {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        auto last = c.last_tick_by_tick.find(symbol);
        // The spacing is measured per symbol and connection, and a gap exactly equal to it passes.
        // A request that comes too soon is recorded as a protocol error but is still processed
        // below.
        if (last != c.last_tick_by_tick.end() && now - last->second < script_.tick_by_tick_spacing) {
          // mutex_ is already held here, so the error is appended directly and changed_ wakes
          // those waiting on the gateway's state.
          protocol_errors_.push_back("tick-by-tick request for " + symbol + " sooner than " +
                                     std::to_string(script_.tick_by_tick_spacing.count()) +
                                     " ms after the previous one");
          changed_.notify_all();
        }
        // Updated for early and refused requests too, so the next gap counts from the latest
        // attempt rather than from the latest accepted one.
        c.last_tick_by_tick[symbol] = now;
        if (auto it = script_.prints_errors.find(symbol); it != script_.prints_errors.end()) code = it->second;
        if (code == 0 && static_cast<int>(c.prints_requests.size()) >= script_.max_tick_by_tick) code = 10190;
        if (code == 0) c.prints_requests[id] = symbol;
      }
      // An accepted request gets no immediate answer; its prints come from push_print.
      if (code != 0) refuse(id, code);
      return true;
    }
    case 98: {  // cancel tick-by-tick: id
      if (!layout(2, "cancelTickByTickData")) return true;
      std::lock_guard lock(mutex_);
      c.prints_requests.erase(field_int(1).value_or(-1));
      return true;
    }
    default:
      return false;
  }
}

// The caller must hold mutex_. The result owns shared pointers, so callers can release the lock
// and then write without a connection being destroyed under them. A connection appears once for
// each matching request id.
std::vector<std::pair<std::shared_ptr<FakeTwsGateway::Connection>, int>> FakeTwsGateway::subscribers(
    const std::string& kind, const std::string& symbol) const {
  std::vector<std::pair<std::shared_ptr<Connection>, int>> out;
  for (const auto& c : connections_) {
    // Any kind other than "quote" and "depth" selects the prints table.
    const auto& table = kind == "quote" ? c->quote_requests : kind == "depth" ? c->depth_requests : c->prints_requests;
    for (const auto& [id, s] : table) {
      if (s == symbol) out.emplace_back(c, id);
    }
  }
  return out;
}

void FakeTwsGateway::push_quote(const std::string& symbol, std::optional<double> bid,
                                std::optional<double> ask, std::optional<double> last) {
  std::vector<std::pair<std::shared_ptr<Connection>, int>> to;
  FakeQuote q;
  bool delayed = false;
  {
    std::lock_guard lock(mutex_);
    q = quote_of(symbol);
    if (bid) q.bid = *bid;
    if (ask) q.ask = *ask;
    if (last) q.last = *last;
    // The merged quote is stored even without subscribers, so a later request opens with it. Sides
    // left out keep their previous value and are not sent.
    script_.quotes[symbol] = q;
    delayed = delayed_type(script_.market_data_type);
    to = subscribers("quote", symbol);
  }
  for (const auto& [c, id] : to) {
    // The frames for one request are joined into a single write, so nothing can be written to the
    // connection between its bid and its ask.
    std::string bytes;
    if (bid) bytes += tws::frame(tws::tick_price(c->version, id, price_kind(1, delayed), q.bid, q.bid_size));
    if (ask) bytes += tws::frame(tws::tick_price(c->version, id, price_kind(2, delayed), q.ask, q.ask_size));
    if (last) bytes += tws::frame(tws::tick_price(c->version, id, price_kind(4, delayed), q.last, q.last_size));
    c->write(bytes);
  }
}

// Sends the operation exactly as given and keeps no book. A later depth request still gets rows
// built from the quote, without the operations pushed here.
void FakeTwsGateway::push_depth(const std::string& symbol, int position, const std::string& venue,
                                int operation, int side, double price, double size) {
  std::vector<std::pair<std::shared_ptr<Connection>, int>> to;
  {
    std::lock_guard lock(mutex_);
    to = subscribers("depth", symbol);
  }
  for (const auto& [c, id] : to) {
    c->write(tws::frame(tws::market_depth_l2(c->version, id, position, venue, operation, side, price, size,
                                             c->version >= tws::kVersionSmartDepth)));
  }
}

void FakeTwsGateway::push_print(const std::string& symbol, double price, double size,
                                const std::string& exchange, std::int64_t time) {
  // Zero stands for the current time, in whole seconds; the walk log, by contrast, uses
  // microseconds.
  if (time == 0) time = static_cast<std::int64_t>(std::time(nullptr));
  std::vector<std::pair<std::shared_ptr<Connection>, int>> to;
  {
    std::lock_guard lock(mutex_);
    to = subscribers("prints", symbol);
  }
  for (const auto& [c, id] : to) {
    c->write(tws::frame(tws::tick_by_tick_last(c->version, id, 2, time, price, size, 0, exchange, "")));
  }
}

// An empty kind reaches all three tables, so a connection holding a quote and a depth request gets
// two errors, each with its own id. The subscriptions stay in place, and an unknown kind sends
// nothing.
void FakeTwsGateway::push_market_error(const std::string& symbol, const std::string& kind, int code,
                                       const std::string& text) {
  std::vector<std::pair<std::shared_ptr<Connection>, int>> to;
  {
    std::lock_guard lock(mutex_);
    if (kind.empty() || kind == "quote") {
      for (auto& t : subscribers("quote", symbol)) to.push_back(t);
    }
    if (kind.empty() || kind == "depth") {
      for (auto& t : subscribers("depth", symbol)) to.push_back(t);
    }
    if (kind.empty() || kind == "prints") {
      for (auto& t : subscribers("prints", symbol)) to.push_back(t);
    }
  }
  for (const auto& [c, id] : to) c->write(tws::frame(tws::error_message(c->version, id, code, text)));
}

std::vector<FakeMarketSubscription> FakeTwsGateway::market_subscriptions() const {
  std::lock_guard lock(mutex_);
  std::vector<FakeMarketSubscription> out;
  for (const auto& c : connections_) {
    for (const auto& [id, symbol] : c->quote_requests) out.push_back({c->id, "quote", id, symbol});
    for (const auto& [id, symbol] : c->depth_requests) out.push_back({c->id, "depth", id, symbol});
    for (const auto& [id, symbol] : c->prints_requests) out.push_back({c->id, "prints", id, symbol});
  }
  return out;
}

// walk_loop copies the function once per round, so a round already under way may still call the
// previous one.
void FakeTwsGateway::set_walk_log(std::function<void(const std::string&, double, double, std::int64_t)> log) {
  std::lock_guard lock(mutex_);
  walk_log_ = std::move(log);
}

void FakeTwsGateway::set_walk(int ticks_per_second) {
  // The rate is set before the thread can start, so a new walker reads it in its first round. A
  // rate of zero pauses a running walker instead of ending it.
  walk_rate_ = ticks_per_second;
  std::lock_guard lock(mutex_);
  // Checking and starting under the lock keeps two simultaneous calls from both creating a thread.
  if (!walker_.joinable() && ticks_per_second > 0) walker_ = std::thread([this] { walk_loop(); });
}

// Each round moves every subscribed symbol once (bid and ask together, a cent up or down), so
// each symbol ticks `rate` times a second and every tick is a new bid.
void FakeTwsGateway::walk_loop() {
  // The fixed seed repeats the same sequence of steps in each run.
  std::mt19937 random(1);
  auto next = std::chrono::steady_clock::now();
  // The flag is read once per round, so stopping can wait for a whole sleep: 20 ms when paused, up
  // to about a second at rate 1.
  while (!stopping_) {
    const int rate = walk_rate_.load();
    if (rate <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      next = std::chrono::steady_clock::now();
      continue;
    }
    // Keyed by symbol, so one that several requests or connections hold moves once per round, not
    // once per request.
    std::map<std::string, FakeQuote> moved;
    std::function<void(const std::string&, double, double, std::int64_t)> log;
    {
      std::lock_guard lock(mutex_);
      for (const auto& c : connections_) {
        for (const auto& [id, symbol] : c->quote_requests) moved.emplace(symbol, FakeQuote{});
      }
      for (auto& [symbol, q] : moved) {
        q = quote_of(symbol);
        // Below 1.00 the bid can only rise, which keeps prices positive. The random number is
        // drawn first in either case, so the sequence does not depend on the price.
        const double step = (random() % 2 == 0 || q.bid < 1.0) ? 0.01 : -0.01;
        q.bid = std::round((q.bid + step) * 100) / 100;
        // The ask is rebuilt as bid plus two cents, replacing any scripted spread: 143.44/143.46
        // moves to 143.45/143.47 or 143.43/143.45.
        q.ask = std::round((q.bid + 0.02) * 100) / 100;
        script_.quotes[symbol] = q;
      }
      log = walk_log_;
    }
    for (const auto& [symbol, q] : moved) {
      // push_quote takes mutex_ itself, so this must stay outside the locked block above. The log
      // is likewise called without the lock, with a time taken after the write.
      push_quote(symbol, q.bid, q.ask, std::nullopt);
      if (log) log(symbol, q.bid, q.ask, epoch_microseconds());
    }
    next += std::chrono::microseconds(1'000'000 / rate);
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // a round late is not made up with a burst
    std::this_thread::sleep_until(next);
  }
}

}  // namespace vantorel::test
