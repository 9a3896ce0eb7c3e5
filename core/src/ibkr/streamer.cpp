#include "ibkr/streamer.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "debug.h"
#include "ibkr/convert.h"
#include "ibkr/fetch.h"

namespace vantorel::ibkr {

using tws::Subscription;

namespace {

// The body of the order thread: open-order and status records are paired by order id. An Orders
// event is the account's whole order list (the state replaces its list with it), so each change is
// folded into the book the connect snapshot started, and the whole book goes out: an update of one
// order must not wipe the others off the trader's screen.
void stream_order_updates(Subscription& updates, Sender<BrokerEvent>& events,
                          const std::shared_ptr<IbkrHandle>& handle, std::vector<Order> book) {
  std::map<std::int64_t, tws::OpenOrder> open_orders;
  std::map<std::int64_t, tws::OrderStatus> statuses;
  const auto& shutdown = *handle->shutdown_flag();
  const auto idle = handle->timing().order_idle;
  auto send = [&](Order order) {
    auto same = std::find_if(book.begin(), book.end(),
                             [&](const Order& known) { return known.order_id == order.order_id; });
    if (same != book.end()) {
      *same = std::move(order);
    } else {
      book.push_back(std::move(order));
    }
    return events.send(event::Orders{handle->current_account(), book});
  };
  while (!shutdown.load()) {
    // Ends with the connection, so that a gateway that went away ends the stream.
    auto next = updates.next(idle);
    if (next.status == Subscription::Status::Ended) break;
    if (next.status != Subscription::Status::Received) continue;
    auto& message = next.message;
    if (auto* open = std::get_if<tws::OpenOrder>(&*message)) {
      const auto id = open->order_id;
      auto& stored = open_orders[id] = std::move(*open);
      auto status = statuses.find(id);
      if (!send(order_from_ibkr(stored, status == statuses.end() ? nullptr : &status->second))) break;
    } else if (auto* status = std::get_if<tws::OrderStatus>(&*message)) {
      const auto id = status->order_id;
      auto& stored = statuses[id] = std::move(*status);
      auto known = open_orders.find(id);
      if (known != open_orders.end() && !send(order_from_ibkr(known->second, &stored))) break;
    }
  }
}

void stream_pnl(Subscription& pnl, Sender<BrokerEvent>& events,
                const std::shared_ptr<IbkrHandle>& handle) {
  // The subscription follows the account chosen at connect, and so do these figures.
  const std::string account = handle->current_account();
  for (;;) {
    auto next = pnl.next(std::chrono::milliseconds(-1));
    if (next.status != Subscription::Status::Received) break;
    auto* update = std::get_if<tws::PnlUpdate>(&*next.message);
    if (!update) continue;
    std::optional<AccountMetrics> summary;
    {
      auto client = handle->client();
      if (!client) break;
      summary = fetch_account_summary(**client, account, handle->timing());
    }
    AccountMetrics metrics;
    if (summary) {
      metrics.available_funds = summary->available_funds;
      metrics.equity = summary->equity;
      metrics.initial_margin = summary->initial_margin;
      metrics.maintenance_margin = summary->maintenance_margin;
      metrics.net_liquidation = summary->net_liquidation;
      metrics.cash_without_loan = summary->cash_without_loan;
      metrics.stock_buying_power = summary->stock_buying_power;
    }
    metrics.open_pl = update->unrealized;
    metrics.day_closed_pl = update->realized.value_or(0.0);
    metrics.day_net_pl = update->daily;
    if (!events.send(event::AccountMetrics{account, metrics})) break;
  }
}

// The body of the market-data thread: every waiting message is folded before the quotes and
// books that changed go out, so a burst of ticks costs one event per symbol, not one per tick.
void stream_market_data(Subscription& feed, Sender<BrokerEvent>& events,
                        const std::shared_ptr<IbkrHandle>& handle) {
  constexpr int batch = 512;  // at most this many messages before the changes go out
  const auto& shutdown = *handle->shutdown_flag();
  const auto idle = handle->timing().market_idle;
  auto& market = *handle->market_data();
  std::vector<BrokerEvent> out;
  auto fold = [&](const tws::Message& message) {
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    if (std::holds_alternative<tws::ErrorNotice>(message)) {
      // A 1101 makes every request again, which needs the client.
      auto client = handle->client();
      market.handle(message, now_ms, client ? client->get() : nullptr, out);
    } else {
      market.handle(message, now_ms, nullptr, out);
    }
  };
  while (!shutdown.load()) {
    auto next = feed.next(idle);
    if (next.status == Subscription::Status::Ended) break;
    if (next.status == Subscription::Status::Received) {
      fold(*next.message);
      for (int n = 1; n < batch; ++n) {
        auto more = feed.try_next();
        if (!more) break;
        fold(*more);
      }
    }
    market.flush(out);
    if (auto client = handle->client()) market.send_due(**client, out);
    for (auto& event : out) {
      if (!events.send(std::move(event))) return;
    }
    out.clear();
  }
}

void poll_positions(Sender<BrokerEvent>& events, const std::shared_ptr<IbkrHandle>& handle) {
  const auto& shutdown = *handle->shutdown_flag();
  const auto& timing = handle->timing();
  for (;;) {
    bool stop = false;
    for (int tick = 0; tick < timing.poll_ticks; ++tick) {
      if (shutdown.load()) {
        stop = true;
        break;
      }
      std::this_thread::sleep_for(timing.poll_tick);
    }
    if (stop) break;
    std::vector<Position> positions;
    std::string account;
    {
      auto client = handle->client();
      if (!client || !(*client)->connected()) break;
      account = handle->current_account();
      positions = fetch_positions(**client, account, timing);
      // A poll cut short by the end of the connection found nothing: its empty list must not
      // wipe the positions on screen, and the stream ends here.
      if (!(*client)->connected()) break;
    }
    if (!events.send(event::Positions{account, std::move(positions)})) break;
  }
}

// A thread body never lets an exception out: it would end the process. The exit line is written
// while the thread still holds its sending side, so a receiver that saw the end saw the line.
template <class Body>
void guarded(const char* exit_line, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    write_line(fmt::format("[ibkr] stream thread failed: {}", e.what()));
  } catch (...) {
    write_line("[ibkr] stream thread failed");
  }
  write_line(exit_line);
}

}  // namespace

