// What the IBKR benchmarks share: the loopback fake gateway's configuration, a quiet standard
// error while they run, and message bodies as TWS writes them. Benchmarks only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "config.h"
#include "support/fake_tws_gateway.h"
#include "support/fake_tws_messages.h"

namespace vantorel::bench {

// The connector's always-on "[ibkr] ..." lines would drown the figures.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  ~QuietStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

inline Config config_for(const test::FakeTwsGateway& gateway) {
  Config config;
  config.broker.broker_type = BrokerType::ibkr;
  config.broker.gateway_address = gateway.address();
  config.broker.client_id = 100;
  return config;
}

// A message's fields as the body of its frame (each field NUL-terminated, no length prefix).
inline std::string body_of(const test::tws::Fields& fields) {
  std::string body;
  for (const auto& field : fields) {
    body.append(field);
    body.push_back('\0');
  }
  return body;
}

}  // namespace vantorel::bench
