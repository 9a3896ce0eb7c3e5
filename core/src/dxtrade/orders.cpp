// DxTradeHandle's order operations: place (with its buying-power pre-check), cancel, close a
// position, ask for the order history.
#include <fmt/format.h>

#include "debug.h"
#include "dxtrade/auth.h"
#include "dxtrade/handle.h"
#include "dxtrade/requests.h"

namespace vantorel::dxtrade {

Result<std::string> DxTradeHandle::place_order(const OrderRequest& order) {
  // The text is built once and posted to both endpoints, so the pre-check judges exactly the order
  // that follows, with the same request id. When the session has no account, accountId goes out as
  // empty text rather than being left out.
  const std::string body =
      order_body(order, account_id().value_or(""), stock_route_, request_id(tracking_id_));
  write_line(fmt::format("[order] payload: {}", body));

  // The pre-check only informs the log: whatever it answers, the order goes out.
  const std::string precheck_url = base_url_ + "/api/prospectiveMetrics/orders/single";
  write_line(fmt::format("[order] POST {} (pre-check)", precheck_url));
  auto precheck = send("POST", precheck_url, body);
  if (failed(precheck)) {
    write_line(fmt::format("[order] pre-check failed (continuing): {}",
                           http_error(precheck).message()));
  } else {
    write_line(precheck_line(precheck->body));
  }

  const std::string order_url = base_url_ + "/api/orders/single";
  write_line(fmt::format("[order] POST {} (order)", order_url));
  // The result comes from this second exchange alone; the pre-check's answer ends in the log.
  return body_or_error(send("POST", order_url, body));
}

Result<std::string> DxTradeHandle::cancel_order(const std::string& account_id,
                                                const std::string& order_chain_id) {
  // Both ids stand in the query string, so they are percent-encoded: an & or = inside an id would
  // otherwise start another parameter.
  return body_or_error(send("DELETE",
                            base_url_ + "/api/orders/cancel?accountId=" +
                                net::percent_encode_query(account_id) + "&orderChainId=" +
                                net::percent_encode_query(order_chain_id),
                            std::nullopt));
}

Result<std::string> DxTradeHandle::close_position(const std::string& position_code,
                                                  const std::string& symbol) {
  // The optional account id is passed on as it is, so a missing one leaves accountId out of the
  // key, unlike in place_order. The request id ends in a fresh UUID here, not in tracking_id_.
  const std::string body =
      close_position_body(account_id(), position_code, symbol, request_id(random_uuid()));
  return body_or_error(send("POST", base_url_ + "/api/positions/close", body));
}

// Success is returned whatever send gives back, so the result says nothing about delivery. Both
// bounds are integers and need no encoding in the URL.
Result<void> DxTradeHandle::request_order_history(std::int64_t from_ms, std::int64_t to_ms) {
  // The orders come back by push; the answer itself tells nothing.
  (void)send("POST",
             fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url_, from_ms, to_ms),
             std::string());
  return {};
}

}  // namespace vantorel::dxtrade
