// The DXtrade session's cookies, as a browser would keep them for the one site: name → value,
// attributes dropped, a later cookie of a name replacing the earlier value, nothing ever removed.
// A CookieJar is a plain value with no lock of its own; a session shares one behind a mutex
// (Locked<CookieJar>) between its handle and its push channel.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace vantorel::dxtrade {

// A value and the mutex that guards it, shared by reference count between the parts of a session.
template <class T>
struct Locked {
  std::mutex mutex;
  T value;
};

class CookieJar {
 public:
  // Takes in every Set-Cookie value of the answer, those of redirect answers on the way included
  // (HttpResponse::set_cookies holds the whole chain in arrival order).
  void merge_from_response(const net::HttpResponse& response);
  // One Set-Cookie value: the text before the first ';' as name=value, both trimmed. A piece
  // without '=' is ignored.
  void merge_set_cookie(std::string_view set_cookie);

  // The value of a Cookie request header: name=value pairs joined by "; " (empty jar: empty text).
  std::string to_header_string() const;

  const std::map<std::string, std::string>& cookies() const { return cookies_; }

 private:
  std::map<std::string, std::string> cookies_;
};

// The names of the cookies in a Cookie header value: each "; "-separated piece up to its first '='.
std::vector<std::string> cookie_names(std::string_view cookie_header);

}  // namespace vantorel::dxtrade
