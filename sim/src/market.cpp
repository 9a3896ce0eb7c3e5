/*
 * Keeps a simulated brokerage in memory: accounts, positions, orders, share locates, quotes,
 * recent prints and order books. Public calls that touch State hold mutex_ while they read or
 * change it; those that change what clients see gather JSON envelopes in a Pushes list, which goes
 * to the sink through emit once the lock is released. A quote change drives most of the rest: it
 * refreshes the book, tries the symbol's working orders and sends new account figures. Locates
 * advance in steps on the scheduler, from inquiry to offer to expiry, and each step checks the
 * state again before acting.
 */
#include "market.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "book.h"
#include "instruments.h"
#include "types.h"
#include "util/json.h"
#include "util/text.h"

namespace vantorel::sim {

namespace {

// Wall-clock milliseconds since the Unix epoch, used for every timestamp in the messages. The
// value can jump when the system clock is set, so delays are left to the scheduler and not
// measured with it.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// At most 17 digits pass, which always fits a 64-bit integer, so the std::stoll that follows
// cannot overflow. An empty text, a sign or a letter makes the answer false. The lambda takes
// unsigned char because std::isdigit is undefined for negative values.
bool all_digits(const std::string& text) {
  return !text.empty() && text.size() < 18 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Account ids travel as numbers when they look like numbers, as the platform's own ids do.
Json account_id_json(const std::string& id) {
  if (all_digits(id)) return Json(std::stoll(id));
  return Json(id);
}

// The common wrapper of the push messages. Messages that belong to no account, such as quotes and
// ladders, pass nullptr and so carry a null accountId. Whether an account id goes out as number or
// text is the caller's choice: metrics and orders use account_id_json, positions and locates send
// the text.
std::string envelope(std::string_view type, Json account, Json body) {
  Json message = Json::object();
  message["type"] = type;
  message["accountId"] = std::move(account);
  message["body"] = std::move(body);
  return to_json_text(message);
}

// The platform writes a price it does not have as the text "NaN".
Json price_or_nan(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return Json("NaN");
  return Json(*value);
}

// A whole number written as an integer, as the platform writes quantities.
Json quantity_json(double value) {
  // The bound of 9e15 lies just under 2^53, up to which a double holds every whole number exactly,
  // so the cast changes nothing. 100.0 goes out as 100, while 0.5 and values that are not finite
  // stay doubles.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9e15) {
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

// Rates on the gross value of the positions. Positions worth 10,000 need 2,500 of initial and
// 2,000 of maintenance margin, and a rate of 0.25 gives a margin account four times its available
// funds as buying power.
constexpr double kInitialMarginRate = 0.25;
constexpr double kMaintenanceMarginRate = 0.2;
constexpr std::size_t kPrintsKept = 50;

// A price on the tick grid, written as the decimal number it is: ticks divided by the ticks per
// dollar gives the same double as the price typed in full, so a book's best bid is the quote's bid
// to the last bit.
double price_of(std::int64_t ticks, double tick) {
  // A tick of 0.01 gives 100 per unit, so 18724 ticks become 18724 / 100, the same double as the
  // literal 187.24. A tick such as 0.03 does not divide a dollar: 1 / 0.03 rounds to 33, 33 * 0.03
  // is 0.99, and the plain product below is used.
  const double per_unit = std::round(1.0 / tick);
  if (per_unit >= 1 && std::fabs(per_unit * tick - 1.0) < 1e-9) {
    return static_cast<double>(ticks) / per_unit;
  }
  return static_cast<double>(ticks) * tick;
}

// Rounds to the nearest tick and does not truncate, because a quotient like 187.24 / 0.01 may land
// just below 18724 in binary.
std::int64_t ticks_of(double price, double tick) { return std::llround(price / tick); }

// An increment that is not set counts as one cent, which also keeps the divisions by the tick away
// from zero.
double tick_of(const InstrumentSetup& i) { return i.price_increment > 0 ? i.price_increment : 0.01; }

}  // namespace

// All data of the market together with the rules that work on it. Nothing in here takes a lock, so
// every caller must already hold mutex_, and State methods are free to call each other. Lookups
// are linear scans that return pointers into the vectors; such a pointer is good only until its
// vector grows or has an element erased.
struct Market::State {
  struct Account {
    AccountSetup setup;
    double cash = 0.0;
    double realized_today = 0.0;
    std::map<std::string, std::int64_t> located;  // symbol → located shares not yet sold short
  };
  // One account's holding in one symbol. The quantity is signed, positive for long and negative
  // for short, and cost_basis is the average price per share as a positive number in both cases.
  // book_fill removes the entry once the quantity reaches zero.
  struct Position {
    std::string account_id;
    std::string symbol;
    double quantity = 0.0;
    double cost_basis = 0.0;
    std::int64_t time = 0;
    std::int64_t modified = 0;
  };
  // An order is recorded once and then updated in place. Its version starts at 1 and goes up by
  // one with each fill, rejection or cancellation, which lets a client tell a newer state from an
  // older one.
  struct Order {
    std::int64_t id = 0;
    std::string account_id;
    std::string client_order_id;
    std::string symbol;
    std::string side;
    std::string type;
    double quantity = 0.0;  // unsigned
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    std::string time_in_force;
    std::string position_effect;
    std::optional<std::string> route;
    std::string status = "WORKING";
    // Set together with COMPLETED, REJECTED or CANCELED. From then on try_fill passes the order
    // over and cancel_order refuses it.
    bool final_status = false;
    std::int64_t version = 1;
    double filled = 0.0;
    std::optional<double> average_price;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    std::optional<std::int64_t> last_fill;
    std::optional<std::string> reject_reason;
    // Stays true once the stop price has been touched, so a stop-limit order goes on as a plain
    // limit order even if the market moves back.
    bool stop_triggered = false;
  };
  // A locate starts as PRICE_INQUIRED and moves to LOCATE_OFFER_RECEIVED or REJECTED when
  // quote_locate runs. An open offer ends as LOCATE_FILLED, EXPIRED or DECLINED, and an inquiry
  // can be declined before its offer arrives. Every transition checks the current state first, so
  // a late timer cannot overwrite a decision already made.
  struct Locate {
    std::int64_t id = 0;
    std::string account_id;
    std::string symbol;
    std::int64_t requested = 0;
    std::int64_t offer_quantity = 0;
    double offer_price = 0.0;
    double total_price = 0.0;
    std::int64_t filled = 0;
    double fill_price = 0.0;
    std::string provider;
    std::string state = "PRICE_INQUIRED";
    std::int64_t created = 0;
    std::int64_t expires = 0;
    std::optional<std::string> reject_reason;
  };
  struct Print {
    std::int64_t time = 0;
    double price = 0.0;
    double size = 0.0;
    std::string exchange;
  };

  MarketOptions options;
  std::vector<Account> accounts;
  std::vector<InstrumentSetup> instruments;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Locate> locates;
  std::map<std::string, std::deque<Print>> prints;
  std::map<std::string, std::string> user_settings;
  std::map<std::string, SimBook> books;
  // The one generator behind books, tape prices, sizes and venues. Draws follow the order of
  // calls, so a seed repeats a run only when the calls come in the same order too.
  std::mt19937_64 random{1};
  Market::Interest interest;
  std::int64_t next_order_id = 90001;
  std::int64_t next_locate_id = 5001;
  // Counts up with each locate and is reduced modulo the list size, so requests go to the
  // configured destinations in turn.
  std::size_t next_destination = 0;

  Account* account(const std::string& id) {
    for (auto& a : accounts) {
      if (a.setup.id == id) return &a;
    }
    return nullptr;
  }
  const Account* account(const std::string& id) const {
    // The const overload borrows the search above and hands back a const pointer, so the scan is
    // written once. The scan itself modifies nothing.
    return const_cast<State*>(this)->account(id);
  }
  InstrumentSetup* instrument(const std::string& symbol) {
    for (auto& i : instruments) {
      if (i.symbol == symbol) return &i;
    }
    return nullptr;
  }
  const InstrumentSetup* instrument(const std::string& symbol) const {
    return const_cast<State*>(this)->instrument(symbol);
  }
  Position* position(const std::string& account_id, const std::string& symbol) {
    for (auto& p : positions) {
      if (p.account_id == account_id && p.symbol == symbol) return &p;
    }
    return nullptr;
  }
  // Compares ids as text because accept and decline receive them as text. An id that is not a
  // number simply matches nothing, with no parsing that could throw.
  Locate* locate(const std::string& account_id, const std::string& id_text) {
    for (auto& l : locates) {
      if (l.account_id == account_id && std::to_string(l.id) == id_text) return &l;
    }
    return nullptr;
  }

  // The price used to value a holding: the last trade, else the midpoint of a two-sided quote,
  // else whichever side exists. An instrument with no price at all is worth 0.
  static double mark(const InstrumentSetup& i) {
    if (i.last > 0) return i.last;
    if (i.bid > 0 && i.ask > 0) return (i.bid + i.ask) / 2;
    return std::max(i.bid, i.ask);
  }
  double mark(const std::string& symbol) const {
    const auto* i = instrument(symbol);
    return i ? mark(*i) : 0.0;
  }
  std::string position_code(const std::string& symbol) const {
    const auto* i = instrument(symbol);
    return fmt::format("P-{}", i ? i->id : 0);
  }

  // Computed afresh from cash and positions at each call, so there are no running totals to keep
  // in step. Example: 100,000 in cash buys 100 shares at 187.26. Cash falls to 81,274, the shares
  // are worth 18,726 and equity stays 100,000. Initial margin is 4,681.50, available funds are
  // 95,318.50, and a margin account's buying power is 381,274.
  AccountMetrics metrics(const Account& a) const {
    double value = 0.0, gross = 0.0, open_pl = 0.0;
    for (const auto& p : positions) {
      if (p.account_id != a.setup.id) continue;
      const double m = mark(p.symbol);
      // A short position lowers the equity through its negative quantity but adds to the gross
      // value, so it needs margin just as a long one does.
      value += p.quantity * m;
      gross += std::fabs(p.quantity * m);
      open_pl += p.quantity * (m - p.cost_basis);
    }
    AccountMetrics out;
    const double equity = a.cash + value;
    const double initial = gross * kInitialMarginRate;
    const double available = equity - initial;
    out.available_funds = available;
    out.open_pl = open_pl;
    out.equity = equity;
    out.initial_margin = initial;
    out.maintenance_margin = gross * kMaintenanceMarginRate;
    out.net_liquidation = equity;
    out.cash_without_loan = a.cash;
    // Accounts whose cash type is not MARGIN get no leverage. The floor at zero keeps an account
    // with negative available funds from reporting negative buying power.
    out.stock_buying_power =
        std::max(0.0, a.setup.cash_type == "MARGIN" ? available / kInitialMarginRate : available);
    out.settled_funds = a.cash;
    out.day_closed_pl = a.realized_today;
    out.day_net_pl = a.realized_today + open_pl;
    out.day_open_pl = open_pl;
    return out;
  }

  std::string metrics_envelope(const Account& a) const {
    const auto m = metrics(a);
    Json all = Json::object();
    // Dereferencing is fine here because metrics() fills each of these optionals. A figure added
    // to this message has to be set there as well.
    all["availableFunds"] = *m.available_funds;
    all["openPl"] = *m.open_pl;
    all["equity"] = *m.equity;
    all["initialMargin"] = *m.initial_margin;
    all["maintenanceMargin"] = *m.maintenance_margin;
    all["netLiquidation"] = *m.net_liquidation;
    all["cashWithoutLoan"] = *m.cash_without_loan;
    all["stockBuyingPower"] = *m.stock_buying_power;
    all["settledFunds"] = *m.settled_funds;
    all["dayClosedPl"] = *m.day_closed_pl;
    all["dayNetPl"] = *m.day_net_pl;
    all["dayOpenPl"] = *m.day_open_pl;
    all["marginCallLevel"] = "NaN";
    Json body = Json::object();
    body["allMetrics"] = std::move(all);
    return envelope("ACCOUNT_METRICS", account_id_json(a.setup.id), std::move(body));
  }

  Json position_json(const Position& p) const {
    const auto* i = instrument(p.symbol);
    const std::int64_t instrument_id = i ? i->id : 0;
    Json key = Json::object();
    key["instrumentId"] = instrument_id;
    key["positionCode"] = position_code(p.symbol);
    Json out = Json::object();
    // The same instrument id appears in the uid and in the position key, and position_code builds
    // its text from it, for example P-2201. close_position finds a position by comparing that
    // text.
    out["uid"] = fmt::format("{}:{}:1", p.account_id, instrument_id);
    out["accountId"] = p.account_id;
    out["positionKey"] = std::move(key);
    out["quantity"] = quantity_json(p.quantity);
    out["cost"] = p.quantity * p.cost_basis;
    out["costBasis"] = p.cost_basis;
    out["openCost"] = p.quantity * p.cost_basis;
    out["marginRate"] = kInitialMarginRate;
    out["time"] = p.time;
    out["modifiedTime"] = p.modified;
    out["userLogin"] = "sim";
    out["takeProfit"] = nullptr;
    out["stopLoss"] = nullptr;
    out["symbol"] = p.symbol;
    return out;
  }

  // Sends the account's complete list and not a change. A closed position has been erased, so a
  // client learns of the closing by its absence, and a flat account gets an empty array.
  std::string positions_envelope(const std::string& account_id) const {
    Json body = Json::array();
    for (const auto& p : positions) {
      if (p.account_id == account_id) body.push_back(position_json(p));
    }
    return envelope("POSITIONS", Json(account_id), std::move(body));
  }

  Json order_json(const Order& o) const {
    // Orders are stored unsigned, and only the wire form carries the direction: a sale of 100 goes
    // out as -100. The filled and remaining quantities stay unsigned.
    const double signed_quantity = o.side == "SELL" ? -o.quantity : o.quantity;
    // A finished order has nothing left to fill, even when it was canceled or rejected with no
    // shares done.
    const double remaining = o.final_status ? 0.0 : o.quantity - o.filled;
    Json leg = Json::object();
    leg["instrument"] = o.symbol;
    leg["positionEffect"] = o.position_effect;
    // The leg has a single price field: the limit when there is one, else the stop, else "NaN" for
    // a market order. The separate limitPrice and stopPrice below are left out when not set.
    leg["price"] = price_or_nan(o.limit_price ? o.limit_price : o.stop_price);
    leg["legRatio"] = 1;
    leg["quantity"] = quantity_json(signed_quantity);
    leg["filledQuantity"] = quantity_json(o.filled);
    leg["remainingQuantity"] = quantity_json(remaining);
    leg["averagePrice"] = price_or_nan(o.average_price);
    Json out = Json::object();
    out["account"] = o.account_id;
    out["orderId"] = o.id;
    out["orderCode"] = fmt::format("OC-{}", o.id);
    out["version"] = o.version;
    out["clientOrderId"] = o.client_order_id;
    out["actionCode"] = o.version == 1 ? "NEW" : "MODIFY";
    out["legCount"] = 1;
    out["type"] = o.type;
    out["instrument"] = o.symbol;
    out["status"] = o.status;
    out["finalStatus"] = o.final_status;
    out["side"] = o.side;
    out["tif"] = o.time_in_force;
    out["legs"] = Json::array({std::move(leg)});
    out["issueTime"] = epoch_ms_to_iso(o.created);
    // The time of the fill if there was one, else the last change.
    out["transactionTime"] = epoch_ms_to_iso(o.last_fill.value_or(o.modified));
    out["orderChainId"] = o.id;
    out["quantity"] = quantity_json(signed_quantity);
    if (o.limit_price) out["limitPrice"] = *o.limit_price;
    if (o.stop_price) out["stopPrice"] = *o.stop_price;
    out["averagePrice"] = price_or_nan(o.average_price);
    out["filledQuantity"] = quantity_json(o.filled);
    out["remainingQuantity"] = quantity_json(remaining);
    out["rejectReason"] = o.reject_reason ? Json(*o.reject_reason) : Json(nullptr);
    out["createdTime"] = o.created;
    out["modifiedTime"] = o.modified;
    if (o.last_fill) out["lastFillTime"] = *o.last_fill;
    return out;
  }

  // Without bounds this covers every order of the account, finished ones included; the order
  // history passes its own range. Both bounds are inclusive and compare the creation time, not the
  // time of the last change.
  std::string orders_envelope(const std::string& account_id, std::int64_t from = INT64_MIN,
                              std::int64_t to = INT64_MAX) const {
    Json body = Json::array();
    for (const auto& o : orders) {
      if (o.account_id == account_id && o.created >= from && o.created <= to) {
        body.push_back(order_json(o));
      }
    }
    return envelope("ORDERS", account_id_json(account_id), std::move(body));
  }

  Json locate_json(const Locate& l) const {
    Json out = Json::object();
    out["orderId"] = l.id;
    out["accountId"] = l.account_id;
    const auto* a = account(l.account_id);
    out["accountCode"] = a ? a->setup.account_code : "";
    out["createdTime"] = l.created;
    out["state"] = l.state;
    out["symbol"] = l.symbol;
    out["requestedQuantity"] = l.requested;
    out["offerQuantity"] = l.offer_quantity;
    out["filledQuantity"] = l.filled;
    out["offerPrice"] = l.offer_price;
    out["fillPrice"] = l.fill_price;
    out["totalPrice"] = l.total_price;
    out["provider"] = l.provider;
    // An absolute time in epoch milliseconds and not a remaining duration. It is 0 until an offer
    // has been made.
    out["expiresIn"] = l.expires;
    out["rejectReason"] = l.reject_reason ? Json(*l.reject_reason) : Json(nullptr);
    return out;
  }

  std::string locate_envelope(const Locate& l) const {
    return envelope("SHORT_LOCATE_ORDER", Json(l.account_id), Json::array({locate_json(l)}));
  }

  Json instrument_json(const InstrumentSetup& i) const {
    Json extra = Json::object();
    extra["VELOCITY_EASY_TO_BORROW"] = i.easy_to_borrow ? "true" : "false";
    extra["VISION_EASY_TO_BORROW"] = i.easy_to_borrow ? "true" : "false";
    Json out = Json::object();
    out["id"] = i.id;
    out["symbol"] = i.symbol;
    out["description"] = i.description;
    out["type"] = i.type;
    out["subtype"] = i.type == "ETF" ? "ETF" : "COMMON";
    out["currency"] = "USD";
    out["currencyPrecision"] = 2;
    out["precision"] = 2;
    out["pipsSize"] = i.price_increment;
    out["quantityIncrement"] = 1;
    out["quantityPrecision"] = 0;
    out["priceIncrement"] = i.price_increment;
    out["lotSize"] = 1;
    out["multiplier"] = 1;
    out["open"] = true;
    out["tradingHours"] = "09:30-16:00";
    out["additionalFields"] = std::move(extra);
    return out;
  }

  Json quote_json(const InstrumentSetup& i, std::int64_t time) const {
    Json out = Json::object();
    out["symbol"] = i.symbol;
    out["bid"] = i.bid;
    out["ask"] = i.ask;
    out["markPrice"] = mark(i);
    out["date"] = time;
    // The sizes at the touch of the book, when it has one there.
    std::int64_t bid_size = 100, ask_size = 100;
    if (auto found = books.find(i.symbol); found != books.end()) {
      const double tick = tick_of(i);
      const auto& b = found->second;
      // A side's size is taken from the book only when its first level sits on the same tick as
      // the quote; otherwise the default of 100 stands. Comparing ticks instead of doubles keeps a
      // rounding difference in the last bit from hiding a match.
      if (!b.bids().empty() && b.bids().front().ticks == ticks_of(i.bid, tick)) bid_size = b.bids().front().size();
      if (!b.asks().empty() && b.asks().front().ticks == ticks_of(i.ask, tick)) ask_size = b.asks().front().size();
    }
    out["bidSize"] = bid_size;
    out["askSize"] = ask_size;
    return out;
  }

  // With no interest callback set, everything counts as watched. The callback runs while the
  // market's lock is held.
  bool watched(Push::Audience audience, const std::string& key) const {
    return !interest || interest(audience, key);
  }

  // The book of the instrument as its quote stands now.
  SimBook& book(const InstrumentSetup& i) {
    // The first request for a symbol creates its book, and later ones bring the same book in line
    // with the current quote. Following the quote is handed the shared generator, so even a call
    // that only reads a ladder goes through it.
    auto& book = books[i.symbol];
    const double tick = tick_of(i);
    const std::int64_t bid = i.bid > 0 ? ticks_of(i.bid, tick) : 0;
    const std::int64_t ask = i.ask > 0 ? ticks_of(i.ask, tick) : 0;
    // A bid of 10.05 over an ask of 10.00 is 1005 and 1000 ticks; the book is then told 1005 and
    // 1006, so it is not asked to build overlapping sides.
    if (bid > 0 && ask > 0 && ask <= bid) {
      book.follow_quote(bid, bid + 1, random);  // a crossed quote set by hand: no ask side
    } else {
      book.follow_quote(bid, ask, random);
    }
    return book;
  }

  std::string ladder_envelope(const InstrumentSetup& i) {
    const SimBook& levels_of = book(i);
    const double tick = tick_of(i);
    // Turns one side of the book into JSON, each level with its size per venue. The touch argument
    // replaces the price of the first level only, and 0 means that the level does not match the
    // quote and keeps its own tick price.
    auto levels = [&](const std::vector<BookLevel>& side, double touch) {
      Json out = Json::array();
      bool first = true;
      for (const auto& level : side) {
        Json makers = Json::array();
        for (const auto& [exchange, size] : level.venues) {
          Json mm = Json::object();
          mm["exchangeCode"] = exchange;
          mm["size"] = size;
          makers.push_back(std::move(mm));
        }
        Json entry = Json::object();
        // The touch is the quote's own number, whatever was typed into set_quote.
        entry["price"] = first && touch > 0 ? touch : price_of(level.ticks, tick);
        entry["size"] = level.size();
        entry["marketMakerTOs"] = std::move(makers);
        out.push_back(std::move(entry));
        first = false;
      }
      return out;
    };
    const bool touch_bid = !levels_of.bids().empty() && levels_of.bids().front().ticks == ticks_of(i.bid, tick);
    const bool touch_ask = !levels_of.asks().empty() && levels_of.asks().front().ticks == ticks_of(i.ask, tick);
    Json bids = levels(levels_of.bids(), touch_bid ? i.bid : 0.0);
    Json asks = levels(levels_of.asks(), touch_ask ? i.ask : 0.0);
    // The same levels go out twice, under the ORDER and the COMPOSITE_REGIONAL filter. For that
    // reason bids and asks are copied here; moving them would leave the second entry empty.
    auto book_json = [&](std::string_view model) {
      Json symbol = Json::object();
      symbol["symbol"] = i.symbol;
      symbol["modelFilter"] = model;
      Json out = Json::object();
      out["orderBookSymbol"] = std::move(symbol);
      out["bids"] = bids;
      out["asks"] = asks;
      return out;
    };
    return envelope("LADDER", nullptr,
                    Json::array({book_json("ORDER"), book_json("COMPOSITE_REGIONAL")}));
  }

  // One print off the tape: mostly at the bid or the ask, sometimes between, rarely through.
  void tape_print(InstrumentSetup& i, Pushes& out) {
    // A one-sided quote gives no range to trade in, so nothing is printed.
    if (i.bid <= 0 || i.ask <= 0) return;
    const double tick = tick_of(i);
    const std::int64_t bid = ticks_of(i.bid, tick);
    const std::int64_t ask = ticks_of(i.ask, tick);
    // One draw from 0 to 99 picks the kind of trade: 44 in 100 at the bid, 44 at the ask, 8 in
    // between, 2 one tick above the ask and 2 one tick below the bid.
    const int roll = std::uniform_int_distribution<int>(0, 99)(random);
    double price = 0.0;
    if (roll < 44) {
      price = i.bid;
    } else if (roll < 88) {
      price = i.ask;
    } else if (roll < 96) {
      // Between: the midpoint of a one-tick spread (a hidden or midpoint order), else a tick inside.
      price = ask - bid > 1
                  ? price_of(std::uniform_int_distribution<std::int64_t>(bid + 1, ask - 1)(random), tick)
                  : std::round((i.bid + i.ask) / 2 * 10000) / 10000;
    } else if (roll < 98) {
      price = price_of(ask + 1, tick);
    } else {
      // The lower bound of one tick keeps a print through a one-cent bid from reaching zero.
      price = price_of(std::max<std::int64_t>(1, bid - 1), tick);
    }
    const auto size = static_cast<double>(random_print_size(random));
    // Moves the mark as well, but does not go through quote_changed: no order is tried and no
    // account figures are sent for a tape print.
    i.last = price;
    const auto& print = add_print(i.symbol, Print{now_ms(), price, size, random_venue(random)});
    out.push_back(Push{Push::Audience::TimeAndSale, i.symbol, print_envelope(i.symbol, print)});
  }

  // The stored prints of a symbol, oldest first. A symbol that has not traded yet gets an entry
  // with an empty list.
  std::string time_and_sale_envelope(const std::string& symbol) const {
    Json list = Json::array();
    if (auto it = prints.find(symbol); it != prints.end()) {
      for (const auto& p : it->second) {
        Json entry = Json::object();
        entry["time"] = p.time;
        entry["exchangeCode"] = p.exchange;
        entry["price"] = p.price;
        entry["size"] = p.size;
        entry["type"] = "TRADE";
        list.push_back(std::move(entry));
      }
    }
    Json item = Json::object();
    item["symbol"] = symbol;
    item["list"] = std::move(list);
    return envelope("TIME_AND_SALE", nullptr, Json::array({std::move(item)}));
  }

  // One new print, as the push channel sends it: a subscriber has the earlier ones already.
  std::string print_envelope(const std::string& symbol, const Print& p) const {
    Json entry = Json::object();
    entry["time"] = p.time;
    entry["exchangeCode"] = p.exchange;
    entry["price"] = p.price;
    entry["size"] = p.size;
    entry["type"] = "TRADE";
    Json item = Json::object();
    item["symbol"] = symbol;
    item["list"] = Json::array({std::move(entry)});
    return envelope("TIME_AND_SALE", nullptr, Json::array({std::move(item)}));
  }

  // Keeps the newest 50 prints of a symbol and drops the oldest beyond that. The returned
  // reference points into the deque, so callers use it at once to build the message.
  const Print& add_print(const std::string& symbol, Print print) {
    auto& list = prints[symbol];
    list.push_back(std::move(print));
    if (list.size() > kPrintsKept) list.pop_front();
    return list.back();
  }

  // What follows a quote change: subscribers see it and the book, working orders the market now
  // crosses fill, and every account holding the symbol sees its figures at the new mark.
  void quote_changed(const InstrumentSetup& i, Pushes& out) {
    const std::string symbol = i.symbol;
    book(i);  // first, so the quote's sizes are the new touch's
    out.push_back(Push{Push::Audience::Quotes, symbol,
                       envelope("QUOTE", nullptr, Json::array({quote_json(i, now_ms())}))});
    if (watched(Push::Audience::Depth, symbol)) {
      out.push_back(Push{Push::Audience::Depth, symbol, ladder_envelope(i)});
    } else {
      book(i);  // kept in step with the quote, so a later subscriber sees a book that followed it
    }
    // try_fill changes orders in place and adds none, so the loop's references hold. A fill does
    // set the instrument's last price, so the figures sent below are valued after all fills of
    // this quote.
    for (auto& o : orders) {
      if (o.symbol == symbol) try_fill(o, out);
    }
    for (const auto& a : accounts) {
      if (position(a.setup.id, symbol)) {
        out.push_back(Push{Push::Audience::Account, a.setup.id, metrics_envelope(a)});
      }
    }
  }

  // Why the platform refuses the request itself (not the market: those become rejected orders).
  std::optional<Refusal> ticket_refusal(const OrderTicket& ticket) const {
    // These checks come before an order is recorded, so a refused ticket leaves no trace in the
    // order list. The instrument id is optional, but when given it has to belong to the symbol.
    if (!account(ticket.account_id)) {
      return Refusal{fmt::format("Unknown account {}", ticket.account_id), true};
    }
    const auto* i = instrument(ticket.symbol);
    if (!i) return Refusal{fmt::format("Unknown symbol {}", ticket.symbol), false};
    if (ticket.instrument_id && *ticket.instrument_id != i->id) {
      return Refusal{fmt::format("Instrument {} is not {}", *ticket.instrument_id, ticket.symbol),
                     false};
    }
    return std::nullopt;
  }

  // Books a fill: cash, position, realised P&L, the print.
  void book_fill(Account& a, const std::string& symbol, double signed_quantity, double price,
                 std::int64_t time) {
    // One formula covers both directions: a purchase lowers the cash, and a sale, having a
    // negative quantity, raises it.
    a.cash -= signed_quantity * price;
    Position* p = position(a.setup.id, symbol);
    if (!p) {
      // The new entry starts at zero shares, so the first branch below sets its cost to the fill
      // price. The pointer is taken again after push_back because growing the vector may move its
      // elements.
      positions.push_back(Position{a.setup.id, symbol, 0.0, 0.0, time, time});
      p = &positions.back();
    }
    const double old_quantity = p->quantity;
    // Opening or adding averages the cost by quantity: 100 at 10 plus 100 at 12 gives 2200 / 200 =
    // 11. For shorts the signs in numerator and denominator cancel, so the basis stays positive.
    if (old_quantity == 0 || (old_quantity > 0) == (signed_quantity > 0)) {
      p->cost_basis = (old_quantity * p->cost_basis + signed_quantity * price) /
                      (old_quantity + signed_quantity);
      p->quantity = old_quantity + signed_quantity;
    } else {
      // Only the closed part realises a profit. Long 100 at 10 and selling 150 at 12 closes 100
      // shares for +200 and leaves -50, whose basis becomes 12 because those shares were opened by
      // this fill. A plain reduction keeps the old basis. The factor of -1 turns a fall in price
      // into a gain for a short.
      const double closed = std::min(std::fabs(signed_quantity), std::fabs(old_quantity));
      a.realized_today += closed * (price - p->cost_basis) * (old_quantity > 0 ? 1 : -1);
      p->quantity = old_quantity + signed_quantity;
      if (std::fabs(signed_quantity) > std::fabs(old_quantity)) p->cost_basis = price;
    }
    p->modified = time;
    // A tolerance is used since fractional quantities may not cancel to exactly zero. The pointer
    // p must not be used after the erase.
    if (std::fabs(p->quantity) < 1e-9) {
      std::erase_if(positions, [&](const Position& q) {
        return q.account_id == a.setup.id && q.symbol == symbol;
      });
    }
    add_print(symbol, Print{time, price, std::fabs(signed_quantity), "NSDQ"});
    if (auto* i = instrument(symbol)) i->last = price;
  }

  // The price a working order fills at now, if it can.
  std::optional<double> fill_price(Order& o) const {
    const auto* i = instrument(o.symbol);
    if (!i) return std::nullopt;
    const bool buy = o.side == "BUY";
    // A buyer pays the ask and a seller gets the bid, with the last price standing in for a
    // missing side. Without any price the order keeps waiting.
    const double touch = buy ? (i->ask > 0 ? i->ask : i->last) : (i->bid > 0 ? i->bid : i->last);
    if (touch <= 0) return std::nullopt;
    // A buy stop triggers when the market rises to the stop price, a sell stop when it falls to
    // it: a sell stop at 95 waits at a bid of 95.10 and triggers at 95.00. The trigger is
    // remembered in the order. A stop-market order then fills at the touch, while a stop-limit
    // order goes on to the limit check.
    if (o.type == "STOP_MARKET" || o.type == "STOP_LIMIT") {
      if (!o.stop_triggered) {
        const bool hit = buy ? touch >= *o.stop_price : touch <= *o.stop_price;
        if (!hit) return std::nullopt;
        o.stop_triggered = true;
      }
      if (o.type == "STOP_MARKET") return touch;
    }
    if (o.type == "MARKET") return touch;
    const double limit = *o.limit_price;
    // The fill happens at the touch and not at the limit, so a buy limited to 10.05 pays 10.00
    // when the ask is 10.00.
    if (buy ? touch <= limit : touch >= limit) return touch;
    return std::nullopt;
  }

  const Position* position(const std::string& account_id, const std::string& symbol) const {
    return const_cast<State*>(this)->position(account_id, symbol);
  }

  // Why the account may not sell this many shares short now: a hard-to-borrow symbol needs
  // accepted, unused located shares for every share the sale adds to the short.
  std::optional<std::string> locate_refusal(const Account& a, const std::string& symbol,
                                            double signed_quantity) const {
    const Position* p = position(a.setup.id, symbol);
    const double held = p ? p->quantity : 0.0;
    // The short position after the sale less the short position before it. Holding 100 and selling
    // 300 adds 200 short; being 100 short and selling 50 adds 50. A sale out of a long position
    // that stays at or above zero adds none, and neither does a purchase.
    const double new_short = std::max(0.0, -(held + signed_quantity)) - std::max(0.0, -held);
    if (new_short <= 0) return std::nullopt;
    const auto* i = instrument(symbol);
    if (!i || i->easy_to_borrow) return std::nullopt;
    auto it = a.located.find(symbol);
    const double located = it == a.located.end() ? 0.0 : static_cast<double>(it->second);
    if (located >= new_short) return std::nullopt;
    return fmt::format("Short sale not allowed: no locate for {} {} shares", symbol, new_short);
  }

  // Why an order cannot be filled for this account now, or nothing.
  std::optional<std::string> risk_refusal(const Account& a, const Order& o, double price) const {
    const double signed_quantity = o.side == "SELL" ? -o.quantity : o.quantity;
    const Position* p = position(a.setup.id, o.symbol);
    const double held = p ? p->quantity : 0.0;
    const double after = held + signed_quantity;
    // The growth in absolute size. Holding 100 and selling 60 leaves 40, so the growth is 0 and
    // the order passes without using buying power, which lets an account that has run out of funds
    // still reduce its positions.
    const double increase = std::max(0.0, std::fabs(after) - std::fabs(held));
    if (increase <= 0) return std::nullopt;
    if (auto reason = locate_refusal(a, o.symbol, signed_quantity)) return reason;
    const auto m = metrics(a);
    // The small tolerance lets through an order that uses the buying power to the last cent
    // despite rounding.
    if (increase * price > m.stock_buying_power.value_or(0.0) + 1e-9) {
      return "Insufficient buying power";
    }
    return std::nullopt;
  }

  // Fills the order if the market lets it; answers whether anything changed.
  bool try_fill(Order& o, Pushes& out) {
    // Orders fill completely or not at all, so there are no partial fills. A refusal on risk
    // grounds turns the order into a rejected one and also answers true. Risk is checked only once
    // a price is available, so a resting limit order is judged by the account as it stands when
    // the market reaches it.
    if (o.final_status) return false;
    const auto price = fill_price(o);
    if (!price) return false;
    Account* a = account(o.account_id);
    if (!a) return false;
    const std::int64_t time = now_ms();
    if (auto reason = risk_refusal(*a, o, *price)) {
      reject(o, *reason, time, out);
      return true;
    }
    const double signed_quantity = o.side == "SELL" ? -o.quantity : o.quantity;
    // A short sale of a hard-to-borrow symbol uses up located shares.
    if (const auto* i = instrument(o.symbol); i && !i->easy_to_borrow && signed_quantity < 0) {
      // Has to run before book_fill, which changes the held quantity this is worked out from.
      // Fractions of a share use up a whole located share, and the remainder never goes below
      // zero.
      const Position* p = position(a->setup.id, o.symbol);
      const double held = p ? p->quantity : 0.0;
      const double new_short = std::max(0.0, -(held + signed_quantity)) - std::max(0.0, -held);
      auto& located = a->located[o.symbol];
      located = std::max<std::int64_t>(0, located - static_cast<std::int64_t>(std::ceil(new_short)));
    }
    book_fill(*a, o.symbol, signed_quantity, *price, time);
    o.filled = o.quantity;
    o.average_price = *price;
    o.status = "COMPLETED";
    o.final_status = true;
    o.version += 1;
    o.modified = time;
    o.last_fill = time;
    // Sent after all fields are set, so the three account messages agree with one another: first
    // the finished order, then the positions, then the figures. The print last is the one
    // book_fill has just added.
    out.push_back(Push{Push::Audience::Account, o.account_id, orders_envelope(o.account_id)});
    out.push_back(Push{Push::Audience::Account, o.account_id, positions_envelope(o.account_id)});
    out.push_back(Push{Push::Audience::Account, o.account_id, metrics_envelope(*a)});
    out.push_back(Push{Push::Audience::TimeAndSale, o.symbol,
                       print_envelope(o.symbol, prints[o.symbol].back())});
    return true;
  }

  void reject(Order& o, const std::string& reason, std::int64_t time, Pushes& out) {
    // Ends the order without touching cash or positions. Clients get two messages: the order list
    // with the new status, and a trade-log entry that repeats the reason with the order code as
    // key.
    o.status = "REJECTED";
    o.final_status = true;
    o.reject_reason = reason;
    o.version += 1;
    o.modified = time;
    out.push_back(Push{Push::Audience::Account, o.account_id, orders_envelope(o.account_id)});
    Json parameters = Json::object();
    parameters["orderStatus"] = "REJECTED";
    parameters["rejectReason"] = reason;
    parameters["symbol"] = o.symbol;
    parameters["orderKey"] = fmt::format("OC-{}", o.id);
    Json item = Json::object();
    item["messageCategory"] = "TRADE_LOG";
    item["messageType"] = "ORDER_STATUS";
    item["parametersTO"] = std::move(parameters);
    out.push_back(Push{Push::Audience::Account, o.account_id,
                       envelope("MESSAGE", Json(o.account_id), Json::array({std::move(item)}))});
  }
};

Market::Market(MarketOptions options, Scheduler scheduler, Sink sink)
    : scheduler_(std::move(scheduler)), sink_(std::move(sink)), state_(std::make_unique<State>()) {
  auto& s = *state_;
  if (options.accounts.empty()) {
    // Used only when the caller configured no accounts: two margin paper accounts and one cash
    // account that is not paper.
    options.accounts = {
        AccountSetup{"1001", "DX1001", true, "MARGIN", "USD", {"STOCK", "ETF"}, 100000.0},
        AccountSetup{"1002", "DX1002", true, "MARGIN", "USD", {"STOCK", "ETF"}, 50000.0},
        AccountSetup{"7001", "DX7001", false, "CASH", "USD", {"STOCK"}, 25000.0},
    };
  }
  if (options.instruments.empty()) options.instruments = real_instruments();
  for (const auto& a : options.accounts) {
    // The configured cash is taken as it is, and the opening positions below do not reduce it. An
    // account set up with 100,000 and shares worth 18,725 therefore starts with an equity of
    // 118,725.
    s.accounts.push_back(State::Account{a, a.cash, 0.0, {}});
  }
  s.instruments = options.instruments;
  s.random.seed(options.seed);
  s.user_settings = options.user_settings;
  const std::int64_t start = now_ms();
  for (const auto& p : options.positions) {
    // Symbols are stored in capitals because the lookups compare them exactly.
    s.positions.push_back(State::Position{p.account_id, upper(p.symbol), p.quantity, p.cost_basis,
                                          start, start});
  }
  for (const auto& o : options.orders) {
    State::Order order;
    order.id = s.next_order_id++;
    order.account_id = o.account_id;
    order.client_order_id = random_request_id();
    order.symbol = upper(o.symbol);
    order.side = o.side;
    order.type = o.order_type;
    // The sign is dropped, since the side alone tells the direction of a stored order. Orders
    // given at the start are only recorded here; the first quote change of their symbol is what
    // tries to fill them.
    order.quantity = std::fabs(o.quantity);
    order.limit_price = o.limit_price;
    order.stop_price = o.stop_price;
    order.time_in_force = o.time_in_force;
    order.position_effect = "OPENING";
    order.created = order.modified = start;
    s.orders.push_back(std::move(order));
  }
  // Moved last, because everything above still reads from options.
  s.options = std::move(options);
}

// Defined here, where State is a complete type; the unique_ptr member could not destroy it from a
// file that sees only its declaration.
Market::~Market() = default;

std::string Market::random_request_id() { return fmt::format("sim-{}", now_ms()); }

// Callers build their messages under the lock and call this after releasing it, so a sink that
// calls back into the market does not meet a held lock. An empty batch is not passed on.
void Market::emit(Pushes pushes) {
  if (!pushes.empty() && sink_) sink_(std::move(pushes));
}

bool Market::has_account(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return state_->account(id) != nullptr;
}

std::vector<AccountSetup> Market::accounts() const {
  std::lock_guard lock(mutex_);
  std::vector<AccountSetup> out;
  for (const auto& a : state_->accounts) out.push_back(a.setup);
  return out;
}

std::string Market::first_account() const {
  std::lock_guard lock(mutex_);
  return state_->accounts.empty() ? std::string() : state_->accounts.front().setup.id;
}

std::string Market::accounts_envelope(const std::string& current_account) const {
  std::lock_guard lock(mutex_);
  auto account_json = [](const AccountSetup& a) {
    Json out = Json::object();
    out["id"] = account_id_json(a.id);
    out["accountCode"] = a.account_code;
    out["paperMoney"] = a.paper_money;
    out["cashType"] = a.cash_type;
    out["tradeAssetTypes"] = a.trade_asset_types;
    out["currency"] = a.currency;
    return out;
  };
  Json available = Json::array();
  // Stays null when current_account matches none of the accounts.
  Json current = nullptr;
  for (const auto& a : state_->accounts) {
    available.push_back(account_json(a.setup));
    if (a.setup.id == current_account) current = account_json(a.setup);
  }
  Json body = Json::object();
  body["availableAccounts"] = std::move(available);
  body["currentAccount"] = std::move(current);
  return envelope("ACCOUNTS", nullptr, std::move(body));
}

std::string Market::account_switched_envelope(const std::string& previous,
                                              const std::string& current) const {
  // Works from its two arguments alone and so takes no lock. The envelope is addressed to the
  // account being left.
  Json body = Json::object();
  body["accountId"] = current;
  body["previousAccountId"] = previous;
  return envelope("ACCOUNT_SWITCHED", Json(previous), std::move(body));
}

std::vector<std::string> Market::user_snapshot(const std::string& account_id) const {
  std::lock_guard lock(mutex_);
  const auto& s = *state_;
  std::vector<std::string> out;
  Json settings = Json::object();
  for (const auto& [k, v] : s.user_settings) settings[k] = v;
  Json settings_body = Json::object();
  settings_body["settings"] = std::move(settings);
  out.push_back(envelope("USER_SETTINGS", Json(account_id), std::move(settings_body)));
  Json routes = Json::object();
  // Two nested maps, from instrument type to account to route, become nested JSON objects of the
  // same shape.
  for (const auto& [type, by_account] : s.options.default_routes) {
    Json inner = Json::object();
    for (const auto& [account, route] : by_account) inner[account] = route;
    routes[type] = std::move(inner);
  }
  Json routes_body = Json::object();
  routes_body["defaultRoutes"] = std::move(routes);
  out.push_back(envelope("DIZE_DEFAULT_BROKERAGE_ROUTING", Json(account_id), std::move(routes_body)));
  Json codes = Json::object();
  codes["destinationCodes"] = s.options.locate_destinations;
  out.push_back(envelope("SHORT_LOCATE_DESTINATIONS", Json(account_id), std::move(codes)));
  return out;
}

std::vector<std::string> Market::account_snapshot(const std::string& account_id) const {
  std::lock_guard lock(mutex_);
  const auto& s = *state_;
  std::vector<std::string> out;
  const auto* a = s.account(account_id);
  // An unknown account gives an empty list, not messages with empty bodies.
  if (!a) return out;
  // The instruments of the account's positions and orders come first, so that positions can be
  // named by the instrument id their key carries.
  Json instruments = Json::array();
  for (const auto& i : s.instruments) {
    const bool used = std::any_of(s.positions.begin(), s.positions.end(), [&](const auto& p) {
      return p.account_id == account_id && p.symbol == i.symbol;
    }) || std::any_of(s.orders.begin(), s.orders.end(), [&](const auto& o) {
      return o.account_id == account_id && o.symbol == i.symbol;
    });
    if (used) instruments.push_back(s.instrument_json(i));
  }
  // Instruments and locates are left out when there are none, while metrics, positions and orders
  // are always sent, so a client can tell an empty list from one that has not arrived.
  if (!instruments.empty()) out.push_back(envelope("INSTRUMENTS", nullptr, std::move(instruments)));
  out.push_back(s.metrics_envelope(*a));
  out.push_back(s.positions_envelope(account_id));
  out.push_back(s.orders_envelope(account_id));
  Json locates = Json::array();
  for (const auto& l : s.locates) {
    if (l.account_id == account_id) locates.push_back(s.locate_json(l));
  }
  if (!locates.empty()) {
    out.push_back(envelope("SHORT_LOCATE_ORDER", Json(account_id), std::move(locates)));
  }
  return out;
}

std::optional<std::string> Market::instrument_json(const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  // Accepts any case here, whereas the envelope methods for instruments, quotes, ladders and
  // prints look a symbol up exactly as given.
  const auto* i = state_->instrument(upper(symbol));
  if (!i) return std::nullopt;
  return to_json_text(state_->instrument_json(*i));
}

std::string Market::suggest_json(const std::string& text,
                                 const std::vector<std::string>& types) const {
  std::lock_guard lock(mutex_);
  const std::string wanted = upper(text);
  Json suggests = Json::array();
  for (const auto& i : state_->instruments) {
    // An empty list of types means no filter.
    if (!types.empty() && std::find(types.begin(), types.end(), i.type) == types.end()) continue;
    // Matches the start of the symbol or any part of the description, both without regard to case:
    // "zzaa" finds generated symbols by prefix, and "company 0" would have to appear in the
    // description. Empty text finds nothing, not everything.
    const bool hit = !wanted.empty() && (i.symbol.rfind(wanted, 0) == 0 ||
                                         upper(i.description).find(wanted) != std::string::npos);
    if (!hit) continue;
    Json s = Json::object();
    s["id"] = i.id;
    s["name"] = i.symbol;
    s["description"] = i.description;
    s["type"] = i.type;
    s["exchange"] = i.exchange;
    s["tickSize"] = i.price_increment;
    suggests.push_back(std::move(s));
  }
  Json root = Json::object();
  root["suggests"] = std::move(suggests);
  Json out = Json::object();
  out["root"] = std::move(root);
  return to_json_text(out);
}

std::optional<std::string> Market::instruments_envelope(
    const std::vector<std::string>& symbols) const {
  std::lock_guard lock(mutex_);
  Json body = Json::array();
  for (const auto& symbol : symbols) {
    // Unknown symbols are skipped. If none is known, the answer is nullopt and the caller has no
    // message to send, not one with an empty body.
    if (const auto* i = state_->instrument(symbol)) body.push_back(state_->instrument_json(*i));
  }
  if (body.empty()) return std::nullopt;
  return envelope("INSTRUMENTS", nullptr, std::move(body));
}

std::optional<std::string> Market::quote_envelope(const std::vector<std::string>& symbols) const {
  std::lock_guard lock(mutex_);
  Json body = Json::array();
  const auto time = now_ms();
  for (const auto& symbol : symbols) {
    if (const auto* i = state_->instrument(symbol)) {
      state_->book(*i);  // the quote's sizes are its book's touch
      body.push_back(state_->quote_json(*i, time));
    }
  }
  if (body.empty()) return std::nullopt;
  return envelope("QUOTE", nullptr, std::move(body));
}

std::optional<std::string> Market::ladder_envelope(const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  const auto* i = state_->instrument(symbol);
  if (!i) return std::nullopt;
  // The method is const, yet building the ladder brings the stored book up to date, and may create
  // it. The lock is therefore needed against other readers as well as writers.
  return state_->ladder_envelope(*i);
}

std::optional<std::string> Market::time_and_sale_envelope(const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  if (!state_->instrument(symbol)) return std::nullopt;
  return state_->time_and_sale_envelope(symbol);
}

void Market::set_interest(Interest interest) {
  std::lock_guard lock(mutex_);
  state_->interest = std::move(interest);
}

void Market::churn_book(const std::string& symbol) {
  Pushes out;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    const auto* i = s.instrument(symbol);
    if (!i) return;
    // book() first lines the book up with the quote, and the change is then applied on top. This
    // happens whether or not the depth is watched; only the message depends on a subscriber.
    s.book(*i).churn(s.random);
    if (s.watched(Push::Audience::Depth, symbol)) {
      out.push_back(Push{Push::Audience::Depth, symbol, s.ladder_envelope(*i)});
    }
  }
  emit(std::move(out));
}

void Market::tape_print(const std::string& symbol) {
  Pushes out;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    auto* i = s.instrument(symbol);
    if (!i) return;
    s.tape_print(*i, out);
  }
  emit(std::move(out));
}

MarketResult<void> Market::set_quote(const std::string& symbol_text, const QuoteUpdate& quote) {
  Pushes out;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    const std::string symbol = upper(symbol_text);
    auto* i = s.instrument(symbol);
    if (!i) return tl::unexpected(Refusal{fmt::format("Unknown symbol {}", symbol), true});
    // Each price is optional, and one that is absent keeps its value. All are set before
    // quote_changed runs, so orders are never tried against a half-updated quote.
    if (quote.bid) i->bid = *quote.bid;
    if (quote.ask) i->ask = *quote.ask;
    if (quote.last) i->last = *quote.last;
    s.quote_changed(*i, out);
  }
  emit(std::move(out));
  return {};
}

