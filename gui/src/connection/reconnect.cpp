#include "connection/reconnect.h"

#include <utility>

#include <fmt/format.h>

#include "base/blocking.h"
#include "bridge/page_events.h"
#include "bridge/payloads.h"
#include "debug.h"
#include "market/market_commands.h"
#include "market/market_feed.h"
#include "connection/refresh.h"

namespace vantorel::gui {

namespace {

// Sends a "connection-status" of the connection while it is still in force; false (and nothing
// sent) once the trader disconnected or a new connection took over (either stops it first).
bool announce(GuiState& gui, Connection& connection, EventSink& events, const std::string& status) {
  const auto account = connection.current_account();
  std::lock_guard order(gui.status_order());
  if (connection.stopped()) return false;
  emit(events, "connection-status", connection_status_payload(true, account, status));
  return true;
}

// The symbols the old state had quotes for: the new session is subscribed to them again, so the
// order bar's quote line moves again without the trader typing the symbol anew.
std::vector<std::string> quoted_symbols(Connection& connection) {
  return connection.state().with([](const std::optional<AppState>& state) {
    std::vector<std::string> out;
    if (!state) return out;
    for (const auto& [symbol, quote] : state->prices) out.push_back(symbol);
    return out;
  });
}

void drop_session(const std::shared_ptr<BrokerHandle>& handle) {
  if (!handle) return;
  if (auto done = run_blocking([&] { handle->disconnect(); }); !done) {
    log_always(fmt::format("[stream] disconnecting an unused session failed: {}", done.error()));
  }
}

// Puts the new session in place of the lost one (the journal and every guard of the connection
// stay as they are). False, with the new session let go, when the trader disconnected or connected
// again while the login ran.
bool install(Connection& connection, BrokerSession& session) {
  const bool stored = connection.replace_handle(session.handle);
  // A disconnect stops the connection before it takes the handle out, so either it took this
  // handle and disconnects it, or this check sees the stop.
  if (!stored || connection.stopped()) {
    if (stored) connection.take_handle(session.handle);
    drop_session(session.handle);
    return false;
  }
  connection.state().set(session.state);
  return true;
}

}  // namespace

std::unique_ptr<BrokerStreamer> reconnect_after_loss(GuiState& gui, Connection& connection,
                                                     EventSink& events) {
  const Reconnector& reconnect = connection.reconnector();
  if (!reconnect) return nullptr;
  connection.set_stream_lost(true);
  if (!announce(gui, connection, events, kStreamLost)) {
    log_always("[stream] the push stream ended as the connection was being closed or replaced");
    return nullptr;
  }
  // Every book on screen is of the lost stream; the new stream's books replace them, never merge.
  emit(events, page_event::kMarketReset, market_reset_payload("reconnect"));
  const auto account = connection.current_account();
  const auto symbols = quoted_symbols(connection);
  const auto& schedule = gui.services().reconnect_backoff;
  log_always(fmt::format("[stream] Stream lost (account {}); reconnecting",
                         account.value_or("none")));

  for (int attempt = 1;; ++attempt) {
    const auto delay = backoff_delay(schedule, attempt);
    log_always(fmt::format("[stream] reconnect attempt {} in {} ms", attempt, delay.count()));
    if (!announce(gui, connection, events, reconnecting_status(attempt)) ||
        !connection.wait_unless_stopped(delay)) {
      log_always(fmt::format("[stream] reconnecting cancelled before attempt {}: disconnected or "
                             "replaced by a new connection",
                             attempt));
      return nullptr;
    }
    auto connected = run_blocking([&] { return reconnect(gui, account); });
    if (connected && !*connected && connected->error().kind() == Error::Kind::Login) {
      // The platform refuses the credentials now: another attempt is another refusal, and a few
      // of those lock the account. The trader checks the password and connects by hand.
      log_always(fmt::format("[stream] reconnect attempt {} refused by the broker: {}; no further "
                             "attempts, connect again by hand",
                             attempt, connected->error().display()));
      connection.set_reconnect_refused();
      announce(gui, connection, events, kReconnectRefused);
      return nullptr;
    }
    if (!connected || !*connected) {
      const std::string why = !connected ? task_join_error(connected.error())
                                         : connected->error().display();
      log_always(fmt::format("[stream] reconnect attempt {} failed: {}", attempt, why));
      continue;
    }
    BrokerSession session = std::move(**connected);
    if (!install(connection, session)) {
      log_always(fmt::format("[stream] reconnect attempt {} succeeded after the trader "
                             "disconnected or connected again; its session is dropped",
                             attempt));
      return nullptr;
    }
    log_always(fmt::format("[stream] reconnected on attempt {} (account {})", attempt,
                           session.state.current_account_id().value_or("none")));

    if (!symbols.empty()) {
      auto subscribed = run_blocking([&] { return session.handle->subscribe_quotes(symbols); });
      if (!subscribed || !*subscribed) {
        log_always(fmt::format("[stream] quotes of {} symbol(s) not subscribed again: {}",
                               symbols.size(),
                               !subscribed ? subscribed.error() : subscribed->error().display()));
      }
    }
    // The market view's books and prints come again from the new session, as on a first watch.
    resubscribe_watched(gui, session.handle);
    // Reconcile: the broker's positions, orders and today's history replace what the screen held
    // (the orders are journalled), and the whole state is published.
    refresh_connection(connection, events);
    connection.set_stream_lost(false);
    if (!announce(gui, connection, events, "Connected")) {
      log_always("[stream] reconnected, but the connection was closed or replaced meanwhile");
      return nullptr;
    }
    log_always("[stream] reconciled with the broker; the stream is running again");
    return std::move(session.streamer);
  }
}

std::string reconnecting_status(int attempt) {
  return fmt::format("Stream lost \u2014 reconnecting (attempt {})", attempt);
}

std::chrono::milliseconds backoff_delay(const std::vector<std::chrono::milliseconds>& schedule,
                                        int attempt) {
  if (schedule.empty() || attempt < 1) return std::chrono::milliseconds(0);
  const auto index = std::min(static_cast<std::size_t>(attempt - 1), schedule.size() - 1);
  return schedule[index];
}

}  // namespace vantorel::gui
