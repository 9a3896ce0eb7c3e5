/*
 * Turns the text of one push envelope into a typed DxTradeMessage in two steps. decode_envelope
 * checks the outer shape and splits it into type word, account and body; into_message then hands
 * these to decode_body, which chooses a reader by the type word and converts the result. An
 * envelope whose type is unknown or whose body does not fit is kept as Unhandled, with its type
 * and body, rather than reported as an error. No state is kept between calls; the outside effects
 * are the clock read for locates and the log lines for rejected orders.
 */
#include "dxtrade/messages.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "debug.h"
#include "dxtrade/locate.h"

namespace vantorel::dxtrade {

namespace {

// Wall-clock time, because it stands in for creation times that the platform gives as epoch
// milliseconds.
std::int64_t now_epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Takes a member out of the envelope document without copying the (possibly large) body.
Json take(Json* value) { return value == nullptr ? Json() : std::move(*value); }

message::Unhandled unhandled(std::string message_type, Json body) {
  return message::Unhandled{std::move(message_type), std::move(body)};
}

// Null covers a non-object, a missing key and a value that is not a string, so callers need one
// check. The pointer refers into the object and is valid only while that object lives unchanged.
const std::string* string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// "MESSAGE" elements that report a rejected order, in order. Writes one always-on line for each,
// so a rejection is visible even when the page is not.
std::vector<OrderRejection> extract_rejections(const Json& body) {
  std::vector<OrderRejection> rejections;
  if (!body.is_array()) return rejections;
  for (const auto& element : body) {
    const std::string* category = string_member(element, "messageCategory");
    // A non-null category also proves that the element is an object, which the find below relies
    // on.
    if (category == nullptr || *category != "TRADE_LOG") continue;
    const auto parameters = element.find("parametersTO");
    if (parameters == element.end()) continue;
    const std::string* status = string_member(*parameters, "orderStatus");
    if (status == nullptr || *status != "REJECTED") continue;
    const std::string* reason = string_member(*parameters, "rejectReason");
    // A rejection without a reason text is skipped, and so is neither logged nor returned.
    if (reason == nullptr || reason->empty()) continue;
    const std::string* symbol = string_member(*parameters, "symbol");
    const std::string* code = string_member(*parameters, "orderKey");
    // orderKey is preferred; orderCode is read only when orderKey is missing or not a string. With
    // neither, the code stays empty and the rejection is still reported.
    if (code == nullptr) code = string_member(*parameters, "orderCode");

    OrderRejection rejection{code ? *code : std::string(), symbol ? *symbol : std::string(),
                             *reason};
    write_line(fmt::format("[ws] ORDER REJECTED: symbol={} reason={}", rejection.symbol,
                           rejection.reason));
    rejections.push_back(std::move(rejection));
  }
  return rejections;
}

// Pointer to the function that reads one list element. Naming the wire type in the braces makes
// the compiler check that the function returns exactly that type.
template <class Wire>
using ReadOne = Wire (*)(WireReader&, const Json&);

// The typed message for a type word, or nothing when the type is unknown or the body does not fit.
std::optional<DxTradeMessage::Variant> decode_body(const std::string& type,
                                                   const std::string& account, const Json& body) {
  // The reader records failure instead of throwing it to the caller, so each branch that uses it
  // must ask ok() before it trusts what was decoded.
  WireReader reader;
  if (type == "ACCOUNTS") {
    auto decoded = read_accounts_body(reader, body);
    if (!reader.ok()) return {};
    return message::Accounts{std::move(decoded.available_accounts),
                             std::move(decoded.current_account)};
  }
  // Does not fail: a body without a text accountId gives an empty id.
  if (type == "ACCOUNT_SWITCHED") {
    const std::string* id = string_member(body, "accountId");
    return message::AccountSwitched{id ? *id : std::string()};
  }
  if (type == "ACCOUNT_METRICS") {
    auto decoded = read_account_metrics_body(reader, body);
    // A body that reads well but holds no metrics is also refused, since the optional is
    // dereferenced next.
    if (!reader.ok() || !decoded.all_metrics) return {};
    return message::AccountMetrics{std::move(*decoded.all_metrics), account};
  }
  if (type == "ORDERS") {
    auto orders = list_from_json<Order>(body);
    if (!orders) return {};
    // The envelope's account is passed down because an order may lack its own.
    for (auto& order : *orders) complete_order(order, account);
    return message::Orders{account, std::move(*orders)};
  }
  if (type == "POSITIONS") {
    auto positions = list_from_json<Position>(body);
    if (!positions) return {};
    return message::Positions{account, std::move(*positions)};
  }
  if (type == "QUOTE") {
    auto wires = reader.list<QuoteWire>(body, "", ReadOne<QuoteWire>{read_quote});
    if (!reader.ok()) return {};
    message::Quotes quotes;
    quotes.quotes.reserve(wires.size());
    for (auto& wire : wires) {
      // Entries without a symbol are dropped one by one; the rest of the list is still delivered,
      // even if that leaves it empty.
      if (!wire.symbol) continue;
      quotes.quotes.push_back(PriceQuote{std::move(*wire.symbol), wire.bid, wire.ask,
                                         wire.mark_price, wire.date, std::nullopt});
    }
    return quotes;
  }
  if (type == "TRADE") {
    auto wires = reader.list<TradeWire>(body, "", ReadOne<TradeWire>{read_trade});
    if (!reader.ok()) return {};
    message::Trades trades;
    trades.quotes.reserve(wires.size());
    for (auto& wire : wires) {
      if (!wire.symbol) continue;
      // A trade shares PriceQuote with quotes: bid and ask stay absent, the last price takes the
      // place of the mark price, and the volume, absent for quotes, is filled.
      trades.quotes.push_back(PriceQuote{std::move(*wire.symbol), std::nullopt, std::nullopt,
                                         wire.last, wire.time, wire.volume});
    }
    return trades;
  }
  if (type == "SUMMARY") {
    // The list is read only to check that the body fits; its content is discarded and the message
    // carries no data.
    reader.list<SummaryWire>(body, "", ReadOne<SummaryWire>{read_summary});
    if (!reader.ok()) return {};
    return message::Summaries{};
  }
  if (type == "SHORT_LOCATE_DESTINATIONS") {
    auto decoded = read_short_locate_destinations(reader, body);
    if (!reader.ok()) return {};
    return message::ShortLocateDestinations{std::move(decoded.destination_codes)};
  }
  if (type == "SHORT_LOCATE_ORDER") {
    auto wires =
        reader.list<ShortLocateOrderWire>(body, "", ReadOne<ShortLocateOrderWire>{read_short_locate_order});
    if (!reader.ok()) return {};
    // Read once, so orders of the same list that lack a creation time get the same one.
    const std::int64_t now_ms = now_epoch_ms();
    message::ShortLocateOrders orders;
    orders.requests.reserve(wires.size());
    for (auto& wire : wires) orders.requests.push_back(convert_locate_order(std::move(wire), now_ms));
    return orders;
  }
  // These type words share one body shape; what happened to the locate is told by the status
  // inside, not by the type word.
  if (type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" ||
      type == "SHORT_LOCATE_STATUS" || type == "SHORT_LOCATE_REQUEST") {
    auto decoded = read_short_locate_update(reader, body);
    if (!reader.ok()) return {};
    auto request = convert_locate_update(std::move(decoded), now_epoch_ms());
    // An update that names no locate can't be matched to one, so it ends up as Unhandled.
    if (!request) return {};
    return message::ShortLocateUpdate{std::move(*request)};
  }
  if (type == "INSTRUMENTS") {
    auto instruments = list_from_json<Instrument>(body);
    if (!instruments) return {};
    return message::Instruments{std::move(*instruments)};
  }
  if (type == "DIZE_DEFAULT_BROKERAGE_ROUTING") {
    auto routes = read_default_routes_body(reader, body);
    if (!reader.ok()) return {};
    return message::DefaultRoutes{std::move(routes)};
  }
  if (type == "USER_SETTINGS") {
    auto settings = read_user_settings_body(reader, body);
    if (!reader.ok()) return {};
    return message::UserSettings{std::move(settings)};
  }
  if (type == "LADDER") {
    auto books = reader.list<LadderBookWire>(body, "", ReadOne<LadderBookWire>{read_ladder_book});
    if (!reader.ok()) return {};
    return message::Ladder{std::move(books)};
  }
  if (type == "TIME_AND_SALE") {
    auto symbols = reader.list<TimeAndSaleSymbolWire>(
        body, "", ReadOne<TimeAndSaleSymbolWire>{read_time_and_sale_symbol});
    if (!reader.ok()) return {};
    return message::TimeAndSales{std::move(symbols)};
  }
  if (type == "MESSAGE") {
    auto rejections = extract_rejections(body);
    // Other kinds of platform message arrive under this type too; without a rejection the body is
    // left for Unhandled.
    if (rejections.empty()) return {};
    return message::OrderRejections{std::move(rejections)};
  }
  return {};
}

}  // namespace

// The names are picked by the variant's index, so they must stand in the order of its
// alternatives. The assertion checks only the count: after a reordering it would still pass while
// the names were wrong.
std::string_view variant_name(const DxTradeMessage& message) {
  static constexpr std::string_view names[] = {
      "Accounts",       "AccountSwitched",         "AccountMetrics",    "Orders",
      "Positions",      "Instruments",             "Quotes",            "Trades",
      "Summaries",      "ShortLocateDestinations", "ShortLocateUpdate", "ShortLocateOrders",
      "DefaultRoutes",  "UserSettings",            "Ladder",            "TimeAndSales",
      "OrderRejections", "Unhandled"};
  static_assert(std::size(names) == std::variant_size_v<DxTradeMessage::Variant>);
  return names[message.value.index()];
}

// A string is returned without quotes and null as empty text, so an absent account and a null one
// look the same to into_message.
std::string value_to_string(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get_ref<const std::string&>();
  return to_json_text(value);
}

// Fills gaps only: a field the platform sent is not overwritten. Fields with no source to derive
// them from stay absent.
void complete_order(Order& order, const std::string& envelope_account) {
  if (!order.account && !envelope_account.empty()) order.account = envelope_account;
  if (!order.instrument && order.instruments && order.instruments->is_object() &&
      !order.instruments->empty()) {
    // Ascending byte order, whatever order the platform sent the keys in.
    const std::string* first = nullptr;
    // With the keys MSFT and AAPL, in either order, AAPL is chosen. The pointer refers to a key
    // inside the map, which is not changed before the copy below.
    for (auto it = order.instruments->begin(); it != order.instruments->end(); ++it) {
      if (first == nullptr || it.key() < *first) first = &it.key();
    }
    order.instrument = *first;
  }
  // The sign of the quantity gives the side: -100 becomes SELL, 100 becomes BUY.
  if (!order.side && order.quantity) order.side = *order.quantity < 0 ? "SELL" : "BUY";
  if (!order.tif) order.tif = order.time_in_force;
  if (!order.issue_time && order.created_time) {
    order.issue_time = epoch_ms_to_iso(*order.created_time);
  }
  // The last fill wins over the last modification, even if the modification is later: a fill at
  // 5000 and a change at 9000 give the time of 5000.
  if (!order.transaction_time && (order.last_fill_time || order.modified_time)) {
    order.transaction_time =
        epoch_ms_to_iso(order.last_fill_time ? *order.last_fill_time : *order.modified_time);
  }
}

// Accepts an object with named members or an array in the order type, account, body. Only the type
// is required; a missing account or body becomes null. Failures are returned as Json errors.
Result<WsEnvelope> decode_envelope(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  Json& document = *parsed;

  Json* type = nullptr;
  Json* account = nullptr;
  Json* body = nullptr;
  if (document.is_object()) {
    for (auto it = document.begin(); it != document.end(); ++it) {
      const std::string& key = it.key();
      Json** slot = key == "type"        ? &type
                    : key == "accountId" ? &account
                    : key == "body"      ? &body
                                         : nullptr;
      // Unknown keys are ignored, but a repeated known key is an error, since it would be unclear
      // which value counts.
      if (slot == nullptr) continue;
      if (*slot != nullptr) return fail(Error::json(fmt::format("duplicate field `{}`", key)));
      *slot = &it.value();
    }
  } else if (document.is_array()) {
    if (document.size() > 3) {
      return fail(Error::json(
          fmt::format("invalid length {}, expected at most 3 elements", document.size())));
    }
    // A shorter array leaves the later pointers null; an empty one is caught by the check for a
    // missing type.
    if (document.size() > 0) type = &document[0];
    if (document.size() > 1) account = &document[1];
    if (document.size() > 2) body = &document[2];
  } else {
    return fail(Error::json("invalid type: expected an envelope (map or sequence)"));
  }
  if (type == nullptr) return fail(Error::json("missing field `type`"));
  if (!type->is_string()) {
    return fail(Error::json("invalid type: expected a string for key `type`"));
  }

  WsEnvelope envelope;
  // The pointers refer into the parsed document, which is local, so its parts can be moved out
  // here. Nothing may read them from the document afterwards.
  envelope.message_type = std::move(type->get_ref<std::string&>());
  envelope.account_id = take(account);
  envelope.body = take(body);
  return envelope;
}

// Consumes the envelope, hence the && qualifier. decode_body gets the body by const reference, so
// after a failed decode it is still whole and can be moved into Unhandled.
DxTradeMessage WsEnvelope::into_message() && {
  const std::string account = value_to_string(account_id);
  auto decoded = decode_body(message_type, account, body);
  if (!decoded) return DxTradeMessage{unhandled(std::move(message_type), std::move(body))};
  return DxTradeMessage{std::move(*decoded)};
}

}  // namespace vantorel::dxtrade
