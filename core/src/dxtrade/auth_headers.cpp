// The pure half of auth.h: the browser-like header sets, the CSRF token search, the verdict on a
// login answer and the error of a failed exchange. No network here.
#include "dxtrade/auth.h"

#include "util/json.h"

namespace vantorel::dxtrade {

namespace {

// Copies both views, so the returned header owns its text and outlives whatever the views pointed
// into.
net::Header header(std::string_view name, std::string_view value) {
  return net::Header{std::string(name), std::string(value)};
}

}  // namespace

net::Headers page_load_headers() {
  return {
      header("Accept",
             "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
             "image/apng,*/*;q=0.8"),
      header("Accept-Language", accept_language),
      header("Accept-Encoding", accept_encoding),
      header("Sec-CH-UA", sec_ch_ua),
      header("Sec-CH-UA-Mobile", "?0"),
      header("Sec-CH-UA-Platform", "\"Linux\""),
      header("Sec-Fetch-Dest", "document"),
      header("Sec-Fetch-Mode", "navigate"),
      header("Sec-Fetch-Site", "none"),
      header("Sec-Fetch-User", "?1"),
      header("Upgrade-Insecure-Requests", "1"),
  };
}

net::Headers script_headers(std::string_view base_url, const std::optional<std::string>& csrf_token,
                            std::string cookie_header) {
  // The list is built in two stages because the token header is optional and sits in the middle of
  // the order.
  net::Headers headers{
      header("Content-Type", json_content_type),
      header("Accept", "*/*"),
      header("Accept-Language", accept_language),
      header("Accept-Encoding", accept_encoding),
      header("X-Requested-With", "XMLHttpRequest"),
  };
  // Without a token the header is left out altogether; a token that is present but empty still
  // adds it, with an empty value.
  if (csrf_token) headers.push_back(header("X-CSRF-Token", *csrf_token));
  headers.push_back(header("Sec-CH-UA", sec_ch_ua));
  headers.push_back(header("Sec-CH-UA-Mobile", "?0"));
  headers.push_back(header("Sec-CH-UA-Platform", "\"Linux\""));
  headers.push_back(header("Sec-Fetch-Dest", "empty"));
  headers.push_back(header("Sec-Fetch-Mode", "cors"));
  headers.push_back(header("Sec-Fetch-Site", "same-origin"));
  headers.push_back(header("Origin", base_url));
  // The '/' is added here, so the base URL must come without one, as trim_base_url gives it;
  // otherwise the Referer would end in "//".
  headers.push_back(net::Header{"Referer", std::string(base_url) + "/"});
  headers.push_back(net::Header{"Cookie", std::move(cookie_header)});
  return headers;
}

// Three forward searches, each starting where the last one matched, so content must follow name.
// In `name="csrf" content="ab12"` content begins at 12, its value at 12 + 9 = 21 and the closing
// quote is at 25, giving the 4 characters "ab12". A failed search gives empty text.
std::string find_csrf_token(std::string_view page) {
  const auto meta = page.find("name=\"csrf\"");
  if (meta == std::string_view::npos) return {};
  constexpr std::string_view content = "content=\"";
  const auto start = page.find(content, meta);
  if (start == std::string_view::npos) return {};
  const auto value = start + content.size();
  const auto end = page.find('"', value);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(value, end - value));
}

Error http_error(const tl::expected<net::HttpResponse, net::TransportError>& outcome) {
  // The missing answer is tested first: only an outcome that holds a response has a status, URL
  // and body to read.
  if (!outcome) return Error::http(outcome.error().message);
  return Error::http_status(outcome->status, outcome->url, outcome->body);
}

Result<void> check_login_answer(std::string_view body) {
  auto answer = parse_json(body);
  if (!answer) return fail(Error::io("Failed to read JSON: " + answer.error().message()));
  if (answer->is_object()) {
    const auto info = answer->find("loginInfoTO");
    if (info != answer->end() && info->is_object()) {
      const auto successful = info->find("successful");
      // The type is tested before get<bool>, so the text "true" or the number 1 is no success.
      if (successful != info->end() && successful->is_boolean() && successful->get<bool>()) {
        return {};
      }
    }
  }
  // Every other JSON shape ends here, an array or a missing field included. The replace handler
  // keeps dump from throwing on text that is not valid UTF-8.
  return fail(Error::login(
      "Login failed: " + answer->dump(2, ' ', false, Json::error_handler_t::replace)));
}

}  // namespace vantorel::dxtrade
