// The records every part of vantorel exchanges, and their JSON forms. Plain values: copy freely,
// no shared state. Every function here is pure and safe from any thread.
//
// Optional fields stay absent (std::nullopt) rather than defaulting to 0 or "". Each record's JSON
// keys, reading rules and diagnostic names are in its table in record_fields.h, and to_json and
// from_json are made from the tables in record_fields.cpp. Writing emits every
// key in table order, absent as null; reading ignores unknown keys, reports a key given twice as
// "duplicate field `key`", reads null as absent and fails the whole record on a wrong JSON type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "util/json.h"

namespace vantorel {

// Written only.
struct Account {
  std::string id;
  std::optional<std::string> account_code;
  std::optional<bool> paper_money;
  std::optional<std::string> cash_type;
  std::optional<std::vector<std::string>> trade_asset_types;
  std::optional<std::string> currency;
  friend bool operator==(const Account&, const Account&) = default;
};

// Read and written.
struct AccountMetrics {
  std::optional<double> available_funds;
  std::optional<double> open_pl;
  std::optional<double> equity;
  std::optional<double> initial_margin;
  std::optional<double> maintenance_margin;
  std::optional<double> net_liquidation;
  std::optional<double> cash_without_loan;
  std::optional<double> stock_buying_power;
  std::optional<double> settled_funds;
  std::optional<double> day_closed_pl;
  std::optional<double> day_net_pl;
  std::optional<double> day_open_pl;
  friend bool operator==(const AccountMetrics&, const AccountMetrics&) = default;
};

// Read and written. instrument_id is read with string_or_number.
struct PositionKey {
  std::optional<std::string> instrument_id;
  std::optional<std::string> position_code;
  friend bool operator==(const PositionKey&, const PositionKey&) = default;
};

// Read and written.
struct Position {
  std::optional<std::string> uid;
  std::optional<std::string> account_id;
  std::optional<PositionKey> position_key;
  std::optional<double> quantity;  // positive long, negative short
  std::optional<double> cost;
  std::optional<double> cost_basis;
  std::optional<double> open_cost;
  std::optional<double> margin_rate;
  std::optional<std::int64_t> time;           // epoch milliseconds
  std::optional<std::int64_t> modified_time;  // epoch milliseconds
  std::optional<std::string> user_login;
  std::optional<Json> take_profit;  // as received, written back unchanged
  std::optional<Json> stop_loss;    // as received, written back unchanged
  std::optional<std::string> symbol;
  friend bool operator==(const Position&, const Position&) = default;
};

// Read and written. The float fields are read with nan_as_none.
struct OrderLeg {
  std::optional<std::string> instrument;
  std::optional<std::string> position_effect;
  std::optional<double> price;
  std::optional<double> leg_ratio;
  std::optional<double> quantity;
  std::optional<double> filled_quantity;
  std::optional<double> remaining_quantity;
  std::optional<double> average_price;
  friend bool operator==(const OrderLeg&, const OrderLeg&) = default;
};

// Read and written; the last four fields are read but never written.
struct Order {
  std::optional<std::string> account;
  std::optional<std::string> order_id;  // string_or_number
  std::optional<std::string> order_code;
  std::optional<std::int64_t> version;
  std::optional<std::string> client_order_id;
  std::optional<std::string> action_code;
  std::optional<std::int64_t> leg_count;
  std::optional<std::string> order_type;  // JSON key "type"
  std::optional<std::string> instrument;
  std::optional<std::string> status;
  std::optional<bool> final_status;
  std::optional<std::string> side;
  std::optional<std::string> tif;
  std::optional<std::vector<OrderLeg>> legs;
  std::optional<std::string> issue_time;
  std::optional<std::string> transaction_time;
  std::optional<std::string> order_chain_id;  // string_or_number; the id used to cancel
  std::optional<double> quantity;             // nan_as_none (this and the next four)
  std::optional<double> limit_price;
  std::optional<double> average_price;
  std::optional<double> filled_quantity;
  std::optional<double> remaining_quantity;
  std::optional<std::string> reject_reason;
  std::optional<std::string> time_in_force;
  // Read only.
  std::optional<Json> instruments;
  std::optional<std::int64_t> created_time;
  std::optional<std::int64_t> modified_time;
  std::optional<std::int64_t> last_fill_time;
  friend bool operator==(const Order&, const Order&) = default;
};

// Read and written.
struct Instrument {
  std::optional<std::string> id;  // string_or_number
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> instrument_type;  // JSON key "type"
  std::optional<std::string> subtype;
  std::optional<std::string> currency;
  std::optional<std::int32_t> currency_precision;
  std::optional<std::int32_t> precision;
  std::optional<double> pips_size;
  std::optional<double> quantity_increment;
  std::optional<std::int32_t> quantity_precision;
  std::optional<double> price_increment;
  std::optional<double> lot_size;
  std::optional<double> multiplier;
  std::optional<bool> open;
  std::optional<std::string> trading_hours;
  std::optional<std::map<std::string, std::string>> additional_fields;
  friend bool operator==(const Instrument&, const Instrument&) = default;
};

// Written only.
struct PriceQuote {
  std::string symbol;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> last;
  std::optional<std::int64_t> timestamp;  // epoch milliseconds
  std::optional<std::int64_t> volume;
  // Sent by IBKR only, and written to JSON only when present (bidSize, askSize, lastSize,
  // dataType), so DXtrade's quotes keep their form. data_type: "live", "frozen", "delayed" or
  // "delayed-frozen"; anything but "live" is not a quote to price an order from unless the
  // trader allows it.
  // (Initialised here so that records written field by field without them stay complete.)
  std::optional<double> bid_size{};
  std::optional<double> ask_size{};
  std::optional<double> last_size{};
  std::optional<std::string> data_type{};
  friend bool operator==(const PriceQuote&, const PriceQuote&) = default;
};

// Never JSON: one row of a symbol search.
struct SymbolSuggest {
  std::optional<std::string> id;
  std::optional<std::string> symbol;
  std::optional<std::string> description;
  std::optional<std::string> instrument_type;
  std::optional<std::string> exchange;
  std::optional<double> tick_size;
  friend bool operator==(const SymbolSuggest&, const SymbolSuggest&) = default;
};

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

// "PENDING", "QUOTED", ... as written to JSON.
const char* to_wire(ShortLocateStatus status);
// "Pending", "Quoted", ... as printed in diagnostics.
const char* variant_name(ShortLocateStatus status);

// Written only.
struct ShortLocateQuote {
  std::int64_t available_quantity = 0;
  double rate_per_share = 0.0;
  double total_cost = 0.0;
  std::string expires_at;
  friend bool operator==(const ShortLocateQuote&, const ShortLocateQuote&) = default;
};

// Written only.
struct ShortLocateRequest {
  std::string id;
  std::string symbol;
  std::int64_t requested_quantity = 0;
  std::string destination;
  ShortLocateStatus status = ShortLocateStatus::Pending;
  std::optional<ShortLocateQuote> quote;
  std::string created_at;
  friend bool operator==(const ShortLocateRequest&, const ShortLocateRequest&) = default;
};

// ---- JSON writing (records marked "written") ----
Json to_json(const Account& value);
Json to_json(const AccountMetrics& value);
Json to_json(const PositionKey& value);
Json to_json(const Position& value);
Json to_json(const OrderLeg& value);
Json to_json(const Order& value);  // the 24 written keys only
Json to_json(const Instrument& value);
Json to_json(const PriceQuote& value);
Json to_json(const ShortLocateQuote& value);
Json to_json(const ShortLocateRequest& value);

template <class T>
Json to_json(const std::vector<T>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(to_json(value));
  return out;
}

// ---- JSON reading (records marked "read") ----
// Fails with Error::json: "duplicate field `key`", "invalid type: ... for key `key`", or
// "invalid type: ..., expected an object".
template <class T>
Result<T> from_json(const Json& value);
template <> Result<AccountMetrics> from_json<AccountMetrics>(const Json& value);
template <> Result<PositionKey> from_json<PositionKey>(const Json& value);
template <> Result<Position> from_json<Position>(const Json& value);
template <> Result<OrderLeg> from_json<OrderLeg>(const Json& value);
template <> Result<Order> from_json<Order>(const Json& value);
template <> Result<Instrument> from_json<Instrument>(const Json& value);

// A JSON array of records; the first failing element fails the list.
template <class T>
Result<std::vector<T>> list_from_json(const Json& value) {
  if (!value.is_array()) return fail(Error::json("invalid type: expected a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto record = from_json<T>(element);
    if (!record) return fail(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

// Epoch milliseconds to "%Y-%m-%dT%H:%M:%SZ" (UTC, floor division, milliseconds dropped); the empty
// text when the instant cannot be represented. Every year from 1 to 9999 is converted.
std::string epoch_ms_to_iso(std::int64_t ms);

}  // namespace vantorel
