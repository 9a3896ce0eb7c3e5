/*
 * Turns single messages from TWS into the state a trader sees. Ticks are folded into a quote and
 * depth operations into a book of two row lists, and the fold functions return a bool so that a
 * caller can tell a change from a message without effect. Error codes are mapped to ready-made
 * texts by functions that keep no state, so whether a farm was down before has to be passed in.
 * Nothing here locks or sends.
 */
#include "ibkr/market_fold.h"

#include <cmath>

#include <fmt/format.h>

namespace vantorel::ibkr {

namespace {

// TWS's tick kinds (the public tick type table).
namespace kind {
constexpr int bid_size = 0, bid = 1, ask = 2, ask_size = 3, last = 4, last_size = 5, volume = 8;
constexpr int delayed_bid = 66, delayed_ask = 67, delayed_last = 68, delayed_bid_size = 69,
              delayed_ask_size = 70, delayed_last_size = 71, delayed_volume = 74;
}  // namespace kind

// An unset field differs from every value, so the first tick counts as a change even when it is 0.
// The comparison is exact, and a repeated value reports no change.
template <class T>
bool set(std::optional<T>& field, T value) {
  if (field == value) return false;
  field = value;
  return true;
}

// Fills the type only while it is unset, so a name already in place stays. Returns true on that
// first marking, which makes a delayed tick count as a change even if its price equals the stored
// one.
bool mark_delayed(PriceQuote& quote) {
  if (quote.data_type) return false;
  quote.data_type = "delayed";
  return true;
}

}  // namespace

std::optional<std::string> market_data_type_name(int type) {
  switch (type) {
    case 1: return "live";
    case 2: return "frozen";
    case 3: return "delayed";
    case 4: return "delayed-frozen";
    default: return std::nullopt;
  }
}

bool apply_tick(PriceQuote& quote, const tws::TickPrice& tick) {
  // -1 (and 0) is TWS's "no price" for a side without a quote; it must not become a price to
  // trade from.
  if (!tick.price || !std::isfinite(*tick.price) || *tick.price <= 0) return false;
  const double price = *tick.price;
  bool changed = false;
  switch (tick.tick_type) {
    // A delayed kind falls through to its live twin, so both write the same field. That is why the
    // twin uses |= rather than =: a plain assignment would lose the change made by the marking.
    case kind::delayed_bid: changed = mark_delayed(quote); [[fallthrough]];
    case kind::bid: changed |= set(quote.bid, price); break;
    case kind::delayed_ask: changed = mark_delayed(quote); [[fallthrough]];
    case kind::ask: changed |= set(quote.ask, price); break;
    case kind::delayed_last: changed = mark_delayed(quote); [[fallthrough]];
    case kind::last: changed |= set(quote.last, price); break;
    default: return false;
  }
  return changed;
}

bool apply_tick(PriceQuote& quote, const tws::TickSize& tick) {
  // Unlike a price, a size of 0 is accepted, so a side or volume that drops to nothing overwrites
  // the old figure.
  if (!tick.size || !std::isfinite(*tick.size) || *tick.size < 0) return false;
  const double size = *tick.size;
  bool changed = false;
  switch (tick.tick_type) {
    case kind::delayed_bid_size: changed = mark_delayed(quote); [[fallthrough]];
    case kind::bid_size: changed |= set(quote.bid_size, size); break;
    case kind::delayed_ask_size: changed = mark_delayed(quote); [[fallthrough]];
    case kind::ask_size: changed |= set(quote.ask_size, size); break;
    case kind::delayed_last_size: changed = mark_delayed(quote); [[fallthrough]];
    case kind::last_size: changed |= set(quote.last_size, size); break;
    case kind::delayed_volume: changed = mark_delayed(quote); [[fallthrough]];
    // The cast gives both arguments of set() the same type as the field; the template cannot
    // deduce T if llround's long long differs from std::int64_t on the platform.
    case kind::volume: changed |= set(quote.volume, static_cast<std::int64_t>(std::llround(size))); break;
    default: return false;
  }
  return changed;
}

bool DepthBook::apply(const tws::DepthOperation& op) {
  std::vector<Row>* side = op.side == 1 ? &bids_ : op.side == 0 ? &asks_ : nullptr;
  if (!side || op.position < 0) return false;
  const auto position = static_cast<std::size_t>(op.position);
  // An operation without a size gives a row of size 0.
  Row row{op.price, op.size.value_or(0.0), op.market_maker};
  switch (op.operation) {
    case 0:  // insert
      // A position equal to the row count is allowed and appends: with 2 rows, position 2 becomes
      // the third row and position 3 is refused, so a side never has gaps.
      if (position > side->size()) return false;
      side->insert(side->begin() + static_cast<std::ptrdiff_t>(position), std::move(row));
      return true;
    case 1:  // update
      if (position > side->size()) return false;
      if (position == side->size()) {
        side->push_back(std::move(row));
      } else {
        (*side)[position] = std::move(row);
      }
      return true;
    case 2:  // delete
      // Stricter than insert and update, because the position must name an existing row; erasing
      // at end() is undefined.
      if (position >= side->size()) return false;
      // The rows behind move up one place, so later operations must be applied in arrival order to
      // hit the rows they mean.
      side->erase(side->begin() + static_cast<std::ptrdiff_t>(position));
      return true;
    default:
      return false;
  }
}

void DepthBook::clear() {
  bids_.clear();
  asks_.clear();
}

event::DepthUpdate DepthBook::snapshot(const std::string& symbol) const {
  auto levels = [](const std::vector<Row>& rows) {
    std::vector<event::DepthLevel> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
      // Rounds to whole units, halves away from zero: 2.5 becomes 3 and 0.4 becomes 0. The row
      // stays in the list even when its size rounds to 0.
      const auto size = static_cast<std::int64_t>(std::llround(row.size));
      out.push_back(event::DepthLevel{row.price, size, {event::ExchangeSize{row.venue, size}}});
    }
    return out;
  };
  return event::DepthUpdate{symbol, levels(bids_), levels(asks_)};
}

