// Logging into a DXtrade platform the way a desktop browser does (page load, script login) and
// switching the session's account; the browser-like header sets these requests send. Every
// function blocks on the network; none keeps state. Safe from any thread as long as the caller
// holds the jar it passes in (the jar is not locked here).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "credentials.h"
#include "dxtrade/cookie_jar.h"
#include "error.h"
#include "net/http_client.h"

namespace vantorel::dxtrade {

// The desktop browser the platform sees.
inline constexpr std::string_view user_agent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";
inline constexpr std::string_view sec_ch_ua =
    "\"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\", \"Chromium\";v=\"133\"";
inline constexpr std::string_view accept_language = "en-US,en;q=0.9";
inline constexpr std::string_view accept_encoding = "gzip, deflate, br, zstd";
inline constexpr std::string_view json_content_type = "application/json; charset=UTF-8";

// The headers of the first GET of the login page.
net::Headers page_load_headers();

// The headers of a script request (login, account switch). X-CSRF-Token is sent only when a token
// is given (the login sends none).
net::Headers script_headers(std::string_view base_url, const std::optional<std::string>& csrf_token,
                            std::string cookie_header);

// The content of the page's <meta name="csrf" content="..."> as plain text search finds it;
// empty when the page has none.
std::string find_csrf_token(std::string_view page);

// "{base}/api/auth/login"'s verdict: success only when loginInfoTO.successful is the boolean true.
// Errors: Io "Failed to read JSON: {parser}" for a body that is not JSON, Login "Login failed:
// {the answer pretty-printed}" otherwise.
Result<void> check_login_answer(std::string_view body);

// GETs the base URL with the page-load headers; its cookies go into `jar`. Gives the CSRF token
// (empty when none). Errors: Http for an error status or no answer.
Result<std::string> load_login_page(net::HttpClient& agent, const std::string& base_url,
                                    CookieJar& jar);

// POSTs {"password":..,"username":..} to "{base}/api/auth/login"; the answer's cookies go into
// `jar`. Errors as check_login_answer, or Http for an error status or no answer. The password is
// never written anywhere but the request body.
Result<void> login(net::HttpClient& agent, const std::string& base_url,
                   const Credentials& credentials, CookieJar& jar);

// The switch request itself: POST "{base}/api/accounts/switch?accountId=..", no body, script
// headers with the CSRF token. The answer's cookies are merged into `jar` whatever its status.
tl::expected<net::HttpResponse, net::TransportError> send_switch_account(
    net::HttpClient& agent, const std::string& base_url, const std::string& csrf_token,
    const std::string& account_id, CookieJar& jar);

// The switch as connect does it: only a missing answer fails (Http, the transport's text); an
// error status is written to standard error and counts as done, so that a platform that refuses
// a switch to the account already current still lets the trader in.
Result<void> switch_account(net::HttpClient& agent, const std::string& base_url,
                            const std::string& csrf_token, const std::string& account_id,
                            CookieJar& jar);

// The Http error of a failed exchange: the transport's text, or "HTTP {status} from {url}: {body}".
Error http_error(const tl::expected<net::HttpResponse, net::TransportError>& outcome);

// True when the exchange got no answer or an answer with an error status.
inline bool failed(const tl::expected<net::HttpResponse, net::TransportError>& outcome) {
  return !outcome || outcome->is_error_status();
}

}  // namespace vantorel::dxtrade
