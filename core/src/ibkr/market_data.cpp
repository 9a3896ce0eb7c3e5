/*
 * Keeps the wanted quotes, level 2 books and prints by symbol, turns subscribe calls into TWS
 * requests, and leads incoming messages back to their symbol by request id. A new request is
 * entered in lines_ before it is sent, so that even a quick reply finds its owner. Requests are
 * built under mutex_ and sent by run() after it is released. Quote ticks and book changes mark
 * their entry dirty and leave with the next flush(), while trades go out at once. Prints held back
 * by the spacing rule wait for send_due(), so both it and flush() have to be called regularly.
 */
#include "ibkr/market_data.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "debug.h"
#include "ibkr/tws/encode.h"
#include "util/text.h"

namespace vantorel::ibkr {

namespace {

// Upper case makes "aapl" and "AAPL" one table entry; empty names are dropped. Duplicates stay in
// the list, and the callers' request_id checks keep a symbol that already has a request from
// getting a second one.
std::vector<std::string> upper_all(const std::vector<std::string>& symbols) {
  std::vector<std::string> out;
  out.reserve(symbols.size());
  for (const auto& symbol : symbols) {
    if (!symbol.empty()) out.push_back(upper(symbol));
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& symbol) {
  return std::find(list.begin(), list.end(), symbol) != list.end();
}

// A notice without a symbol concerns the connection as a whole. Code 0 marks notices written here,
// as opposed to those that carry a TWS code.
event::MarketNotice notice(std::optional<std::string> symbol, std::int64_t code, std::string text,
                           std::string_view scope) {
  return event::MarketNotice{std::move(symbol), code, std::move(text), std::string(scope)};
}

// TWS's "Last" leaves out prints such as odd lots and some off-exchange trades; "AllLast" is
// every print, which is what a time & sales panel lists.
constexpr std::string_view prints_tick_type = "AllLast";

}  // namespace

MarketData::MarketData(MarketDataLimits limits) : limits_(limits) {}

// Builds the request without sending it; the caller holds mutex_. A caller replacing an older
// request has to erase that id from lines_ first, because here the entry's request_id is simply
// overwritten.
MarketData::Send MarketData::quote_request(tws::TwsClient& client, const std::string& symbol,
                                           QuoteState& state) {
  const auto id = client.take_request_id();
  state.request_id = id;
  lines_[id] = Line{FeedKind::Quote, symbol};
  return Send{id, tws::encode_request_market_data(client.server_version(), id, tws::stock_contract(symbol)),
              false, FeedKind::Quote, symbol};
}

// Called with mutex_ held. Gives nothing when the server is too old for smart depth, leaving a
// notice in the list the caller chose: pending_ for a subscribe call, the output list for a
// resubscribe.
std::optional<MarketData::Send> MarketData::depth_request(tws::TwsClient& client,
                                                          const std::string& symbol,
                                                          BookState& state,
                                                          std::vector<BrokerEvent>& notices) {
  const int version = client.server_version();
  // Without smart depth a SMART contract has no book; one exchange's book would be a part of the
  // market shown as the whole of it.
  if (version < tws::server_version::smart_depth) {
    notices.emplace_back(notice(symbol, 0,
                                fmt::format("{}: level 2 needs TWS or IB Gateway with API server version {} "
                                            "or later (this one speaks {})",
                                            symbol, tws::server_version::smart_depth, version),
                                "depth"));
    return std::nullopt;
  }
  const auto id = client.take_request_id();
  state.request_id = id;
  // Remembered because the cancel message must carry the same smart flag as the request it ends.
  state.smart = true;
  lines_[id] = Line{FeedKind::Depth, symbol};
  return Send{id,
              tws::encode_request_market_depth(version, id, tws::stock_contract(symbol),
                                               limits_.depth_rows, true),
              false, FeedKind::Depth, symbol};
}

// Called with mutex_ held, with three outcomes: a request to send, nothing plus a notice when the
// server is too old, or nothing plus a due time when the symbol was requested too recently. With a
// spacing of 15 s and a last request at 10:00:00, a call at 10:00:05 sets due to 10:00:15.
std::optional<MarketData::Send> MarketData::prints_request(tws::TwsClient& client,
                                                           const std::string& symbol,
                                                           PrintsState& state,
                                                           std::vector<BrokerEvent>& notices) {
  const int version = client.server_version();
  if (version < tws::server_version::tick_by_tick) {
    notices.emplace_back(notice(symbol, 0,
                                fmt::format("{}: time & sales needs TWS or IB Gateway with API server "
                                            "version {} or later (this one speaks {})",
                                            symbol, tws::server_version::tick_by_tick, version),
                                "prints"));
    return std::nullopt;
  }
  const auto now = Clock::now();
  // Unsubscribing erases the prints entry but not this time, so closing and reopening a panel
  // quickly still keeps the spacing.
  if (auto last = last_tick_by_tick_.find(symbol); last != last_tick_by_tick_.end()) {
    const auto allowed = last->second + limits_.tick_by_tick_spacing;
    if (now < allowed) {
      state.due = allowed;
      return std::nullopt;
    }
  }
  // A due time left standing would make send_due() request the symbol again on its next pass.
  state.due.reset();
  const auto id = client.take_request_id();
  state.request_id = id;
  lines_[id] = Line{FeedKind::Prints, symbol};
  // Counted from when the request is built, so one whose send fails also starts the spacing.
  last_tick_by_tick_[symbol] = now;
  return Send{id,
              tws::encode_request_tick_by_tick(version, id, tws::stock_contract(symbol), prints_tick_type),
              false, FeedKind::Prints, symbol};
}

// Called after mutex_ is released, so a slow send does not hold up handle() or flush(). One
// failure does not stop the rest: all entries are tried and the first error text is returned,
// empty when there was none. A request that failed keeps its request_id, which is what
// resubscribe() goes by when it makes requests again.
std::string MarketData::run(tws::TwsClient& client, std::vector<Send>& sends) {
  std::string failure;
  for (auto& send : sends) {
    auto sent = send.cancel ? client.market_cancel(send.request_id, send.body)
                            : client.market_request(send.request_id, send.body);
    if (!sent) {
      write_line(fmt::format("[ibkr] market data request for {} ({}) not sent: {}", send.symbol,
                             scope_name(send.kind), sent.error()));
      if (failure.empty()) failure = sent.error();
    }
  }
  return failure;
}

// There is no list of symbols to drop: the limit on quote lines pushes out the oldest. With a
// limit of 2 and nothing watched, asking for A, B, C requests all three and then cancels A in the
// same batch. When too many symbols are watched, the table stays above the limit.
Result<void> MarketData::subscribe_quotes(tws::TwsClient& client,
                                          const std::vector<std::string>& symbols) {
  std::vector<Send> sends;
  {
    std::lock_guard lock(mutex_);
    for (const auto& symbol : upper_all(symbols)) {
      // Removed before it is put in front, so a symbol stands in the list once and its place tells
      // how recently it was wanted.
      recent_.remove(symbol);
      recent_.push_front(symbol);
      auto& state = quotes_[symbol];
      if (state.quote.symbol.empty()) state.quote.symbol = symbol;
      // Zero means that no request is running: the symbol is new, or TWS ended its request and it
      // is now tried again.
      if (state.request_id == 0) sends.push_back(quote_request(client, symbol, state));
    }
    // The oldest symbols nobody watches make room; a watched one (level 2 or prints open) keeps
    // its line however old.
    for (auto it = recent_.end(); quotes_.size() > limits_.max_quote_lines && it != recent_.begin();) {
      // Stepping back comes first because the walk starts at end(). After an erase the iterator
      // stands on the newer side of the gap's far end, so this step reaches the next older
      // candidate: with D, C, B, A, erasing A gives end() and the step leads to B.
      --it;
      const std::string symbol = *it;
      if (books_.count(symbol) || prints_.count(symbol)) continue;
      auto state = quotes_.find(symbol);
      if (state != quotes_.end()) {
        if (state->second.request_id != 0) {
          // Forgotten before the cancel is sent, so ticks still on their way for this id find no
          // owner and are ignored.
          lines_.erase(state->second.request_id);
          sends.push_back(Send{state->second.request_id, tws::encode_cancel_market_data(state->second.request_id),
                               true, FeedKind::Quote, symbol});
        }
        quotes_.erase(state);
      }
      it = recent_.erase(it);
    }
  }
  if (auto failure = run(client, sends); !failure.empty()) {
    return fail(Error::config(fmt::format("Market data request failed: {}", failure)));
  }
  return {};
}

// Removals come first and win: adding A and B while removing A cancels A's book, if it has one,
// and requests B alone.
Result<void> MarketData::subscribe_depth(tws::TwsClient& client, const std::vector<std::string>& add,
                                         const std::vector<std::string>& remove) {
  std::vector<Send> sends;
  {
    std::lock_guard lock(mutex_);
    const auto removed = upper_all(remove);
    for (const auto& symbol : removed) {
      auto it = books_.find(symbol);
      if (it == books_.end()) continue;
      if (const auto id = it->second.request_id; id != 0) {
        lines_.erase(id);
        sends.push_back(Send{id, tws::encode_cancel_market_depth(client.server_version(), id, it->second.smart),
                             true, FeedKind::Depth, symbol});
      }
      books_.erase(it);
    }
    for (const auto& symbol : upper_all(add)) {
      if (contains(removed, symbol)) continue;
      // The entry is created even if no request follows. Its presence alone marks the symbol as
      // watched and protects its quote line from making room.
      auto& state = books_[symbol];
      if (state.request_id != 0) continue;
      // This call has no event list of its own, so a notice waits in pending_ for the next
      // flush().
      if (auto send = depth_request(client, symbol, state, pending_)) sends.push_back(std::move(*send));
    }
  }
  if (auto failure = run(client, sends); !failure.empty()) {
    return fail(Error::config(fmt::format("Market data request failed: {}", failure)));
  }
  return {};
}

// Works as subscribe_depth does, except that an added symbol may have to wait out the spacing; it
// then gets a due time and no request yet.
Result<void> MarketData::subscribe_prints(tws::TwsClient& client, const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove) {
  std::vector<Send> sends;
  {
    std::lock_guard lock(mutex_);
    const auto removed = upper_all(remove);
    for (const auto& symbol : removed) {
      auto it = prints_.find(symbol);
      if (it == prints_.end()) continue;
      if (const auto id = it->second.request_id; id != 0) {
        lines_.erase(id);
        sends.push_back(Send{id, tws::encode_cancel_tick_by_tick(id), true, FeedKind::Prints, symbol});
      }
      // Erasing the entry also drops its due time, so a request still waiting is not sent after
      // the symbol has been removed.
      prints_.erase(it);
    }
    for (const auto& symbol : upper_all(add)) {
      if (contains(removed, symbol)) continue;
      auto& state = prints_[symbol];
      // A due time means that the request is already waiting for send_due().
      if (state.request_id != 0 || state.due) continue;
      if (auto send = prints_request(client, symbol, state, pending_)) sends.push_back(std::move(*send));
    }
  }
  if (auto failure = run(client, sends); !failure.empty()) {
    return fail(Error::config(fmt::format("Market data request failed: {}", failure)));
  }
  return {};
}

// The one place where waiting prints requests are taken up again; without regular calls they would
// never go out.
void MarketData::send_due(tws::TwsClient& client, std::vector<BrokerEvent>& out) {
  std::vector<Send> sends;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto& [symbol, state] : prints_) {
      if (!state.due || *state.due > now) continue;
      // Changes the entry and other tables but adds or removes nothing in prints_, so the loop
      // stays valid.
      if (auto send = prints_request(client, symbol, state, out)) sends.push_back(std::move(*send));
    }
  }
  // A failure is written by run; the connection is going and a reconnect makes the requests
  // again.
  (void)run(client, sends);
}

