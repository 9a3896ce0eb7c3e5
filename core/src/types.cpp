#include "types.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "util/json_record.h"

namespace vantorel {

namespace {

// ---- writing ----

Json field(const std::string& value) { return Json(value); }
Json field(bool value) { return Json(value); }
Json field(std::int64_t value) { return Json(value); }
Json field(std::int32_t value) { return Json(static_cast<std::int64_t>(value)); }
// nlohmann prints doubles in shortest round-trip form with ".0" for whole numbers.
Json field(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
Json field(const Json& value) { return value; }
Json field(ShortLocateStatus value) { return Json(to_wire(value)); }
Json field(const std::map<std::string, std::string>& value) {
  Json out = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  members.reserve(value.size());
  for (const auto& [key, text] : value) members.emplace_back(key, text);
  return out;
}
template <class T>
Json field(const std::vector<T>& values);
template <class Record>
Json field(const Record& value) {
  return to_json(value);
}
template <class T>
Json field(const std::optional<T>& value) {
  return value ? field(*value) : Json(nullptr);
}
template <class T>
Json field(const std::vector<T>& values) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(values.size());
  for (const auto& value : values) items.push_back(field(value));
  return out;
}

// Appends members in the order written, without the per-key search of operator[].
class ObjectWriter {
 public:
  explicit ObjectWriter(std::size_t size)
      : json_(Json::object()),
        members_(static_cast<Json::object_t::Container&>(json_.get_ref<Json::object_t&>())) {
    members_.reserve(size);
  }
  template <class T>
  ObjectWriter& add(const char* key, const T& value) {
    members_.emplace_back(key, field(value));
    return *this;
  }
  Json done() { return std::move(json_); }

