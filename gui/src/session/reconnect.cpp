#include "session/reconnect.h"

#include <pthread.h>

#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/blocking.h"
#include "bridge/page_events.h"
#include "bridge/payloads.h"
#include "debug.h"
#include "market/market_commands.h"
#include "market/market_feed.h"
#include "session/pump.h"

namespace vantorel::gui {

namespace {

using HandleCell = OfConnection<std::shared_ptr<BrokerHandle>>;
using StateCell = OfConnection<std::optional<AppState>>;

// True while connection `generation` is the one in force and the trader has not disconnected.
// The handle is checked too: a connect stores its handle before it takes over the stop flag, so a
// pump that saw its state replaced must not take that moment for the end of its own stream.
bool still_current(GuiState& gui, std::uint64_t generation) {
  const bool running = gui.stop_stream().with(
      [&](const StopStream& control) { return !control.stop && control.generation == generation; });
  if (!running) return false;
  return gui.handle().with([&](const HandleCell& held) { return held.generation == generation; });
}

std::optional<std::string> current_account(GuiState& gui, std::uint64_t generation) {
  return gui.state().with([&](const StateCell& state) -> std::optional<std::string> {
    if (state.generation != generation || !state.value) return std::nullopt;
    return state.value->current_account_id();
  });
}

// Sends a "connection-status" of the connection while it is still the one in force; false (and
// nothing sent) once the trader disconnected or a new connection took over.
bool announce(GuiState& gui, EventSink& events, std::uint64_t generation,
              const std::string& status) {
  const auto account = current_account(gui, generation);
  std::lock_guard order(gui.status_order());
  if (!still_current(gui, generation)) return false;
  emit(events, "connection-status", connection_status_payload(true, account, status));
  return true;
}

void set_lost(GuiState& gui, std::uint64_t generation, bool lost) {
  gui.stop_stream().with([&](StopStream& control) {
    if (control.generation == generation) control.lost = lost;
  });
}

// Waits `delay` unless the trader disconnects or connects meanwhile; false when they did.
bool wait_unless_stopped(GuiState& gui, std::uint64_t generation, std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  for (;;) {
    const auto seen = gui.wakes();
    if (!still_current(gui, generation)) return false;
    if (std::chrono::steady_clock::now() >= until) return true;
    gui.wait_for_wake(seen, until);
  }
}

// The symbols the old state had quotes for: the new session is subscribed to them again, so the
// order bar's quote line moves again without the trader typing the symbol anew.
std::vector<std::string> quoted_symbols(GuiState& gui, std::uint64_t generation) {
  return gui.state().with([&](const StateCell& state) {
    std::vector<std::string> out;
    if (state.generation != generation || !state.value) return out;
    for (const auto& [symbol, quote] : state.value->prices) out.push_back(symbol);
    return out;
  });
}

void drop_session(std::shared_ptr<BrokerHandle> handle) {
  if (!handle) return;
  if (auto done = run_blocking([&] { handle->disconnect(); }); !done) {
    log_always(fmt::format("[stream] disconnecting an unused session failed: {}", done.error()));
  }
}

// Puts the new session in place of the lost one, under the same generation (the journal and every
// guard of the connection stay as they are). False, with the new session let go, when the trader
// disconnected or connected again while the login ran.
bool install(GuiState& gui, std::uint64_t generation, BrokerSession& session) {
  const bool stored = gui.handle().with([&](HandleCell& held) {
    if (held.generation != generation) return false;
    held.value = session.handle;
    return true;
  });
  // A disconnect sets its stop flag before it reads the handle, so either it saw this handle and
  // disconnects it, or this check sees its flag.
  if (!stored || !still_current(gui, generation)) {
    if (stored) {
      gui.handle().with([&](HandleCell& held) {
        if (held.generation == generation && held.value == session.handle) held.value.reset();
      });
    }
    drop_session(session.handle);
    return false;
  }
  gui.state().with([&](StateCell& state) {
    if (state.generation == generation) state.value = session.state;
  });
  return true;
}

// From the loss of the stream to a new one in place: the new stream's streamer, or null when the
// attempts were stopped.
std::unique_ptr<BrokerStreamer> reconnect_after_loss(GuiState& gui, EventSink& events,
                                                     std::uint64_t generation,
                                                     const Reconnector& reconnect) {
  set_lost(gui, generation, true);
  if (!announce(gui, events, generation, kStreamLost)) {
    log_always("[stream] the push stream ended as the connection was being closed or replaced");
    return nullptr;
  }
  // Every book on screen is of the lost stream; the new stream's books replace them, never merge.
  emit(events, page_event::kMarketReset, market_reset_payload("reconnect"));
  const auto account = current_account(gui, generation);
  const auto symbols = quoted_symbols(gui, generation);
  const auto& schedule = gui.services().reconnect_backoff;
  log_always(fmt::format("[stream] Stream lost (account {}); reconnecting",
                         account.value_or("none")));

  for (int attempt = 1;; ++attempt) {
    const auto delay = backoff_delay(schedule, attempt);
    log_always(fmt::format("[stream] reconnect attempt {} in {} ms", attempt, delay.count()));
    if (!announce(gui, events, generation, reconnecting_status(attempt)) ||
        !wait_unless_stopped(gui, generation, delay)) {
      log_always(fmt::format("[stream] reconnecting cancelled before attempt {}: disconnected or "
                             "replaced by a new connection",
                             attempt));
      return nullptr;
    }
    auto connected = run_blocking([&] { return reconnect(account); });
    if (connected && !*connected && connected->error().kind() == Error::Kind::Login) {
      // The platform refuses the credentials now: another attempt is another refusal, and a few
      // of those lock the account. The trader checks the password and connects by hand.
      log_always(fmt::format("[stream] reconnect attempt {} refused by the broker: {}; no further "
                             "attempts, connect again by hand",
                             attempt, connected->error().display()));
      announce(gui, events, generation, kReconnectRefused);
      return nullptr;
    }
    if (!connected || !*connected) {
      const std::string why = !connected ? task_join_error(connected.error())
                                         : connected->error().display();
      log_always(fmt::format("[stream] reconnect attempt {} failed: {}", attempt, why));
      continue;
    }
    BrokerSession session = std::move(**connected);
    if (!install(gui, generation, session)) {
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
    do_refresh(gui, events);
    set_lost(gui, generation, false);
    if (!announce(gui, events, generation, "Connected")) {
      log_always("[stream] reconnected, but the connection was closed or replaced meanwhile");
      return nullptr;
    }
    log_always("[stream] reconciled with the broker; the stream is running again");
    return std::move(session.streamer);
  }
}

}  // namespace

std::string reconnecting_status(int attempt) {
  return fmt::format("Stream lost \u2014 reconnecting (attempt {})", attempt);
}

std::chrono::milliseconds backoff_delay(const std::vector<std::chrono::milliseconds>& schedule,
                                        int attempt) {
  if (schedule.empty() || attempt < 1) return std::chrono::milliseconds(0);
  const auto index = std::min(static_cast<std::size_t>(attempt - 1), schedule.size() - 1);
  return schedule[index];
}

void run_connection(GuiState& gui, EventSink& events, std::unique_ptr<BrokerStreamer> streamer,
                    std::uint64_t generation, const Reconnector& reconnect) {
  while (streamer) {
    run_event_pump(gui, events, *streamer, generation);
    // The dead stream's socket goes before a new login.
    streamer.reset();
    if (!reconnect || !still_current(gui, generation)) return;
    streamer = reconnect_after_loss(gui, events, generation, reconnect);
  }
}

std::optional<std::string> stream_lost_refusal(GuiState& gui) {
  const bool lost = gui.stop_stream().with(
      [](const StopStream& control) { return !control.stop && control.lost; });
  if (!lost) return std::nullopt;
  log_always(fmt::format("[order] refused: {}", kStreamLostRefusal));
  return std::string(kStreamLostRefusal);
}

void start_event_pump(std::shared_ptr<GuiState> gui, std::shared_ptr<EventSink> events,
                      std::unique_ptr<BrokerStreamer> streamer, std::uint64_t generation,
                      Reconnector reconnect) {
  gui->pump_started();
  try {
    std::thread([gui, pumps = gui->pump_count(), events = std::move(events),
                 streamer = std::move(streamer), generation, reconnect = std::move(reconnect)]() mutable {
      pthread_setname_np(pthread_self(), "event-pump");
      try {
        run_connection(*gui, *events, std::move(streamer), generation, reconnect);
      } catch (const std::exception& error) {
        write_line(fmt::format("[gui-ws] event pump ended by an exception: {}", error.what()));
      } catch (...) {
        write_line("[gui-ws] event pump ended by an unknown exception");
      }
      // The stream's parts and the state go before the pump counts as finished: a GuiState whose
      // owner waited for the pumps is then never destroyed here, behind the owner's back.
      streamer.reset();
      reconnect = nullptr;
      events.reset();
      gui.reset();
      pumps->finished();
    }).detach();
  } catch (const std::system_error& error) {
    write_line(fmt::format("[gui-ws] could not start the event pump: {}", error.code().message()));
    gui->pump_finished();
  }
}

}  // namespace vantorel::gui