// Takes mutex_ itself, so it must be called without it. Entries whose request_id is 0 are passed
// over: TWS has ended their request, none was made, or prints are waiting for their due time.
void MarketData::resubscribe(tws::TwsClient& client, std::vector<BrokerEvent>& out) {
  std::vector<Send> sends;
  {
    std::lock_guard lock(mutex_);
    // TWS has dropped what it was sending: the old ids are forgotten, not cancelled.
    for (auto& [symbol, state] : quotes_) {
      if (state.request_id == 0) continue;
      lines_.erase(state.request_id);
      // The quote keeps its last values; new ticks overwrite them.
      sends.push_back(quote_request(client, symbol, state));
    }
    for (auto& [symbol, state] : books_) {
      if (state.request_id == 0) continue;
      lines_.erase(state.request_id);
      // Rows of the old request must not mix with those of the new one. The empty snapshot goes
      // out at once so that the stale book disappears from view, and since it already shows the
      // current state the dirty flag is cleared.
      state.book.clear();
      out.emplace_back(state.book.snapshot(symbol));
      state.dirty = false;
      if (auto send = depth_request(client, symbol, state, out)) sends.push_back(std::move(*send));
    }
    for (auto& [symbol, state] : prints_) {
      if (state.request_id == 0) continue;
      lines_.erase(state.request_id);
      // Zeroed first because the spacing may put the new request off; the entry then has to count
      // as waiting, not as running under an id TWS has dropped.
      state.request_id = 0;
      if (auto send = prints_request(client, symbol, state, out)) sends.push_back(std::move(*send));
    }
  }
  // Prints put off by the spacing are not in this count.
  write_line(fmt::format("[ibkr] market data: {} request(s) made again", sends.size()));
  (void)run(client, sends);
}

