/*
 * Decides whether a broker address may be used, returning the first problem found. The checks run
 * from an empty text through scheme and host to plain http, which passes only if is_loopback_host
 * accepts the host. That test works on the text alone and resolves no names.
 */
#include "net/base_url.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "net/parsed_url.h"
#include "util/text.h"

namespace vantorel::net {

bool is_loopback_host(std::string_view host) {
  const std::string name = lower(host);
  if (name == "localhost") return true;
  std::string bare = name;
  // inet_pton takes no brackets, so "[::1]" is tried as "::1".
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // inet_pton takes the four-part dotted decimal form only, so "127.1" or "0x7f.1" are not
  // mistaken for loopback here while a resolver might read them otherwise.
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

std::optional<std::string> base_url_problem(std::string_view url) {
  if (url.empty()) return std::string("the broker address is empty; it must start with https://");
  const auto scheme_end = url.find("://");
  // Limits how much of an overlong address the messages repeat.
  const std::string shown = std::string(url.substr(0, 200));
  if (scheme_end == std::string_view::npos) {
    return fmt::format("the broker address \"{}\" names no scheme; it must start with https://", shown);
  }
  const std::string scheme = lower(url.substr(0, scheme_end));
  if (scheme != "https" && scheme != "http") {
    return fmt::format("the broker address \"{}\" uses {}://; it must start with https://", shown, scheme);
  }
  const auto parsed = ParsedUrl::parse(url);
  const auto host = parsed ? parsed->part(CURLUPART_HOST) : std::nullopt;
  if (!host || host->empty()) return fmt::format("the broker address \"{}\" names no host", shown);
  if (scheme == "http" && !is_loopback_host(*host)) {
    return fmt::format(
        "the broker address \"{}\" uses plain http:// to {}, which is not this machine: the password "
        "would cross the network unencrypted; use https://",
        shown, *host);
  }
  return std::nullopt;
}

}  // namespace vantorel::net