std::size_t Market::instrument_count() const {
  std::lock_guard lock(mutex_);
  return state_->instruments.size();
}

std::vector<std::string> Market::instrument_symbols(std::size_t count) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  const auto& list = state_->instruments;
  // The smaller of the two sizes is reserved, so a very large count meaning all instruments does
  // not ask for that much memory.
  out.reserve(std::min(count, list.size()));
  for (std::size_t n = 0; n < count && n < list.size(); ++n) out.push_back(list[n].symbol);
  return out;
}

void Market::step_quote(std::size_t index, int ticks, bool trade_at_ask, double trade_size) {
  Pushes out;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    // An index past the end is ignored, so the caller need not know the exact number of
    // instruments.
    if (index >= s.instruments.size()) return;
    auto& i = s.instruments[index];
    const double tick = i.price_increment > 0 ? i.price_increment : 0.01;
    const double reference = i.bid > 0 ? i.bid : State::mark(i);
    if (reference <= 0) return;  // no price to move from
    // Prices are kept as whole ticks so the quote never drifts off the grid.
    const auto spread = i.bid > 0 && i.ask > i.bid
                            ? std::max<std::int64_t>(1, std::llround((i.ask - i.bid) / tick))
                            : std::int64_t{1};
    std::int64_t bid_ticks = std::llround(reference / tick) + ticks;
    // Mirrors a step below one tick back upward. A bid of 2 ticks moved by -4 would be -2 and
    // becomes 1 + 3 = 4, so the price stays positive and does not stick to the floor.
    if (bid_ticks < 1) bid_ticks = 1 + (1 - bid_ticks);  // bounce off the floor
    i.bid = price_of(bid_ticks, tick);
    i.ask = price_of(bid_ticks + spread, tick);
    // Set before quote_changed, so that the account figures it sends are already valued at this
    // trade.
    i.last = trade_at_ask ? i.ask : i.bid;
    // The quote goes first: the print traded at the new touch, so it is at the bid or the ask of
    // the quote in force when it arrives, as a tape shows it.
    s.quote_changed(i, out);
    const auto& print =
        s.add_print(i.symbol, State::Print{now_ms(), i.last, trade_size, random_venue(s.random)});
    out.push_back(Push{Push::Audience::TimeAndSale, i.symbol, s.print_envelope(i.symbol, print)});
  }
  emit(std::move(out));
}