// Called with mutex_ held when TWS itself has ended a request, so no cancel is sent. The symbol's
// entry stays with id 0: a later subscribe call may ask again, while resubscribe() leaves it
// alone.
void MarketData::end_request(std::int64_t request_id) {
  auto line = lines_.find(request_id);
  if (line == lines_.end()) return;
  // A copy, because the erase below destroys the line it comes from.
  const auto [kind, symbol] = line->second;
  lines_.erase(line);
  switch (kind) {
    case FeedKind::Quote:
      if (auto it = quotes_.find(symbol); it != quotes_.end()) it->second.request_id = 0;
      break;
    case FeedKind::Depth:
      if (auto it = books_.find(symbol); it != books_.end()) {
        it->second.request_id = 0;
        it->second.book.clear();
      }
      break;
    case FeedKind::Prints:
      if (auto it = prints_.find(symbol); it != prints_.end()) it->second.request_id = 0;
      break;
  }
}

// Called with mutex_ held. Clearing the flag keeps the next flush() from reporting the same state
// twice.
void MarketData::flush_quote(const std::string& symbol, std::vector<BrokerEvent>& out) {
  auto it = quotes_.find(symbol);
  if (it == quotes_.end() || !it->second.dirty) return;
  it->second.dirty = false;
  out.emplace_back(event::PriceUpdate{it->second.quote});
}

