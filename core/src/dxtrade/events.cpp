/*
 * Turns each decoded push message into zero or more broker events and applies them to the trading
 * state. apply_message is the way in: it has the message converted by a visitor with one overload
 * per message type, then applies the events in the order they were added. Conversion moves strings
 * and lists out of the message, so a message is spent once converted.
 */
#include "dxtrade/events.h"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "debug.h"
#include "util/shown_text.h"

namespace vantorel::dxtrade {

namespace {

// A platform's reason for a rejection is shown in the orders table: one too long to read there is
// cut, and written whole to the diagnostic log.
std::string readable_reason(std::string reason, std::string_view order) {
  // Text short enough to show passes through unchanged; a longer one is logged before it is cut,
  // while the whole of it is still at hand.
  if (!is_too_long_to_show(reason)) return reason;
  write_line(fmt::format("[ws] rejection reason of order {}, cut in the window: {}", order, reason));
  return shown_text(reason);
}

// Keeps the order of levels and of makers within a level. Exchange codes are moved out, so the
// given levels are spent afterwards.
std::vector<event::DepthLevel> depth_levels(std::vector<LadderLevelWire>&& levels) {
  std::vector<event::DepthLevel> out;
  out.reserve(levels.size());
  for (auto& level : levels) {
    event::DepthLevel depth{level.price, level.size, {}};
    depth.exchanges.reserve(level.market_makers.size());
    for (auto& maker : level.market_makers) {
      depth.exchanges.push_back(event::ExchangeSize{std::move(maker.exchange_code), maker.size});
    }
    out.push_back(std::move(depth));
  }
  return out;
}

// Quotes, trades and summaries all come through here and become the same kind of event, one for
// each entry.
void push_price_updates(std::vector<PriceQuote>&& quotes, std::vector<BrokerEvent>& events) {
  events.reserve(events.size() + quotes.size());
  for (auto& quote : quotes) events.emplace_back(event::PriceUpdate{std::move(quote)});
}

// Holds a reference to the caller's list, which must outlive the visit; the overloads append to it
// and return nothing.
struct Translate {
  std::vector<BrokerEvent>& events;

  void operator()(message::Accounts& m) {
    event::Accounts accounts;
    accounts.available_accounts.reserve(m.available.size());
    for (auto& account : m.available) {
      accounts.available_accounts.push_back(std::move(account).into_normalized());
    }
    // Without a current account in the message, the event's field stays unset.
    if (m.current) accounts.current_account = std::move(*m.current).into_normalized();
    events.emplace_back(std::move(accounts));
  }
  void operator()(message::AccountSwitched& m) {
    events.emplace_back(event::AccountSwitched{std::move(m.account_id)});
  }
  void operator()(message::AccountMetrics& m) {
    events.emplace_back(event::AccountMetrics{std::move(m.account_id), std::move(m.metrics)});
  }
  void operator()(message::Orders& m) {
    // Reasons are shortened in place before the whole list is moved into one event. An order
    // without an id is logged with empty text.
    for (auto& order : m.orders) {
      if (order.reject_reason)
        order.reject_reason =
            readable_reason(std::move(*order.reject_reason), order.order_id.value_or(""));
    }
    events.emplace_back(event::Orders{std::move(m.account_id), std::move(m.orders)});
  }
  void operator()(message::Positions& m) {
    events.emplace_back(event::Positions{std::move(m.account_id), std::move(m.positions)});
  }
  void operator()(message::Instruments& m) {
    events.emplace_back(event::Instruments{std::move(m.instruments)});
  }
  void operator()(message::Quotes& m) { push_price_updates(std::move(m.quotes), events); }
  void operator()(message::Trades& m) { push_price_updates(std::move(m.quotes), events); }
  void operator()(message::Summaries& m) { push_price_updates(std::move(m.quotes), events); }
  void operator()(message::ShortLocateDestinations& m) {
    events.emplace_back(event::ShortLocateDestinations{std::move(m.destinations)});
  }
  void operator()(message::ShortLocateUpdate& m) {
    events.emplace_back(event::ShortLocateUpdate{std::move(m.request)});
  }
  void operator()(message::ShortLocateOrders& m) {
    events.reserve(events.size() + m.requests.size());
    // Each request becomes the same event as a single update, so the state needs no separate case
    // for lists.
    for (auto& request : m.requests) {
      events.emplace_back(event::ShortLocateUpdate{std::move(request)});
    }
  }
  void operator()(message::DefaultRoutes& m) {
    events.emplace_back(event::DefaultRoutes{std::move(m.routes)});
  }
  void operator()(message::UserSettings& m) {
    events.emplace_back(event::UserSettings{std::move(m.settings)});
  }
  void operator()(message::Ladder& m) {
    for (auto& book : m.books) {
      // Only the platform's own order book; regional composites would double the depth.
      if (book.order_book_symbol.model_filter != "ORDER") continue;
      // Each kept book gives one event with both sides; a message with none gives no event.
      events.emplace_back(event::DepthUpdate{book.order_book_symbol.symbol,
                                             depth_levels(std::move(book.bids)),
                                             depth_levels(std::move(book.asks))});
    }
  }
  void operator()(message::TimeAndSales& m) {
    for (auto& symbol : m.symbols) {
      for (auto& print : symbol.list) {
        // The symbol is copied, since every print in the list needs it, while the exchange code is
        // moved, or left empty if absent.
        events.emplace_back(event::Trade{symbol.symbol, print.time, print.price, print.size,
                                         std::move(print.exchange_code).value_or("")});
      }
    }
  }
  void operator()(message::OrderRejections& m) {
    events.reserve(events.size() + m.rejections.size());
    for (auto& rejection : m.rejections) {
      // Must run before the next statement: the log line needs order_code, which is moved into the
      // event there.
      std::string reason = readable_reason(std::move(rejection.reason), rejection.order_code);
      events.emplace_back(event::OrderRejection{std::move(rejection.order_code),
                                                std::move(rejection.symbol), std::move(reason)});
    }
  }
  // Adds no event, so such a message leaves the state as it was.
  void operator()(message::Unhandled&) {}
};

}  // namespace

// Callable only on an rvalue, because it moves the text fields out of the wire account.
Account DxTradeAccount::into_normalized() && {
  Account account;
  account.id = value_to_string(id);
  account.account_code = std::move(account_code);
  account.paper_money = paper_money;
  account.cash_type = std::move(cash_type);
  account.trade_asset_types = std::move(trade_asset_types);
  account.currency = std::move(currency);
  return account;
}

std::vector<BrokerEvent> DxTradeMessage::into_broker_events() && {
  std::vector<BrokerEvent> events;
  // The variant is visited as an lvalue so that the overloads can move from it; a message type
  // without a matching overload does not compile.
  std::visit(Translate{events}, value);
  return events;
}

void apply_message(AppState& state, DxTradeMessage message) {
  for (auto& event : std::move(message).into_broker_events()) state.apply(std::move(event));
}

}  // namespace vantorel::dxtrade
