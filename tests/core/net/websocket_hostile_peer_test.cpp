// The push channel's WebSocket client against loopback peers that try to take more than a stream:
// redirects that would carry the session cookies elsewhere or down to plain ws, upgrades that never
// finish, messages past the bound, a message trickled a byte at a time. Each ends in a clear error
// with memory bounded; a quiet but healthy connection carries on.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <future>
#include <thread>

#include "size_limits.h"
#include "net/websocket.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/ws_test_server.h"

namespace vantorel::net {
namespace {

using test::WsPeer;
using test::WsTestServer;
using namespace std::chrono_literals;

constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";

Headers upgrade_headers(const std::string& host, const std::string& cookie) {
  return {{"Host", host},
          {"Cookie", cookie},
          {"Origin", "https://" + host},
          {"Connection", "Upgrade"},
          {"Upgrade", "websocket"},
          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", kKey}};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(WebSocketHostileRedirects, TheSessionCookiesNeverLeaveTheirOriginNorTLS) {
  test::ScopedEnv bundle("SSL_CERT_FILE", test::test_certificates().ca_cert.string());
  const auto& certificates = test::test_certificates();
  // Where the redirects point: accepts whatever reaches it.
  const auto accept_and_wait = [](WsPeer& peer) {
    peer.accept();
    peer.read();
  };
  WsTestServer elsewhere(accept_and_wait);
  WsTestServer elsewhere_tls(accept_and_wait,
                             WsTestServer::Tls{certificates.server_cert, certificates.server_key});
  struct Case {
    const char* name;
    bool tls;
    std::string location;  // {plain} and {tls}: the other servers' ws:// and wss:// origins
    std::string cookie;
    bool followed;
    std::string refusal;
    const WsTestServer* target;
  };
  const std::vector<Case> cases = {
      {"302 from wss to ws on another port, with cookies", true, "{plain}/push", "JSESSIONID=s",
       false, "from wss to plain ws", &elsewhere},
      {"302 from wss to ws without cookies", true, "{plain}/push", "", false, "from wss to plain ws",
       &elsewhere},
      {"302 to another origin over wss, with cookies", true, "{tls}/push", "JSESSIONID=s", false,
       "another origin", &elsewhere_tls},
      {"302 to another origin over ws, with cookies", false, "{plain}/push", "JSESSIONID=s", false,
       "another origin", &elsewhere},
      {"302 to another origin without cookies: followed, Host names it", false, "{plain}/push", "",
       true, "", &elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = c.target->requests().size();
    std::string location = c.location;
    location.replace(0, location.find('}') + 1,
                     location.rfind("{plain}", 0) == 0 ? elsewhere.url("") : elsewhere_tls.url(""));
    const auto redirect = [&](WsPeer& peer) {
      peer.answer("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
    };
    std::optional<WsTestServer> first;
    if (c.tls)
      first.emplace(redirect, WsTestServer::Tls{certificates.server_cert, certificates.server_key});
    else
      first.emplace(redirect);
    auto socket = WebSocket::connect(first->url("/push"), upgrade_headers(first->host(), c.cookie));
    const auto reached = c.target->requests();
    if (c.followed) {
      ASSERT_TRUE(socket) << socket.error().message;
      ASSERT_EQ(reached.size(), before + 1);
      EXPECT_TRUE(contains(reached.back(), "\r\nHost: " + c.target->host() + "\r\n"))
          << reached.back();
      (*socket)->close();
    } else {
      ASSERT_FALSE(socket);
      EXPECT_TRUE(contains(socket.error().message, c.refusal)) << socket.error().message;
      EXPECT_EQ(reached.size(), before) << "nothing reaches the other server";
    }
  }
}

TEST(WebSocketHostileUpgrade, AnUpgradeThatNeverEndsTimesOut) {
  test::ScopedEnv bundle("SSL_CERT_FILE", test::test_certificates().ca_cert.string());
  // A TCP peer that takes every byte and never answers: for ws:// the upgrade answer never comes,
  // for wss:// the TLS handshake never ends. And one that answers the upgrade a byte at a time.
  test::RawHttpServer silent([](const std::string&, size_t) { return test::RawReply{"", true}; });
  test::RawHttpServer trickling([](const std::string&, size_t) {
    test::RawReply reply;
    reply.stream = [](const test::RawReply::Send& send) {
      const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nX-Slow: ";
      for (size_t i = 0;; ++i) {
        if (!send(std::string(1, i < answer.size() ? answer[i] : 'z'))) return;
        std::this_thread::sleep_for(50ms);
      }
    };
    return reply;
  });
  const std::string silent_host = "127.0.0.1:" + std::to_string(silent.port());
  const std::string trickling_host = "127.0.0.1:" + std::to_string(trickling.port());
  for (const auto& [url, host] :
       std::vector<std::pair<std::string, std::string>>{{"ws://" + silent_host + "/", silent_host},
                                                        {"wss://" + silent_host + "/", silent_host},
                                                        {"ws://" + trickling_host + "/", trickling_host}}) {
    SCOPED_TRACE(url);
    const auto started = std::chrono::steady_clock::now();
    auto socket = WebSocket::connect(url, upgrade_headers(host, "s=1"), {400ms, 30s});
    ASSERT_FALSE(socket);
    EXPECT_TRUE(contains(socket.error().message, "timed out")) << socket.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST(WebSocketHostileUpgrade, AnUpgradeAnswerPastTheHeaderBoundIsRefused) {
  std::string head = "HTTP/1.1 101 Switching Protocols\r\n";
  while (head.size() < 2 * limits::websocket_upgrade_header_bytes)
    head += "X-Filler: " + std::string(1000, 'h') + "\r\n";
  WsTestServer server([&](WsPeer& peer) { peer.answer(head + "\r\n"); });
  auto socket = WebSocket::connect(server.url("/"), upgrade_headers(server.host(), "s=1"), {5s, 30s});
  ASSERT_FALSE(socket);
  EXPECT_TRUE(contains(socket.error().message, "headers are longer than")) << socket.error().message;
}

TEST(WebSocketHostileMessages, ATrickledMessageEndsTheConnectionButAQuietOneCarriesOn) {
  // A text frame of 100 bytes whose payload comes one byte every 50 ms (5 s for the whole).
  const std::string payload(100, 'x');
  const std::string frame = std::string{'\x81', static_cast<char>(payload.size())} + payload;
  std::promise<void> done;
  const std::shared_future<void> stop = done.get_future().share();
  WsTestServer server([&](WsPeer& peer) {
    peer.accept();
    // Quiet for longer than the message limit, then a whole message: nothing wrong with that.
    std::this_thread::sleep_for(700ms);
    peer.send_text("after a quiet spell");
    for (char byte : frame) {
      peer.write_raw(std::string(1, byte));
      if (stop.wait_for(50ms) == std::future_status::ready) return;
    }
  });
  auto socket = WebSocket::connect(server.url("/"), upgrade_headers(server.host(), "s=1"),
                                   {5s, 500ms});
  ASSERT_TRUE(socket) << socket.error().message;
  (*socket)->set_read_timeout(100ms);
  WsMessage message;
  do message = (*socket)->read();
  while (message.kind == WsMessage::Kind::TimedOut);
  EXPECT_EQ(message.kind, WsMessage::Kind::Text);
  EXPECT_EQ(message.payload, "after a quiet spell");
  const auto started = std::chrono::steady_clock::now();
  do message = (*socket)->read();
  while (message.kind == WsMessage::Kind::TimedOut);
  EXPECT_EQ(message.kind, WsMessage::Kind::Error);
  EXPECT_TRUE(contains(message.payload, "took longer than 500 ms")) << message.payload;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  done.set_value();
}

// A message announced past the bound ends the read with that reason at once, even when the peer
// then neither reads our Close nor closes its side (before, the read waited for its answer).
TEST(WebSocketHostileMessages, AMessagePastTheBoundEndsTheReadWithoutWaitingForThePeer) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    test::ScopedEnv bundle("SSL_CERT_FILE", test::test_certificates().ca_cert.string());
    std::promise<void> done;
    const std::shared_future<void> stop = done.get_future().share();
    WsTestServer server(
        [&](WsPeer& peer) {
          peer.accept();
          // A text frame announcing 9 MiB (64-bit length), and a start of its payload.
          std::string header = {'\x81', '\x7f'};
          const std::uint64_t length = 9ull << 20;
          for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>(length >> shift));
          peer.write_raw(header + std::string(64 * 1024, 'x'));
          stop.wait_for(60s);
        },
        tls ? std::optional<WsTestServer::Tls>(WsTestServer::Tls{test::test_certificates().server_cert,
                                                                 test::test_certificates().server_key})
            : std::nullopt);
    auto socket = WebSocket::connect(server.url("/"), upgrade_headers(server.host(), "s=1"), {5s, 30s});
    ASSERT_TRUE(socket) << socket.error().message;
    (*socket)->set_read_timeout(100ms);
    const auto until = std::chrono::steady_clock::now() + 20s;
    WsMessage message;
    do message = (*socket)->read();
    while (message.kind == WsMessage::Kind::TimedOut && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(message.kind, WsMessage::Kind::Error);
    EXPECT_TRUE(contains(message.payload, "a message longer than 8388608 bytes: refused")) << message.payload;
    (*socket)->close();
    done.set_value();
  }
}

}  // namespace
}  // namespace vantorel::net
