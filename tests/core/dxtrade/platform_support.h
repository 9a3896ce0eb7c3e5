// A DXtrade connection against the simulated platform on loopback, for the connector's tests:
// start the platform, connect with short waits, and read back what the platform received.
// Not thread-safe: one test thread drives a fixture.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config.h"
#include "dxtrade/connector.h"
#include "platform.h"

namespace vantorel::dxtrade::test {

using namespace std::chrono_literals;

// The platform's waits shortened to what a loopback platform needs; the steps are the same.
inline ConnectOptions quick_options() {
  ConnectOptions options;
  options.handshake = HandshakeLimits{5000ms, 150ms, 100ms, {}};
  options.switch_wait = 20ms;
  options.drain = 150ms;
  options.drain_read_timeout = 20ms;
  options.route_wait = 20ms;
  options.http_timeout = 10000ms;
  options.heartbeat = 100ms;
  return options;
}

inline Credentials trader() { return Credentials{"trader", "secret"}; }

inline Config config_for(const std::string& base_url, std::optional<std::string> account = {}) {
  Config config;
  config.broker.base_url = base_url;
  config.account.id = std::move(account);
  return config;
}

// The headers of a recorded request, less those the HTTP client adds of its own.
inline sim::HeaderList own_headers(const sim::RecordedRequest& request) {
  sim::HeaderList out;
  for (const auto& [name, value] : request.headers) {
    if (name == "Host" || name == "User-Agent" || name == "Content-Length") continue;
    out.emplace_back(name, value);
  }
  return out;
}

inline sim::HeaderList as_list(const net::Headers& headers) {
  sim::HeaderList out;
  for (const auto& header : headers) out.emplace_back(header.name, header.value);
  return out;
}

inline std::unique_ptr<sim::Platform> start_platform(sim::PlatformOptions options = {}) {
  auto platform = sim::Platform::start(std::move(options));
  if (!platform) {
    ADD_FAILURE() << platform.error().display();
    return nullptr;
  }
  return std::move(*platform);
}

// The requests of one method and path, in arrival order.
inline std::vector<sim::RecordedRequest> requests_to(const sim::Platform& platform,
                                                     std::string_view method,
                                                     std::string_view path) {
  std::vector<sim::RecordedRequest> out;
  for (auto& request : platform.requests()) {
    if (request.method == method && request.path == path) out.push_back(std::move(request));
  }
  return out;
}

}  // namespace vantorel::dxtrade::test
