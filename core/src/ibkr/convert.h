// The system's records from TWS data: accounts, positions, orders and their statuses, account
// metrics, symbol suggestions and instruments. Pure; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ibkr/tws/messages.h"
#include "types.h"

namespace vantorel::ibkr {

// Paper accounts are the ones whose id begins with "DU".
Account account_from_ibkr(const std::string& id);

// TWS status words to the system's: "PENDING", "WORKING", "FILLED", "CANCELLED", "REJECTED", or
// any other word in upper case.
std::string normalize_order_status(std::string_view status);

// status: the latest order-status record of the same order, when one has arrived.
Order order_from_ibkr(const tws::OpenOrder& open_order, const tws::OrderStatus* status);

Position position_from_ibkr(const tws::PositionRow& row);

// Metrics from account-summary values by tag; nothing when the table is empty.
std::optional<AccountMetrics> metrics_from_summary(const std::map<std::string, double>& values);

// A readable name of a TWS security type ("Stock" for STK); unknown codes pass through.
std::string security_type_name(std::string_view code);

SymbolSuggest suggest_from_ibkr(const tws::ContractDescription& description);
Instrument instrument_from_ibkr(const tws::ContractDetails& details);

}  // namespace vantorel::ibkr
