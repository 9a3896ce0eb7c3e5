/*
 * Reads the bodies of push messages into plain wire structs, with one WireReader carrying the
 * success or failure of the whole read. The record readers name their keys once in reader.fields
 * and then refer to them by position, so inserting or moving a key means renumbering the reads
 * below it. Nested readers receive the same reader, so a failure deep in a list marks the whole
 * body as failed. A struct is returned even then, possibly half filled, and the caller must check
 * reader.ok() before using it.
 */
#include "dxtrade/wire.h"

#include <charconv>
#include <cmath>

namespace vantorel::dxtrade {

DxTradeAccount read_account(WireReader& reader, const Json& value) {
  const auto f = reader.fields(
      value, {"id", "accountCode", "paperMoney", "cashType", "tradeAssetTypes", "currency"});
  DxTradeAccount account;
  // Any JSON value, null included, but the key itself is required.
  if (reader.ok() && f.get(0) == nullptr) {
    reader.fail("missing field `id`");
  } else if (reader.ok()) {
    // The id is kept as raw JSON, so a number and a text are both accepted and neither is
    // converted here.
    account.id = *f.get(0);
  }
  account.account_code = reader.opt_text(f, 1);
  account.paper_money = reader.opt_bool(f, 2);
  account.cash_type = reader.opt_text(f, 3);
  account.trade_asset_types = reader.opt_text_list(f, 4);
  account.currency = reader.opt_text(f, 5);
  return account;
}

AccountsBody read_accounts_body(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"availableAccounts", "currentAccount"});
  AccountsBody body;
  body.available_accounts = reader.list_or_empty<DxTradeAccount>(f, 0, read_account);
  const Json* current = f.get(1);
  // An absent or null current account is no failure; the body simply has none.
  if (reader.ok() && current != nullptr && !current->is_null()) {
    DxTradeAccount account = read_account(reader, *current);
    // The nested read may have failed halfway, so the account is stored only when the reader is
    // still good.
    if (reader.ok()) body.current_account = std::move(account);
  }
  return body;
}

AccountMetricsBody read_account_metrics_body(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"allMetrics"});
  AccountMetricsBody body;
  const Json* metrics = f.get(0);
  // Absent or null metrics leave the body at its defaults without a failure.
  if (!reader.ok() || metrics == nullptr || metrics->is_null()) return body;
  auto read = from_json<AccountMetrics>(*metrics);
  if (!read) {
    // from_json reports through its own result and not through the reader. Its message has to be
    // handed over, or unreadable metrics would pass as a body that had none.
    reader.fail(read.error().message());
    return body;
  }
  body.all_metrics = std::move(*read);
  return body;
}

// All fields are optional, so an update that carries only a bid is accepted, and a missing price
// stays distinct from a price of zero.
QuoteWire read_quote(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"symbol", "bid", "ask", "markPrice", "date"});
  QuoteWire quote;
  quote.symbol = reader.opt_text(f, 0);
  quote.bid = reader.opt_float64(f, 1);
  quote.ask = reader.opt_float64(f, 2);
  quote.mark_price = reader.opt_float64(f, 3);
  quote.date = reader.opt_int64(f, 4);
  return quote;
}

TradeWire read_trade(WireReader& reader, const Json& value) {
  const auto f =
      reader.fields(value, {"symbol", "last", "volume", "quantity", "time", "lastDirection"});
  TradeWire trade;
  trade.symbol = reader.opt_text(f, 0);
  trade.last = reader.opt_float64(f, 1);
  // Volume and quantity are whole numbers here, whereas read_summary takes its quantity as a
  // floating-point number.
  trade.volume = reader.opt_int64(f, 2);
  trade.quantity = reader.opt_int64(f, 3);
  trade.time = reader.opt_int64(f, 4);
  trade.last_direction = reader.opt_int64(f, 5);
  return trade;
}

// Takes a figure as a JSON number or as text holding one. Absent, null and NaN all give no value
// without a failure; other types and malformed text fail the reader under the given key.
std::optional<double> read_summary_figure(WireReader& reader, const Json* value,
                                          std::string_view key) {
  if (!reader.ok() || value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_number()) {
    const double number = value->get<double>();
    if (std::isnan(number)) return std::nullopt;
    return number;
  }
  if (value->is_string()) {
    std::string_view text = value->get_ref<const std::string&>();
    if (text == "NaN" || text == "nan") return std::nullopt;
    // std::from_chars does not accept a leading plus, so it is removed first: "+12.5" gives 12.5.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double number = 0.0;
    const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), number);
    // std::from_chars succeeds as soon as a prefix is a number, so the end position is checked as
    // well: "12.5abc" and "12,5" are refused instead of being read as 12.5 and 12.
    if (code != std::errc() || end != text.data() + text.size() || text.empty()) {
      reader.fail_type(*value, "a decimal number text", key);
      return std::nullopt;
    }
    // std::from_chars matches NaN without regard to case, so spellings the comparison above
    // misses, such as "NAN", are caught here.
    if (std::isnan(number)) return std::nullopt;
    return number;
  }
  reader.fail_type(*value, "a number or a number text", key);
  return std::nullopt;
}