MarketResult<PreCheck> Market::pre_check(const OrderTicket& ticket) const {
  std::lock_guard lock(mutex_);
  const auto& s = *state_;
  if (auto refusal = s.ticket_refusal(ticket)) return tl::unexpected(*refusal);
  const auto* a = s.account(ticket.account_id);
  const auto* i = s.instrument(ticket.symbol);
  const bool sell = ticket.side == "SELL" || ticket.quantity < 0;
  // A sale can be expressed by the side or by a negative quantity; both end up as one negative
  // number, as the locate check expects.
  const double signed_quantity = sell ? -std::fabs(ticket.quantity) : std::fabs(ticket.quantity);
  // Refused here already, so the trader learns it before the order goes out.
  if (auto reason = s.locate_refusal(*a, ticket.symbol, signed_quantity)) {
    return tl::unexpected(Refusal{*reason, false});
  }
  // Without a limit price the estimate uses the side of the quote the order would trade at. Buying
  // 100 at an ask of 187.26 gives an effect of -18,726, so a buying power of 400,000 would come
  // out as 381,274. Nothing is stored and nothing is sent.
  const double price = ticket.limit_price.value_or(sell ? i->bid : i->ask);
  const auto m = s.metrics(*a);
  PreCheck out;
  out.estimated_effect = -std::fabs(ticket.quantity) * price;
  out.resulting_buying_power = m.stock_buying_power.value_or(0.0) + out.estimated_effect;
  out.potential_day_trader = false;
  return out;
}

