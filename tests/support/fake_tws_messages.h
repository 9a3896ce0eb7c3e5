// The server side of the TWS API wire format for the loopback fake gateway: the records the fake
// serves, the field lists of the messages TWS sends (laid out per negotiated server version), the
// framing, and the decoding of what a client sends (placeOrder walked field by field). Pure
// functions over values: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::test::tws {

using Fields = std::vector<std::string>;
using TagValues = std::vector<std::pair<std::string, std::string>>;

// Server versions at which the layouts this fake writes or reads change.
inline constexpr int kVersionPnl = 127;             // P&L request and answer exist
inline constexpr int kVersionUnrealizedPnl = 129;   // P&L carries unrealized P&L
inline constexpr int kVersionMarketCapPrice = 131;  // orderStatus loses its version, gains mktCapPrice
inline constexpr int kVersionRealizedPnl = 135;     // P&L carries realized P&L
inline constexpr int kVersionOrderContainer = 145;  // openOrder / placeOrder lose their message version
inline constexpr int kVersionTickByTick = 137;      // tick-by-tick data exists
inline constexpr int kVersionSmartDepth = 146;      // depth requests and L2 updates carry isSmartDepth
inline constexpr int kVersionFractionalSize = 163;  // sizes are decimal texts
inline constexpr int kVersionSizeRules = 164;       // contract data loses its version
inline constexpr int kVersionAdvancedReject = 166;  // error messages carry an advanced-reject JSON field
inline constexpr int kVersionBondIssuerId = 176;    // symbol samples carry description and issuer id
inline constexpr int kCurrentVersion = 176;
inline constexpr int kOldVersion = 127;             // below 129: P&L without unrealized or realized

// Texts TWS writes for unset numbers.
inline constexpr const char* kUnsetDouble = "1.7976931348623157E308";
inline constexpr const char* kUnsetInteger = "2147483647";

// ---- records the fake serves ----

struct Contract {
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type = "STK";
  std::string last_trade_date;
  double strike = 0.0;
  std::string right;
  std::string multiplier;
  std::string exchange = "SMART";
  std::string primary_exchange;
  std::string currency = "USD";
  std::string local_symbol;
  std::string trading_class;
};

struct ComboLeg {
  std::int64_t con_id = 0;
  int ratio = 1;
  std::string action = "BUY";
  std::string exchange = "SMART";
};

// One condition of a conditional order; `type` is TWS's number: 1 price, 3 time, 4 margin,
// 5 execution, 6 volume, 7 percent change. Only the fields of that type are written.
struct OrderCondition {
  int type = 1;
  std::string conjunction = "a";
  bool is_more = true;
  std::string value = "100";  // price, time text, margin percent, volume or percent change
  std::int64_t con_id = 0;
  std::string exchange = "SMART";
  int trigger_method = 0;             // price condition
  std::string sec_type = "STK";       // execution condition
  std::string symbol;                 // execution condition
};

struct OpenOrder {
  int order_id = 0;
  Contract contract;
  std::string action = "BUY";
  std::string total_quantity = "100";  // a decimal text, as TWS writes it
  std::string order_type = "LMT";
  std::optional<double> lmt_price;
  std::optional<double> aux_price;
  std::string tif = "DAY";
  std::string account;
  std::string status = "Submitted";  // the order state's status in the openOrder message
  int client_id = 0;
  std::int64_t perm_id = 0;
  bool outside_rth = false;
  // The variable blocks, written when set so that a decoder has to walk them.
  std::string combo_legs_description;
  std::vector<ComboLeg> combo_legs;
  std::vector<std::optional<double>> order_combo_leg_prices;
  TagValues smart_combo_routing_params;
  std::optional<double> scale_price_increment;  // > 0 brings the seven further scale fields
  std::string hedge_type;                        // non-empty brings hedgeParam
  std::string hedge_param;
  std::string delta_neutral_order_type;          // non-empty brings the delta-neutral order fields
  bool delta_neutral_contract = false;
  std::string algo_strategy;                     // non-empty brings the algo parameters
  TagValues algo_params;
  std::vector<OrderCondition> conditions;
  // PEG BENCH orders carry five reference fields.
};

