/*
 * Carries out the login page load, the login and the account switch over an HttpClient and
 * CookieJar owned by the caller. The jar links the steps: login and the switch send its cookies,
 * and each response received is merged back into it. load_login_page also returns a CSRF token,
 * while the switch functions take one as an argument.
 */
#include "dxtrade/auth.h"

#include <fmt/format.h>

#include "debug.h"
#include "util/json.h"

namespace vantorel::dxtrade {

Result<std::string> load_login_page(net::HttpClient& agent, const std::string& base_url,
                                    CookieJar& jar) {
  auto page = agent.send(net::HttpRequest{"GET", base_url, page_load_headers(), std::nullopt});
  // Merged before the status is judged, so cookies set by an error response are kept as well.
  if (page) jar.merge_from_response(*page);
  if (failed(page)) return fail(http_error(page));
  return find_csrf_token(page->body);
}

Result<void> login(net::HttpClient& agent, const std::string& base_url,
                   const Credentials& credentials, CookieJar& jar) {
  Json body = Json::object();
  body["password"] = credentials.password;
  body["username"] = credentials.username;
  auto answer = agent.send(net::HttpRequest{"POST", base_url + "/api/auth/login",
                                            script_headers(base_url, std::nullopt,
                                                           jar.to_header_string()),
                                            to_json_text(body)});
  if (answer) jar.merge_from_response(*answer);
  // 401 and 403 to the login itself say the credentials were refused, not that the platform is
  // away: a caller that retries must tell the two apart (an account locks after a few refusals).
  if (answer && (answer->status == 401 || answer->status == 403)) {
    return fail(Error::login(http_error(answer).message()));
  }
  if (failed(answer)) return fail(http_error(answer));
  // A good status alone does not settle the login; the body decides the result.
  return check_login_answer(answer->body);
}

// Hands back the raw response, leaving the status to the caller. The account id is percent-encoded
// so that characters such as & cannot change the query.
tl::expected<net::HttpResponse, net::TransportError> send_switch_account(
    net::HttpClient& agent, const std::string& base_url, const std::string& csrf_token,
    const std::string& account_id, CookieJar& jar) {
  auto answer = agent.send(net::HttpRequest{
      "POST", base_url + "/api/accounts/switch?accountId=" + net::percent_encode_query(account_id),
      script_headers(base_url, csrf_token, jar.to_header_string()), std::nullopt});
  if (answer) jar.merge_from_response(*answer);
  return answer;
}

Result<void> switch_account(net::HttpClient& agent, const std::string& base_url,
                            const std::string& csrf_token, const std::string& account_id,
                            CookieJar& jar) {
  auto answer = send_switch_account(agent, base_url, csrf_token, account_id, jar);
  // Only a transport error fails the call. An error status is logged, whatever debug_enabled()
  // says, and the result is still success.
  if (!answer) return fail(Error::http(answer.error().message));
  if (answer->is_error_status()) {
    write_line(fmt::format("[auth] switch_account got {} for account {}: {}", answer->status,
                           account_id, answer->body));
  }
  return {};
}

}  // namespace vantorel::dxtrade
