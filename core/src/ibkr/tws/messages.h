// The TWS API messages this client speaks: their ids, the records the server's answers decode to,
// and the order fields a request can set. Plain values; safe to copy across threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantorel::ibkr::tws {

// We advertise this range in the handshake; the server picks the highest version both speak, so
// the top fixes the field layouts this client must read and write. Versions from 201 on frame
// messages differently and are never offered.
inline constexpr int min_client_version = 100;
inline constexpr int max_client_version = 176;

// Server versions at which the fields this client reads or writes changed.
namespace server_version {
inline constexpr int optional_capabilities = 72;
inline constexpr int fractional_positions = 101;
inline constexpr int pegged_to_benchmark = 102;
inline constexpr int models_support = 103;
inline constexpr int external_operator = 105;
inline constexpr int soft_dollar_tier = 106;
inline constexpr int matching_symbols = 108;
inline constexpr int market_data_smart_components = 114;
inline constexpr int md_size_multiplier = 110;
inline constexpr int cash_quantity = 111;
inline constexpr int aggregate_group = 121;
inline constexpr int underlying_info = 122;
inline constexpr int market_rules = 126;
inline constexpr int pnl = 127;
inline constexpr int unrealized_pnl = 129;
inline constexpr int market_cap_price = 131;
inline constexpr int real_expiration_date = 134;
inline constexpr int tick_by_tick = 137;
inline constexpr int realized_pnl = 135;
inline constexpr int decision_maker = 138;
inline constexpr int mifid_execution = 139;
inline constexpr int tick_by_tick_ignore_size = 140;
inline constexpr int auto_price_for_hedge = 141;
inline constexpr int what_if_extended_fields = 142;
inline constexpr int order_container = 145;
inline constexpr int smart_depth = 146;
inline constexpr int discretionary_peg = 148;
inline constexpr int depth_primary_exchange = 149;
inline constexpr int price_management_algo = 151;
inline constexpr int stock_type = 152;
inline constexpr int encode_ascii7 = 153;
inline constexpr int duration = 158;
inline constexpr int post_to_ats = 160;
inline constexpr int auto_cancel_parent = 162;
inline constexpr int fractional_size = 163;
inline constexpr int size_rules = 164;
inline constexpr int advanced_order_reject = 166;
inline constexpr int manual_order_time = 169;
inline constexpr int peg_best_peg_mid_offsets = 170;
inline constexpr int bond_issuer_id = 176;
inline constexpr int fa_profile_desupport = 177;
}  // namespace server_version

// Ids of the messages the server sends.
namespace incoming {
inline constexpr int tick_price = 1;
inline constexpr int tick_size = 2;
inline constexpr int order_status = 3;
inline constexpr int error = 4;
inline constexpr int open_order = 5;
inline constexpr int next_valid_id = 9;
inline constexpr int contract_data = 10;
inline constexpr int market_depth = 12;
inline constexpr int market_depth_l2 = 13;
inline constexpr int managed_accounts = 15;
inline constexpr int contract_data_end = 52;
inline constexpr int open_order_end = 53;
inline constexpr int market_data_type = 58;
inline constexpr int position = 61;
inline constexpr int position_end = 62;
inline constexpr int account_summary = 63;
inline constexpr int account_summary_end = 64;
inline constexpr int symbol_samples = 79;
inline constexpr int pnl = 94;
inline constexpr int tick_by_tick = 99;
}  // namespace incoming

// Ids of the requests this client sends.
namespace outgoing {
inline constexpr int request_market_data = 1;
inline constexpr int cancel_market_data = 2;
inline constexpr int place_order = 3;
inline constexpr int cancel_order = 4;
inline constexpr int request_contract_data = 9;
inline constexpr int request_market_depth = 10;
inline constexpr int cancel_market_depth = 11;
inline constexpr int request_all_open_orders = 16;
inline constexpr int request_managed_accounts = 17;
inline constexpr int request_market_data_type = 59;
inline constexpr int request_positions = 61;
inline constexpr int request_account_summary = 62;
inline constexpr int cancel_account_summary = 63;
inline constexpr int cancel_positions = 64;
inline constexpr int start_api = 71;
inline constexpr int request_matching_symbols = 81;
inline constexpr int request_pnl = 92;
inline constexpr int cancel_pnl = 93;
inline constexpr int request_tick_by_tick = 97;
inline constexpr int cancel_tick_by_tick = 98;
}  // namespace outgoing

struct Contract {
  std::int64_t contract_id = 0;
  std::string symbol;
  std::string security_type;
  std::string last_trade_date;
  std::optional<double> strike;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  std::string description;  // symbol samples from server version 176
  friend bool operator==(const Contract&, const Contract&) = default;
};

// The order fields this client reads from an open-order message (the rest are walked over).
struct OrderFields {
  std::int64_t order_id = 0;
  std::int64_t client_id = 0;
  std::int64_t perm_id = 0;
  std::string action;
  std::optional<double> total_quantity;
  std::string order_type;
  std::optional<double> limit_price;
  std::optional<double> aux_price;
  std::string time_in_force;
  std::string account;
  std::string order_ref;
  bool outside_regular_hours = false;
  std::string algo_strategy;
  std::size_t condition_count = 0;
  friend bool operator==(const OrderFields&, const OrderFields&) = default;
};

