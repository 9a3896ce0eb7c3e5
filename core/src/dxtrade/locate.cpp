/*
 * Turns the two forms in which the platform reports a locate into one ShortLocateRequest. Listed
 * orders and single updates have separate converters because their status words and their ways of
 * marking a value as absent differ: orders use numbers below 1, updates use empty optionals. Both
 * converters move the strings out of the wire struct, so it must not be read afterwards, and both
 * write numeric times through utc_time_text. A quote is attached only when the input carries offer
 * data, independently of the status.
 */
#include "dxtrade/locate.h"

#include <utility>

namespace vantorel::dxtrade {

// For example, 1999 gives second 1 of 1970, -2000 gives 23:59:58 on the last day of 1969, and
// -1500 leaves a remainder of -500 and so gives the empty text.
std::string utc_time_text(std::int64_t ms) {
  // Seconds are cut toward zero; a negative remainder has no representation.
  if (ms < 0 && ms % 1000 != 0) return {};
  // For every other value truncation and floor division agree.
  return epoch_ms_to_iso(ms);
}

// The match is exact, case included. No word here leads to Declined; only updates can report that.
ShortLocateStatus locate_order_status(std::string_view state) {
  if (state == "PRICE_INQUIRED") return ShortLocateStatus::Pending;
  if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
  if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") {
    return ShortLocateStatus::Accepted;
  }
  if (state == "REJECTED") return ShortLocateStatus::Failed;
  if (state == "EXPIRED") return ShortLocateStatus::Expired;
  return ShortLocateStatus::Pending;
}

// REJECTED counts as Failed, while REJECTED_BY_USER counts as Declined, so the two must stay
// apart.
ShortLocateStatus locate_update_status(std::string_view status) {
  if (status == "PENDING" || status == "SUBMITTED" || status == "PROCESSING") {
    return ShortLocateStatus::Pending;
  }
  if (status == "QUOTED" || status == "OFFER" || status == "AVAILABLE") {
    return ShortLocateStatus::Quoted;
  }
  if (status == "ACCEPTED" || status == "FILLED" || status == "CONFIRMED") {
    return ShortLocateStatus::Accepted;
  }
  if (status == "DECLINED" || status == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
  if (status == "EXPIRED" || status == "TIMEOUT") return ShortLocateStatus::Expired;
  if (status == "FAILED" || status == "REJECTED" || status == "ERROR") {
    return ShortLocateStatus::Failed;
  }
  return ShortLocateStatus::Pending;
}

ShortLocateRequest convert_locate_order(ShortLocateOrderWire&& order, std::int64_t now_ms) {
  ShortLocateRequest request;
  request.id = std::to_string(order.order_id);
  request.symbol = std::move(order.symbol);
  request.requested_quantity = order.requested_quantity;
  request.destination = std::move(order.provider);
  request.status = locate_order_status(order.state);
  // An offer of 0 shares means no quote, even if a price is set. The status may still say Quoted,
  // so readers must check that the quote is present.
  if (order.offer_quantity >= 1) {
    ShortLocateQuote quote;
    quote.available_quantity = order.offer_quantity;
    quote.rate_per_share = order.offer_price;
    quote.total_cost = order.total_price;
    if (order.expires_in >= 1) quote.expires_at = utc_time_text(order.expires_in);
    request.quote = std::move(quote);
  }
  // A creation time of 0 or less counts as absent and is replaced by now_ms.
  request.created_at = utc_time_text(order.created_time >= 1 ? order.created_time : now_ms);
  return request;
}

std::optional<ShortLocateRequest> convert_locate_update(ShortLocateUpdateBody&& update,
                                                        std::int64_t now_ms) {
  ShortLocateRequest request;
  // The locate's own id wins over the request id when both are present.
  if (update.id) {
    request.id = std::move(*update.id);
  } else if (update.request_id) {
    request.id = std::move(*update.request_id);
  } else {
    return std::nullopt;
  }
  request.symbol = std::move(update.symbol).value_or("");
  request.destination = std::move(update.destination).value_or("");
  // Set before the quote below, which falls back on this quantity.
  request.requested_quantity = update.requested_quantity.value_or(update.quantity.value_or(0));
  request.status = locate_update_status(update.status.value_or("PENDING"));

  // A total cost or an expiry alone does not make a quote; a quantity or one of the two rates must
  // be there.
  if (update.available_quantity || update.rate || update.rate_per_share) {
    ShortLocateQuote quote;
    quote.rate_per_share = update.rate_per_share.value_or(update.rate.value_or(0.0));
    quote.available_quantity = update.available_quantity.value_or(request.requested_quantity);
    // Uses the rate and quantity just settled. With a rate of 0.05, no available quantity and 200
    // requested, the quantity becomes 200 and the cost 10.0.
    quote.total_cost = update.total_cost.value_or(
        quote.rate_per_share * static_cast<double>(quote.available_quantity));
    // A text expiry is passed on as it came; only the numeric one is formatted.
    if (update.expires_at) {
      quote.expires_at = std::move(*update.expires_at);
    } else if (update.expiration_time) {
      quote.expires_at = utc_time_text(*update.expiration_time);
    }
    request.quote = std::move(quote);
  }
  request.created_at = utc_time_text(update.created_time.value_or(now_ms));
  return request;
}

}  // namespace vantorel::dxtrade
