/*
 * Turns trading requests into broker calls and gives each result back as JSON or an error text. An
 * order is first completed from the application state, then passes the lost-stream check, the risk
 * limits and quote checks, and the duplicate guard, before the broker sees it; its latency is
 * recorded afterwards. Refusals by the limits, the quote checks or the duplicate guard also go to
 * the diagnostic log and the journal. State is read in short visits that copy out what is needed,
 * and broker calls run through run_blocking outside those visits. Cancels, whole-position closes,
 * quote subscriptions and short locates skip the gate and go to the broker handle directly.
 */
#include "orders/trading_commands.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "base/blocking.h"
#include "debug.h"
#include "debug_notation.h"  // core: debug_repr
#include "orders/day_loss_record.h"
#include "orders/number_text.h"
#include "orders/order_gate.h"

namespace vantorel::gui {

namespace {

using StateCell = std::optional<AppState>;

// Converts to any expected type whose error is a string, so the same helper serves the commands
// and the inner lambdas, such as the one in close_symbol_position that returns a double.
tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

// The switch is tested here, after the caller has already formatted its text, so a call costs the
// formatting even when debug output is off.
void debug_line(const std::string& line) {
  if (debug_enabled()) write_line(line);
}

std::shared_ptr<BrokerHandle> current_handle(GuiState& gui) { return gui.current_handle(); }

// Runs `fn` with the current connection's journal writer, when there is one.
template <class Fn>
void with_journal(GuiState& gui, Fn&& fn) {
  const auto connection = gui.current_connection();
  if (!connection) return;
  // One thread at a time may use an OrderLogger, so fn runs inside with(). It should stay short:
  // the callers here only push into the journal's channel, which never waits for the disk. Without
  // a connection or a journal fn is not run and nothing is reported.
  connection->journal().with([&](const std::optional<OrderLogger>& journal) {
    if (journal) fn(*journal);
  });
}

// The refusal of a new order while the current connection's stream is lost.
std::optional<std::string> stream_lost_refusal(GuiState& gui) {
  const auto connection = gui.current_connection();
  return connection ? connection->lost_stream_refusal() : std::nullopt;
}

// The page's answer for a broker call: its text, or the error's display text.
template <class T>
CommandResult answer(const tl::expected<Result<T>, std::string>& outcome) {
  // Two layers can fail: the outer one when the blocking task itself did not complete, the inner
  // one when the broker call returned an error. The outer must be tested first, since the inner
  // result exists only if the task finished.
  if (!outcome) return failed(task_join_error(outcome.error()));
  if (!*outcome) return failed(outcome->error().display());
  // A call with no value answers JSON null, which keeps success distinct from the error side of
  // CommandResult.
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return Json(**outcome);
  }
}

// Compares symbols exactly, so the caller must pass the upper-case form. Absent when there is no
// state or no instrument matches.
std::optional<std::string> instrument_id_of(GuiState& gui, const std::string& symbol) {
  return gui.with_state([&](const StateCell& state) -> std::optional<std::string> {
    if (!state) return std::nullopt;
    for (const auto& instrument : state->instruments) {
      if (instrument.symbol == symbol) return instrument.id;
    }
    return std::nullopt;
  });
}

// Absent values are written as null rather than left out, so the object has the same three keys
// whichever source the symbol came from.
Json symbol_info(const std::optional<std::string>& symbol,
                 const std::optional<std::string>& description,
                 const std::optional<std::string>& borrow_status) {
  Json out = Json::object();
  out["symbol"] = symbol ? Json(*symbol) : Json(nullptr);
  out["description"] = description ? Json(*description) : Json(nullptr);
  out["borrow_status"] = borrow_status ? Json(*borrow_status) : Json(nullptr);
  return out;
}

Json symbol_info(const Instrument& instrument) {
  return symbol_info(instrument.symbol, instrument.description,
                     borrow_status_from(instrument.additional_fields));
}

// Where the day-loss state is kept: beside the journal, in the workspace's folder (the demo's own
// in the demo, so a simulated loss never blocks the trader's day). Absent without a home.
std::optional<std::filesystem::path> day_loss_file(GuiState& gui) {
  auto folder = gui.workspace().folder();
  if (!folder) return std::nullopt;
  return *folder / kDayLossFileName;
}

// A refused order as a journal row: no order id (so every refusal is a row of its own), status
// "REFUSED", final, and the reason as the reject reason.
Order refused_order(const OrderRequest& order, const std::string& reason) {
  Order out;
  out.instrument = order.symbol;
  out.side = std::string(word(order.side));
  out.order_type = std::string(word(order.type));
  out.status = "REFUSED";
  out.final_status = true;
  out.quantity = order.quantity;
  out.limit_price = order.limit_price;
  out.tif = std::string(word(order.time_in_force));
  out.reject_reason = reason;
  return out;
}

// An empty string stands for both "no state yet" and "no account selected"; callers that need a
// real account, such as cancel_order, ask the state themselves.
std::string current_account(GuiState& gui) {
  return gui.with_state([](const StateCell& state) {
    return state ? state->current_account_id().value_or("") : std::string();
  });
}

// Returns a copy, so a command works with one fixed set of limits even if the settings change
// while it runs. Without a loaded configuration the defaults of RiskConfig apply.
RiskConfig risk_settings(GuiState& gui) {
  return gui.config().with([](const std::optional<Config>& config) {
    return config ? config->risk : RiskConfig{};
  });
}

// A refusal goes to the diagnostic log and the journal before the trader sees it.
void record_refusal(GuiState& gui, const OrderRequest& order, const std::string& account_id,
                    const std::string& reason) {
  // The log line is written unconditionally, while the journal row needs a current connection with
  // a journal; a refusal without one is therefore still found in the log.
  log_always(fmt::format("[risk] {} side={} type={} qty={} price={}: {}", order.symbol,
                         word(order.side), word(order.type), display_float(order.quantity),
                         debug_repr(order.limit_price), reason));
  const Order row = refused_order(order, reason);
  with_journal(gui, [&](const OrderLogger& journal) { journal.log_orders(account_id, {row}); });
}

std::optional<std::string> limit_refusal_of(GuiState& gui, const RiskConfig& limits,
                                            const OrderRequest& order, std::optional<double> held);

// Checks the order against the trader's risk limits, and when `quote_priced` against the age of
// the symbol's quote. Absent: it may go. Otherwise the refusal text, already written to the
// diagnostic log and the journal. With no limit set and no quote price nothing is read.
// `held`: the position the caller already found, in place of the first one of the symbol.
std::optional<std::string> refusal_of(GuiState& gui, const RiskConfig& limits,
                                      const OrderRequest& order, bool quote_priced,
                                      std::optional<double> held = std::nullopt) {
  // The limits first, then the quote's age: a refusal by a limit (size, day loss) holds whatever
  // the quote does, so it is the reason worth showing.
  if (auto refusal = limit_refusal_of(gui, limits, order, held)) return refusal;
  // Allowing delayed quotes skips only this check; the age check below still applies. An unknown
  // symbol or missing state gives an absent data type, and delayed_quote_refusal decides what that
  // means.
  if (quote_priced && !limits.allow_delayed_quotes) {
    const std::string symbol = upper(order.symbol);
    const auto data_type = gui.with_state([&](const StateCell& state) -> std::optional<std::string> {
      if (!state) return std::nullopt;
      const auto found = state->prices.find(symbol);
      return found == state->prices.end() ? std::nullopt : found->second.data_type;
    });
    if (auto delayed = delayed_quote_refusal(symbol, data_type)) {
      record_refusal(gui, order, current_account(gui), *delayed);
      return delayed;
    }
  }
  // A maximum age of zero or less switches the age check off.
  if (quote_priced && limits.max_quote_age_seconds > 0) {
    const auto age = gui.quote_stamps().age_seconds(order.symbol, gui.now());
    if (auto stale = stale_quote_refusal(upper(order.symbol), age, limits.max_quote_age_seconds)) {
      record_refusal(gui, order, current_account(gui), *stale);
      return stale;
    }
  }
  return std::nullopt;
}

// Gathers the market picture for the order, lets check_order judge it, keeps the day-loss mark up
// to date and records a refusal. It must run before the duplicate guard, as send_order expects an
// order that has already passed.
std::optional<std::string> limit_refusal_of(GuiState& gui, const RiskConfig& limits,
                                            const OrderRequest& order, std::optional<double> held) {
  if (!limits.any()) return std::nullopt;

  const std::string symbol = upper(order.symbol);
  struct Seen {
    GateMarket market;
    std::string account_id;
  };
  // Account, position, quote and profit are copied in one visit to the state, so they belong
  // together. The day-loss file and the gate are dealt with after it, on the copy.
  Seen seen = gui.with_state([&](const StateCell& state) {
    Seen out;
    if (!state) return out;
    const AppState& now = *state;
    out.account_id = now.current_account_id().value_or("");
    for (const auto& position : now.positions) {
      // The first position with this symbol decides, even if its quantity is absent; later ones
      // are not looked at.
      if (position.symbol != symbol) continue;
      out.market.position = position.quantity;
      break;
    }
    // Prices are looked up under the order's own spelling first and then in upper case, so a quote
    // stored either way is found. With neither, bid and ask stay absent.
    auto quote = now.prices.find(order.symbol);
    if (quote == now.prices.end()) quote = now.prices.find(symbol);
    if (quote != now.prices.end()) {
      out.market.bid = quote->second.bid;
      out.market.ask = quote->second.ask;
    }
    // One known half is enough, and the missing half counts as zero: a closed result of -300 with
    // no open figure gives -300. With both missing the day's result stays absent instead of
    // passing for a flat day.
    if (now.metrics && (now.metrics->day_closed_pl || now.metrics->open_pl)) {
      out.market.day_pl = now.metrics->day_closed_pl.value_or(0.0) + now.metrics->open_pl.value_or(0.0);
    }
    return out;
  });
  // The caller's position wins over the search above, because close_symbol_position may have
  // matched by position code, which that search does not do.
  if (held) seen.market.position = held;

  // The trading day is New York's, and the state outlives the process: a restart the same day
  // must not let an opening order through.
  const std::string today = trading_day(std::chrono::system_clock::now());
  // The file is consulted only when a day-loss limit is set. The mark in memory is compared first,
  // so once it holds today's date the file is not read again.
  const auto file = limits.max_day_loss ? day_loss_file(gui) : std::nullopt;
  // The mark is a date, not a flag: it counts only while it equals today's trading day, so
  // yesterday's mark lapses without anyone clearing it.
  seen.market.day_loss_reached = gui.day_loss_reached_on().get() == today ||
                                 (file && read_day_loss_day(*file) == today);
  const GateVerdict verdict = check_order(limits, order, seen.market);
  // True only for the check that first finds the limit reached, so the log line and the file write
  // happen on that change and not for each later order. The mark is set whether or not this
  // particular order is refused.
  if (verdict.day_loss_reached && !seen.market.day_loss_reached) {
    gui.day_loss_reached_on().set(today);
    log_always(fmt::format("[risk] day-loss limit of {} reached; only orders that reduce a "
                           "position are accepted until the next session",
                           grouped_amount(*limits.max_day_loss)));
    if (file) {
      // Memory is marked before the file is written, so a failed write does not lift the block in
      // this process; only a restart would lose it.
      if (auto kept = write_day_loss_day(*file, today); !kept) {
        log_always(fmt::format("[risk] failed to keep the day-loss state in {}: {}",
                               file->string(), kept.error()));
      }
    }
  } else if (seen.market.day_loss_reached && gui.day_loss_reached_on().get() != today) {
    // The day was known from the file alone, as after a restart. Copying it into memory spares
    // later checks the file.
    gui.day_loss_reached_on().set(today);
  }
  if (!verdict.refusal) return std::nullopt;
  record_refusal(gui, order, seen.account_id, *verdict.refusal);
  return verdict.refusal;
}

// Sends an order that passed the gate through the duplicate guard and the broker, and keeps its
// key-to-acknowledgement time.
CommandResult send_order(GuiState& gui, EventSink* events, const RiskConfig& limits,
                         const std::shared_ptr<BrokerHandle>& handle, const OrderRequest& order,
                         std::optional<double> page_ms, SteadyTime received) {
  // The caller must have run the gate already: an order it refused never reaches the duplicate
  // guard and so cannot make a corrected retry look like a repeat.
  const std::string account_id = current_account(gui);
  // Two orders are compared on all these fields, so the same symbol and side at another price or
  // quantity has a different fingerprint. The symbol is put in upper case so that spelling alone
  // does not tell two orders apart.
  const OrderFingerprint fingerprint{account_id,     upper(order.symbol), order.side,
                                     order.type,     order.quantity,      order.limit_price,
                                     order.stop_price};
  if (auto duplicate =
          gui.duplicate_guard().admit(fingerprint, gui.now(), limits.duplicate_window_seconds)) {
    record_refusal(gui, order, account_id, *duplicate);
    return failed(*duplicate);
  }
  auto placed = run_blocking([&] { return handle->place_order(order); });
  // Told to the guard before the outcome is examined, so it also happens when the task failed or
  // the broker answered with an error.
  gui.duplicate_guard().acknowledged(fingerprint);
  if (!placed) return failed(task_join_error(placed.error()));

  // Reached only when the broker call returned a result. An order the broker rejected is still an
  // answer, so it counts in the figures, the journal row and the event; a failed task does not.
  const double ms = key_to_ack_ms(page_ms, received, gui.now());
  const LatencyFigures::Summary figures = gui.latency().add(ms);
  log_event::Latency row;
  row.account_id = account_id;
  row.symbol = order.symbol;
  row.side = std::string(word(order.side));
  row.order_type = std::string(word(order.type));
  row.quantity = order.quantity;
  row.price = order.limit_price;
  // placed has two layers: the outer one is known to hold here, so has_value on the inner result
  // tells whether the broker accepted the order.
  row.accepted = placed->has_value();
  row.broker_answer = *placed ? **placed : placed->error().display();
  row.key_to_ack_ms = ms;
  row.page_ms = page_ms;
  row.backend_ms = key_to_ack_ms(std::nullopt, received, gui.now());
  with_journal(gui, [&](const OrderLogger& journal) { journal.log_latency(row); });
  // Callers may pass no sink; the figures and the journal row are kept all the same. The event
  // goes out before the error return below, so the page also gets the timing of a rejected order.
  if (events != nullptr) {
    Json payload = Json::object();
    payload["latencyMs"] = ms;
    payload["medianMs"] = figures.median_ms;
    payload["p95Ms"] = figures.p95_ms;
    payload["count"] = figures.count;
    events->emit("order-latency", payload);
  }

  if (!*placed) {
    const std::string text = placed->error().display();
    write_line(fmt::format("[order] FAILED: {}", text));
    return failed(text);
  }
  debug_line(fmt::format("[order] success: {}", **placed));
  return Json(**placed);
}

}  // namespace

