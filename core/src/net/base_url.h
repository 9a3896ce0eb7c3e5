// The rule every broker web address obeys before anything is sent to it: it names its scheme, and
// that scheme is https, or plain http to this machine only (a local simulator or test platform).
// A bare "host:port" would otherwise be taken as http and carry the password across the network in
// clear. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::net {

// Why `url` may not be used as a broker's base address, in words for the trader; nothing when it
// may. The host is read by the same URL parser the HTTP client uses, so the host judged here is the
// host connected to.
std::optional<std::string> base_url_problem(std::string_view url);

// 127.0.0.0/8, ::1 (bracketed or not) and "localhost", in any case.
bool is_loopback_host(std::string_view host);

}  // namespace vantorel::net
