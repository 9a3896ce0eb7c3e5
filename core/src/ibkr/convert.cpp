/*
 * Maps TWS records onto the system's own types, without I/O or state kept between calls. Order
 * words go through normalize_order_status, and suggestions and instruments share
 * security_type_name. Codes it does not know are mostly passed on rather than rejected, and
 * several missing or unusable values become absent optionals, so a reader can tell "not given"
 * from zero.
 */
#include "ibkr/convert.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace vantorel::ibkr {

namespace {

// Turns NaN and infinity into an absent value, so they do not spread into later sums.
std::optional<double> finite(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> unless_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// paper_money is set to true or false for every id, never left absent, and the connect guard
// decides on it. The prefix test is case-sensitive: "DU123" is paper, "U123" and "du123" are not.
Account account_from_ibkr(const std::string& id) {
  Account account;
  account.id = id;
  account.account_code = id;
  account.paper_money = id.starts_with("DU");
  account.currency = "USD";
  return account;
}

// The comparisons are case-sensitive and an unlisted word is only upper-cased, so "PendingCancel"
// becomes "PENDINGCANCEL", not "PENDING".
std::string normalize_order_status(std::string_view status) {
  if (status == "ApiPending" || status == "PendingSubmit" || status == "PreSubmitted") {
    return "PENDING";
  }
  if (status == "Submitted") return "WORKING";
  if (status == "Filled") return "FILLED";
  if (status == "Cancelled" || status == "ApiCancelled") return "CANCELLED";
  if (status == "Inactive") return "REJECTED";
  std::string upper(status);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// status may be null; the order's own status word is then used and the fill fields keep their
// defaults.
Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status) {
  const auto& o = open_order.order;
  Order order;
  order.account = o.account;
  order.order_id = std::to_string(open_order.order_id);
  order.order_chain_id = order.order_id;
  if (o.order_type == "MKT") {
    order.order_type = "MARKET";
  } else if (o.order_type == "LMT") {
    order.order_type = "LIMIT";
  } else if (o.order_type == "STP") {
    order.order_type = "STOP";
  } else if (o.order_type == "STP LMT") {
    order.order_type = "STOP_LIMIT";
  } else {
    order.order_type = o.order_type;
  }
  order.instrument = open_order.contract.symbol;
  // Every action other than "BUY" counts as a sale, so "SSHORT" becomes "SELL".
  order.side = o.action == "BUY" ? "BUY" : "SELL";
  const std::string& tif = o.time_in_force;
  // Any other value, including an empty one, becomes "DAY".
  order.tif = (tif == "GTC" || tif == "IOC" || tif == "GTD") ? tif : "DAY";
  order.time_in_force = order.tif;
  order.quantity = o.total_quantity;
  order.limit_price = o.limit_price;
  order.status = normalize_order_status(status ? status->status : open_order.status);
  if (status) {
    order.filled_quantity = status->filled;
    order.remaining_quantity = status->remaining;
    // A zero average means nothing has filled yet, so no price is set rather than a price of 0.
    if (status->average_fill_price && *status->average_fill_price > 0) {
      order.average_price = status->average_fill_price;
    }
  }
  return order;
}

Position position_from_ibkr(const tws::PositionRow& row) {
  Position position;
  const std::string contract_id = std::to_string(row.contract.contract_id);
  // Joining account and contract id keeps the same contract held in two accounts apart.
  position.uid = fmt::format("{}-{}", row.account, contract_id);
  position.account_id = row.account;
  position.position_key = PositionKey{contract_id, row.contract.symbol};
  position.quantity = finite(row.position);
  // The cost uses the absolute size, so -100 at 12.5 costs 1250 just as +100 does; only quantity
  // carries the direction. The check follows the product, so a NaN in either factor drops it.
  position.cost = finite(std::fabs(row.position) * row.average_cost);
  position.cost_basis = finite(row.average_cost);
  position.symbol = row.contract.symbol;
  return position;
}

std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values) {
  if (values.empty()) return std::nullopt;
  // A tag that did not arrive stays absent instead of reading as zero.
  auto value = [&](const char* tag) -> std::optional<double> {
    auto it = values.find(tag);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  AccountMetrics metrics;
  metrics.available_funds = value("AvailableFunds");
  metrics.open_pl = value("UnrealizedPnL");
  metrics.equity = value("EquityWithLoanValue");
  metrics.initial_margin = value("InitMarginReq");
  metrics.maintenance_margin = value("MaintMarginReq");
  metrics.net_liquidation = value("NetLiquidation");
  metrics.cash_without_loan = value("TotalCashValue");
  metrics.stock_buying_power = value("BuyingPower");
  metrics.day_closed_pl = value("RealizedPnL");
  return metrics;
}

std::string security_type_name(std::string_view code) {
  // Built once, on the first call. The views point at string literals, which live as long as the
  // program.
  static const std::map<std::string_view, std::string_view> names = {
      {"STK", "Stock"},       {"OPT", "Option"},          {"FUT", "Future"},
      {"IND", "Index"},       {"CASH", "Forex"},          {"BOND", "Bond"},
      {"WAR", "Warrant"},     {"FUND", "Fund"},           {"BAG", "Combo"},
      {"CFD", "CFD"},         {"CRYPTO", "Crypto"},       {"CMDTY", "Commodity"},
      {"FOP", "Futures option"}, {"NEWS", "News"},        {"IOPT", "Dutch warrant"},
  };
  auto it = names.find(code);
  return std::string(it == names.end() ? code : it->second);
}

SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& description) {
  const auto& c = description.contract;
  SymbolSuggest suggest;
  suggest.id = std::to_string(c.contract_id);
  suggest.symbol = c.symbol;
  suggest.description = unless_empty(c.description);
  suggest.instrument_type = security_type_name(c.security_type);
  suggest.exchange = unless_empty(c.primary_exchange);
  return suggest;
}

Instrument instrument_from_ibkr(const tws::ContractDetails& details) {
  const auto& c = details.contract;
  Instrument instrument;
  instrument.id = std::to_string(c.contract_id);
  instrument.symbol = c.symbol;
  instrument.description = c.description.empty() ? details.long_name : c.description;
  instrument.instrument_type = security_type_name(c.security_type);
  instrument.currency = c.currency;
  // A missing or zero tick leaves the increment unset, so it is not mistaken for a usable step.
  if (details.min_tick && *details.min_tick > 0) instrument.price_increment = details.min_tick;
  if (!c.multiplier.empty()) {
    double multiplier = 0;
    const char* begin = c.multiplier.data();
    const char* end = begin + c.multiplier.size();
    const auto [ptr, ec] = std::from_chars(begin, end, multiplier);
    // The whole text must be a number: "100" is taken, while "100x" stops before the end and
    // leaves the multiplier unset.
    if (ec == std::errc() && ptr == end) instrument.multiplier = multiplier;
  }
  // TWS separates the days of its schedule with ';'.
  std::string hours;
  std::string_view rest = details.trading_hours;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const auto entry = rest.substr(0, end);
    // Empty entries are dropped, so "A;;B;" becomes "A; B".
    if (!entry.empty()) {
      if (!hours.empty()) hours += "; ";
      hours += entry;
    }
    // Without this break, npos + 1 would wrap to 0, remove nothing and repeat the last entry
    // forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!hours.empty()) instrument.trading_hours = hours;
  return instrument;
}

}  // namespace vantorel::ibkr