// The first key in map order that contains the marker decides. Only the exact text "true" gives
// ETB; any other value, "TRUE" included, gives HTB. No fields or no such key gives an absent
// status, which is not the same as HTB.
std::optional<std::string> borrow_status_from(
    const std::optional<std::map<std::string, std::string>>& additional_fields) {
  if (!additional_fields) return std::nullopt;
  for (const auto& [key, value] : *additional_fields) {
    if (key.find("EASY_TO_BORROW") != std::string::npos) return value == "true" ? "ETB" : "HTB";
  }
  return std::nullopt;
}

// Works on the size alone, so shorts and longs are treated alike, and rounds up to whole units.
// Half of -5 is ceil(2.5) = 3; a tenth of 4 is ceil(0.4) = 1. The result never exceeds the
// position: half of 0.4 would round to 1 but is held to 0.4.
double close_quantity(double fraction, double quantity) {
  const double whole = std::fabs(quantity);
  if (fraction >= 1.0) return whole;
  return std::min(whole, std::max(1.0, std::ceil(fraction * whole)));
}

// An absent page time counts as zero. With page_ms 12 and 85 ms between the two clock readings the
// result is 97.
double key_to_ack_ms(std::optional<double> page_ms, SteadyTime received, SteadyTime answered) {
  const double backend = std::chrono::duration<double, std::milli>(answered - received).count();
  return page_ms.value_or(0.0) + backend;
}