MarketResult<OrderAck> Market::place_order(const OrderTicket& ticket) {
  Pushes out;
  OrderAck ack;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    // A refusal here returns an error and creates no order. Problems found further down produce a
    // recorded order with status REJECTED and a normal acknowledgement.
    if (auto refusal = s.ticket_refusal(ticket)) return tl::unexpected(*refusal);
    const auto* i = s.instrument(ticket.symbol);
    State::Order o;
    o.id = s.next_order_id++;
    o.account_id = ticket.account_id;
    o.client_order_id = ticket.request_id;
    o.symbol = ticket.symbol;
    o.side = ticket.side;
    o.type = ticket.order_type;
    o.quantity = std::fabs(ticket.quantity);
    o.limit_price = ticket.limit_price;
    o.stop_price = ticket.stop_price;
    o.time_in_force = ticket.time_in_force;
    o.position_effect = ticket.position_effect;
    o.route = ticket.route;
    o.created = o.modified = now_ms();
    s.orders.push_back(std::move(o));
    // The reference is taken after the push_back, which may have moved the vector. The order is
    // announced as WORKING before it is tried, so a client sees version 1 first and a fill or
    // rejection as version 2.
    auto& order = s.orders.back();
    out.push_back(Push{Push::Audience::Account, order.account_id, s.orders_envelope(order.account_id)});
    auto off_tick = [&](const std::optional<double>& price) {
      if (!price) return false;
      // Tests whether the price is a whole number of ticks, with a tolerance for binary rounding.
      // At a tick of 0.01, 10.01 comes out close enough to 1001 and passes, while 10.005 is 1000.5
      // ticks and is rejected. A price that is absent is not checked.
      const double ticks = *price / i->price_increment;
      return std::fabs(ticks - std::round(ticks)) > 1e-6 || *price <= 0;
    };
    if (off_tick(order.limit_price) || off_tick(order.stop_price)) {
      s.reject(order, fmt::format("Price is not a positive multiple of the tick size {}",
                                  i->price_increment),
               order.modified, out);
    } else {
      s.try_fill(order, out);
    }
    // Read after the attempt to fill, so the acknowledgement already says COMPLETED or REJECTED
    // when the order ended at once.
    ack = OrderAck{order.id, fmt::format("OC-{}", order.id), order.status};
  }
  emit(std::move(out));
  return ack;
}

