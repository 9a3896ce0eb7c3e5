/*
 * Collects cookies from answers into a map keyed by name and writes them back as one request
 * header, in name order rather than arrival order.
 */
#include "dxtrade/cookie_jar.h"

#include "util/text.h"

namespace vantorel::dxtrade {

// Cookie attributes may be padded with any ASCII white space.
constexpr std::string_view kSpace = " \t\r\n\v\f";

void CookieJar::merge_from_response(const net::HttpResponse& response) {
  for (const auto& value : response.set_cookies) merge_set_cookie(value);
}

void CookieJar::merge_set_cookie(std::string_view set_cookie) {
  const std::string_view pair = set_cookie.substr(0, set_cookie.find(';'));
  const auto equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  // Split at the first '=', so "a=b=c; Path=/" stores "a" with the value "b=c".
  cookies_.insert_or_assign(std::string(trim(pair.substr(0, equals), kSpace)),
                            std::string(trim(pair.substr(equals + 1), kSpace)));
}

std::string CookieJar::to_header_string() const {
  std::string out;
  for (const auto& [name, value] : cookies_) {
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

std::vector<std::string> cookie_names(std::string_view cookie_header) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const auto end = cookie_header.find("; ", start);
    // On the last piece end is npos; the huge length is clipped to the text's end. An empty header
    // gives one empty name.
    const std::string_view piece = cookie_header.substr(start, end - start);
    names.emplace_back(piece.substr(0, piece.find('=')));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return names;
}

}  // namespace vantorel::dxtrade