CommandResult place_order(GuiState& gui, OrderRequest order, const OrderOrigin& origin,
                          EventSink* events) {
  // Taken before anything else, so the state lookups and checks below count towards the order's
  // latency.
  const SteadyTime received = gui.now();
  debug_line(fmt::format("[order] place_order: symbol={} side={} type={} qty={} price={} stop={} "
                         "tif={}",
                         order.symbol, word(order.side), word(order.type),
                         display_float(order.quantity), debug_repr(order.limit_price),
                         debug_repr(order.stop_price), word(order.time_in_force)));

  const std::string symbol = upper(order.symbol);
  // Both fields are derived from the state below; whatever the caller put there is discarded, so a
  // stale id or effect cannot reach the broker.
  order.instrument_id.reset();
  order.position_effect.reset();
  gui.with_state([&](const StateCell& state) {
    if (!state) return;
    for (const auto& instrument : state->instruments) {
      if (instrument.symbol == symbol) {
        order.instrument_id = instrument.id;
        break;
      }
    }
    for (const auto& position : state->positions) {
      if (position.symbol != symbol) continue;
      if (position.quantity) {
        const double quantity = *position.quantity;
        // Only an order against the position's direction is marked: with 100 held long a Sell
        // becomes CLOSING, while a Buy leaves the effect unset. A quantity of zero matches neither
        // side.
        if ((quantity > 0 && order.side == OrderSide::Sell) ||
            (quantity < 0 && order.side == OrderSide::Buy)) {
          order.position_effect = "CLOSING";
        }
      }
      break;
    }
  });
  debug_line(fmt::format("[order] instrument_id={} position_effect={}",
                         debug_repr(order.instrument_id), debug_repr(order.position_effect)));

  // Refusals for a missing connection or a lost stream come ahead of the gate and are only
  // returned to the caller; they get no journal row.
  const auto handle = current_handle(gui);
  if (!handle) return failed("Not connected");
  if (auto lost = stream_lost_refusal(gui)) return failed(*lost);
  // This one copy serves both the gate and the duplicate window in send_order, so a settings
  // change between the two steps cannot mix old and new values.
  const RiskConfig limits = risk_settings(gui);
  // A market order trades at whatever the quote is, so its quote must be live too.
  const bool quote_priced = origin.quote_priced || order.type == OrderType::Market;
  if (auto refusal = refusal_of(gui, limits, order, quote_priced)) return failed(*refusal);
  return send_order(gui, events, limits, handle, order, origin.page_ms, received);
}