MarketResult<OrderAck> Market::cancel_order(const std::string& account_id,
                                            const std::string& chain_id) {
  Pushes out;
  OrderAck ack;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (!s.account(account_id)) {
      return tl::unexpected(Refusal{fmt::format("Unknown account {}", account_id), true});
    }
    // The chain id is the order's own id as text, matching orderChainId in the order messages. The
    // account has to match too, so one account cannot cancel another's order.
    auto it = std::find_if(s.orders.begin(), s.orders.end(), [&](const auto& o) {
      return o.account_id == account_id && std::to_string(o.id) == chain_id;
    });
    if (it == s.orders.end()) {
      return tl::unexpected(Refusal{fmt::format("Order {} not found", chain_id), true});
    }
    if (it->final_status) {
      return tl::unexpected(
          Refusal{fmt::format("Order {} is already {}", chain_id, it->status), false});
    }
    it->status = "CANCELED";
    it->final_status = true;
    it->version += 1;
    it->modified = now_ms();
    ack = OrderAck{it->id, fmt::format("OC-{}", it->id), it->status};
    out.push_back(Push{Push::Audience::Account, account_id, s.orders_envelope(account_id)});
  }
  emit(std::move(out));
  return ack;
}

MarketResult<OrderAck> Market::close_position(const std::string& account_id,
                                              const std::string& position_code,
                                              const std::string& symbol,
                                              const std::string& request_id) {
  OrderTicket ticket;
  {
    // The lock covers only the lookup and is released before place_order, which takes it itself.
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (!s.account(account_id)) {
      return tl::unexpected(Refusal{fmt::format("Unknown account {}", account_id), true});
    }
    const State::Position* found = nullptr;
    for (const auto& p : s.positions) {
      if (p.account_id == account_id && s.position_code(p.symbol) == position_code) found = &p;
    }
    if (!found) {
      return tl::unexpected(Refusal{fmt::format("Position {} not found", position_code), true});
    }
    // The symbol is an optional cross-check: empty skips it, and any other has to name the
    // instrument behind the position code.
    if (!symbol.empty() && upper(symbol) != found->symbol) {
      return tl::unexpected(
          Refusal{fmt::format("Position {} is not {}", position_code, symbol), false});
    }
    ticket.account_id = account_id;
    ticket.symbol = found->symbol;
    // The opposite side for the full quantity: +100 becomes a SELL and -100 a BUY. The close then
    // goes through place_order like any other market order, with the same messages and checks.
    ticket.side = found->quantity > 0 ? "SELL" : "BUY";
    ticket.order_type = "MARKET";
    ticket.quantity = -found->quantity;
    ticket.time_in_force = "DAY";
    ticket.position_effect = "CLOSING";
    ticket.request_id = request_id;
  }
  return place_order(ticket);
}

