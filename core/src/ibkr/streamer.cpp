#include "ibkr/streamer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "debug.h"
#include "ibkr/convert.h"
#include "ibkr/fetch.h"

namespace vantorel::ibkr {

using tws::Subscription;

namespace {

// How often the P&L thread, which otherwise waits for the next update without end, looks at the
// stop.
constexpr std::chrono::milliseconds kPnlStopCheck{100};

// The word that the stream must end: given by the stream's interrupt, and by the producer once its
// own loop ended, so that the threads it started end with it. Safe from any thread; shared with
// the interrupt, which may outlive the stream.
class StreamStop {
 public:
  void request() {
    {
      std::lock_guard lock(mutex_);
      requested_ = true;
    }
    changed_.notify_all();
  }
  bool requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // Waits up to `period`; true once a stop was requested.
  bool wait_for(std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, period, [&] { return requested_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
};

// The body of the order thread: open-order and status records are paired by order id. An Orders
// event is the account's whole order list (the state replaces its list with it), so each change is
// folded into the book the connect snapshot started, and the whole book goes out: an update of one
// order must not wipe the others off the trader's screen.
void stream_order_updates(Subscription& updates, Sender<BrokerEvent>& events,
                          const std::shared_ptr<IbkrHandle>& handle, std::vector<Order> book,
                          const StreamStop& stop) {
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
  while (!shutdown.load() && !stop.requested()) {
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
                const std::shared_ptr<IbkrHandle>& handle, const StreamStop& stop) {
  // The subscription follows the account chosen at connect, and so do these figures.
  const std::string account = handle->current_account();
  const auto& shutdown = *handle->shutdown_flag();
  while (!shutdown.load() && !stop.requested()) {
    auto next = pnl.next(kPnlStopCheck);
    if (next.status == Subscription::Status::TimedOut) continue;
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
                        const std::shared_ptr<IbkrHandle>& handle, const StreamStop& stop) {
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
  while (!shutdown.load() && !stop.requested()) {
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

// The producer's own loop. Besides the shutdown flag it looks at the receiver every tick: the
// other threads send only when the broker has something, so a stream nobody reads any more ends
// here, with them, even while the connection stays up.
void poll_positions(Sender<BrokerEvent>& events, const std::shared_ptr<IbkrHandle>& handle,
                    StreamStop& stop) {
  const auto& shutdown = *handle->shutdown_flag();
  const auto& timing = handle->timing();
  for (;;) {
    bool ending = false;
    for (int tick = 0; tick < timing.poll_ticks; ++tick) {
      if (shutdown.load() || !events.receiver_alive() || stop.wait_for(timing.poll_tick)) {
        ending = true;
        break;
      }
    }
    if (ending) break;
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
    if (stop.requested()) break;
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
  auto stop = std::make_shared<StreamStop>();
  std::thread producer;
  try {
    producer = std::thread([parts, stop, events = Sender<BrokerEvent>(sender)]() mutable {
      // The order, P&L and market-data threads come first; none of the four waits for another
      // until the producer joins the three once its own loop ended.
      std::vector<std::thread> started;
      auto start_thread = [&](const char* name, auto body) {
        try {
          started.emplace_back(std::move(body));
        } catch (const std::system_error& e) {
          write_line(fmt::format("[ibkr] could not start the {} thread: {}", name, e.what()));
        }
      };
      start_thread("order stream", [updates = std::move(parts->order_updates), events,
                                    handle = parts->handle, book = std::move(parts->known_orders),
                                    stop]() mutable {
        guarded("[ibkr] order stream thread exited", [&] {
          stream_order_updates(updates, events, handle, std::move(book), *stop);
        });
      });
      start_thread("P&L stream", [pnl = std::move(parts->pnl), events, handle = parts->handle,
                                  stop]() mutable {
        guarded("[ibkr] P&L stream thread exited", [&] { stream_pnl(pnl, events, handle, *stop); });
      });
      start_thread("market data", [feed = std::move(parts->market_feed), events,
                                   handle = parts->handle, stop]() mutable {
        guarded("[ibkr] market data thread exited", [&] {
          stream_market_data(feed, events, handle, *stop);
        });
      });
      auto handle = std::move(parts->handle);
      parts.reset();
      guarded("[ibkr] position polling thread exited", [&] {
        poll_positions(events, handle, *stop);
      });
      stop->request();
      for (auto& thread : started) thread.join();
    });
  } catch (const std::system_error& e) {
    return fail(Error::io(fmt::format("could not start the position polling thread: {}", e.what())));
  }
  return EventStream{std::move(receiver), std::move(producer), [stop] { stop->request(); }};
}

}  // namespace vantorel::ibkr