// Consults neither the stream's state nor the risk limits, so an order can still be withdrawn when
// a new one would be refused. It does need an account, because the broker call names it.
CommandResult cancel_order(GuiState& gui, const std::string& order_chain_id) {
  const auto handle = current_handle(gui);
  if (!handle) return failed("Not connected");
  const auto account_id = gui.with_state([](const StateCell& state) {
    return state ? state->current_account_id() : std::nullopt;
  });
  if (!account_id) return failed("No account ID available");
  return answer(run_blocking([&] { return handle->cancel_order(*account_id, order_chain_id); }));
}

CommandResult close_position(GuiState& gui, const std::string& symbol,
                             const std::string& position_code) {
  const auto handle = current_handle(gui);
  if (!handle) return failed("Not connected");
  if (auto lost = stream_lost_refusal(gui)) return failed(*lost);
  // Not gated: closing a whole position at the market only ever reduces it, and no limit of the
  // order gate applies to a reducing order without a limit price.
  return answer(run_blocking([&] { return handle->close_position(position_code, symbol); }));
}

// Closes part or all of a position by building an ordinary order against it: a limit order when a
// price is given, otherwise a market order. Unlike close_position it goes through the gate and the
// duplicate guard, and its latency is measured.
CommandResult close_symbol_position(GuiState& gui, const std::string& symbol, double fraction,
                                    std::optional<double> price, std::optional<double> page_ms,
                                    EventSink* events) {
  const SteadyTime received = gui.now();
  const std::string wanted = upper(symbol);
  // Returns the signed quantity, because the sign later picks the order's side. Failures use the
  // symbol as the caller typed it.
  const auto held = gui.with_state(
      [&](const StateCell& state) -> tl::expected<double, std::string> {
        if (!state) return failed("Not connected");
        for (const auto& position : state->positions) {
          // The text may name either the symbol or the position code; the first position matching
          // by either is taken. A position without a key can match by symbol only.
          const bool by_code = position.position_key && position.position_key->position_code == wanted;
          if (position.symbol != wanted && !by_code) continue;
          const double quantity = position.quantity.value_or(0.0);
          // An absent quantity is treated as zero. Either way there is no direction to trade
          // against, so the search ends here with an error.
          if (quantity == 0.0) return failed(fmt::format("Position for {} has zero quantity", symbol));
          return quantity;
        }
        return failed(fmt::format("No position found for {}", symbol));
      });
  if (!held) return failed(held.error());

  const auto handle = current_handle(gui);
  if (!handle) return failed("Not connected");
  if (auto lost = stream_lost_refusal(gui)) return failed(*lost);
  const auto instrument_id = instrument_id_of(gui, wanted);

  OrderRequest order;
  order.symbol = wanted;
  order.side = *held > 0 ? OrderSide::Sell : OrderSide::Buy;
  order.type = price ? OrderType::Limit : OrderType::Market;
  order.quantity = close_quantity(fraction, *held);
  order.limit_price = price;
  order.time_in_force = TimeInForce::Day;
  order.position_effect = "CLOSING";
  order.instrument_id = instrument_id;
  // A close only reduces, so of the limits only the price band can refuse it. A stale quote never
  // does: getting out must stay possible when the feed stalls (that is when it matters most); a
  // close at the market does not use the quote's price, and a closing limit priced off an old
  // quote can only rest unfilled or fill at a better price than it names.
  const RiskConfig limits = risk_settings(gui);
  if (auto refusal = refusal_of(gui, limits, order, false, *held)) return failed(*refusal);
  return send_order(gui, events, limits, handle, order, page_ms, received);
}