 private:
  Json json_;
  Json::object_t::Container& members_;
};

// ---- reading ----

using json_read::Field;
using json_read::NanAsNone;
using json_read::Plain;
using json_read::read_member;
using json_read::read_record;
using json_read::StringOrNumber;

const Field<AccountMetrics> kAccountMetricsFields[] = {
    {"availableFunds", read_member<&AccountMetrics::available_funds>},
    {"openPl", read_member<&AccountMetrics::open_pl>},
    {"equity", read_member<&AccountMetrics::equity>},
    {"initialMargin", read_member<&AccountMetrics::initial_margin>},
    {"maintenanceMargin", read_member<&AccountMetrics::maintenance_margin>},
    {"netLiquidation", read_member<&AccountMetrics::net_liquidation>},
    {"cashWithoutLoan", read_member<&AccountMetrics::cash_without_loan>},
    {"stockBuyingPower", read_member<&AccountMetrics::stock_buying_power>},
    {"settledFunds", read_member<&AccountMetrics::settled_funds>},
    {"dayClosedPl", read_member<&AccountMetrics::day_closed_pl>},
    {"dayNetPl", read_member<&AccountMetrics::day_net_pl>},
    {"dayOpenPl", read_member<&AccountMetrics::day_open_pl>},
};

const Field<PositionKey> kPositionKeyFields[] = {
    {"instrumentId", read_member<&PositionKey::instrument_id, StringOrNumber>},
    {"positionCode", read_member<&PositionKey::position_code>},
};

const Field<Position> kPositionFields[] = {
    {"uid", read_member<&Position::uid>},
    {"accountId", read_member<&Position::account_id>},
    {"positionKey", read_member<&Position::position_key>},
    {"quantity", read_member<&Position::quantity>},
    {"cost", read_member<&Position::cost>},
    {"costBasis", read_member<&Position::cost_basis>},
    {"openCost", read_member<&Position::open_cost>},
    {"marginRate", read_member<&Position::margin_rate>},
    {"time", read_member<&Position::time>},
    {"modifiedTime", read_member<&Position::modified_time>},
    {"userLogin", read_member<&Position::user_login>},
    {"takeProfit", read_member<&Position::take_profit>},
    {"stopLoss", read_member<&Position::stop_loss>},
    {"symbol", read_member<&Position::symbol>},
};

const Field<OrderLeg> kOrderLegFields[] = {
    {"instrument", read_member<&OrderLeg::instrument>},
    {"positionEffect", read_member<&OrderLeg::position_effect>},
    {"price", read_member<&OrderLeg::price, NanAsNone>},
    {"legRatio", read_member<&OrderLeg::leg_ratio, NanAsNone>},
    {"quantity", read_member<&OrderLeg::quantity, NanAsNone>},
    {"filledQuantity", read_member<&OrderLeg::filled_quantity, NanAsNone>},
    {"remainingQuantity", read_member<&OrderLeg::remaining_quantity, NanAsNone>},
    {"averagePrice", read_member<&OrderLeg::average_price, NanAsNone>},
};

const Field<Order> kOrderFields[] = {
    {"account", read_member<&Order::account>},
    {"orderId", read_member<&Order::order_id, StringOrNumber>},
    {"orderCode", read_member<&Order::order_code>},
    {"version", read_member<&Order::version>},
    {"clientOrderId", read_member<&Order::client_order_id>},
    {"actionCode", read_member<&Order::action_code>},
    {"legCount", read_member<&Order::leg_count>},
    {"type", read_member<&Order::order_type>},
    {"instrument", read_member<&Order::instrument>},
    {"status", read_member<&Order::status>},
    {"finalStatus", read_member<&Order::final_status>},
    {"side", read_member<&Order::side>},
    {"tif", read_member<&Order::tif>},
    {"legs", read_member<&Order::legs>},
    {"issueTime", read_member<&Order::issue_time>},
    {"transactionTime", read_member<&Order::transaction_time>},
    {"orderChainId", read_member<&Order::order_chain_id, StringOrNumber>},
    {"quantity", read_member<&Order::quantity, NanAsNone>},
    {"limitPrice", read_member<&Order::limit_price, NanAsNone>},
    {"averagePrice", read_member<&Order::average_price, NanAsNone>},
    {"filledQuantity", read_member<&Order::filled_quantity, NanAsNone>},
    {"remainingQuantity", read_member<&Order::remaining_quantity, NanAsNone>},
    {"rejectReason", read_member<&Order::reject_reason>},
    {"timeInForce", read_member<&Order::time_in_force>},
    {"instruments", read_member<&Order::instruments>},
    {"createdTime", read_member<&Order::created_time>},
    {"modifiedTime", read_member<&Order::modified_time>},
    {"lastFillTime", read_member<&Order::last_fill_time>},
};

const Field<Instrument> kInstrumentFields[] = {
    {"id", read_member<&Instrument::id, StringOrNumber>},
    {"symbol", read_member<&Instrument::symbol>},
    {"description", read_member<&Instrument::description>},
    {"type", read_member<&Instrument::instrument_type>},
    {"subtype", read_member<&Instrument::subtype>},
    {"currency", read_member<&Instrument::currency>},
    {"currencyPrecision", read_member<&Instrument::currency_precision>},
    {"precision", read_member<&Instrument::precision>},
    {"pipsSize", read_member<&Instrument::pips_size>},
    {"quantityIncrement", read_member<&Instrument::quantity_increment>},
    {"quantityPrecision", read_member<&Instrument::quantity_precision>},
    {"priceIncrement", read_member<&Instrument::price_increment>},
    {"lotSize", read_member<&Instrument::lot_size>},
    {"multiplier", read_member<&Instrument::multiplier>},
    {"open", read_member<&Instrument::open>},
    {"tradingHours", read_member<&Instrument::trading_hours>},
    {"additionalFields", read_member<&Instrument::additional_fields>},
};

}  // namespace

const char* to_wire(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending: return "PENDING";
    case ShortLocateStatus::Quoted: return "QUOTED";
    case ShortLocateStatus::Accepted: return "ACCEPTED";
    case ShortLocateStatus::Declined: return "DECLINED";
    case ShortLocateStatus::Expired: return "EXPIRED";
    case ShortLocateStatus::Failed: return "FAILED";
  }
  return "PENDING";
}

