// The session parts of DxTradeHandle: construction, headers, the account switch and the plumbing
// every operation shares. The operations themselves are in orders.cpp, market_data.cpp and
// short_locate.cpp.
#include "dxtrade/handle.h"

#include <fmt/format.h>

#include "debug.h"
#include "debug_notation.h"
#include "dxtrade/auth.h"

namespace vantorel::dxtrade {

// The agent, the jar and the account id are dereferenced later without a null check, so the three
// pointers must be non-null here. The members are const: a handle keeps the same jar and account
// slot for life, and only what they hold changes, under their locks.
DxTradeHandle::DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                             std::optional<std::string> stock_route,
                             std::shared_ptr<net::HttpClient> agent, SharedCookieJar cookies,
                             SharedAccountId account_id)
    : base_url_(std::move(base_url)),
      csrf_token_(std::move(csrf_token)),
      tracking_id_(std::move(tracking_id)),
      stock_route_(std::move(stock_route)),
      agent_(std::move(agent)),
      cookies_(std::move(cookies)),
      account_id_(std::move(account_id)) {}

// Built afresh for each call, so the Cookie value reflects the jar at that moment.
net::Headers DxTradeHandle::auth_headers() const {
  std::string cookie;
  {
    // The lock covers only the copy into text; the list itself is put together after release, from
    // members that don't change.
    std::lock_guard lock(cookies_->mutex);
    cookie = cookies_->value.to_header_string();
  }
  return {
      {"Content-Type", std::string(json_content_type)},
      {"Accept", "*/*"},
      {"Accept-Language", std::string(accept_language)},
      {"Accept-Encoding", std::string(accept_encoding)},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", csrf_token_},
      {"X-Atmosphere-tracking-id", tracking_id_},
      {"Sec-CH-UA", std::string(sec_ch_ua)},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", base_url_},
      {"Referer", base_url_ + "/"},
      {"Cookie", std::move(cookie)},
  };
}

// Logs the result of cookie_names and the header's length rather than the header itself.
void DxTradeHandle::log_cookie_keys(const CookieJar& jar) {
  const std::string header = jar.to_header_string();
  log_always(fmt::format("[sls] Cookie keys: {} (len={})", debug_repr(cookie_names(header)),
                         header.size()));
}

// The copy is made while the lock is held, so a concurrent switch can't change the text under the
// reader.
std::optional<std::string> DxTradeHandle::account_id() const {
  std::lock_guard lock(account_id_->mutex);
  return account_id_->value;
}

Result<void> DxTradeHandle::switch_account(const std::string& account_id) {
  {
    // Held for the whole request: a header built meanwhile waits and then carries the cookies the
    // switch set.
    std::lock_guard lock(cookies_->mutex);
    // Does not go through send(), whose auth_headers() would lock the jar a second time. The jar
    // is passed in directly, under the lock already held.
    auto answer = send_switch_account(*agent_, base_url_, csrf_token_, account_id, cookies_->value);
    if (failed(answer)) return fail(http_error(answer));
  }
  // Reached only after a successful switch. The jar's lock ended with the block above, so the two
  // mutexes are not held together and need no locking order.
  std::lock_guard lock(account_id_->mutex);
  account_id_->value = account_id;
  return {};
}

DxTradeHandle::Outcome DxTradeHandle::send(const char* method, std::string url,
                                           std::optional<std::string> body) const {
  return agent_->send(net::HttpRequest{method, std::move(url), auth_headers(), std::move(body)});
}

// Takes the outcome by value so that the body can be moved out instead of copied.
Result<std::string> DxTradeHandle::body_or_error(Outcome outcome) {
  if (failed(outcome)) return fail(http_error(outcome));
  return std::move(outcome->body);
}

}  // namespace vantorel::dxtrade