std::string Market::order_history_envelope(const std::string& account_id, std::int64_t from,
                                           std::int64_t to) const {
  std::lock_guard lock(mutex_);
  return state_->orders_envelope(account_id, from, to);
}

MarketResult<std::int64_t> Market::issue_locate(const std::string& account_id,
                                                const std::string& symbol_text,
                                                std::int64_t quantity) {
  Pushes out;
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (!s.account(account_id)) {
      return tl::unexpected(Refusal{fmt::format("Unknown account {}", account_id), true});
    }
    const std::string symbol = upper(symbol_text);
    if (!s.instrument(symbol)) {
      return tl::unexpected(Refusal{fmt::format("Unknown symbol {}", symbol), false});
    }
    if (quantity <= 0) {
      return tl::unexpected(Refusal{"Quantity must be positive", false});
    }
    State::Locate l;
    // Ids count up from 5001 and are kept in a local variable too, because the scheduled step and
    // the return value need the id after the lock is gone.
    l.id = id = s.next_locate_id++;
    l.account_id = account_id;
    l.symbol = symbol;
    l.requested = quantity;
    const auto& destinations = s.options.locate_destinations;
    l.provider = destinations.empty()
                     ? std::string()
                     : destinations[s.next_destination++ % destinations.size()];
    l.created = now_ms();
    s.locates.push_back(l);
    out.push_back(Push{Push::Audience::Account, account_id, s.locate_envelope(l)});
  }
  // Sent before the next step is scheduled, so a client sees the inquiry before the offer even
  // when the delay is zero.
  emit(std::move(out));
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    delay = state_->options.locate_quote_delay;
  }
  // The task carries the ids by value and looks the locate up again later, because a pointer into
  // the vector might not outlive another request. It also captures this, so the scheduler must not
  // run it after the Market is destroyed.
  scheduler_(delay, [this, account_id, id] { quote_locate(account_id, id); });
  return id;
}