// ---- answers ----
struct NextValidId {
  std::int64_t order_id = 0;
};
struct ManagedAccounts {
  std::string accounts;  // comma-separated, as sent
};
struct ErrorNotice {
  std::int64_t id = -1;  // request or order id; -1 for notices about the connection
  std::int64_t code = 0;
  std::string message;
};
struct OpenOrder {
  std::int64_t order_id = 0;
  Contract contract;
  OrderFields order;
  std::string status;  // the order state's status
};
struct OrderStatus {
  std::int64_t order_id = 0;
  std::string status;
  std::optional<double> filled;
  std::optional<double> remaining;
  std::optional<double> average_fill_price;
  std::int64_t perm_id = 0;
  std::int64_t parent_id = 0;
  std::optional<double> last_fill_price;
  std::int64_t client_id = 0;
  std::string why_held;
};
struct OpenOrderEnd {};
struct PositionRow {
  std::string account;
  Contract contract;
  double position = 0;  // NaN when the server sent something that is not a number
  double average_cost = 0;
};
struct PositionEnd {};
struct AccountSummaryRow {
  std::int64_t request_id = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
};
struct AccountSummaryEnd {
  std::int64_t request_id = 0;
};
struct PnlUpdate {
  std::int64_t request_id = 0;
  std::optional<double> daily;
  std::optional<double> unrealized;  // server version 129 on
  std::optional<double> realized;    // server version 135 on
};
struct ContractDescription {
  Contract contract;
  std::vector<std::string> derivative_security_types;
};
struct SymbolSamples {
  std::int64_t request_id = 0;
  std::vector<ContractDescription> descriptions;
};
struct ContractDetails {
  std::int64_t request_id = 0;
  Contract contract;
  std::string market_name;
  std::optional<double> min_tick;
  std::string long_name;
  std::string time_zone;
  std::string trading_hours;
  std::string liquid_hours;
};
struct ContractDetailsEnd {
  std::int64_t request_id = 0;
};
// Market data. Prices and sizes are unset when TWS writes its unset texts (or an empty size).
struct TickPrice {
  std::int64_t request_id = 0;
  int tick_type = 0;  // 1 bid, 2 ask, 4 last, 6 high, 7 low, 9 close, 14 open; 66-68 delayed
  std::optional<double> price;
  std::optional<double> size;  // the size of the same side (bid, ask, last), when sent with it
  std::int64_t attributes = 0;
};
struct TickSize {
  std::int64_t request_id = 0;
  int tick_type = 0;  // 0 bid size, 3 ask size, 5 last size, 8 volume; 69-71, 74 delayed
  std::optional<double> size;
};
// Which data a request's ticks are: 1 live, 2 frozen, 3 delayed, 4 delayed frozen.
struct MarketDataType {
  std::int64_t request_id = 0;
  int type = 0;
};
// One operation on a depth book (updateMktDepth has no market maker; L2 has one).
struct DepthOperation {
  std::int64_t request_id = 0;
  int position = 0;
  std::string market_maker;  // the venue (smart depth) or market maker
  int operation = 0;         // 0 insert, 1 update, 2 delete
  int side = 0;              // 0 ask, 1 bid
  double price = 0;
  std::optional<double> size;
  bool smart_depth = false;
};
// A tick-by-tick trade ("Last" or "AllLast"); bid/ask and midpoint ticks decode to Unhandled.
struct TickByTickTrade {
  std::int64_t request_id = 0;
  int tick_type = 0;  // 1 Last, 2 AllLast
  std::int64_t time = 0;  // epoch seconds
  double price = 0;
  std::optional<double> size;
  std::int64_t attributes = 0;  // bit 0 past limit, bit 1 unreported
  std::string exchange;
  std::string special_conditions;
};
// A message this client has no use for; skipped whole.
struct Unhandled {
  int message_id = 0;
};

using Message = std::variant<NextValidId, ManagedAccounts, ErrorNotice, OpenOrder, OrderStatus,
                             OpenOrderEnd, PositionRow, PositionEnd, AccountSummaryRow,
                             AccountSummaryEnd, PnlUpdate, SymbolSamples, ContractDetails,
                             ContractDetailsEnd, TickPrice, TickSize, MarketDataType,
                             DepthOperation, TickByTickTrade, Unhandled>;

// ---- what a request sets ----
// An order as place_order sends it; every other field of the protocol keeps its default.
struct OrderRequest {
  std::string action;  // "BUY" or "SELL"
  double total_quantity = 0;
  std::string order_type;  // "MKT", "LMT", ...
  std::optional<double> limit_price;
  std::optional<double> aux_price;
  std::string time_in_force;  // "DAY", "GTC", "IOC"
  std::string account;
};

// The stock contract every order and look-up uses.
Contract stock_contract(std::string symbol);

}  // namespace vantorel::ibkr::tws