std::string_view scope_name(FeedKind kind) {
  switch (kind) {
    case FeedKind::Quote: return "quote";
    case FeedKind::Depth: return "depth";
    case FeedKind::Prints: return "prints";
  }
  return "quote";
}

// Code 354 for XYZ on a depth request gives "XYZ: no market data subscription at IBKR for level
// 2", scope "depth", request ended. Codes tied to one kind of data name their scope outright and
// ignore the kind passed in.
RequestNotice request_notice(std::int64_t code, const std::string& symbol, FeedKind kind,
                             std::string_view tws_text) {
  const std::string scope(scope_name(kind));
  const char* what = kind == FeedKind::Depth ? "level 2" : kind == FeedKind::Prints ? "time & sales" : "quotes";
  switch (code) {
    case 354:
      return {fmt::format("{}: no market data subscription at IBKR for {}", symbol, what), scope, true};
    case 10089:
      return {fmt::format("{}: {} need an additional market data subscription for the API at IBKR", symbol, what), scope, true};
    case 10090:
      return {fmt::format("{}: part of this market data is not subscribed at IBKR", symbol), scope, false};
    case 10091:
      return {fmt::format("{}: part of this market data needs an additional API subscription at IBKR", symbol), scope, false};
    case 10167:
      // Not an end: delayed ticks follow on the same request, whereas 10168 leaves nothing to wait
      // for.
      return {fmt::format("{}: no live data subscription \u2014 showing delayed data", symbol), "quote", false};
    case 10168:
      return {fmt::format("{}: no live data subscription, and delayed data is not enabled", symbol), "quote", true};
    case 309:
      return {fmt::format("{}: level 2 refused \u2014 TWS has as many depth books open as it allows", symbol), "depth", true};
    case 10092:
      return {fmt::format("{}: level 2 is not offered for this symbol", symbol), "depth", true};
    case 10190:
      return {fmt::format("{}: time & sales refused \u2014 TWS has as many tick-by-tick requests open as it allows", symbol), "prints", true};
    case 200:
      return {fmt::format("{}: IBKR does not know this symbol", symbol), scope, true};
    default:
      // Warnings (2100-2199) leave the request running; so does anything we do not know, since
      // ending it on a guess would silence data that may still come.
      return {fmt::format("{}: TWS notice {}: {}", symbol, code, tws_text), scope, false};
  }
}

std::optional<std::string> connection_notice_text(std::int64_t code, std::string_view tws_text,
                                                  bool farm_was_down) {
  // "Market data farm connection is broken:usfarm" names the farm after the colon.
  const auto colon = tws_text.rfind(':');
  // Takes what follows the last colon, so a text ending in ":usfarm" gives " (usfarm)" below. The
  // npos test matters because npos + 1 wraps to 0, and a text without a colon would then be taken
  // whole as the farm's name.
  const std::string farm(colon == std::string_view::npos ? std::string_view() : tws_text.substr(colon + 1));
  const std::string named = farm.empty() ? "" : fmt::format(" ({})", farm);
  switch (code) {
    case 1100: return std::string("TWS lost its connection to IBKR \u2014 market data paused");
    case 1101: return std::string("TWS reconnected to IBKR \u2014 market data requested again");
    case 1102: return std::string("TWS reconnected to IBKR \u2014 market data kept");
    case 2103: return fmt::format("Market data farm disconnected{} \u2014 quotes may pause", named);
    case 2104:
      // An OK without an earlier break gives no text, so routine reports stay off the trader's
      // screen.
      if (!farm_was_down) return std::nullopt;
      return fmt::format("Market data farm connected again{}", named);
    case 2105: return fmt::format("Historical data farm disconnected{}", named);
    case 2106:
      if (!farm_was_down) return std::nullopt;
      return fmt::format("Historical data farm connected again{}", named);
    case 2107: return fmt::format("Historical data farm idle{} \u2014 it connects on demand", named);
    case 2108: return fmt::format("Market data farm idle{} \u2014 it connects on demand", named);
    default: return std::nullopt;
  }
}

}  // namespace vantorel::ibkr
