// The seam between the desktop application and the broker connectors: BrokerEvent (what a
// connector reports), BrokerHandle (request/response side), BrokerStreamer (push side) and
// BrokerSession (what a successful connect returns).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"
#include "order_request.h"
#include "types.h"
#include "util/channel.h"

namespace vantorel {

// The variants of BrokerEvent, in the seam's order. Their type names are the event names printed
// in diagnostic lines (event_name).
namespace event {

struct Accounts {
  std::optional<Account> current_account;
  std::vector<Account> available_accounts;
};
struct AccountSwitched {
  std::string account_id;
};
struct AccountMetrics {
  std::string account_id;
  vantorel::AccountMetrics metrics;
};
struct Orders {
  std::string account_id;
  std::vector<Order> orders;
};
struct Positions {
  std::string account_id;
  std::vector<Position> positions;
};
struct Instruments {
  std::vector<Instrument> instruments;
};
struct PriceUpdate {
  PriceQuote quote;  // absent members mean "unchanged"
};
struct ShortLocateDestinations {
  std::vector<std::string> destinations;
};
struct ShortLocateUpdate {
  ShortLocateRequest request;
};
struct OrderRejection {
  std::string order_code;
  std::string symbol;
  std::string reason;
};
struct ExchangeSize {
  std::string exchange;
  std::int64_t size = 0;
};
struct DepthLevel {
  double price = 0.0;
  std::int64_t size = 0;
  std::vector<ExchangeSize> exchanges;
};
struct DepthUpdate {
  std::string symbol;
  std::vector<DepthLevel> bids;
  std::vector<DepthLevel> asks;
};
struct Trade {
  std::string symbol;
  std::int64_t time_ms = 0;
  double price = 0.0;
  double size = 0.0;
  std::string exchange;
};
struct DefaultRoutes {
  std::map<std::string, std::map<std::string, std::string>> routes;
};
struct UserSettings {
  std::map<std::string, std::string> settings;
};
struct Heartbeat {};
// A market-data notice for the trader: a missing subscription, delayed data shown, level 2 not
// offered, too many books, a data farm or the broker's connectivity. Changes no state; the page
// shows `text` where `scope` says ("quote", "depth", "prints" or "connection"). `symbol` is
// absent for notices about the connection.
struct MarketNotice {
  std::optional<std::string> symbol;
  std::int64_t code = 0;
  std::string text;
  std::string scope;
};

}  // namespace event

using BrokerEvent = std::variant<event::Accounts, event::AccountSwitched, event::AccountMetrics,
                                 event::Orders, event::Positions, event::Instruments,
                                 event::PriceUpdate, event::ShortLocateDestinations,
                                 event::ShortLocateUpdate, event::OrderRejection,
                                 event::DepthUpdate, event::Trade, event::DefaultRoutes,
                                 event::UserSettings, event::Heartbeat, event::MarketNotice>;

// "Accounts", "AccountSwitched", ... "Heartbeat", "MarketNotice".
std::string_view event_name(const BrokerEvent& event);

// The event in debug notation, e.g. PriceUpdate(PriceQuote { symbol: "AAPL", bid: Some(1.5), ... }):
// text in double quotes, absent as None, present as Some(...), lists in brackets.
std::string debug_string(const BrokerEvent& event);

// The request/response side of one connection. One instance per connection, shared by reference
// count between the command layer and the refresh. Every operation may be called from any blocking
// worker thread, concurrently with the others: implementations guard their own mutable parts.
// Operations may block (network, up to 30 s); never call them on the GTK thread or under a lock.
class BrokerHandle {
 public:
  virtual ~BrokerHandle() = default;

  // The order's terms are already checked words (order_request.h); a connector refuses what its
  // broker cannot take (an order type it has no translation for) before any contact.
  virtual Result<std::string> place_order(const OrderRequest& order) = 0;
  virtual Result<std::string> cancel_order(const std::string& account_id,
                                           const std::string& order_chain_id) = 0;
  virtual Result<std::string> close_position(const std::string& position_code,
                                             const std::string& symbol) = 0;
  virtual Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) = 0;
  virtual Result<Instrument> get_instrument_info(const std::string& symbol) = 0;
  virtual Result<void> switch_account(const std::string& account_id) = 0;
  // Default: succeeds and does nothing.
  virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols);
  // Default: succeeds and does nothing. The roles of the two lists are the DXtrade connector's.
  virtual Result<void> subscribe_depth(const std::vector<std::string>& first,
                                       const std::vector<std::string>& second);
  // Default: succeeds and does nothing.
  virtual Result<void> subscribe_timeandsale(const std::vector<std::string>& first,
                                             const std::vector<std::string>& second);
  // Default: an empty list.
  virtual Result<std::vector<Position>> get_positions();
  // Default: an empty list.
  virtual Result<std::vector<Order>> get_orders();
  // Whether get_positions and get_orders ask the broker. A connector whose positions and orders
  // arrive only by push keeps the two defaults and answers false (the default): their empty lists
  // are not the account's, and a refresh must not put them in place of what the push delivered.
  virtual bool pulls_positions_and_orders() const;
  // "dxtrade" or "ibkr".
  virtual std::string broker_name() const = 0;
  // Default: succeeds and does nothing. Results arrive later as events.
  virtual Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms);
  // Defaults: Http "Short locate not supported".
  virtual Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity,
                                            const std::string& destination);
  virtual Result<void> accept_short_locate(const std::string& locate_id);
  virtual Result<void> decline_short_locate(const std::string& locate_id);
  // Default: does nothing.
  virtual void disconnect();
};

// What BrokerStreamer::start hands back: the receiving side of the event channel, the producer
// thread and the way to end it.
//
// The owner must join `producer`, never detach it: the producer and every thread it started use
// the connection, and a thread left running would outlive what it reads and writes. The producer
// ends, with every thread it started, once its connection ends, once `interrupt` was called, or
// once it finds the receiver gone. How long a join waits:
// - after `interrupt`: about a second at most. The one longer wait is an IBKR request in flight
//   (a position poll, the account summary behind a P&L update) to a gateway that keeps the
//   connection up but no longer answers: it waits out the request's time limit (30 s).
// - after only dropping `events`: until the producer next sends or looks: DXtrade within one
//   heartbeat time-out (5 s, then up to a second for its Close), IBKR within a position-poll tick
//   (1 s), each with the same exception for a request in flight. A join that must be prompt
//   calls `interrupt` first.
//
// `interrupt` may be called from any thread, any number of times, before or after the producer
// ended, with the receiver held or dropped; it never blocks on the producer. It may be empty (a
// scripted streamer in tests, whose producer ends once the receiver is dropped): the owner then
// only drops the receiver before joining. What was queued before the interrupt is still received.
struct EventStream {
  Receiver<BrokerEvent> events;
  std::thread producer;
  std::function<void()> interrupt = {};
};

// The push side of one connection, not yet started. start() may be called once, from any thread;
// it creates the channel, starts one producer thread that owns the sending side, and returns.
class BrokerStreamer {
 public:
  virtual ~BrokerStreamer() = default;
  virtual Result<EventStream> start() = 0;
};

}  // namespace vantorel
