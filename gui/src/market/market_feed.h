// What the event pump holds of the market view between two publications: the latest book of each
// symbol whose book changed (books are snapshots, so a newer one replaces an older one unsent) and
// every print in feed order (prints are a log: none is ever dropped or merged), each with the bid
// and ask in force for its symbol when it arrived. take() hands over the frame's "depth-update"
// and "prints" payloads and starts the next frame empty.
//
// Thread safety: none; one per pump, used on the pump's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "util/json.h"

namespace vantorel::gui {

class MarketWatch;

struct MarketFrame {
  std::optional<Json> depth;   // "depth-update" payload, when a book changed
  std::optional<Json> prints;  // "prints" payload, when a print arrived
};

class MarketFeed {
 public:
  // `watch` numbers the prints and recognises a snapshot's repeats (market_watch.h).
  explicit MarketFeed(MarketWatch& watch) : watch_(watch) {}

  // A new book of its symbol, received at `received_ms` (epoch ms); replaces one not yet sent.
  void book(event::DepthUpdate&& update, std::int64_t received_ms);
  // A print, with the quote in force for its symbol when it arrived (absent: none yet). A print
  // the page already had (a snapshot sent again after a resubscription) is left out.
  void print(event::Trade&& trade, std::optional<double> bid, std::optional<double> ask);

  bool empty() const { return books_.empty() && prints_.empty(); }
  MarketFrame take();

 private:
  struct Book {
    event::DepthUpdate update;
    std::int64_t received_ms = 0;
  };
  struct Print {
    std::uint64_t sequence = 0;
    event::Trade trade;
    std::optional<double> bid;
    std::optional<double> ask;
  };

  MarketWatch& watch_;
  std::map<std::string, Book> books_;
  std::vector<Print> prints_;
};

// "market-reset" (bridge/page_events.h): {"reason": reason}.
Json market_reset_payload(const std::string& reason);

}  // namespace vantorel::gui