// Reads only the settings and the latency figures, so it answers without a connection too.
CommandResult get_order_guards(GuiState& gui) {
  const RiskConfig limits = risk_settings(gui);
  const LatencyFigures::Summary figures = gui.latency().summary();
  Json latency = Json::object();
  latency["count"] = figures.count;
  latency["medianMs"] = figures.median_ms;
  latency["p95Ms"] = figures.p95_ms;
  Json out = Json::object();
  out["maxQuoteAgeSeconds"] = limits.max_quote_age_seconds;
  out["duplicateWindowSeconds"] = limits.duplicate_window_seconds;
  out["allowDelayedQuotes"] = limits.allow_delayed_quotes;
  out["latency"] = latency;
  return out;
}

// Tries the cheapest source first: the local instruments, then the broker's suggestions, then its
// instrument details. A connection is needed only once the local search has failed.
CommandResult search_symbol(GuiState& gui, const std::string& query) {
  const std::string wanted = upper(query);
  const auto local = gui.with_state([&](const StateCell& state) -> std::optional<Instrument> {
    if (!state) return std::nullopt;
    const auto& instruments = state->instruments;
    debug_line(fmt::format("[search] looking for '{}' in {} local instruments", wanted,
                           instruments.size()));
    // The exact match gets a full pass of its own before any prefix match. Otherwise a query "AB"
    // would return "ABC" whenever that stood earlier in the list.
    auto found = std::find_if(instruments.begin(), instruments.end(),
                              [&](const Instrument& i) { return i.symbol == wanted; });
    if (found == instruments.end()) {
      found = std::find_if(instruments.begin(), instruments.end(), [&](const Instrument& i) {
        return i.symbol && upper(*i.symbol).starts_with(wanted);
      });
    }
    if (found == instruments.end()) {
      debug_line("[search] not found locally, falling back to REST");
      return std::nullopt;
    }
    debug_line(fmt::format("[search] found locally: {} additionalFields={}",
                           debug_repr(found->symbol), debug_repr(found->additional_fields)));
    // Hands out a copy, so the answer is built after the visit to the state has ended.
    return *found;
  });
  if (local) return symbol_info(*local);

  const auto handle = current_handle(gui);
  if (!handle) return failed("Not connected");
  auto suggested = run_blocking([&] { return handle->search_symbol(wanted); });
  if (!suggested) return failed(task_join_error(suggested.error()));
  if (*suggested && !(*suggested)->empty()) {
    const auto& list = **suggested;
    // An exact symbol is preferred, else the first suggestion is taken; the list is known not to
    // be empty here. The borrow status is left null on this path.
    auto pick = std::find_if(list.begin(), list.end(),
                             [&](const SymbolSuggest& s) { return s.symbol == wanted; });
    if (pick == list.end()) pick = list.begin();
    debug_line(fmt::format("[search] /api/suggest found: {}", debug_repr(pick->symbol)));
    return symbol_info(pick->symbol, pick->description, std::nullopt);
  }
  // An empty list and a failed call both lead on to the instrument lookup; only the debug text
  // differs. A task that did not complete has already returned an error above.
  if (*suggested) {
    debug_line(fmt::format("[search] /api/suggest returned empty for '{}'", wanted));
  } else {
    debug_line(fmt::format("[search] /api/suggest failed: {}, trying /api/instruments/info",
                           suggested->error().display()));
  }

  auto info = run_blocking([&] { return handle->get_instrument_info(wanted); });
  if (!info) return failed(task_join_error(info.error()));
  // A failed lookup ends the search with null and not with an error, so the page sees "nothing
  // found"; the broker's text goes to the debug output only.
  if (!*info) {
    debug_line(fmt::format("[search] REST get_instrument_info failed: {}", info->error().display()));
    return Json(nullptr);
  }
  debug_line(fmt::format("[search] REST instruments/info found: {} additionalFields={}",
                         debug_repr((*info)->symbol), debug_repr((*info)->additional_fields)));
  return symbol_info(**info);
}

