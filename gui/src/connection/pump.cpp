#include "connection/pump.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <variant>
#include <utility>

#include <fmt/format.h>

#include "bridge/page_events.h"
#include "bridge/payloads.h"
#include "debug.h"
#include "debug_notation.h"  // core: debug_repr
#include "market/market_feed.h"

namespace vantorel::gui {

namespace {

constexpr std::size_t label_characters = 200;

std::int64_t epoch_ms(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The stream's producer, ended and joined whatever way the pump leaves: a stop interrupts it, a
// stream that ended by itself has ended it already.
class ProducerEnd {
 public:
  ProducerEnd(Connection& connection, EventStream& stream) : connection_(connection), stream_(stream) {
    connection_.set_interrupt(stream_.interrupt);
  }
  ~ProducerEnd() {
    connection_.set_interrupt(nullptr);
    // The receiver goes first: a producer that is not interrupted ends at its next send.
    { Receiver<BrokerEvent> gone = std::move(stream_.events); }
    if (stream_.interrupt) stream_.interrupt();
    if (stream_.producer.joinable()) stream_.producer.join();
  }
  ProducerEnd(const ProducerEnd&) = delete;
  ProducerEnd& operator=(const ProducerEnd&) = delete;

 private:
  Connection& connection_;
  EventStream& stream_;
};

enum class Applied { Unchanged, Changed, NoState };

}  // namespace

std::string event_label(const BrokerEvent& event) {
  std::string text = debug_string(event);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (characters == label_characters) {
        text.resize(i);
        break;
      }
      ++characters;
    }
  }
  return text;
}

namespace {

// What a changed event asks of the page. A change of account goes out at once as the whole
// "state-update". Orders, positions, locates and rejections go out at once too, each in its own
// "state-part" holding only what changed, so that no list the page merges into its session history
// is skipped. Quotes, money figures and instruments change many times a display frame; they are
// published at most once per publication frame (kPublishFrame): quotes alone as a "quote-update",
// with anything else as a "state-part".
enum class Publish { Whole, Now, WithinFrame };

Publish publish_kind(const BrokerEvent& event) {
  if (std::holds_alternative<event::Accounts>(event) ||
      std::holds_alternative<event::AccountSwitched>(event)) {
    return Publish::Whole;
  }
  if (std::holds_alternative<event::PriceUpdate>(event) ||
      std::holds_alternative<event::AccountMetrics>(event) ||
      std::holds_alternative<event::Instruments>(event)) {
    return Publish::WithinFrame;
  }
  return Publish::Now;
}

// Changes applied to the state but not yet sent to the page.
struct Unpublished {
  bool whole = false;
  StatePart part;
  bool any() const { return whole || !part.empty(); }
};

// Notes in `part` what applying `event` to `state` is about to change; called under the state lock
// before apply, whose answer says whether the note is kept. Only the state's members that the
// event's kind can change are named (AppState::apply). A rejection's orders are found after apply.
void note_change(const AppState& state, const BrokerEvent& event, StatePart& part) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, event::PriceUpdate>) {
          part.prices.insert(e.quote.symbol);
        } else if constexpr (std::is_same_v<E, event::AccountMetrics>) {
          part.metrics = true;
        } else if constexpr (std::is_same_v<E, event::Positions>) {
          part.positions = true;
        } else if constexpr (std::is_same_v<E, event::ShortLocateUpdate>) {
          part.short_locate_requests = true;
        } else if constexpr (std::is_same_v<E, event::Instruments>) {
          for (const auto& instrument : e.instruments) part.instruments.insert(instrument.symbol);
        } else if constexpr (std::is_same_v<E, event::Orders>) {
          part.orders.merge(changed_order_keys(state.orders, e.orders));
        }
      },
      event);
}

void emit_state_update(EventSink& events, const AppState& copy) {
  if (debug_enabled()) {
    write_line(fmt::format(
        "[gui-ws] emitting state-update: account={} metrics={} positions={} orders={}",
        debug_repr(copy.current_account_id()), copy.metrics.has_value(), copy.positions.size(),
        copy.orders.size()));
  }
  emit(events, "state-update", state_update_payload(copy));
}

