// A URL as libcurl's own parser (curl_url) reads it: the parser its transfers use, so that what we
// judge about an address (its host, its origin) is what libcurl connects to. Brings in libcurl, so
// only net/ includes it.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::net {

class ParsedUrl {
 public:
  // Nothing when libcurl cannot read `url` (or has no memory to).
  static std::optional<ParsedUrl> parse(std::string_view url);

  // One part as curl_url_get gives it with `flags` (CURLU_DEFAULT_PORT, ...); nothing when the URL
  // has no such part.
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const;

 private:
  struct Cleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  explicit ParsedUrl(CURLU* url) : url_(url) {}

  std::unique_ptr<CURLU, Cleanup> url_;
};

}  // namespace vantorel::net
