// The bodies, request ids and answer readings of the DXtrade REST operations, kept apart from the
// network so that their exact bytes can be checked on their own. Pure functions, safe from any
// thread, except extract_error_body, which takes the jar's lock and writes diagnostic lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/cookie_jar.h"
#include "net/http_client.h"
#include "order_request.h"
#include "types.h"

namespace vantorel::dxtrade {

// A decimal integer with an optional sign that fits 64 bits ("+42" → 42); absent otherwise.
std::optional<std::int64_t> parse_instrument_id(std::string_view text);

// "gwt-uid-{1000..9999}-{suffix}", the number drawn from a fresh random UUID.
std::string request_id(std::string_view suffix);
// A fresh random UUID, hyphenated lower case.
std::string random_uuid();

// The compact order body, keys in alphabetical order. account_id is "" when the session has none.
// The side, type and time in force are written as their words; the quantity is signed by the side.
std::string order_body(const OrderRequest& order, const std::string& account_id,
                       const std::optional<std::string>& stock_route,
                       const std::string& request_id);

// The compact position-close body; accountId is left out of positionKey when absent.
std::string close_position_body(const std::optional<std::string>& account_id,
                                const std::string& position_code, const std::string& symbol,
                                const std::string& request_id);

// The compact subscription bodies.
std::string instrument_subscription_body(const std::vector<std::string>& symbols);
std::string quote_subscription_body(const std::vector<std::string>& symbols);
std::string depth_subscription_body(const std::vector<std::string>& add,
                                    const std::vector<std::string>& remove);
std::string timeandsale_subscription_body(const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove);

// The line written for a pre-check answer's body: the buying-power figures when resultingBP is a
// number, else the first 500 characters of the body.
std::string precheck_line(std::string_view body);

// The suggestions of a symbol search answer, in the platform's order. Error: Io "Failed to read
// JSON: {reason}".
Result<std::vector<SymbolSuggest>> read_suggestions(std::string_view body);
// The instrument of an instrument-info answer. Error: Io "Failed to read JSON: {reason}".
Result<Instrument> read_instrument(std::string_view body);

// The body of a failed exchange for the short-locate messages: empty with no answer (and the
// "[sls] Non-HTTP error" line), else the answer's body after merging its cookies into the jar
// under its lock (and the "[sls] HTTP {} response body" line).
std::string extract_error_body(const tl::expected<net::HttpResponse, net::TransportError>& outcome,
                               Locked<CookieJar>& jar);

// "REJECTED: {context} rejected by broker ({reason})" with the answer's non-empty message, else its
// non-empty error; absent when the body is not JSON or holds neither.
std::optional<std::string> parse_sls_error(std::string_view body, std::string_view context);

// The first `count` characters (not bytes) of UTF-8 text; a broken sequence counts as one.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace vantorel::dxtrade