// Messages whose id is not in lines_ are dropped without a word; that covers late data for
// cancelled requests. The client may be null, in which case lost data is not requested again.
void MarketData::handle(const tws::Message& message, std::int64_t now_ms, tws::TwsClient* client,
                        std::vector<BrokerEvent>& out) {
  if (auto* error = std::get_if<tws::ErrorNotice>(&message)) {
    // Handed on before the lock is taken, since handle_notice() locks mutex_ itself.
    handle_notice(*error, client, out);
    return;
  }
  std::lock_guard lock(mutex_);
  auto line_of = [&](std::int64_t id) -> const Line* {
    auto it = lines_.find(id);
    return it == lines_.end() ? nullptr : &it->second;
  };
  // The kind is checked so that an id belonging to a book or to prints cannot touch a quote. The
  // pointer is good only while mutex_ is held.
  auto quote_of = [&](std::int64_t id) -> QuoteState* {
    const Line* line = line_of(id);
    if (!line || line->kind != FeedKind::Quote) return nullptr;
    auto it = quotes_.find(line->symbol);
    return it == quotes_.end() ? nullptr : &it->second;
  };
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, tws::TickPrice> || std::is_same_v<M, tws::TickSize>) {
          QuoteState* state = quote_of(m.request_id);
          if (!state) return;
          bool changed = apply_tick(state->quote, m);
          if constexpr (std::is_same_v<M, tws::TickPrice>) {
            // A price tick may carry its side's size (bid with bid size, and so on).
            if (m.size) {
              // Pairs a price tick with its size tick: bid 1 with 0, ask 2 with 3, last 4 with 5,
              // and the delayed kinds 66, 67, 68 with 69, 70, 71. An ask price carrying size 300
              // is thus also applied as a size tick of kind 3. Other prices, such as the day's
              // high, give -1 and their size is ignored.
              const int size_kind = m.tick_type == 1 ? 0 : m.tick_type == 2 ? 3 : m.tick_type == 4 ? 5
                                  : m.tick_type == 66 ? 69 : m.tick_type == 67 ? 70 : m.tick_type == 68 ? 71 : -1;
              if (size_kind >= 0) changed |= apply_tick(state->quote, tws::TickSize{m.request_id, size_kind, m.size});
            }
          }
          // A tick that repeats known values moves neither the timestamp nor the dirty flag, so it
          // causes no event.
          if (changed) {
            state->quote.timestamp = now_ms;
            state->dirty = true;
          }
        } else if constexpr (std::is_same_v<M, tws::MarketDataType>) {
          QuoteState* state = quote_of(m.request_id);
          auto name = market_data_type_name(m.type);
          // TWS may repeat the type; a repeat is not worth another update.
          if (!state || !name || state->quote.data_type == name) return;
          state->quote.data_type = std::move(name);
          state->dirty = true;
        } else if constexpr (std::is_same_v<M, tws::DepthOperation>) {
          const Line* line = line_of(m.request_id);
          if (!line || line->kind != FeedKind::Depth) return;
          auto it = books_.find(line->symbol);
          if (it == books_.end()) return;
          if (it->second.book.apply(m)) {
            it->second.dirty = true;
          } else if (debug_enabled()) {
            write_line(fmt::format("[ibkr] depth operation {} at row {} (side {}) does not fit the {} book",
                                   m.operation, m.position, m.side, line->symbol));
          }
        } else if constexpr (std::is_same_v<M, tws::TickByTickTrade>) {
          const Line* line = line_of(m.request_id);
          if (!line || line->kind != FeedKind::Prints) return;
          const std::string symbol = line->symbol;
          // The pending quote goes out ahead of the trade, so a reader compares the print with the
          // bid and ask that came before it and not with older ones.
          flush_quote(symbol, out);
          // TWS gives the time in whole seconds and the event carries milliseconds: 1700000000
          // becomes 1700000000000. A print without a size is reported as 0.
          out.emplace_back(event::Trade{symbol, m.time * 1000, m.price, m.size.value_or(0.0), m.exchange});
        }
      },
      message);
}