void Market::quote_locate(std::string account_id, std::int64_t locate_id) {
  Pushes out;
  std::chrono::milliseconds lifetime{};
  bool offered = false;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    auto* l = s.locate(account_id, std::to_string(locate_id));
    // The inquiry may have been declined while this step was waiting; then there is nothing left
    // to quote.
    if (!l || l->state != "PRICE_INQUIRED") return;
    const auto* i = s.instrument(l->symbol);
    const std::int64_t available = i ? i->locate_available : 0;
    if (available <= 0) {
      l->state = "REJECTED";
      l->reject_reason = fmt::format("No shares of {} available to borrow", l->symbol);
    } else {
      l->state = "LOCATE_OFFER_RECEIVED";
      // The offer may be smaller than the request. Asking for 8000 shares where 5000 are available
      // at 0.05 gives an offer of 5000 for 250.00 in total. The available number is not reduced,
      // so a later request sees the same supply.
      l->offer_quantity = std::min(available, l->requested);
      l->offer_price = i->locate_rate;
      l->total_price = static_cast<double>(l->offer_quantity) * l->offer_price;
      lifetime = s.options.locate_offer_lifetime;
      l->expires = now_ms() + lifetime.count();
      offered = true;
    }
    out.push_back(Push{Push::Audience::Account, account_id, s.locate_envelope(*l)});
  }
  emit(std::move(out));
  // Only a real offer gets an expiry timer, and it is started after the lock is released and the
  // offer has gone out.
  if (offered) {
    scheduler_(lifetime, [this, account_id, locate_id] { expire_locate(account_id, locate_id); });
  }
}