const char* variant_name(ShortLocateStatus status) {
  switch (status) {
    case ShortLocateStatus::Pending: return "Pending";
    case ShortLocateStatus::Quoted: return "Quoted";
    case ShortLocateStatus::Accepted: return "Accepted";
    case ShortLocateStatus::Declined: return "Declined";
    case ShortLocateStatus::Expired: return "Expired";
    case ShortLocateStatus::Failed: return "Failed";
  }
  return "Pending";
}

Json to_json(const Account& value) {
  return ObjectWriter(6)
      .add("id", value.id)
      .add("accountCode", value.account_code)
      .add("paperMoney", value.paper_money)
      .add("cashType", value.cash_type)
      .add("tradeAssetTypes", value.trade_asset_types)
      .add("currency", value.currency)
      .done();
}

Json to_json(const AccountMetrics& value) {
  return ObjectWriter(12)
      .add("availableFunds", value.available_funds)
      .add("openPl", value.open_pl)
      .add("equity", value.equity)
      .add("initialMargin", value.initial_margin)
      .add("maintenanceMargin", value.maintenance_margin)
      .add("netLiquidation", value.net_liquidation)
      .add("cashWithoutLoan", value.cash_without_loan)
      .add("stockBuyingPower", value.stock_buying_power)
      .add("settledFunds", value.settled_funds)
      .add("dayClosedPl", value.day_closed_pl)
      .add("dayNetPl", value.day_net_pl)
      .add("dayOpenPl", value.day_open_pl)
      .done();
}

Json to_json(const PositionKey& value) {
  return ObjectWriter(2)
      .add("instrumentId", value.instrument_id)
      .add("positionCode", value.position_code)
      .done();
}

Json to_json(const Position& value) {
  return ObjectWriter(14)
      .add("uid", value.uid)
      .add("accountId", value.account_id)
      .add("positionKey", value.position_key)
      .add("quantity", value.quantity)
      .add("cost", value.cost)
      .add("costBasis", value.cost_basis)
      .add("openCost", value.open_cost)
      .add("marginRate", value.margin_rate)
      .add("time", value.time)
      .add("modifiedTime", value.modified_time)
      .add("userLogin", value.user_login)
      .add("takeProfit", value.take_profit)
      .add("stopLoss", value.stop_loss)
      .add("symbol", value.symbol)
      .done();
}

Json to_json(const OrderLeg& value) {
  return ObjectWriter(8)
      .add("instrument", value.instrument)
      .add("positionEffect", value.position_effect)
      .add("price", value.price)
      .add("legRatio", value.leg_ratio)
      .add("quantity", value.quantity)
      .add("filledQuantity", value.filled_quantity)
      .add("remainingQuantity", value.remaining_quantity)
      .add("averagePrice", value.average_price)
      .done();
}

Json to_json(const Order& value) {
  // instruments, createdTime, modifiedTime and lastFillTime are read but never written.
  return ObjectWriter(24)
      .add("account", value.account)
      .add("orderId", value.order_id)
      .add("orderCode", value.order_code)
      .add("version", value.version)
      .add("clientOrderId", value.client_order_id)
      .add("actionCode", value.action_code)
      .add("legCount", value.leg_count)
      .add("type", value.order_type)
      .add("instrument", value.instrument)
      .add("status", value.status)
      .add("finalStatus", value.final_status)
      .add("side", value.side)
      .add("tif", value.tif)
      .add("legs", value.legs)
      .add("issueTime", value.issue_time)
      .add("transactionTime", value.transaction_time)
      .add("orderChainId", value.order_chain_id)
      .add("quantity", value.quantity)
      .add("limitPrice", value.limit_price)
      .add("averagePrice", value.average_price)
      .add("filledQuantity", value.filled_quantity)
      .add("remainingQuantity", value.remaining_quantity)
      .add("rejectReason", value.reject_reason)
      .add("timeInForce", value.time_in_force)
      .done();
}