SummaryWire read_summary(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"symbol", "dayHigh", "dayLow", "dayOpen", "dayClosePrice",
                                       "prevDayClose", "openInterest", "quantity"});
  SummaryWire summary;
  summary.symbol = reader.opt_text(f, 0);
  summary.day_high = read_summary_figure(reader, f.get(1), f.key(1));
  summary.day_low = read_summary_figure(reader, f.get(2), f.key(2));
  summary.day_open = read_summary_figure(reader, f.get(3), f.key(3));
  summary.day_close_price = read_summary_figure(reader, f.get(4), f.key(4));
  summary.prev_day_close = read_summary_figure(reader, f.get(5), f.key(5));
  // The last two fields do not pass through read_summary_figure, so its treatment of number texts
  // and NaN does not extend to them.
  summary.open_interest = reader.opt_float64(f, 6);
  summary.quantity = reader.opt_float64(f, 7);
  return summary;
}

ShortLocateDestinationsBody read_short_locate_destinations(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"destinationCodes"});
  ShortLocateDestinationsBody body;
  const Json* codes = f.get(0);
  // An absent key leaves the list empty. A present value, null included, is left for text_list to
  // judge.
  if (reader.ok() && codes != nullptr) body.destination_codes = reader.text_list(*codes, f.key(0));
  return body;
}

ShortLocateOrderWire read_short_locate_order(WireReader& reader, const Json& value) {
  const auto f = reader.fields(
      value, {"orderId", "accountId", "accountCode", "createdTime", "state", "symbol",
              "requestedQuantity", "offerQuantity", "filledQuantity", "offerPrice", "fillPrice",
              "totalPrice", "provider", "expiresIn", "rejectReason"});
  ShortLocateOrderWire order;
  // The order id is the one field read without a fallback or an optional. Most others become 0 or
  // empty text when left out, so a zero price here can also mean that none was sent; reject_reason
  // stays optional and keeps that difference.
  order.order_id = reader.int64(f, 0);
  order.account_id = reader.text_or(f, 1, "");
  order.account_code = reader.text_or(f, 2, "");
  order.created_time = reader.int64_or(f, 3, 0);
  order.state = reader.text_or(f, 4, "");
  order.symbol = reader.text_or(f, 5, "");
  order.requested_quantity = reader.int64_or(f, 6, 0);
  order.offer_quantity = reader.int64_or(f, 7, 0);
  order.filled_quantity = reader.int64_or(f, 8, 0);
  order.offer_price = reader.float64_or(f, 9, 0.0);
  order.fill_price = reader.float64_or(f, 10, 0.0);
  order.total_price = reader.float64_or(f, 11, 0.0);
  order.provider = reader.text_or(f, 12, "");
  order.expires_in = reader.int64_or(f, 13, 0);
  order.reject_reason = reader.opt_text(f, 14);
  return order;
}

// Several figures have two possible keys, such as rate and ratePerShare, or expiresAt as text and
// expirationTime as an integer. Each is kept in its own field and no choice is made here, so code
// using the body has to decide which one counts.
ShortLocateUpdateBody read_short_locate_update(WireReader& reader, const Json& value) {
  const auto f = reader.fields(
      value, {"id", "requestId", "symbol", "requestedQuantity", "quantity", "destination",
              "status", "availableQuantity", "rate", "ratePerShare", "totalCost", "expiresAt",
              "expirationTime", "createdTime", "message"});
  ShortLocateUpdateBody body;
  body.id = reader.opt_text(f, 0);
  body.request_id = reader.opt_text(f, 1);
  body.symbol = reader.opt_text(f, 2);
  body.requested_quantity = reader.opt_int64(f, 3);
  body.quantity = reader.opt_int64(f, 4);
  body.destination = reader.opt_text(f, 5);
  body.status = reader.opt_text(f, 6);
  body.available_quantity = reader.opt_int64(f, 7);
  body.rate = reader.opt_float64(f, 8);
  body.rate_per_share = reader.opt_float64(f, 9);
  body.total_cost = reader.opt_float64(f, 10);
  body.expires_at = reader.opt_text(f, 11);
  body.expiration_time = reader.opt_int64(f, 12);
  body.created_time = reader.opt_int64(f, 13);
  body.message = reader.opt_text(f, 14);
  return body;
}