void Market::expire_locate(std::string account_id, std::int64_t locate_id) {
  Pushes out;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    auto* l = s.locate(account_id, std::to_string(locate_id));
    // An offer accepted or declined in the meantime is left as it is, so the timer need not be
    // canceled when the trader answers.
    if (!l || l->state != "LOCATE_OFFER_RECEIVED") return;
    l->state = "EXPIRED";
    out.push_back(Push{Push::Audience::Account, account_id, s.locate_envelope(*l)});
  }
  emit(std::move(out));
}

MarketResult<void> Market::accept_locate(const std::string& account_id,
                                         const std::string& locate_id) {
  Pushes out;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    auto* a = s.account(account_id);
    if (!a) return tl::unexpected(Refusal{fmt::format("Unknown account {}", account_id), true});
    auto* l = s.locate(account_id, locate_id);
    if (!l) return tl::unexpected(Refusal{fmt::format("Locate {} not found", locate_id), true});
    // Only an open offer can be accepted. This also stops a second acceptance, which would charge
    // the fee and credit the shares again.
    if (l->state != "LOCATE_OFFER_RECEIVED") {
      return tl::unexpected(
          Refusal{fmt::format("Locate {} has no open offer ({})", locate_id, l->state), false});
    }
    l->state = "LOCATE_FILLED";
    l->filled = l->offer_quantity;
    l->fill_price = l->offer_price;
    // The fee is paid at once, whether or not the shares are sold short later. Located shares add
    // up over several locates of the same symbol, and try_fill uses them up as shorts are opened.
    // The metrics follow because the cash has changed.
    a->cash -= l->total_price;
    a->located[l->symbol] += l->filled;
    out.push_back(Push{Push::Audience::Account, account_id, s.locate_envelope(*l)});
    out.push_back(Push{Push::Audience::Account, account_id, s.metrics_envelope(*a)});
  }
  emit(std::move(out));
  return {};
}

MarketResult<void> Market::decline_locate(const std::string& account_id,
                                          const std::string& locate_id) {
  Pushes out;
  {
    std::lock_guard lock(mutex_);
    auto& s = *state_;
    if (!s.account(account_id)) {
      return tl::unexpected(Refusal{fmt::format("Unknown account {}", account_id), true});
    }
    auto* l = s.locate(account_id, locate_id);
    if (!l) return tl::unexpected(Refusal{fmt::format("Locate {} not found", locate_id), true});
    // An inquiry still waiting for its offer can be declined as well. The step already scheduled
    // then finds a different state and does nothing.
    if (l->state != "LOCATE_OFFER_RECEIVED" && l->state != "PRICE_INQUIRED") {
      return tl::unexpected(
          Refusal{fmt::format("Locate {} cannot be declined ({})", locate_id, l->state), false});
    }
    l->state = "DECLINED";
    // The locate list has no word for a declined offer; the platform reports it as an update.
    Json body = Json::object();
    body["id"] = std::to_string(l->id);
    body["symbol"] = l->symbol;
    body["requestedQuantity"] = l->requested;
    body["destination"] = l->provider;
    body["status"] = "DECLINED";
    body["createdTime"] = l->created;
    body["message"] = "Declined by user";
    out.push_back(Push{Push::Audience::Account, account_id,
                       envelope("SHORT_LOCATE_UPDATE", Json(account_id), std::move(body))});
  }
  emit(std::move(out));
  return {};
}

void Market::save_user_settings(const std::map<std::string, std::string>& settings) {
  Pushes out;
  {
    std::lock_guard lock(mutex_);
    // Merges into the stored settings: given keys are added or replaced, and others stay. The
    // message carries the whole merged set, so a client can replace its copy, and it goes to the
    // user audience, not to one account.
    for (const auto& [k, v] : settings) state_->user_settings[k] = v;
    Json all = Json::object();
    for (const auto& [k, v] : state_->user_settings) all[k] = v;
    Json body = Json::object();
    body["settings"] = std::move(all);
    out.push_back(Push{Push::Audience::User, "", envelope("USER_SETTINGS", nullptr, std::move(body))});
  }
  emit(std::move(out));
}

std::map<std::string, std::string> Market::user_settings() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while other threads save
  // settings.
  return state_->user_settings;
}

std::string Market::user_settings_json() const {
  std::lock_guard lock(mutex_);
  Json all = Json::object();
  for (const auto& [k, v] : state_->user_settings) all[k] = v;
  Json body = Json::object();
  body["settings"] = std::move(all);
  return to_json_text(body);
}

double Market::cash(const std::string& account_id) const {
  std::lock_guard lock(mutex_);
  const auto* a = state_->account(account_id);
  // An unknown account reads as 0, the same as an account with no cash.
  return a ? a->cash : 0.0;
}

std::optional<double> Market::position_quantity(const std::string& account_id,
                                                const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : state_->positions) {
    // Signed, so a short position gives a negative number. A flat position has been erased and
    // gives nullopt, not 0.
    if (p.account_id == account_id && p.symbol == upper(symbol)) return p.quantity;
  }
  return std::nullopt;
}

}  // namespace vantorel::sim
