// The broker address rule: a scheme always, https anywhere, plain http to this machine only.
#include "net/base_url.h"

#include <gtest/gtest.h>

namespace vantorel::net {
namespace {

TEST(BaseUrl, HttpsAnywhereHttpOnlyToThisMachine) {
  struct Case {
    const char* url;
    const char* problem;  // a piece of the reason, or nullptr when the address is accepted
  };
  const Case cases[] = {
      {"https://trade.example.com", nullptr},
      {"HTTPS://trade.example.com:8443/sub", nullptr},
      {"http://127.0.0.1:8443", nullptr},
      {"http://127.200.3.4", nullptr},
      {"http://localhost:9000", nullptr},
      {"http://LocalHost", nullptr},
      {"http://[::1]:9000", nullptr},
      {"", "empty"},
      {"127.0.0.1:8443", "names no scheme"},
      {"trade.example.com", "names no scheme"},
      {"localhost:8443", "names no scheme"},
      {"ftp://trade.example.com", "uses ftp://"},
      {"ws://127.0.0.1", "uses ws://"},
      {"http://trade.example.com", "not this machine"},
      {"http://10.0.0.5:8443", "not this machine"},
      {"http://128.0.0.1", "not this machine"},
      {"http://[::2]", "not this machine"},
      {"http://localhost.evil.example", "not this machine"},
      // The part before @ is a user name: the host is the one after it.
      {"http://127.0.0.1@trade.example.com", "not this machine"},
      {"http://127.0.0.1:80@trade.example.com/", "not this machine"},
      {"https://", "names no host"},
  };
  for (const auto& c : cases) {
    const auto problem = base_url_problem(c.url);
    if (c.problem == nullptr) {
      EXPECT_FALSE(problem) << c.url << ": " << *problem;
    } else {
      ASSERT_TRUE(problem) << c.url;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << c.url << ": " << *problem;
    }
  }
}

TEST(BaseUrl, AHugeAddressIsShownCut) {
  const std::string url = "http://evil.example/" + std::string(100000, 'a');
  const auto problem = base_url_problem(url);
  ASSERT_TRUE(problem);
  EXPECT_LT(problem->size(), 600u);
}

}  // namespace
}  // namespace vantorel::net
