// The page's argument objects: the checks the command table runs before a command (with the
// bridge's error texts), typed reads for the command bodies once the check passed, and the
// ConfigPayload that save_config receives. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "order_request.h"
#include "util/json.h"

namespace vantorel::gui {

enum class ArgType { Text, Number, Integer, TextList, Object };

struct ArgSpec {
  std::string key;
  ArgType type;
  bool nullable = false;  // null is accepted (read as absent)
  bool omittable = false;  // a missing key is accepted (read as absent)
};

// The bridge's error text when `args` breaks the `expected` argument rules, nothing when it is
// acceptable:
// "invalid args `{key}` for command `{command}`: {reason}".
std::optional<std::string> check_args(std::string_view command, const Json& args,
                                      const std::vector<ArgSpec>& expected);

// Reads of arguments that the check accepted.
std::string text_arg(const Json& args, const char* key);
double number_arg(const Json& args, const char* key);
std::int64_t integer_arg(const Json& args, const char* key);
std::optional<double> optional_number_arg(const Json& args, const char* key);
std::vector<std::string> text_list_arg(const Json& args, const char* key);

// The order terms of a place_order argument object that check_args accepted (symbol, side,
// orderType, quantity, price, stopPrice, tif): the words read as terms once, here, so an unknown
// word never reaches the gate or a broker. Error, for the first word that is none of its set:
// "invalid args `side` for command `{command}`: unknown variant `sell`, expected `BUY` or `SELL`"
// (three or more words: "expected one of `DAY`, `GTC`, ...").
tl::expected<OrderRequest, std::string> order_request_arg(std::string_view command,
                                                          const Json& args);

// A number the settings dialog may send: `sent` false when its key was missing (the held value
// stays), `value` empty when it was null.
struct PayloadNumber {
  bool sent = false;
  std::optional<double> value;

  static PayloadNumber of(std::optional<double> value) { return {true, value}; }
};

// What the settings dialog sends to save_config.
struct ConfigPayload {
  std::string broker_type = "dxtrade";
  std::string base_url;
  std::string username;
  std::string password;
  std::string gateway_address;
  std::optional<std::int32_t> client_id;
  std::string account_id;
  bool allow_live = false;
  std::optional<std::string> theme;
  // [risk]: the four limits (null: off) and the two guards (null: the default).
  PayloadNumber max_order_shares;
  PayloadNumber max_order_value;
  PayloadNumber price_band_percent;
  PayloadNumber max_day_loss;
  PayloadNumber max_quote_age_seconds;
  PayloadNumber duplicate_window_seconds;
  // [alerts]: the keys the dialog sent (fill, partial_fill, rejection, stream_lost, notify:
  // booleans; volume: a number); a key left out keeps its value. Empty when not sent.
  std::optional<Json> alerts;
  // Absent: unchanged.
  std::optional<bool> allow_delayed_quotes;
  // [market_view]: the tape's minimum print size and block size in shares (null: the default).
  PayloadNumber prints_min_size;
  PayloadNumber prints_large_size;
};

// base_url, username, password, account_id: required text; allow_live: required bool;
// broker_type: text, "dxtrade" when missing; gateway_address: text, "" when missing (neither takes
// null); client_id: 32-bit integer, null or missing; theme: text, null or missing. Other keys are
// ignored. The error is the reason alone ("missing field `base_url`").
tl::expected<ConfigPayload, std::string> parse_config_payload(const Json& value);

}  // namespace vantorel::gui