// Sends what `unpublished` holds and empties it; false when the connection was stopped meanwhile.
bool publish_state(Connection& connection, EventSink& events, Unpublished& unpublished) {
  if (connection.stopped()) return false;
  if (unpublished.whole) {
    const auto copy = connection.state().get();
    if (!copy) return false;
    unpublished = {};
    emit_state_update(events, *copy);
    return true;
  }
  if (unpublished.part.empty()) return true;
  // Only quotes moved: the small event the page handles without touching its tables.
  const bool quotes_only = unpublished.part.only_prices();
  // The records as they stand now: what changed several times goes out once, at its latest.
  auto payload = connection.state().with(
      [&](const std::optional<AppState>& state) -> std::optional<Json> {
        if (!state) return std::nullopt;
        return quotes_only ? quote_update_payload(*state, unpublished.part.prices)
                           : state_part_payload(*state, unpublished.part);
      });
  if (!payload) return false;
  if (debug_enabled()) {
    const StatePart& part = unpublished.part;
    if (quotes_only) {
      write_line(fmt::format("[gui-ws] emitting quote-update: quotes={}", part.prices.size()));
    } else {
      write_line(fmt::format(
          "[gui-ws] emitting state-part: metrics={} positions={} orders={} instruments={} "
          "quotes={} locates={}",
          part.metrics, part.positions, part.orders.size(), part.instruments.size(),
          part.prices.size(), part.short_locate_requests));
    }
  }
  unpublished = {};
  emit(events, quotes_only ? "quote-update" : "state-part", *payload);
  return true;
}

// Sends the frame's state changes, then its books and prints (whose bid and ask are already those
// in force at their arrival); false when the connection was stopped meanwhile.
bool publish(Connection& connection, EventSink& events, Unpublished& unpublished,
             MarketFeed& market) {
  MarketFrame frame = market.take();
  if (!publish_state(connection, events, unpublished)) return false;
  if (frame.depth) emit(events, page_event::kDepthUpdate, *frame.depth);
  if (frame.prints) emit(events, page_event::kPrints, *frame.prints);
  return true;
}

// The bid and ask in force for `symbol` in the connection's state.
std::pair<std::optional<double>, std::optional<double>> quote_in_force(Connection& connection,
                                                                       const std::string& symbol) {
  return connection.state().with([&](const std::optional<AppState>& state) {
    std::pair<std::optional<double>, std::optional<double>> out;
    if (!state) return out;
    const auto found = state->prices.find(symbol);
    if (found != state->prices.end()) out = {found->second.bid, found->second.ask};
    return out;
  });
}

}  // namespace