// A notice with an id of 0 or more concerns one request, a negative id the connection. An id not
// found in lines_, such as that of an order or a symbol search, is ignored here.
void MarketData::handle_notice(const tws::ErrorNotice& error, tws::TwsClient* client,
                               std::vector<BrokerEvent>& out) {
  bool again = false;
  {
    std::lock_guard lock(mutex_);
    if (error.id >= 0) {
      auto line = lines_.find(error.id);
      if (line == lines_.end()) return;
      // Copied because end_request() erases the line while kind and symbol are still needed for
      // the notice.
      const auto [kind, symbol] = line->second;
      auto meaning = request_notice(error.code, symbol, kind, error.message);
      write_line(fmt::format("[ibkr] market data notice {} for {} ({}): {}", error.code, symbol,
                             scope_name(kind), error.message));
      // With this code TWS says that it sends delayed data because live data is not subscribed, so
      // the quote is labelled to match. The comparison avoids an update when the label is already
      // there.
      if (error.code == 10167 && kind == FeedKind::Quote) {
        auto it = quotes_.find(symbol);
        if (it != quotes_.end() && it->second.quote.data_type != std::optional<std::string>("delayed")) {
          it->second.quote.data_type = "delayed";
          it->second.dirty = true;
        }
      }
      if (meaning.ends_request) end_request(error.id);
      out.emplace_back(notice(symbol, error.code, std::move(meaning.text), meaning.scope));
      return;
    }
    // The "farm is OK" codes 2104 and 2106 also arrive when nothing was wrong. Remembering the
    // broken ones tells a recovery apart: 2103 followed by 2104 gives true, and a second 2104
    // gives false because the entry is gone.
    bool farm_was_down = false;
    if (error.code == 2103) farms_down_.insert("market");
    if (error.code == 2105) farms_down_.insert("historical");
    if (error.code == 2104) farm_was_down = farms_down_.erase("market") > 0;
    if (error.code == 2106) farm_was_down = farms_down_.erase("historical") > 0;
    const auto text = connection_notice_text(error.code, error.message, farm_was_down);
    if (!text) return;
    write_line(fmt::format("[ibkr] connection notice {}: {}", error.code, error.message));
    out.emplace_back(notice(std::nullopt, error.code, *text, "connection"));
    // 1101 reports the connection restored with market data lost. Its sibling 1102 reports the
    // data kept, so it must not trigger new requests.
    again = error.code == 1101;
  }
  // Done after the block has released mutex_, which resubscribe() locks again.
  if (again && client) resubscribe(*client, out);
}