Json to_json(const Instrument& value) {
  return ObjectWriter(17)
      .add("id", value.id)
      .add("symbol", value.symbol)
      .add("description", value.description)
      .add("type", value.instrument_type)
      .add("subtype", value.subtype)
      .add("currency", value.currency)
      .add("currencyPrecision", value.currency_precision)
      .add("precision", value.precision)
      .add("pipsSize", value.pips_size)
      .add("quantityIncrement", value.quantity_increment)
      .add("quantityPrecision", value.quantity_precision)
      .add("priceIncrement", value.price_increment)
      .add("lotSize", value.lot_size)
      .add("multiplier", value.multiplier)
      .add("open", value.open)
      .add("tradingHours", value.trading_hours)
      .add("additionalFields", value.additional_fields)
      .done();
}

Json to_json(const PriceQuote& value) {
  Json out = ObjectWriter(10)
      .add("symbol", value.symbol)
      .add("bid", value.bid)
      .add("ask", value.ask)
      .add("last", value.last)
      .add("timestamp", value.timestamp)
      .add("volume", value.volume)
      .done();
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  auto extra = [&](const char* key, const auto& member) {
    if (member) members.emplace_back(key, field(member));
  };
  extra("bidSize", value.bid_size);
  extra("askSize", value.ask_size);
  extra("lastSize", value.last_size);
  extra("dataType", value.data_type);
  return out;
}

Json to_json(const ShortLocateQuote& value) {
  return ObjectWriter(4)
      .add("availableQuantity", value.available_quantity)
      .add("ratePerShare", value.rate_per_share)
      .add("totalCost", value.total_cost)
      .add("expiresAt", value.expires_at)
      .done();
}

Json to_json(const ShortLocateRequest& value) {
  return ObjectWriter(7)
      .add("id", value.id)
      .add("symbol", value.symbol)
      .add("requestedQuantity", value.requested_quantity)
      .add("destination", value.destination)
      .add("status", value.status)
      .add("quote", value.quote)
      .add("createdAt", value.created_at)
      .done();
}

template <>
Result<AccountMetrics> from_json<AccountMetrics>(const Json& value) {
  return read_record(value, kAccountMetricsFields);
}
template <>
Result<PositionKey> from_json<PositionKey>(const Json& value) {
  return read_record(value, kPositionKeyFields);
}
template <>
Result<Position> from_json<Position>(const Json& value) {
  return read_record(value, kPositionFields);
}
template <>
Result<OrderLeg> from_json<OrderLeg>(const Json& value) {
  return read_record(value, kOrderLegFields);
}
template <>
Result<Order> from_json<Order>(const Json& value) {
  return read_record(value, kOrderFields);
}
template <>
Result<Instrument> from_json<Instrument>(const Json& value) {
  return read_record(value, kInstrumentFields);
}

std::optional<std::string> string_or_number(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->get_ref<const std::string&>();
  // Numbers as the reader prints them (42, 1.5); booleans, arrays and objects as compact text.
  return to_json_text(*value);
}

std::optional<double> nan_as_none(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::string epoch_ms_to_iso(std::int64_t ms) {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  std::int64_t days = ms / kMsPerDay;
  std::int64_t ms_of_day = ms % kMsPerDay;
  if (ms_of_day < 0) {
    ms_of_day += kMsPerDay;
    --days;
  }
  if (days < std::numeric_limits<std::int32_t>::min() ||
      days > std::numeric_limits<std::int32_t>::max()) {
    return {};
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian), in eras of 400 years.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t day_of_era = z - era * 146'097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  // Four-digit years only: a wider or negative year would not read as ISO-8601 time text.
  if (year < 1 || year > 9999) return {};
  const std::int64_t seconds = ms_of_day / 1000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, seconds / 3600,
                     seconds / 60 % 60, seconds % 60);
}

}  // namespace vantorel