// Does not use answer(), because a broker error gets a prefix here that tells the page which step
// failed.
CommandResult subscribe_quotes(GuiState& gui, const std::vector<std::string>& symbols) {
  const auto handle = current_handle(gui);
  if (!handle) return failed("Not connected");
  auto subscribed = run_blocking([&] { return handle->subscribe_quotes(symbols); });
  if (!subscribed) return failed(task_join_error(subscribed.error()));
  if (!*subscribed) {
    return failed(fmt::format("Subscribe failed: {}", subscribed->error().display()));
  }
  return Json(nullptr);
}

// Symbol, quantity and destination are passed on as given, without upper-casing or a check against
// the risk limits.
CommandResult request_short_locate(GuiState& gui, const std::string& symbol,
                                   std::int64_t quantity, const std::string& destination) {
  const auto handle = current_handle(gui);
  if (!handle) return failed("Not connected");
  return answer(run_blocking(
      [&] { return handle->request_short_locate(symbol, quantity, destination); }));
}

CommandResult accept_short_locate(GuiState& gui, const std::string& locate_id) {
  const auto handle = current_handle(gui);
  if (!handle) return failed("Not connected");
  return answer(run_blocking([&] { return handle->accept_short_locate(locate_id); }));
}

CommandResult decline_short_locate(GuiState& gui, const std::string& locate_id) {
  const auto handle = current_handle(gui);
  if (!handle) return failed("Not connected");
  return answer(run_blocking([&] { return handle->decline_short_locate(locate_id); }));
}

}  // namespace vantorel::gui