// Merges what happened since the last call: fifty ticks on one symbol give one PriceUpdate with
// the latest values. Waiting notices go out first, ahead of quotes and books.
void MarketData::flush(std::vector<BrokerEvent>& out) {
  std::lock_guard lock(mutex_);
  for (auto& event : pending_) out.push_back(std::move(event));
  pending_.clear();
  for (auto& [symbol, state] : quotes_) {
    if (!state.dirty) continue;
    state.dirty = false;
    out.emplace_back(event::PriceUpdate{state.quote});
  }
  for (auto& [symbol, state] : books_) {
    if (!state.dirty) continue;
    state.dirty = false;
    out.emplace_back(state.book.snapshot(symbol));
  }
}

// Lists symbols with a request in place; those whose request TWS has ended are left out although
// their entry remains.
std::vector<std::string> MarketData::quote_symbols() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [symbol, state] : quotes_) {
    if (state.request_id != 0) out.push_back(symbol);
  }
  return out;
}

std::optional<std::int64_t> MarketData::request_id(FeedKind kind, const std::string& symbol) const {
  std::lock_guard lock(mutex_);
  // Generic because the three tables hold different state types that share the request_id member.
  // Id 0 counts as no request, just like a missing symbol.
  auto find = [&](const auto& table) -> std::optional<std::int64_t> {
    auto it = table.find(symbol);
    if (it == table.end() || it->second.request_id == 0) return std::nullopt;
    return it->second.request_id;
  };
  switch (kind) {
    case FeedKind::Quote: return find(quotes_);
    case FeedKind::Depth: return find(books_);
    case FeedKind::Prints: return find(prints_);
  }
  return std::nullopt;
}

}  // namespace vantorel::ibkr
