#include "session/pump.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <variant>
#include <utility>

#include <date/tz.h>
#include <fmt/format.h>

#include "base/blocking.h"
#include "bridge/page_events.h"
#include "bridge/payloads.h"
#include "debug.h"
#include "debug_notation.h"  // core: debug_repr
#include "market/market_feed.h"

namespace vantorel::gui {

namespace {

constexpr std::size_t label_characters = 200;
constexpr std::int64_t history_fallback_ms = 64'800'000;  // 18 hours

std::int64_t epoch_ms(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// True while the pump of `generation` may go on.
bool pump_may_run(GuiState& gui, std::uint64_t generation) {
  return gui.stop_stream().with(
      [&](const StopStream& control) { return !control.stop && control.generation == generation; });
}

void journal(GuiState& gui, std::uint64_t generation, const std::string& account_id,
             const std::vector<Order>& orders) {
  gui.order_logger().with([&](const OfConnection<std::optional<OrderLogger>>& logger) {
    if (logger.value && logger.generation == generation) logger.value->log_orders(account_id, orders);
  });
}

// The state of connection `generation`, copied; absent when there is none or it was replaced.
std::optional<AppState> state_copy(GuiState& gui, std::uint64_t generation) {
  return gui.state().with([&](const OfConnection<std::optional<AppState>>& state) {
    return state.generation == generation ? state.value : std::nullopt;
  });
}

enum class Applied { Unchanged, Changed, NoState, Replaced };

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

std::int64_t order_history_from(std::chrono::system_clock::time_point now, std::string_view zone) {
  const std::int64_t to = epoch_ms(now);
  try {
    const date::time_zone* tz = date::locate_zone(zone);
    const auto midnight = date::floor<date::days>(tz->to_local(now));
    if (tz->get_info(midnight).result != date::local_info::unique) return to - history_fallback_ms;
    return epoch_ms(tz->to_sys(midnight));
  } catch (...) {
    return to - history_fallback_ms;
  }
}

void do_refresh(GuiState& gui, EventSink& events) {
  const auto [handle, generation] = gui.handle().with(
      [](const OfConnection<std::shared_ptr<BrokerHandle>>& held) {
        return std::pair(held.value, held.generation);
      });
  if (!handle) return;

  struct Pulled {
    std::optional<std::vector<Position>> positions;
    std::optional<std::vector<Order>> orders;
  };
  auto pulled = run_blocking([&handle = *handle] {
    Pulled out;
    // A push-only connector's lists are empty placeholders: applied, they would wipe the
    // positions and orders its push channel delivered (a trader's open positions gone from the
    // screen and from the closing and risk checks until the next position change).
    if (handle.pulls_positions_and_orders()) {
      if (auto positions = handle.get_positions()) {
        out.positions = std::move(*positions);
      } else {
        write_line(fmt::format("[refresh] get_positions failed: {}", positions.error().display()));
      }
      if (auto orders = handle.get_orders()) {
        out.orders = std::move(*orders);
      } else {
        write_line(fmt::format("[refresh] get_orders failed: {}", orders.error().display()));
      }
    }
    const auto now = std::chrono::system_clock::now();
    if (auto history = handle.request_order_history(order_history_from(now), epoch_ms(now));
        !history) {
      write_line(
          fmt::format("[refresh] request_order_history failed: {}", history.error().display()));
    }
    return out;
  });
  if (!pulled) {
    write_line(fmt::format("[refresh] task join error: {}", pulled.error()));
    return;
  }

  if (pulled->positions || pulled->orders) {
    // Only the connection the handle belongs to is refreshed: if a connect replaced it meanwhile,
    // these lists are the old account's and must not reach the new state or its journal.
    const auto account_id = gui.state().with(
        [&](const OfConnection<std::optional<AppState>>& state) -> std::optional<std::string> {
          if (state.generation != generation || !state.value) return std::nullopt;
          return state.value->current_account_id().value_or("");
        });
    if (account_id) {
      if (pulled->orders) journal(gui, generation, *account_id, *pulled->orders);
      gui.state().with([&](OfConnection<std::optional<AppState>>& state) {
        if (state.generation != generation || !state.value) return;
        if (pulled->positions) {
          state.value->apply(event::Positions{*account_id, std::move(*pulled->positions)});
        }
        if (pulled->orders) {
          state.value->apply(event::Orders{*account_id, std::move(*pulled->orders)});
        }
      });
    }
  }

  const auto published = gui.state().with(
      [](const OfConnection<std::optional<AppState>>& state) { return state.value; });
  if (published) emit(events, "state-update", state_update_payload(*published));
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

// Sends what `unpublished` holds and empties it; false when the connection was replaced meanwhile.
bool publish_state(GuiState& gui, EventSink& events, std::uint64_t generation,
                   Unpublished& unpublished) {
  if (unpublished.whole) {
    const auto copy = state_copy(gui, generation);
    if (!copy) return false;
    unpublished = {};
    emit_state_update(events, *copy);
    return true;
  }
  if (unpublished.part.empty()) return true;
  // Only quotes moved: the small event the page handles without touching its tables.
  const bool quotes_only = unpublished.part.only_prices();
  // The records as they stand now: what changed several times goes out once, at its latest.
  auto payload = gui.state().with(
      [&](const OfConnection<std::optional<AppState>>& state) -> std::optional<Json> {
        if (state.generation != generation || !state.value) return std::nullopt;
        return quotes_only ? quote_update_payload(*state.value, unpublished.part.prices)
                           : state_part_payload(*state.value, unpublished.part);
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
// in force at their arrival); false when the connection was replaced meanwhile.
bool publish(GuiState& gui, EventSink& events, std::uint64_t generation, Unpublished& unpublished,
             MarketFeed& market) {
  MarketFrame frame = market.take();
  if (!publish_state(gui, events, generation, unpublished)) return false;
  if (frame.depth) emit(events, page_event::kDepthUpdate, *frame.depth);
  if (frame.prints) emit(events, page_event::kPrints, *frame.prints);
  return true;
}

// The bid and ask in force for `symbol` in connection `generation`'s state; absent when the
// connection was replaced.
std::optional<std::pair<std::optional<double>, std::optional<double>>> quote_in_force(
    GuiState& gui, std::uint64_t generation, const std::string& symbol) {
  return gui.state().with([&](const OfConnection<std::optional<AppState>>& state)
                              -> std::optional<std::pair<std::optional<double>, std::optional<double>>> {
    if (state.generation != generation) return std::nullopt;
    std::pair<std::optional<double>, std::optional<double>> out;
    if (!state.value) return out;
    const auto found = state.value->prices.find(symbol);
    if (found != state.value->prices.end()) out = {found->second.bid, found->second.ask};
    return out;
  });
}

}  // namespace

void run_event_pump(GuiState& gui, EventSink& events, BrokerStreamer& streamer,
                    std::uint64_t generation, std::chrono::milliseconds frame) {
  auto started = streamer.start();
  if (!started) return;
  // The producer ends on its own once its next send finds the receiver gone.
  started->producer.detach();
  Receiver<BrokerEvent> receiver = std::move(started->events);
  const auto wait = gui.services().pump_wait;
  using Clock = std::chrono::steady_clock;

  Unpublished unpublished;
  // Books and prints of this stream only: a new stream (a reconnect) starts with none.
  MarketFeed market(gui.market_watch());
  auto waiting = [&] { return unpublished.any() || !market.empty(); };
  // The first change of a quiet stream goes out at once.
  Clock::time_point last_publish = Clock::now() - frame;
  // Publishes when a frame has passed since the last publication; false when the connection was
  // replaced.
  auto publish_if_due = [&]() {
    if (!waiting() || Clock::now() < last_publish + frame) return true;
    last_publish = Clock::now();
    return publish(gui, events, generation, unpublished, market);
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
      if (waiting() && pump_may_run(gui, generation)) {
        publish(gui, events, generation, unpublished, market);
      }
      return;
    }
    if (!pump_may_run(gui, generation)) return;
    if (status == RecvStatus::TimedOut) {
      if (!publish_if_due()) return;
      continue;
    }

    // Journalled before the state sees the event, whatever the state makes of it.
    if (const auto* orders = std::get_if<event::Orders>(&event)) {
      journal(gui, generation, orders->account_id, orders->orders);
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
      const auto quote = quote_in_force(gui, generation, print->symbol);
      if (!quote) return;
      market.print(std::move(*print), quote->first, quote->second);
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
        gui.state().with([&](OfConnection<std::optional<AppState>>& state) {
          if (state.generation != generation) return Applied::Replaced;
          if (!state.value) return Applied::NoState;
          before = state.value->current_account_id();
          std::optional<std::vector<Order>> orders_before;
          if (kind != Publish::Whole) note_change(*state.value, event, noted);
          if (std::holds_alternative<event::OrderRejection>(event)) {
            orders_before = state.value->orders;  // rare: the copy costs nothing that matters
          }
          const bool changed = state.value->apply(std::move(event));
          if (orders_before) {
            noted.orders.merge(changed_order_keys(*orders_before, state.value->orders));
          }
          after = state.value->current_account_id();
          return changed ? Applied::Changed : Applied::Unchanged;
        });
    if (applied == Applied::Replaced) return;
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
      if (!publish(gui, events, generation, unpublished, market)) return;
      continue;
    }
    if (!publish_if_due()) return;
  }
}

}  // namespace vantorel::gui
