/*
 * Collects books and prints between two publications and turns them into the JSON payloads of one
 * frame. book() overwrites the entry of its symbol, while print() appends after MarketWatch has
 * filtered out repeats and given the print its number. take() builds a payload only for the kind
 * that has something to send, and empties both containers.
 */
#include "market/market_feed.h"

#include <utility>

#include "market/market_watch.h"

namespace vantorel::gui {

namespace {

// Null tells the page that no quote was known, which a 0 would not.
Json optional_price(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json levels_json(const std::vector<event::DepthLevel>& levels) {
  Json out = Json::array();
  for (const auto& level : levels) {
    Json exchanges = Json::array();
    for (const auto& venue : level.exchanges) {
      Json entry = Json::object();
      entry["exchange"] = venue.exchange;
      entry["size"] = venue.size;
      exchanges.push_back(std::move(entry));
    }
    Json entry = Json::object();
    entry["price"] = level.price;
    entry["size"] = level.size;
    entry["exchanges"] = std::move(exchanges);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

void MarketFeed::book(event::DepthUpdate&& update, std::int64_t received_ms) {
  // The key is copied from the update here, before the next line moves the update away.
  auto& held = books_[update.symbol];
  held.update = std::move(update);
  held.received_ms = received_ms;
}

void MarketFeed::print(event::Trade&& trade, std::optional<double> bid, std::optional<double> ask) {
  // Filtered before numbering, so a repeat uses up no number: after print 41 and a dropped repeat,
  // the next print is 42.
  if (watch_.seen_before(trade)) return;
  prints_.push_back(Print{watch_.next_print_sequence(), std::move(trade), bid, ask});
}

MarketFrame MarketFeed::take() {
  MarketFrame frame;
  if (!books_.empty()) {
    Json books = Json::object();
    for (auto& [symbol, held] : books_) {
      Json book = Json::object();
      book["bids"] = levels_json(held.update.bids);
      book["asks"] = levels_json(held.update.asks);
      // A book carries the time it was received, whereas a print below carries the trade's own
      // time.
      book["time_ms"] = held.received_ms;
      books[symbol] = std::move(book);
    }
    books_.clear();
    Json payload = Json::object();
    payload["books"] = std::move(books);
    frame.depth = std::move(payload);
  }
  if (!prints_.empty()) {
    Json list = Json::array();
    for (auto& print : prints_) {
      Json entry = Json::object();
      entry["seq"] = print.sequence;
      // The strings are moved out of the held prints, so prints_ must be cleared before it is used
      // again.
      entry["symbol"] = std::move(print.trade.symbol);
      entry["time_ms"] = print.trade.time_ms;
      entry["price"] = print.trade.price;
      entry["size"] = print.trade.size;
      entry["exchange"] = std::move(print.trade.exchange);
      entry["bid"] = optional_price(print.bid);
      entry["ask"] = optional_price(print.ask);
      list.push_back(std::move(entry));
    }
    prints_.clear();
    Json payload = Json::object();
    payload["prints"] = std::move(list);
    frame.prints = std::move(payload);
  }
  return frame;
}

Json market_reset_payload(const std::string& reason) {
  Json payload = Json::object();
  payload["reason"] = reason;
  return payload;
}

}  // namespace vantorel::gui