DefaultRouteMap read_default_routes_body(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"defaultRoutes"});
  DefaultRouteMap routes;
  const Json* map = f.get(0);
  if (!reader.ok()) return routes;
  // The key is required: leaving it out is a failure, while an empty map is a valid answer with no
  // routes.
  if (map == nullptr) {
    reader.fail("missing field `defaultRoutes`");
    return routes;
  }
  if (!map->is_object()) {
    reader.fail_type(*map, "a map", f.key(0));
    return routes;
  }
  for (auto it = map->begin(); it != map->end(); ++it) {
    // The outer key is passed as the name for the inner map, so an error can point to the entry
    // that caused it.
    auto inner = reader.text_map(it.value(), it.key());
    // Routes read so far are dropped, so a failed read never hands back part of the table.
    if (!reader.ok()) return {};
    routes.insert_or_assign(it.key(), std::move(inner));
  }
  return routes;
}

std::map<std::string, std::string> read_user_settings_body(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"settings"});
  const Json* map = f.get(0);
  if (!reader.ok()) return {};
  // A missing settings key fails the read, so it cannot be mistaken for a user with no settings.
  if (map == nullptr) {
    reader.fail("missing field `settings`");
    return {};
  }
  return reader.text_map(*map, f.key(0));
}

namespace {

LadderExchangeWire read_ladder_exchange(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"exchangeCode", "size"});
  LadderExchangeWire exchange;
  // The exchange code is required, while a missing size counts as 0.
  exchange.exchange_code = reader.text(f, 0);
  exchange.size = reader.int64_or(f, 1, 0);
  return exchange;
}

LadderLevelWire read_ladder_level(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"price", "size", "marketMakerTOs"});
  LadderLevelWire level;
  // A level needs both price and size; its market makers may be absent and then form an empty
  // list.
  level.price = reader.float64(f, 0);
  level.size = reader.int64(f, 1);
  level.market_makers = reader.list_or_empty<LadderExchangeWire>(f, 2, read_ladder_exchange);
  return level;
}

LadderSymbolWire read_ladder_symbol(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"symbol", "modelFilter"});
  LadderSymbolWire symbol;
  symbol.symbol = reader.text(f, 0);
  symbol.model_filter = reader.text(f, 1);
  return symbol;
}

TimeAndSaleEntryWire read_time_and_sale_entry(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"time", "exchangeCode", "price", "size", "type"});
  TimeAndSaleEntryWire entry;
  entry.time = reader.int64(f, 0);
  entry.exchange_code = reader.opt_text(f, 1);
  // Price and size are required and both floating-point, unlike the whole-number size of a ladder
  // level; exchange code and type may be missing.
  entry.price = reader.float64(f, 2);
  entry.size = reader.float64(f, 3);
  entry.type = reader.opt_text(f, 4);
  return entry;
}

}  // namespace

LadderBookWire read_ladder_book(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"orderBookSymbol", "bids", "asks"});
  LadderBookWire book;
  const Json* symbol = f.get(0);
  if (reader.ok() && symbol == nullptr) reader.fail("missing field `orderBookSymbol`");
  // The check above has turned a missing symbol into a failure, so ok() here also guarantees that
  // the pointer is not null.
  if (reader.ok()) book.order_book_symbol = read_ladder_symbol(reader, *symbol);
  // A side that is left out gives an empty list, so a book with only bids or only asks is
  // accepted.
  book.bids = reader.list_or_empty<LadderLevelWire>(f, 1, read_ladder_level);
  book.asks = reader.list_or_empty<LadderLevelWire>(f, 2, read_ladder_level);
  return book;
}

TimeAndSaleSymbolWire read_time_and_sale_symbol(WireReader& reader, const Json& value) {
  const auto f = reader.fields(value, {"symbol", "list"});
  TimeAndSaleSymbolWire symbol;
  symbol.symbol = reader.text(f, 0);
  // A symbol without a list is valid and has no entries, but one unreadable entry fails the whole
  // read through the shared reader.
  symbol.list = reader.list_or_empty<TimeAndSaleEntryWire>(f, 1, read_time_and_sale_entry);
  return symbol;
}

}  // namespace vantorel::dxtrade