IbkrStreamer::IbkrStreamer(Subscription order_updates, Subscription pnl, Subscription market_feed,
                           std::shared_ptr<IbkrHandle> handle, std::vector<Order> known_orders)
    : order_updates_(std::move(order_updates)),
      pnl_(std::move(pnl)),
      market_feed_(std::move(market_feed)),
      handle_(std::move(handle)),
      known_orders_(std::move(known_orders)) {}

Result<EventStream> IbkrStreamer::start() {
  if (!handle_) return fail(Error::config("IBKR stream already started"));
  auto [sender, receiver] = make_channel<BrokerEvent>();
  struct Parts {
    Subscription order_updates;
    Subscription pnl;
    Subscription market_feed;
    std::shared_ptr<IbkrHandle> handle;
    std::vector<Order> known_orders;
  };
  auto parts = std::make_shared<Parts>(Parts{std::move(*order_updates_), std::move(*pnl_),
                                             std::move(*market_feed_), std::move(handle_),
                                             std::move(known_orders_)});
  order_updates_.reset();
  pnl_.reset();
  market_feed_.reset();
  std::thread producer;
  try {
    producer = std::thread([parts, events = Sender<BrokerEvent>(sender)]() mutable {
      // The order and P&L threads come first; none of the three waits for another.
      try {
        std::thread([updates = std::move(parts->order_updates), events, handle = parts->handle,
                     book = std::move(parts->known_orders)]() mutable {
          guarded("[ibkr] order stream thread exited", [&] {
            stream_order_updates(updates, events, handle, std::move(book));
          });
        }).detach();
      } catch (const std::system_error& e) {
        write_line(fmt::format("[ibkr] could not start the order stream thread: {}", e.what()));
      }
      try {
        std::thread([pnl = std::move(parts->pnl), events, handle = parts->handle]() mutable {
          guarded("[ibkr] P&L stream thread exited", [&] {
            stream_pnl(pnl, events, handle);
          });
        }).detach();
      } catch (const std::system_error& e) {
        write_line(fmt::format("[ibkr] could not start the P&L stream thread: {}", e.what()));
      }
      try {
        std::thread([feed = std::move(parts->market_feed), events, handle = parts->handle]() mutable {
          guarded("[ibkr] market data thread exited", [&] {
            stream_market_data(feed, events, handle);
          });
        }).detach();
      } catch (const std::system_error& e) {
        write_line(fmt::format("[ibkr] could not start the market data thread: {}", e.what()));
      }
      auto handle = std::move(parts->handle);
      parts.reset();
      guarded("[ibkr] position polling thread exited", [&] {
        poll_positions(events, handle);
      });
    });
  } catch (const std::system_error& e) {
    return fail(Error::io(fmt::format("could not start the position polling thread: {}", e.what())));
  }
  return EventStream{std::move(receiver), std::move(producer)};
}

}  // namespace vantorel::ibkr
