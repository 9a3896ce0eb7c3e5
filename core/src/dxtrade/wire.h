// The DXtrade push channel's wire records, with the broker's own field names, and their readers.
// Plain values, dropped once converted into the shared records; every function is pure and safe
// from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dxtrade/wire_reader.h"
#include "types.h"
#include "util/json.h"

namespace vantorel::dxtrade {

// One account as the platform lists it.
struct DxTradeAccount {
  Json id;  // required; any JSON value, in practice a string or a number
  std::optional<std::string> account_code;
  std::optional<bool> paper_money;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;

  // The shared Account: id through value_to_string, the other fields as they came.
  Account into_normalized() &&;

  friend bool operator==(const DxTradeAccount&, const DxTradeAccount&) = default;
};

struct AccountsBody {
  std::vector<DxTradeAccount> available_accounts;  // default empty
  std::optional<DxTradeAccount> current_account;
};

struct AccountMetricsBody {
  std::optional<AccountMetrics> all_metrics;
};

struct QuoteWire {
  std::optional<std::string> symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> mark_price;
  std::optional<std::int64_t> date;  // epoch milliseconds
};

struct TradeWire {
  std::optional<std::string> symbol;
  std::optional<double> last;
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> quantity;
  std::optional<std::int64_t> time;  // epoch milliseconds
  std::optional<std::int64_t> last_direction;
};

// Daily summary figures; read and checked, but nothing reaches the quotes yet.
struct SummaryWire {
  std::optional<std::string> symbol;
  std::optional<double> day_high;
  std::optional<double> day_low;
  std::optional<double> day_open;
  std::optional<double> day_close_price;
  std::optional<double> prev_day_close;
  std::optional<double> open_interest;
  std::optional<double> quantity;
};

struct ShortLocateDestinationsBody {
  std::vector<std::string> destination_codes;  // default empty
};

// One locate order as the platform lists it. Defaulted fields: null is an error, not the default.
struct ShortLocateOrderWire {
  std::int64_t order_id = 0;  // required
  std::string account_id;
  std::string account_code;
  std::int64_t created_time = 0;  // epoch milliseconds
  std::string state;
  std::string symbol;
  std::int64_t requested_quantity = 0;
  std::int64_t offer_quantity = 0;
  std::int64_t filled_quantity = 0;
  double offer_price = 0.0;
  double fill_price = 0.0;
  double total_price = 0.0;
  std::string provider;
  std::int64_t expires_in = 0;  // an epoch-millisecond time stamp despite its name
  std::optional<std::string> reject_reason;
};

// One locate as the platform reports a change of it; every field optional.
struct ShortLocateUpdateBody {
  std::optional<std::string> id;
  std::optional<std::string> request_id;
  std::optional<std::string> symbol;
  std::optional<std::int64_t> requested_quantity;
  std::optional<std::int64_t> quantity;
  std::optional<std::string> destination;
  std::optional<std::string> status;
  std::optional<std::int64_t> available_quantity;
  std::optional<double> rate;
  std::optional<double> rate_per_share;
  std::optional<double> total_cost;
  std::optional<std::string> expires_at;
  std::optional<std::int64_t> expiration_time;  // epoch milliseconds
  std::optional<std::int64_t> created_time;     // epoch milliseconds
  std::optional<std::string> message;
};

using DefaultRouteMap = std::map<std::string, std::map<std::string, std::string>>;

struct LadderExchangeWire {
  std::string exchange_code;  // required
  std::int64_t size = 0;
  friend bool operator==(const LadderExchangeWire&, const LadderExchangeWire&) = default;
};

struct LadderLevelWire {
  double price = 0.0;     // required
  std::int64_t size = 0;  // required
  std::vector<LadderExchangeWire> market_makers;  // "marketMakerTOs", default empty
  friend bool operator==(const LadderLevelWire&, const LadderLevelWire&) = default;
};

struct LadderSymbolWire {
  std::string symbol;        // required
  std::string model_filter;  // required: the book's model, e.g. "ORDER", "COMPOSITE_REGIONAL"
  friend bool operator==(const LadderSymbolWire&, const LadderSymbolWire&) = default;
};

// One order book.
struct LadderBookWire {
  LadderSymbolWire order_book_symbol;  // required
  std::vector<LadderLevelWire> bids;
  std::vector<LadderLevelWire> asks;
  friend bool operator==(const LadderBookWire&, const LadderBookWire&) = default;
};

struct TimeAndSaleEntryWire {
  std::int64_t time = 0;  // required, epoch milliseconds
  std::optional<std::string> exchange_code;
  double price = 0.0;  // required
  double size = 0.0;   // required
  std::optional<std::string> type;
  friend bool operator==(const TimeAndSaleEntryWire&, const TimeAndSaleEntryWire&) = default;
};

struct TimeAndSaleSymbolWire {
  std::string symbol;  // required
  std::vector<TimeAndSaleEntryWire> list;
  friend bool operator==(const TimeAndSaleSymbolWire&, const TimeAndSaleSymbolWire&) = default;
};

// Readers: each reads one record (object or array form) and leaves any failure in the reader.
DxTradeAccount read_account(WireReader& reader, const Json& value);
AccountsBody read_accounts_body(WireReader& reader, const Json& value);
AccountMetricsBody read_account_metrics_body(WireReader& reader, const Json& value);
QuoteWire read_quote(WireReader& reader, const Json& value);
TradeWire read_trade(WireReader& reader, const Json& value);
SummaryWire read_summary(WireReader& reader, const Json& value);
ShortLocateDestinationsBody read_short_locate_destinations(WireReader& reader, const Json& value);
ShortLocateOrderWire read_short_locate_order(WireReader& reader, const Json& value);
ShortLocateUpdateBody read_short_locate_update(WireReader& reader, const Json& value);
DefaultRouteMap read_default_routes_body(WireReader& reader, const Json& value);
std::map<std::string, std::string> read_user_settings_body(WireReader& reader, const Json& value);
LadderBookWire read_ladder_book(WireReader& reader, const Json& value);
TimeAndSaleSymbolWire read_time_and_sale_symbol(WireReader& reader, const Json& value);

// A summary figure: null, NaN and the texts "NaN"/"nan" are absent, a number is itself, another
// text is parsed as a decimal number (and fails the body when it is not one); a boolean, array or
// object fails.
std::optional<double> read_summary_figure(WireReader& reader, const Json* value,
                                          std::string_view key);

}  // namespace vantorel::dxtrade