void run_event_pump(GuiState& gui, Connection& connection, EventSink& events,
                    BrokerStreamer& streamer, std::chrono::milliseconds frame) {
  if (connection.stopped()) return;
  auto started = streamer.start();
  if (!started) return;
  const ProducerEnd producer_end(connection, *started);
  Receiver<BrokerEvent>& receiver = started->events;
  const auto wait = gui.services().pump_wait;
  using Clock = std::chrono::steady_clock;

  Unpublished unpublished;
  // Books and prints of this stream only: a new stream (a reconnect) starts with none.
  MarketFeed market(gui.market_watch());
  auto waiting = [&] { return unpublished.any() || !market.empty(); };
  // The first change of a quiet stream goes out at once.
  Clock::time_point last_publish = Clock::now() - frame;
  // Publishes when a frame has passed since the last publication; false when the connection was
  // stopped.
  auto publish_if_due = [&]() {
    if (!waiting() || Clock::now() < last_publish + frame) return true;
    last_publish = Clock::now();
    return publish(connection, events, unpublished, market);
  };

  for (;;) {
    BrokerEvent event;
    auto timeout = wait;
    if (waiting()) {
      const auto left = last_publish + frame - Clock::now();
      timeout = std::max(std::chrono::milliseconds(0),
                         std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left)));
    }
    const RecvStatus status = receiver.recv_timeout(timeout, event);
    if (status == RecvStatus::Disconnected) {
      // The last changes of a stream that ended are still the account's latest picture.
      if (waiting()) publish(connection, events, unpublished, market);
      return;
    }
    if (connection.stopped()) return;
    if (status == RecvStatus::TimedOut) {
      if (!publish_if_due()) return;
      continue;
    }

    // Journalled before the state sees the event, whatever the state makes of it.
    if (const auto* orders = std::get_if<event::Orders>(&event)) {
      connection.journal_orders(orders->account_id, orders->orders);
    }
    if (const auto* update = std::get_if<event::ShortLocateUpdate>(&event)) {
      emit(events, "short-locate-update", to_json(update->request));
    } else if (const auto* list = std::get_if<event::ShortLocateDestinations>(&event)) {
      emit(events, "short-locate-destinations", Json(list->destinations));
    } else if (const auto* notice = std::get_if<event::MarketNotice>(&event)) {
      // Rare and meant to be read: each goes out at once.
      emit(events, "market-notice", market_notice_payload(*notice));
    }

    // Books and prints change nothing the state keeps; they wait for the frame like quotes.
    if (auto* depth = std::get_if<event::DepthUpdate>(&event)) {
      market.book(std::move(*depth), epoch_ms(std::chrono::system_clock::now()));
      if (!publish_if_due()) return;
      continue;
    }
    if (auto* print = std::get_if<event::Trade>(&event)) {
      // The state has applied every quote that came before this print, and none after it.
      const auto [bid, ask] = quote_in_force(connection, print->symbol);
      market.print(std::move(*print), bid, ask);
      if (!publish_if_due()) return;
      continue;
    }

    const bool debug = debug_enabled();
    const std::string label = debug ? event_label(event) : std::string();
    const Publish kind = publish_kind(event);
    // The symbol of a quote, read before the event is moved into the state.
    const auto* price = std::get_if<event::PriceUpdate>(&event);
    const std::string quoted = price ? price->quote.symbol : std::string();
    StatePart noted;
    std::optional<std::string> before;
    std::optional<std::string> after;
    const Applied applied =
        connection.state().with([&](std::optional<AppState>& state) {
          if (!state) return Applied::NoState;
          before = state->current_account_id();
          std::optional<std::vector<Order>> orders_before;
          if (kind != Publish::Whole) note_change(*state, event, noted);
          if (std::holds_alternative<event::OrderRejection>(event)) {
            orders_before = state->orders;  // rare: the copy costs nothing that matters
          }
          const bool changed = state->apply(std::move(event));
          if (orders_before) {
            noted.orders.merge(changed_order_keys(*orders_before, state->orders));
          }
          after = state->current_account_id();
          return changed ? Applied::Changed : Applied::Unchanged;
        });
    if (applied == Applied::NoState) {
      if (debug) write_line(fmt::format("[gui-ws] event={} \u2014 no state to apply to", label));
      continue;
    }
    if (debug) {
      write_line(fmt::format("[gui-ws] event={} applied={} account_before={} account_after={}",
                             label, applied == Applied::Changed, debug_repr(before),
                             debug_repr(after)));
    }
    // Every quote that reaches the state counts as fresh, changed or not: the feed is alive.
    if (price) gui.quote_stamps().stamp(quoted, gui.now());
    if (applied != Applied::Changed) continue;

    StatePart& part = unpublished.part;
    part.metrics = part.metrics || noted.metrics;
    part.positions = part.positions || noted.positions;
    part.short_locate_requests = part.short_locate_requests || noted.short_locate_requests;
    part.orders.merge(noted.orders);
    part.instruments.merge(noted.instruments);
    part.prices.merge(noted.prices);
    if (kind == Publish::Whole) unpublished.whole = true;
    if (kind != Publish::WithinFrame) {
      // Whatever else is waiting goes along at once.
      last_publish = Clock::now();
      if (!publish(connection, events, unpublished, market)) return;
      continue;
    }
    if (!publish_if_due()) return;
  }
}

}  // namespace vantorel::gui