struct OrderStatus {
  int order_id = 0;
  std::string status = "Submitted";
  std::string filled = "0";
  std::string remaining = "0";
  double avg_fill_price = 0.0;
  std::int64_t perm_id = 0;
  int parent_id = 0;
  double last_fill_price = 0.0;
  int client_id = 0;
  std::string why_held;
};

struct Position {
  std::string account;
  Contract contract;
  std::string position = "0";  // a decimal text
  double avg_cost = 0.0;
};

struct SummaryValue {
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;  // empty for plain tags, the currency for ledger rows
  bool ledger = false;   // sent for "$LEDGER:ALL" instead of for its own tag
};

struct ContractDetails {
  Contract contract;
  std::string description;  // matching-symbols description (server 176 and later)
  std::string long_name;
  double min_tick = 0.01;
  std::string trading_hours;  // entries separated by ";"
  std::string liquid_hours;
  std::string time_zone = "US/Eastern";
  std::string industry;
  std::string category;
  std::vector<std::string> derivative_sec_types;
};

// ---- messages TWS sends, as field lists (the message id first) ----

Fields server_hello(int server_version, const std::string& connection_time);
Fields next_valid_id(int order_id);
Fields managed_accounts(const std::string& accounts_text);
Fields error_message(int server_version, int id, int code, const std::string& text);
Fields order_status(int server_version, const OrderStatus& status);
Fields open_order(int server_version, const OpenOrder& order);
Fields open_order_end();
Fields position(const Position& position);
Fields position_end();
Fields account_summary(int request_id, const SummaryValue& value);
Fields account_summary_end(int request_id);
Fields pnl(int server_version, int request_id, double daily, double unrealized, double realized);
Fields symbol_samples(int server_version, int request_id, const std::vector<ContractDetails>& matches);
Fields contract_data(int server_version, int request_id, const ContractDetails& details);
Fields contract_data_end(int request_id);
Fields current_time(std::int64_t epoch_seconds);
// Market data. tick_price carries its side's size (message version 3, attributes 0).
Fields tick_price(int server_version, int request_id, int tick_type, double price, double size);
Fields tick_size(int server_version, int request_id, int tick_type, double size);
Fields market_data_type(int request_id, int type);
// operation 0 insert, 1 update, 2 delete; side 0 ask, 1 bid.
Fields market_depth_l2(int server_version, int request_id, int position, const std::string& venue,
                       int operation, int side, double price, double size, bool smart_depth);
// tick_type 1 Last, 2 AllLast; attributes bit 0 past limit, bit 1 unreported.
Fields tick_by_tick_last(int server_version, int request_id, int tick_type, std::int64_t time,
                         double price, double size, int attributes, const std::string& exchange,
                         const std::string& special_conditions);

// A frame: 4-byte big-endian length, then every field followed by a NUL.
std::string frame(const Fields& fields);

// Numbers as TWS writes them: shortest round-trip text, unset as kUnsetDouble.
std::string number_text(double value);
std::string number_text(const std::optional<double>& value);

// ---- what a client sends ----

// Splits a frame's payload into fields; nullopt when the payload does not end with a NUL.
std::optional<Fields> split_fields(const std::string& payload);

// The client's version range from the handshake text "v<min>..<max>" (or "v<n>"), with optional
// connect options after a space; nullopt when it does not parse.
std::optional<std::pair<int, int>> parse_version_range(const std::string& text);

// A placeOrder request read field by field the way the server reads it at that version. Numbers
// stay the texts the client sent so that a test can pin the exact encoding.
struct PlacedOrder {
  std::string order_id;
  std::string con_id, symbol, sec_type, last_trade_date, strike, right, multiplier, exchange,
      primary_exchange, currency, local_symbol, trading_class, sec_id_type, sec_id;
  std::string action, total_quantity, order_type, lmt_price, aux_price, tif, oca_group, account,
      open_close, origin, order_ref, transmit, parent_id, block_order, sweep_to_fill, display_size,
      trigger_method, outside_rth, hidden;
  std::string good_after_time, good_till_date, model_code, algo_strategy, what_if, cash_qty;
  std::size_t field_count = 0;  // including the message id
  // Empty when the fields were exactly what this version's layout holds; otherwise what was wrong
  // ("missing field after ...", "N fields left over", "not a number: ...").
  std::string layout_error;
};

PlacedOrder decode_place_order(int server_version, const Fields& fields);

}  // namespace vantorel::test::tws
