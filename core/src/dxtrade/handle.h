// DxTradeHandle: the request/response side of one DXtrade session (orders, market data, short
// locates, account switch), each operation one or two blocking HTTPS requests sent with the
// session's browser-like headers.
//
// Thread safety: every operation may run on any thread, concurrently with the others. The cookie
// jar and the account id are each behind their own mutex, taken briefly and never across a
// request, except by switch_account, which holds the jar for its whole request so that a header
// built meanwhile sees the cookies the switch set. The HTTP client is shared (it is thread-safe).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker.h"
#include "dxtrade/cookie_jar.h"
#include "net/http_client.h"
#include "util/json.h"

namespace vantorel::dxtrade {

using SharedCookieJar = std::shared_ptr<Locked<CookieJar>>;
using SharedAccountId = std::shared_ptr<Locked<std::optional<std::string>>>;

class DxTradeHandle final : public BrokerHandle {
 public:
  // base_url without trailing '/'; csrf_token empty when the login page had none.
  DxTradeHandle(std::string base_url, std::string csrf_token, std::string tracking_id,
                std::optional<std::string> stock_route, std::shared_ptr<net::HttpClient> agent,
                SharedCookieJar cookies, SharedAccountId account_id);

  // The sixteen headers of an authenticated script request, in order; the Cookie value is built
  // under the jar's lock.
  net::Headers auth_headers() const;

  // Writes "[sls] Cookie keys: [..] (len=..)" for the jar; the caller holds the jar's lock.
  static void log_cookie_keys(const CookieJar& jar);

  const std::string& base_url() const { return base_url_; }
  const std::string& tracking_id() const { return tracking_id_; }
  const std::optional<std::string>& stock_route() const { return stock_route_; }
  // A copy of the session's account id.
  std::optional<std::string> account_id() const;

  Result<std::string> place_order(const OrderRequest& order) override;
  Result<std::string> cancel_order(const std::string& account_id,
                                   const std::string& order_chain_id) override;
  Result<std::string> close_position(const std::string& position_code,
                                     const std::string& symbol) override;
  Result<std::vector<SymbolSuggest>> search_symbol(const std::string& query) override;
  Result<Instrument> get_instrument_info(const std::string& symbol) override;
  // An answer with an error status fails (Http with status, URL and body) and leaves the account
  // id as it was: later orders must not name an account the platform never switched to.
  Result<void> switch_account(const std::string& account_id) override;
  Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
  Result<void> subscribe_depth(const std::vector<std::string>& add,
                               const std::vector<std::string>& remove) override;
  Result<void> subscribe_timeandsale(const std::vector<std::string>& add,
                                     const std::vector<std::string>& remove) override;
  std::string broker_name() const override { return "dxtrade"; }
  Result<void> request_order_history(std::int64_t from_ms, std::int64_t to_ms) override;
  Result<void> request_short_locate(const std::string& symbol, std::int64_t quantity,
                                    const std::string& destination) override;
  Result<void> accept_short_locate(const std::string& locate_id) override;
  Result<void> decline_short_locate(const std::string& locate_id) override;

 private:
  using Outcome = tl::expected<net::HttpResponse, net::TransportError>;
  Outcome send(const char* method, std::string url, std::optional<std::string> body) const;
  // The body of a success answer, or the Http error of a failed one.
  static Result<std::string> body_or_error(Outcome outcome);
  // The PUT of a subscription; its answer is not looked at.
  void put_and_forget(const char* path, std::string body) const;

  enum class LocateStep { Issue, Accept, Decline };
  Result<void> short_locate(LocateStep step, const std::string& url, const std::string& context,
                            const std::string& symbol) const;

  const std::string base_url_;
  const std::string csrf_token_;
  const std::string tracking_id_;
  const std::optional<std::string> stock_route_;
  const std::shared_ptr<net::HttpClient> agent_;
  const SharedCookieJar cookies_;
  const SharedAccountId account_id_;
};

}  // namespace vantorel::dxtrade
