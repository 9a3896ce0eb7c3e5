/*
 * Turns orders, position closes and subscriptions into compact JSON text, and reads REST answers
 * back into values or log lines. The builders fill a Json object and end in to_json_text; the
 * readers parse first and then check the fields, and the suggestion and instrument readers give
 * all their errors one common prefix. A failed short-locate exchange passes through
 * extract_error_body, which keeps its cookies, and its body can then go to parse_sls_error for the
 * broker's reason. The only changing state kept here between calls is the UUID generator, one per
 * thread.
 */
#include "dxtrade/requests.h"

#include <cmath>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "debug.h"
#include "dxtrade/messages.h"
#include "util/json.h"
#include "util/json_record.h"

namespace vantorel::dxtrade {

namespace {

boost::uuids::uuid fresh_uuid() {
  // One generator per thread: it owns its entropy source and is not safe to share.
  thread_local boost::uuids::random_generator generator;
  return generator();
}

// Minus the absolute quantity for "SELL" exactly, else the absolute quantity; a non-zero whole
// number goes out as a JSON integer, anything else as a floating-point number.
Json signed_quantity(double quantity, OrderSide side) {
  double value = std::fabs(quantity);
  if (side == OrderSide::Sell) value = -value;
  constexpr double int64_end = 9223372036854775808.0;  // 2^63
  // The upper bound is exclusive because the largest 64-bit integer is 2^63 - 1, while -2^63
  // itself fits; casting a value outside this range is undefined. Selling 100 or -100 gives the
  // integer -100, and 0.5 stays 0.5. Zero is kept out of the integer branch, so it goes out as a
  // floating-point number.
  if (value != 0.0 && std::isfinite(value) && std::trunc(value) == value && value >= -int64_end &&
      value < int64_end) {
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

Json symbol_list(const std::vector<std::string>& symbols) {
  // Starting from an explicit array makes an empty symbol list go out as [] and not as null. Order
  // and duplicates are kept.
  Json list = Json::array();
  for (const auto& symbol : symbols) list.push_back(symbol);
  return list;
}

// One search hit as it arrives, before read_suggestions turns it into a SymbolSuggest. The id is
// held as raw JSON because both a number and a text are accepted; value_to_string settles its form
// later.
struct SuggestWire {
  std::optional<Json> id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> exchange;
  std::optional<double> tick_size;
};

Result<SuggestWire> read_suggest(const Json& value) {
  using namespace json_read;
  static const Field<SuggestWire> fields[] = {
      {"id", read_member<&SuggestWire::id>},
      {"name", read_member<&SuggestWire::name>},
      {"description", read_member<&SuggestWire::description>},
      {"type", read_member<&SuggestWire::type>},
      {"exchange", read_member<&SuggestWire::exchange>},
      {"tickSize", read_member<&SuggestWire::tick_size>},
  };
  return read_record(value, fields);
}

struct SuggestList {
  std::vector<SuggestWire> suggests;
};

// A key that is present must hold the right thing; null stands for a missing value.
Result<std::optional<SuggestList>> read_root(const Json& value) {
  using namespace json_read;
  // The value is copied out unchecked so that the code below can tell null (an empty list) from a
  // wrong type (an error naming the key).
  static const Field<Json> root_fields[] = {
      {"suggests", [](Json& out, const Json& v) -> Outcome {
         out = v;
         return std::nullopt;
       }}};
  auto suggests = read_record(value, root_fields);
  if (!suggests) return fail(suggests.error());
  if (suggests->is_null()) return std::optional<SuggestList>(SuggestList{});
  if (!suggests->is_array()) {
    return fail(Error::json(invalid_type(*suggests, "a sequence") + " for key `suggests`"));
  }
  SuggestList list;
  for (const auto& element : *suggests) {
    auto suggest = read_suggest(element);
    // One bad element fails the whole list. The message gains its context from the inside out:
    // this suffix first, then "for key `root`" and the common prefix in read_suggestions.
    if (!suggest) return fail(Error::json(suggest.error().message() + " for key `suggests`"));
    list.suggests.push_back(std::move(*suggest));
  }
  return std::optional<SuggestList>(std::move(list));
}

Error read_error(const Error& error) { return Error::io("Failed to read JSON: " + error.message()); }

}  // namespace

std::optional<std::int64_t> parse_instrument_id(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    pos = 1;
  }
  // Empty text and a lone sign hold no digits and count as absent.
  if (pos == text.size()) return std::nullopt;
  // Accumulated as a negative number so that the lowest 64-bit value fits.
  std::int64_t value = 0;
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // The test runs before the multiplication because signed overflow is undefined. With value
    // -922337203685477580, digit 8 passes and gives exactly the lowest value, while digit 9 moves
    // the limit to -922337203685477579 and is refused.
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The lowest value has no positive counterpart in 64 bits, so 9223372036854775808 is accepted
    // only with a minus sign.
    if (value == lowest) return std::nullopt;
    value = -value;
  }
  return value;
}

std::string request_id(std::string_view suffix) {
  const auto uuid = fresh_uuid();
  unsigned remainder = 0;  // the UUID as a 128-bit big-endian number, modulo 9000
  // Reducing at each byte keeps the intermediate value at most 8999 * 256 + 255, well inside
  // unsigned. A UUID whose last two bytes are 1 and 2, the rest zero, leaves 258 and so gives the
  // number 1258.
  for (const auto byte : uuid) remainder = (remainder * 256 + byte) % 9000;
  return fmt::format("gwt-uid-{}-{}", remainder + 1000, suffix);
}

std::string random_uuid() { return boost::uuids::to_string(fresh_uuid()); }

std::string order_body(const OrderRequest& order, const std::string& account_id,
                       const std::optional<std::string>& stock_route,
                       const std::string& request_id) {
  Json leg = Json::object();
  if (order.instrument_id) {
    // An id that is not a 64-bit integer is dropped without an error, and the leg then names the
    // instrument by symbol alone.
    if (auto id = parse_instrument_id(*order.instrument_id)) leg["instrumentId"] = *id;
  }
  leg["positionEffect"] = order.position_effect.value_or("OPENING");
  leg["ratioQuantity"] = 1;
  leg["symbol"] = order.symbol;

  // The type decides which prices may go out: a limit price set on a stop-market order is not
  // sent, and a stop-limit order can carry both. A price the type calls for but the order lacks is
  // left out of the body without an error.
  const bool has_limit = order.type == OrderType::Limit || order.type == OrderType::StopLimit;
  const bool has_stop = order.type == OrderType::StopMarket || order.type == OrderType::StopLimit;

  Json body = Json::object();
  body["accountId"] = account_id;
  if (stock_route) body["additionalParameters"] = Json{{"DXBRO_ROUTING", *stock_route}};
  body["legs"] = Json::array({std::move(leg)});
  if (has_limit && order.limit_price) body["limitPrice"] = *order.limit_price;
  body["orderSide"] = word(order.side);
  body["orderType"] = word(order.type);
  // The direction is stated twice, by orderSide and by the sign here; both come from order.side,
  // so they cannot disagree.
  body["quantity"] = signed_quantity(order.quantity, order.side);
  body["requestId"] = request_id;
  if (has_stop && order.stop_price) body["stopPrice"] = *order.stop_price;
  body["timeInForce"] = word(order.time_in_force);
  return to_json_text(body);
}

std::string close_position_body(const std::optional<std::string>& account_id,
                                const std::string& position_code, const std::string& symbol,
                                const std::string& request_id) {
  Json key = Json::object();
  // A missing account omits the key altogether; empty text would name an account with an empty id.
  if (account_id) key["accountId"] = *account_id;
  key["positionCode"] = position_code;
  key["symbol"] = symbol;
  Json body = Json::object();
  body["positionKey"] = std::move(key);
  body["requestId"] = request_id;
  return to_json_text(body);
}

std::string instrument_subscription_body(const std::vector<std::string>& symbols) {
  Json body = Json::object();
  body["instruments"] = symbol_list(symbols);
  return to_json_text(body);
}

std::string quote_subscription_body(const std::vector<std::string>& symbols) {
  Json body = Json::object();
  body["symbolsToAdd"] = symbol_list(symbols);
  // This body only adds symbols, but the removal list is still sent, as an empty array.
  body["symbolsToRemove"] = Json::array();
  return to_json_text(body);
}

std::string depth_subscription_body(const std::vector<std::string>& add,
                                    const std::vector<std::string>& remove) {
  const auto entries = [](const std::vector<std::string>& symbols) {
    Json list = Json::array();
    for (const auto& symbol : symbols) {
      // Each symbol takes two entries, one per model, so three symbols give six. Additions and
      // removals share this lambda, so a removal names both entries that the addition created.
      for (const char* model : {"ORDER", "COMPOSITE_REGIONAL"}) {
        Json entry = Json::object();
        entry["modelFilter"] = model;
        entry["symbol"] = symbol;
        list.push_back(std::move(entry));
      }
    }
    return list;
  };
  Json body = Json::object();
  body["symbolsToAdd"] = entries(add);
  body["symbolsToRemove"] = entries(remove);
  return to_json_text(body);
}

std::string timeandsale_subscription_body(const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove) {
  Json body = Json::object();
  body["symbolsToAdd"] = symbol_list(add);
  body["symbolsToRemove"] = symbol_list(remove);
  return to_json_text(body);
}

std::string precheck_line(std::string_view body) {
  auto answer = parse_json(body);
  if (answer && answer->is_object()) {
    const auto bp = answer->find("resultingBP");
    // Only resultingBP decides whether the figures are shown; the others fall back to 0 and false
    // when absent or of another type. An answer holding just resultingBP 1234.5 is logged with
    // 1234.50, 0.0000 and false.
    if (bp != answer->end() && bp->is_number()) {
      double effect = 0.0;
      if (const auto e = answer->find("estimatedBPEffect"); e != answer->end() && e->is_number()) {
        effect = e->get<double>();
      }
      bool pdt = false;
      if (const auto m = answer->find("metrics"); m != answer->end() && m->is_object()) {
        const auto p = m->find("potentialDayTrader");
        pdt = p != m->end() && p->is_boolean() && p->get<bool>();
      }
      return fmt::format("[order] pre-check: resultingBP={:.2f}, estimatedBPEffect={:.4f}, PDT={}",
                         bp->get<double>(), effect, pdt);
    }
  }
  return fmt::format("[order] pre-check response: {}", first_chars(body, 500));
}

Result<std::vector<SymbolSuggest>> read_suggestions(std::string_view body) {
  auto json = parse_json(body);
  if (!json) return fail(read_error(json.error()));
  using namespace json_read;
  static const Field<Json> top_fields[] = {{"root", [](Json& out, const Json& v) -> Outcome {
                                              out = v;
                                              return std::nullopt;
                                            }}};
  auto root = read_record(*json, top_fields);
  if (!root) return fail(read_error(root.error()));
  std::vector<SymbolSuggest> out;
  // A null root means no matches: the result is an empty list and not an error.
  if (root->is_null()) return out;
  auto list = read_root(*root);
  if (!list) return fail(read_error(Error::json(list.error().message() + " for key `root`")));
  // The inner optional is dereferenced without a test because read_root fills it on every path
  // that succeeds.
  for (auto& wire : (*list)->suggests) {
    SymbolSuggest suggest;
    // A numeric id 42 becomes the text "42", so callers see one form whichever way it arrived.
    if (wire.id) suggest.id = value_to_string(*wire.id);
    suggest.symbol = std::move(wire.name);
    suggest.description = std::move(wire.description);
    suggest.instrument_type = std::move(wire.type);
    suggest.exchange = std::move(wire.exchange);
    suggest.tick_size = wire.tick_size;
    out.push_back(std::move(suggest));
  }
  return out;
}

Result<Instrument> read_instrument(std::string_view body) {
  auto json = parse_json(body);
  if (!json) return fail(read_error(json.error()));
  auto instrument = from_json<Instrument>(*json);
  if (!instrument) return fail(read_error(instrument.error()));
  return instrument;
}

std::string extract_error_body(const tl::expected<net::HttpResponse, net::TransportError>& outcome,
                               Locked<CookieJar>& jar) {
  if (!outcome) {
    log_always(fmt::format("[sls] Non-HTTP error (connection/timeout): {}",
                           outcome.error().message));
    return {};
  }
  {
    // The jar stays locked for the merge alone and is free again before the log line is written.
    // The caller must not already hold this mutex.
    std::lock_guard lock(jar.mutex);
    jar.value.merge_from_response(*outcome);
  }
  log_always(fmt::format("[sls] HTTP {} response body: {}", outcome->status,
                         first_chars(outcome->body, 500)));
  return outcome->body;
}

std::optional<std::string> parse_sls_error(std::string_view body, std::string_view context) {
  auto json = parse_json(body);
  if (!json || !json->is_object()) return std::nullopt;
  // An absent key and a value that is not text both read as empty, so an answer with a numeric
  // message still falls through to its error text.
  const auto text_at = [&](const char* key) -> std::string {
    const auto found = json->find(key);
    return found != json->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::string reason = text_at("message");
  if (reason.empty()) reason = text_at("error");
  if (reason.empty()) return std::nullopt;
  return fmt::format("REJECTED: {} rejected by broker ({})", context, reason);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Characters are counted by their first byte, and the cut falls only in front of such a byte,
    // so no character is split: two characters of "aéb" are three bytes. The result is a view into
    // `text` and must not outlive it.
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == count) return text.substr(0, i);
    ++chars;
  }
  return text;
}

}  // namespace vantorel::dxtrade
