/*
 * Pulls run first, inside run_blocking, and come back in a local struct; only then is the state
 * locked to apply them, and a copy of it is emitted as one whole update. Each broker call fails on
 * its own: the failure is logged and the next call still runs. The history request hands back
 * nothing to apply here, only its failure is looked at.
 */
#include "connection/refresh.h"

#include <optional>
#include <utility>
#include <vector>

#include <date/tz.h>
#include <fmt/format.h>

#include "base/blocking.h"
#include "bridge/payloads.h"
#include "debug.h"

namespace vantorel::gui {

namespace {

constexpr std::int64_t history_fallback_ms = 64'800'000;  // 18 hours

std::int64_t epoch_ms(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

std::int64_t order_history_from(std::chrono::system_clock::time_point now, std::string_view zone) {
  const std::int64_t to = epoch_ms(now);
  try {
    const date::time_zone* tz = date::locate_zone(zone);
    // The day is cut in local time: 01:30 UTC in July is 21:30 the evening before in New York, so
    // the result is 04:00 UTC of that earlier day.
    const auto midnight = date::floor<date::days>(tz->to_local(now));
    // A midnight that a clock change skips or repeats would make to_sys throw; this takes the
    // fallback without an exception.
    if (tz->get_info(midnight).result != date::local_info::unique) return to - history_fallback_ms;
    return epoch_ms(tz->to_sys(midnight));
  } catch (...) {
    return to - history_fallback_ms;
  }
}

void refresh_connection(Connection& connection, EventSink& events) {
  const auto handle = connection.handle();
  if (!handle) return;

  struct Pulled {
    // Empty means not pulled or failed, and leaves the state's list alone; an empty vector is an
    // answer and is applied.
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
    const auto account_id =
        connection.state().with([](const std::optional<AppState>& state) -> std::optional<std::string> {
          if (!state) return std::nullopt;
          // A state with no current account still takes the lists, under an empty id; only a
          // missing state skips them.
          return state->current_account_id().value_or("");
        });
    if (account_id) {
      // Must come before the apply below, which moves the orders away.
      if (pulled->orders) connection.journal_orders(*account_id, *pulled->orders);
      connection.state().with([&](std::optional<AppState>& state) {
        // Checked again because the lock was released since the account was read.
        if (!state) return;
        if (pulled->positions) state->apply(event::Positions{*account_id, std::move(*pulled->positions)});
        if (pulled->orders) state->apply(event::Orders{*account_id, std::move(*pulled->orders)});
      });
    }
  }

  if (connection.stopped()) return;
  // Sent even when the pulls failed or were skipped.
  const auto published = connection.state().get();
  if (published) emit(events, "state-update", state_update_payload(*published));
}

void do_refresh(GuiState& gui, EventSink& events) {
  if (const auto connection = gui.current_connection()) refresh_connection(*connection, events);
}

}  // namespace vantorel::gui
