// The broker and market behind the simulated platform: accounts with cash, instruments with
// quotes, orders and their fills, positions, short locates and the user's settings. It knows
// nothing of HTTP or sockets: operations return plain results and every change it wants the
// trader to see leaves as a Push (a push message envelope and who should get it) through the sink.
//
// Thread safety: every member may be called from any thread. The market's lock is never held
// while it calls the sink or the scheduler, so the sink may call back into the market.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace vantorel::sim {

struct AccountSetup {
  std::string id;  // written as a JSON number when it is all digits, as the platform does
  std::string account_code;
  bool paper_money = true;
  std::string cash_type = "MARGIN";
  std::string currency = "USD";
  std::vector<std::string> trade_asset_types{"STOCK", "ETF"};
  double cash = 100000.0;
};

struct InstrumentSetup {
  std::int64_t id = 0;
  std::string symbol;
  std::string description;
  std::string type = "STOCK";  // "STOCK" or "ETF"
  std::string exchange = "NSDQ";
  double price_increment = 0.01;
  double bid = 0.0;
  double ask = 0.0;
  double last = 0.0;
  // Hard-to-borrow symbols can be sold short only against an accepted locate.
  bool easy_to_borrow = true;
  double locate_rate = 0.02;               // per share
  std::int64_t locate_available = 100000;  // shares a locate desk offers at most; 0: refused
};

struct PositionSetup {
  std::string account_id;
  std::string symbol;
  double quantity = 0.0;  // signed
  double cost_basis = 0.0;
};

// An order resting at the platform when it starts.
struct OrderSetup {
  std::string account_id;
  std::string symbol;
  std::string side = "BUY";
  std::string order_type = "LIMIT";
  double quantity = 0.0;  // unsigned
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  std::string time_in_force = "DAY";
};

struct MarketOptions {
  // Empty lists give the built-in set: paper accounts 1001 and 1002 and live account 7001; the
  // real names of instruments.h (AAPL, MSFT, SPY, TSLA, GME hard to borrow, ...).
  std::vector<AccountSetup> accounts;
  std::vector<InstrumentSetup> instruments;
  std::vector<PositionSetup> positions;
  std::vector<OrderSetup> orders;
  std::vector<std::string> locate_destinations{"LOCATE_A", "LOCATE_B"};
  std::map<std::string, std::string> user_settings;
  // instrument type → (account id → route)
  std::map<std::string, std::map<std::string, std::string>> default_routes{
      {"STOCK", {{"1001", "SMART"}}}};
  std::chrono::milliseconds locate_quote_delay{100};
  std::chrono::milliseconds locate_offer_lifetime{60000};
  // Seed of the books' and the tape's randomness (venues, sizes, gaps, print prices).
  std::uint64_t seed = 1;
};

// One push message and its audience.
struct Push {
  enum class Audience {
    Account,      // sessions whose current account is `key`
    User,         // every session
    Quotes,       // connections subscribed to quotes of the symbol `key`
    Depth,        // connections subscribed to the order book of `key`
    TimeAndSale,  // connections subscribed to the prints of `key`
  };
  Audience audience = Audience::User;
  std::string key;
  std::string envelope;  // compact JSON {"type":...,"accountId":...,"body":...}
};
using Pushes = std::vector<Push>;

// An order request as the platform understood it.
struct OrderTicket {
  std::string account_id;
  std::string symbol;
  std::string side;        // "BUY" or "SELL"
  std::string order_type;  // "MARKET", "LIMIT", "STOP_MARKET", "STOP_LIMIT"
  double quantity = 0.0;   // signed as sent: negative for SELL
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  std::string time_in_force;
  std::string position_effect = "OPENING";
  std::optional<std::int64_t> instrument_id;
  std::string request_id;
  std::optional<std::string> route;
};

struct PreCheck {
  double resulting_buying_power = 0.0;
  double estimated_effect = 0.0;
  bool potential_day_trader = false;
};

// What an accepted order request answers. A rejection by the market (buying power, no locate)
// is still an accepted request: it shows as a REJECTED order on the push channel.
struct OrderAck {
  std::int64_t order_id = 0;
  std::string order_code;
  std::string status;
};

// A refusal, with its reason for the trader. `not_found` marks an unknown account, order,
// position or locate (the protocol answers those with an error status).
struct Refusal {
  std::string reason;
  bool not_found = false;
};

template <class T>
using MarketResult = tl::expected<T, Refusal>;

struct QuoteUpdate {
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
};

