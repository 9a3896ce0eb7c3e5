// DxTradeHandle's short-locate operations: issue, accept and decline. They only send; every change
// of a locate comes back by push. Each step leaves an "[sls]" line in the diagnostic log.
#include <fmt/format.h>

#include "debug.h"
#include "dxtrade/auth.h"
#include "dxtrade/handle.h"
#include "dxtrade/requests.h"
#include "util/json.h"

namespace vantorel::dxtrade {

namespace {

// The index is the numeric value of LocateStep, so Issue, Accept and Decline must stand for 0, 1
// and 2. There is no range check: a further step needs its word here as well.
const char* step_word(int step) {
  static const char* const words[] = {"issue", "accept", "decline"};
  return words[step];
}

}  // namespace

Result<void> DxTradeHandle::request_short_locate(const std::string& symbol,
                                                 std::int64_t quantity,
                                                 const std::string& /*destination*/) {
  // The platform picks the desk itself: the issue request carries no destination.
  const std::string url = fmt::format(
      "{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base_url_,
      net::percent_encode_query(account_id().value_or("")), net::percent_encode_query(symbol),
      quantity);
  // The context text names the operation in a rejection built from a failed exchange; the separate
  // symbol serves a rejection found inside a success answer.
  return short_locate(LocateStep::Issue, url, "Short locate for " + symbol, symbol);
}

Result<void> DxTradeHandle::accept_short_locate(const std::string& locate_id) {
  const std::string url = fmt::format("{}/api/shortlocate/accept?accountId={}&shortLocateOrderId={}",
                                      base_url_,
                                      net::percent_encode_query(account_id().value_or("")),
                                      net::percent_encode_query(locate_id));
  // The symbol is read only in the Issue branch of short_locate, so accept and decline pass an
  // empty one.
  return short_locate(LocateStep::Accept, url, "Short locate accept (" + locate_id + ")", {});
}

Result<void> DxTradeHandle::decline_short_locate(const std::string& locate_id) {
  // The locate id travels as locateId here but as shortLocateOrderId in the accept request, so the
  // two URLs are built separately.
  const std::string url = fmt::format("{}/api/shortlocate/decline?accountId={}&locateId={}",
                                      base_url_,
                                      net::percent_encode_query(account_id().value_or("")),
                                      net::percent_encode_query(locate_id));
  return short_locate(LocateStep::Decline, url, "Short locate decline (" + locate_id + ")", {});
}

// Shared path of the three operations: log, send, then either look for a refusal in the success
// answer or turn the failure into an error. Cookies are merged on both branches, here on success
// and inside extract_error_body on failure. Every error comes back as an Http error.
Result<void> DxTradeHandle::short_locate(LocateStep step, const std::string& url,
                                         const std::string& context,
                                         const std::string& symbol) const {
  const char* word = step_word(static_cast<int>(step));
  log_always(fmt::format("[sls] POST {} ({})", url, word));
  {
    // The lock ends with this block, before the request is sent, so it is not held here across the
    // network exchange.
    std::lock_guard lock(cookies_->mutex);
    log_cookie_keys(cookies_->value);
  }
  auto answer = send("POST", url, std::string());

  if (!failed(answer)) {
    {
      // The merge comes before the body is examined, so a refusal inside a success answer still
      // updates the session's cookies.
      std::lock_guard lock(cookies_->mutex);
      cookies_->value.merge_from_response(*answer);
    }
    if (step == LocateStep::Issue && !answer->set_cookies.empty()) {
      log_always(fmt::format("[sls] issue Set-Cookie received: {} cookies updated",
                             answer->set_cookies.size()));
    }
    log_always(fmt::format("[sls] {} response ({}): {}", word, answer->status,
                           first_chars(answer->body, 500)));
    // The platform may refuse inside a success answer.
    auto json = parse_json(answer->body);
    // Only an object whose status is exactly "FAILED" or "ERROR" counts as a refusal. An empty
    // body, text that is not JSON or any other status is taken as success.
    if (json && json->is_object()) {
      const auto status = json->find("status");
      if (status != json->end() && status->is_string() &&
          (*status == "FAILED" || *status == "ERROR")) {
        const auto message = json->find("message");
        const std::string reason = message != json->end() && message->is_string()
                                       ? message->get<std::string>()
                                       : std::string("unknown error");
        // Every case returns. The Issue text has the same form that parse_sls_error gives with
        // this operation's context, so a refused issue reads alike whether it came in a success or
        // a failure answer.
        switch (step) {
          case LocateStep::Issue:
            log_always(fmt::format("[sls] issue REJECTED by server: {}", reason));
            return fail(Error::http(fmt::format(
                "REJECTED: Short locate for {} rejected by broker ({})", symbol, reason)));
          case LocateStep::Accept:
            return fail(Error::http("Short locate accept rejected: " + reason));
          case LocateStep::Decline:
            return fail(Error::http("Short locate decline rejected: " + reason));
        }
      }
    }
    return {};
  }

  const std::string error_text = http_error(answer).message();
  // With no answer at all the body is empty, so no broker reason is found and the last return
  // reports the transport error. Otherwise the broker's own reason takes precedence over the
  // general HTTP error.
  const std::string body = extract_error_body(answer, *cookies_);
  log_always(fmt::format("[sls] {} FAILED: {} body={}", word, error_text, first_chars(body, 500)));
  if (auto rejected = parse_sls_error(body, context)) return fail(Error::http(*rejected));
  return fail(Error::http(fmt::format("Short locate {} failed: {}", word, error_text)));
}

}  // namespace vantorel::dxtrade
