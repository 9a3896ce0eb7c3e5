// The pure parts of IBKR market data: tick kinds folded into a quote, depth operations folded into
// a book, and what each market-data error code means for the trader (its text, where it shows and
// whether the request has ended). Plain values and functions; one thread per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.h"
#include "ibkr/tws/messages.h"
#include "types.h"

namespace vantorel::ibkr {

// "live", "frozen", "delayed" or "delayed-frozen" for TWS's market data types 1-4; nothing for
// another number.
std::optional<std::string> market_data_type_name(int type);

// Folds one tick into the quote. Bid, ask, last (and their delayed kinds) set the price; sizes
// and volume likewise; a delayed kind also marks the quote "delayed" unless TWS has named the
// type. Kinds the quote has no field for, and prices TWS sends as "none" (0 or below, or unset),
// change nothing. True when a field changed.
bool apply_tick(PriceQuote& quote, const tws::TickPrice& tick);
bool apply_tick(PriceQuote& quote, const tws::TickSize& tick);

// One level 2 book as TWS keeps it: rows by position on each side, each row one venue's (smart
// depth) or market maker's price and size.
class DepthBook {
 public:
  // insert shifts the rows from `position` down, update replaces the row at `position` (or
  // appends it when position is the row count), delete removes it. False (book unchanged) when
  // the operation does not fit: a position beyond the rows, an unknown side or operation.
  bool apply(const tws::DepthOperation& operation);
  void clear();
  bool empty() const { return bids_.empty() && asks_.empty(); }
  // Bids and asks in TWS's row order, one level per row with its venue as the only exchange.
  event::DepthUpdate snapshot(const std::string& symbol) const;

 private:
  struct Row {
    double price = 0;
    double size = 0;
    std::string venue;
  };
  std::vector<Row> bids_;
  std::vector<Row> asks_;
};

// Which subscription a notice concerns.
enum class FeedKind { Quote, Depth, Prints };
std::string_view scope_name(FeedKind kind);

// What a TWS error code on a market-data request means: the trader's text (with the symbol), the
// scope it shows in, and whether TWS sends nothing more for the request.
struct RequestNotice {
  std::string text;
  std::string scope;
  bool ends_request = false;
};
RequestNotice request_notice(std::int64_t code, const std::string& symbol, FeedKind kind,
                             std::string_view tws_text);

// The trader's text for a connection notice (1100-1102, 2103-2108); nothing for codes that only
// go to the diagnostic line. farm_was_down: whether this connection has seen the matching farm's
// "broken" notice, which is what makes its "OK" worth showing.
std::optional<std::string> connection_notice_text(std::int64_t code, std::string_view tws_text,
                                                  bool farm_was_down);

}  // namespace vantorel::ibkr