class Market {
 public:
  using Sink = std::function<void(Pushes)>;
  // Runs the task once after the delay, on some other thread; the owner makes sure no task runs
  // once the market is destroyed (the platform stops its thread first).
  using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  Market(MarketOptions options, Scheduler scheduler, Sink sink);
  ~Market();
  Market(const Market&) = delete;
  Market& operator=(const Market&) = delete;

  // Accounts.
  bool has_account(const std::string& id) const;
  std::vector<AccountSetup> accounts() const;
  std::string first_account() const;

  // Snapshots, as envelopes in the order the opening burst sends them.
  std::string accounts_envelope(const std::string& current_account) const;
  std::vector<std::string> user_snapshot(const std::string& account_id) const;
  std::vector<std::string> account_snapshot(const std::string& account_id) const;
  std::string account_switched_envelope(const std::string& previous,
                                        const std::string& current) const;

  // Instruments and market data. Unknown symbols are left out of every answer.
  std::optional<std::string> instrument_json(const std::string& symbol) const;
  std::string suggest_json(const std::string& text, const std::vector<std::string>& types) const;
  std::optional<std::string> instruments_envelope(const std::vector<std::string>& symbols) const;
  std::optional<std::string> quote_envelope(const std::vector<std::string>& symbols) const;
  std::optional<std::string> ladder_envelope(const std::string& symbol) const;
  std::optional<std::string> time_and_sale_envelope(const std::string& symbol) const;
  std::size_t instrument_count() const;
  // The symbols of the first `count` instruments, in list order.
  std::vector<std::string> instrument_symbols(std::size_t count) const;
  // One step of the market's own movement for the instrument at `index` (in list order): the bid
  // moves by `ticks` whole ticks (never below one tick), the ask keeps the spread, and a trade
  // prints at the ask or the bid. Then as set_quote. An index past the end does nothing.
  void step_quote(std::size_t index, int ticks, bool trade_at_ask, double trade_size);
  // Sets the quote; working orders that became marketable fill, subscribers get the quote.
  MarketResult<void> set_quote(const std::string& symbol, const QuoteUpdate& quote);
  // The book of the symbol changes without its quote moving: a few levels away from the touch
  // change size or venues, and now and then one appears in a gap or goes. Depth subscribers get
  // the book. Unknown symbols do nothing.
  void churn_book(const std::string& symbol);
  // One print of the symbol as the tape has them: at the bid or the ask mostly, sometimes between,
  // rarely through the quote; odd lots, round lots and now and then a block, on a venue of the
  // book. Time & sales subscribers get it. Unknown symbols, or a symbol without a quote, do nothing.
  void tape_print(const std::string& symbol);
  // Tells whether anybody takes pushes of an audience and key; the market builds depth envelopes
  // only for books somebody watches. Called under the market's lock: it must not call back into
  // the market. Unset, everybody is taken to watch everything. Set before the market is used.
  using Interest = std::function<bool(Push::Audience, const std::string& key)>;
  void set_interest(Interest interest);

  // Orders and positions.
  MarketResult<PreCheck> pre_check(const OrderTicket& ticket) const;
  MarketResult<OrderAck> place_order(const OrderTicket& ticket);
  MarketResult<OrderAck> cancel_order(const std::string& account_id, const std::string& chain_id);
  MarketResult<OrderAck> close_position(const std::string& account_id,
                                        const std::string& position_code,
                                        const std::string& symbol, const std::string& request_id);
  // ORDERS for the account's orders created between from and to (epoch ms, inclusive).
  std::string order_history_envelope(const std::string& account_id, std::int64_t from,
                                     std::int64_t to) const;

  // Short locates. Issue answers the new locate's id.
  MarketResult<std::int64_t> issue_locate(const std::string& account_id, const std::string& symbol,
                                          std::int64_t quantity);
  MarketResult<void> accept_locate(const std::string& account_id, const std::string& locate_id);
  MarketResult<void> decline_locate(const std::string& account_id, const std::string& locate_id);

  // User settings: merged, then pushed back to every session.
  void save_user_settings(const std::map<std::string, std::string>& settings);
  std::map<std::string, std::string> user_settings() const;
  std::string user_settings_json() const;

  // Counters a test can look at.
  double cash(const std::string& account_id) const;
  std::optional<double> position_quantity(const std::string& account_id,
                                          const std::string& symbol) const;

 private:
  struct State;
  void emit(Pushes pushes);
  void expire_locate(std::string account_id, std::int64_t locate_id);
  void quote_locate(std::string account_id, std::int64_t locate_id);

  static std::string random_request_id();

  Scheduler scheduler_;
  Sink sink_;
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace vantorel::sim
