// MarketData: the IBKR connection's market-data subscriptions and what their answers become.
// The handle's subscribe calls (any worker thread) add and cancel requests; the market-data thread
// of the streamer hands every message of the client's market-data feed to handle() and sends the
// events it returns. Quotes and books are snapshots and fold until flush(); prints and notices go
// out in feed order (a print takes its symbol's waiting quote along first, so the quote in force
// at a print is the one that came before it).
//
// Rules kept here: quote lines are the most recently wanted symbols (the order bar's and the
// watched ones), at most `max_quote_lines`, the oldest unwatched one cancelled to make room;
// tick-by-tick requests for one symbol are at least `tick_by_tick_spacing` apart (TWS allows one
// per instrument within 15 s), a request that comes sooner waits; after 1101 (connectivity
// restored, data lost) every running request is made again. No error ends the connection.
//
// Thread safety: every member may be called from any thread; one mutex guards the tables and is
// never held across a send to TWS.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "broker.h"
#include "error.h"
#include "ibkr/market_fold.h"
#include "ibkr/tws/client.h"

namespace vantorel::ibkr {

struct MarketDataLimits {
  std::size_t max_quote_lines = 80;  // TWS's default allowance is 100 lines
  int depth_rows = 10;
  std::chrono::milliseconds tick_by_tick_spacing{15'000};
};

class MarketData {
 public:
  using Clock = std::chrono::steady_clock;
  explicit MarketData(MarketDataLimits limits = {});

  // Streams top of book for each symbol (upper-cased; already streaming ones are only refreshed
  // in the recent list).
  Result<void> subscribe_quotes(tws::TwsClient& client, const std::vector<std::string>& symbols);
  // add / remove: symbols whose level 2 (or prints) start / stop. A symbol in both is removed.
  Result<void> subscribe_depth(tws::TwsClient& client, const std::vector<std::string>& add,
                               const std::vector<std::string>& remove);
  Result<void> subscribe_prints(tws::TwsClient& client, const std::vector<std::string>& add,
                                const std::vector<std::string>& remove);

  // One message of the market-data feed; appends the events it gives. client: for requests made
  // again after 1101 (nullptr: none are made).
  void handle(const tws::Message& message, std::int64_t now_ms, tws::TwsClient* client,
              std::vector<BrokerEvent>& out);
  // Appends the quotes and books that changed since the last flush.
  void flush(std::vector<BrokerEvent>& out);
  // Sends the tick-by-tick requests whose wait is over; appends notices of failed sends.
  void send_due(tws::TwsClient& client, std::vector<BrokerEvent>& out);
  // Makes every running request again (new request ids); books are emptied and sent empty.
  void resubscribe(tws::TwsClient& client, std::vector<BrokerEvent>& out);

  // For tests and diagnostics.
  std::vector<std::string> quote_symbols() const;
  std::optional<std::int64_t> request_id(FeedKind kind, const std::string& symbol) const;

 private:
  struct Line {
    FeedKind kind;
    std::string symbol;
  };
  struct QuoteState {
    std::int64_t request_id = 0;  // 0: refused by TWS, not running
    PriceQuote quote;
    bool dirty = false;
  };
  struct BookState {
    std::int64_t request_id = 0;
    bool smart = false;
    DepthBook book;
    bool dirty = false;
  };
  struct PrintsState {
    std::int64_t request_id = 0;
    std::optional<Clock::time_point> due;  // waiting for the spacing rule
  };
  // A request to send or cancel once the lock is released.
  struct Send {
    std::int64_t request_id = 0;  // for market_request / market_cancel
    std::string body;
    bool cancel = false;
    FeedKind kind = FeedKind::Quote;
    std::string symbol;
  };

  // Sends outside the lock; the first failure's text, empty when all went.
  std::string run(tws::TwsClient& client, std::vector<Send>& sends);
  Send quote_request(tws::TwsClient& client, const std::string& symbol, QuoteState& state);
  std::optional<Send> depth_request(tws::TwsClient& client, const std::string& symbol,
                                    BookState& state, std::vector<BrokerEvent>& notices);
  std::optional<Send> prints_request(tws::TwsClient& client, const std::string& symbol,
                                     PrintsState& state, std::vector<BrokerEvent>& notices);
  void end_request(std::int64_t request_id);
  void flush_quote(const std::string& symbol, std::vector<BrokerEvent>& out);
  void handle_notice(const tws::ErrorNotice& notice, tws::TwsClient* client,
                     std::vector<BrokerEvent>& out);

  const MarketDataLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::int64_t, Line> lines_;  // running requests by id
  std::map<std::string, QuoteState> quotes_;
  std::list<std::string> recent_;       // quote symbols, most recently wanted first
  std::map<std::string, BookState> books_;
  std::map<std::string, PrintsState> prints_;
  std::map<std::string, Clock::time_point> last_tick_by_tick_;
  std::set<std::string> farms_down_;  // "market" / "historical" while a farm is reported broken
  std::vector<BrokerEvent> pending_;  // notices raised by subscribe calls, sent at the next flush
};

}  // namespace vantorel::ibkr
