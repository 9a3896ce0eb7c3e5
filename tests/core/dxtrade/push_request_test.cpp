// The request that opens the push channel: URL, Host and the upgrade headers in order.
#include <regex>

#include <gtest/gtest.h>

#include "dxtrade/ws.h"

namespace vantorel::dxtrade {
namespace {

// The fixed tail that the first test expects after each converted base URL. It holds no session
// value: the tracking id is the literal 0.
const std::string query =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

TEST(PushRequest, UrlAndHostFromTheBaseUrl) {
  struct Case {
    std::string base;
    std::string url_base;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"https://dx.example.com", "wss://dx.example.com", "dx.example.com"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080", "127.0.0.1:8080"},
      {"https://dx.example.com:8443/prefix/web", "wss://dx.example.com:8443/prefix/web",
       "dx.example.com:8443"},
      {"https://h/x?r=https://y/z", "wss://h/x?r=wss://y/z", "h"},
      {"https://a://b/c", "wss://a://b/c", "a"},
      {"dx.example.com/web", "dx.example.com/web", "dx.example.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(push_url(c.base), c.url_base + query) << c.base;
    EXPECT_EQ(host_value(c.base), c.host) << c.base;
  }
}

// Six headers have fixed values and come first; the random key is last, so it can be split off and
// checked by shape.
TEST(PushRequest, HeadersInOrderWithAFreshKey) {
  auto headers = push_headers("https://dx.example.com:8443/web", "JSESSIONID=abc; x=1");
  ASSERT_TRUE(headers) << headers.error().display();
  ASSERT_EQ(headers->size(), 7u);
  const std::vector<net::Header> fixed(headers->begin(), headers->end() - 1);
  EXPECT_EQ(fixed, (std::vector<net::Header>{{"Host", "dx.example.com:8443"},
                                             {"Cookie", "JSESSIONID=abc; x=1"},
                                             {"Origin", "https://dx.example.com:8443/web"},
                                             {"Connection", "Upgrade"},
                                             {"Upgrade", "websocket"},
                                             {"Sec-WebSocket-Version", "13"}}));
  const net::Header& key = headers->back();
  // 21 base64 characters carry 126 of the 128 bits. The 22nd holds the last two bits followed by
  // four zero bits, so it can only be A, Q, g or w.
  EXPECT_EQ(key.name, "Sec-WebSocket-Key");
  // 16 bytes in standard base64: 22 characters and "==".
  EXPECT_TRUE(std::regex_match(key.value, std::regex("[A-Za-z0-9+/]{21}[AQgw]==")));
  EXPECT_NE(push_headers("https://x", "")->back().value, key.value);
}

// CR, LF, 0x01 and 0x7f make the whole build fail, and the message names the header but not its
// value. A tab and bytes from 0x80 up pass.
TEST(PushRequest, AValueThatWouldBreakTheLineIsRefused) {
  for (const char* cookie : {"a=1\r\nX-Injected: 1", "a=\x01", "a=\x7f"}) {
    auto headers = push_headers("https://x", cookie);
    ASSERT_FALSE(headers);
    EXPECT_EQ(headers.error().display(),
              "WebSocket error: Failed to build WS request: invalid value for header Cookie");
  }
  EXPECT_TRUE(push_headers("https://x", "a=\tb\xc3\xa9"));
}

}  // namespace
}  // namespace vantorel::dxtrade
