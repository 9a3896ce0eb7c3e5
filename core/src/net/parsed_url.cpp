/*
 * Has libcurl parse a URL once into an owned handle, then copies single parts out on request.
 */
#include "net/parsed_url.h"

namespace vantorel::net {

std::optional<ParsedUrl> ParsedUrl::parse(std::string_view url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  // Owned from here on, so the failed return below frees the handle too.
  ParsedUrl parsed(handle);
  // curl reads up to a NUL, which a string_view need not have.
  const std::string text(url);
  if (curl_url_set(handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return parsed;
}

std::optional<std::string> ParsedUrl::part(CURLUPart which, unsigned flags) const {
  char* value = nullptr;
  if (curl_url_get(url_.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace vantorel::net
