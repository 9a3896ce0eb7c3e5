// WebSocket client against a loopback Beast server that records the upgrade bytes and can refuse,
// redirect, send half frames, ping, close or drop the connection.
#include "net/websocket.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <future>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/ws_test_server.h"

namespace vantorel::net {
namespace {

using test::WsPeer;
using test::WsTestServer;

// Fixed rather than random, so the expected request can be written out literally and accept_for
// can compute the one answer that matches it.
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// Gate and most of the client reads below use this bound. A message that never arrives then ends
// as a failed expectation after 30 seconds instead of a read that hangs.
constexpr auto kLimit = std::chrono::seconds(30);

// One-shot signal between the test and a server session; waits at most kLimit.
class Gate {
 public:
  // May be called once per Gate: a second set_value on the same promise throws std::future_error.
  void open() { promise_.set_value(); }
  // Returns false when the time runs out. Waiting does not consume the signal, so a wait that
  // starts after open() returns true at once.
  bool wait() { return future_.wait_for(kLimit) == std::future_status::ready; }

 private:
  std::promise<void> promise_;
  // Initialised from promise_, which must therefore stay declared above it: members are
  // initialised in order of declaration.
  std::shared_future<void> future_ = promise_.get_future().share();
};

// The order of the entries matters, because the first test compares the request byte for byte. The
// host is used twice, as Host and inside Origin, and Origin keeps the http scheme even when the
// server speaks TLS.
Headers upgrade_headers(const std::string& host, const std::string& cookie = "a=1; b=2") {
  return {{"Host", host},
          {"Cookie", cookie},
          {"Origin", "http://" + host},
          {"Connection", "Upgrade"},
          {"Upgrade", "websocket"},
          {"Sec-WebSocket-Version", "13"},
          {"Sec-WebSocket-Key", kKey}};
}

// Records a failure without stopping the test, since the fatal gtest assertions cannot be used in
// a function that returns a value. Callers must check the pointer themselves before using it,
// which is why each call is followed by ASSERT_TRUE.
std::unique_ptr<WebSocket> connect_or_fail(const WsTestServer& server, const std::string& path) {
  auto socket = WebSocket::connect(server.url(path), upgrade_headers(server.host()));
  if (!socket) ADD_FAILURE() << socket.error().message;
  return socket ? std::move(*socket) : nullptr;
}

// A server-to-client text frame (unmasked) with a payload under 126 bytes.
std::string text_frame(const std::string& payload) {
  // The first byte, 0x81, marks a final fragment of type text. The second is the length with the
  // mask bit clear, so "first" becomes 0x81 0x05 and five letters. From 126 up that byte would
  // announce a longer length field instead, hence the limit.
  return std::string{'\x81', static_cast<char>(payload.size())} + payload;
}

TEST(WebSocketUpgrade, RequestIsTheCallersHeadersInOrderAndTextReachesTheServer) {
  // Both promises are declared before the server so that they outlive the session that fills them.
  std::promise<WsPeer::Message> received;
  std::promise<WsPeer::Message> after_close;
  WsTestServer server([&](WsPeer& peer) {
    peer.accept();
    received.set_value(peer.read());
    // This second read returns once the client has closed, and its result describes the Close
    // frame.
    after_close.set_value(peer.read());
  });
  auto socket = WebSocket::connect(
      server.url("/client/connector?X-Atmosphere-tracking-id=0&Content-Type=text%2Fx-gwt-rpc"),
      upgrade_headers(server.host(), ""));
  ASSERT_TRUE(socket) << socket.error().message;
  ASSERT_TRUE((*socket)->send_text(R"({"body":{},"type":"SAVE_USER_SETTINGS"})"));
  (*socket)->close();

  // get() blocks until the session has read the message, which also means the request has been
  // recorded by the time it is checked below.
  auto message = received.get_future().get();
  EXPECT_TRUE(message.ok && message.text) << message.error;
  EXPECT_EQ(message.payload, R"({"body":{},"type":"SAVE_USER_SETTINGS"})");
  auto closing = after_close.get_future().get();
  EXPECT_TRUE(closing.closed) << closing.error;
  EXPECT_EQ(closing.close_code, 0) << "a Close frame without code or reason";

  ASSERT_EQ(server.requests().size(), 1u);
  // The whole request is compared as one string, so a header that is added, dropped, renamed or
  // moved fails the test, as does a query whose percent-encoding was changed.
  EXPECT_EQ(server.requests()[0],
            "GET /client/connector?X-Atmosphere-tracking-id=0&Content-Type=text%2Fx-gwt-rpc HTTP/1.1\r\n"
            "Host: " + server.host() + "\r\n"
            "Cookie: \r\n"
            "Origin: http://" + server.host() + "\r\n"
            "Connection: Upgrade\r\n"
            "Upgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "\r\n");
}

// The cookie value holds a line break followed by what looks like another header. Sent as it
// stands, it would reach the server as two header lines, so connect has to refuse it.
TEST(WebSocketUpgrade, AHeaderThatCannotBeSentFailsBeforeConnecting) {
  WsTestServer server([](WsPeer& peer) { peer.accept(); });
  Headers headers = upgrade_headers(server.host(), "a=1\r\nX-Injected: 1");
  auto socket = WebSocket::connect(server.url("/"), headers);
  ASSERT_FALSE(socket);
  // rfind with start position 0 can match only at the beginning, which makes this a test for the
  // prefix; the detail after it is left open.
  EXPECT_EQ(socket.error().message.rfind("Failed to build WS request: ", 0), 0u)
      << socket.error().message;
  EXPECT_TRUE(server.requests().empty());
}

TEST(WebSocketUpgrade, UpToThreeRedirectsAreFollowed) {
  struct Case {
    int redirects;
    bool connects;
  };
  // One redirect gives two requests and three give four. With four redirects there are also four
  // requests, because the client gives up on receiving the fourth 302 and does not ask for /hop4.
  for (const Case c : {Case{1, true}, Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.redirects);
    // The session lambda holds this by reference, so it has to be filled after the server exists
    // and before the client connects.
    std::string localhost;  // set once the port is known
    WsTestServer server([&](WsPeer& peer) {
      const std::string target = peer.target();
      // "/hop" is four characters long, so "/hop2" yields "2" and hop 2, while "/start" counts as
      // hop 0.
      const int hop = target == "/start" ? 0 : std::stoi(target.substr(4));
      if (hop == c.redirects) {
        peer.accept();
        peer.read();  // until the client goes
        return;
      }
      // Each form of Location: absolute, absolute path, relative. (Another origin would not get
      // the cookies: see websocket_hostile_peer_test.)
      const std::string next = "hop" + std::to_string(hop + 1);
      const std::string location = hop == 0 ? "ws://" + localhost + "/" + next
                                   : hop == 1 ? "/" + next
                                              : next;
      peer.answer("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
    });
    localhost = server.host();
    auto socket = WebSocket::connect(server.url("/start"), upgrade_headers(server.host()));
    const auto requests = server.requests();
    if (c.connects) {
      ASSERT_TRUE(socket) << socket.error().message;
      // One request for /start and one for each redirect followed.
      ASSERT_EQ(requests.size(), static_cast<size_t>(c.redirects + 1));
    } else {
      ASSERT_FALSE(socket);
      EXPECT_NE(socket.error().message.find("redirect"), std::string::npos)
          << socket.error().message;
      ASSERT_EQ(requests.size(), 4u) << "the fourth redirect is not followed";
    }
    // Every hop sends the same headers.
    for (size_t i = 1; i < requests.size(); ++i) {
      // The pattern starts with the line break that ends the previous line, so Host has to begin a
      // line, and Cookie and Origin must follow it directly. Request 0 is left out, as it was not
      // caused by a redirect.
      EXPECT_NE(requests[i].find("\r\nHost: " + localhost + "\r\nCookie: a=1; b=2\r\nOrigin: http://" +
                                 server.host() + "\r\n"),
                std::string::npos)
          << requests[i];
    }
  }
}

// Computes the Sec-WebSocket-Accept value that the WebSocket protocol prescribes for a key: the
// key and a fixed GUID joined, hashed with SHA-1 and written in base64. A client compares it with
// its own calculation to know that the server understood the upgrade.
std::string accept_for(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // The 20 digest bytes become 28 base64 characters, and EVP_EncodeBlock adds a terminating NUL,
  // so 29 bytes are written. The returned length leaves the NUL out.
  unsigned char out[64];
  const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// Each case is a complete answer that must make connect fail with a message containing error_part.
TEST(WebSocketUpgrade, AnswersOtherThanAValidSwitchAreRefused) {
  struct Case {
    const char* name;
    std::string answer;
    std::string error_part;
  };
  // Used where the accept value must be right, so that the missing Upgrade field is the only thing
  // left to object to. The case with another key does the reverse: its value is well formed and
  // all other fields are in order.
  const std::string good_accept = accept_for(kKey);
  const std::vector<Case> cases = {
      {"forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied",
       "declined by the remote peer (HTTP 403)"},
      {"redirect without Location", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
       "declined by the remote peer (HTTP 302)"},
      {"accept made for another key",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: " + accept_for("AAAAAAAAAAAAAAAAAAAAAA==") + "\r\n\r\n",
       "Sec-WebSocket-Accept field is invalid"},
      {"no Upgrade field",
       "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           good_accept + "\r\n\r\n",
       "Upgrade field is missing"},
      {"not HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server([&](WsPeer& peer) { peer.answer(c.answer); });
    auto socket = WebSocket::connect(server.url("/"), upgrade_headers(server.host()));
    ASSERT_FALSE(socket);
    EXPECT_FALSE(socket.error().message.empty());
    EXPECT_NE(socket.error().message.find(c.error_part), std::string::npos)
        << socket.error().message;
  }
}

// The client may receive frames in the same read as the end of the HTTP answer. Bytes beyond the
// header have to be kept for the first read() calls, or both messages would be lost.
TEST(WebSocketUpgrade, FramesSentWithTheSwitchAnswerAreRead) {
  Gate done;
  WsTestServer server([&](WsPeer& peer) {
    // One write: the 101 and the first two messages reach the client together.
    peer.write_raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: " + accept_for(kKey) + "\r\n\r\n" +
                   text_frame("first") + text_frame("second"));
    // Keeps the session from finishing while the client is still reading. If the test stops early
    // and the gate stays shut, the wait gives up after kLimit.
    done.wait();
  });
  auto socket = connect_or_fail(server, "/");
  ASSERT_TRUE(socket);
  socket->set_read_timeout(kLimit);
  for (const char* expected : {"first", "second"}) {
    const WsMessage message = socket->read();
    EXPECT_EQ(message.kind, WsMessage::Kind::Text) << message.payload;
    EXPECT_EQ(message.payload, expected);
  }
  done.open();
}

TEST(WebSocketRead, ATimedOutReadLeavesAHalfFrameToBeCompletedByTheNextRead) {
  const std::string payload(100, 'x');
  // Two header bytes and 100 of payload make 102 bytes. The first write carries 40 of them, the
  // header and 38 letters, and the second the remaining 62.
  const std::string frame = text_frame(payload + "");
  Gate rest;
  Gate done;
  WsTestServer server([&](WsPeer& peer) {
    peer.accept();
    peer.write_raw(frame.substr(0, 40));
    // Without the signal the client never reached its second time-out, so sending the rest would
    // only blur the failure.
    if (!rest.wait()) return;
    peer.write_raw(frame.substr(40));
    peer.send_text("next");
    done.wait();
  });
  auto socket = connect_or_fail(server, "/");
  ASSERT_TRUE(socket);
  socket->set_read_timeout(std::chrono::milliseconds(200));
  // Timing out twice on the same half frame shows that a time-out neither ends the connection nor
  // discards what has arrived.
  EXPECT_EQ(socket->read().kind, WsMessage::Kind::TimedOut);
  EXPECT_EQ(socket->read().kind, WsMessage::Kind::TimedOut);
  rest.open();
  socket->set_read_timeout(std::nullopt);  // wait for ever
  WsMessage message = socket->read();
  EXPECT_EQ(message.kind, WsMessage::Kind::Text);
  // All 100 letters must be there, including the 38 that came before the time-outs.
  EXPECT_EQ(message.payload, payload);
  // A second message shows that the reader stopped exactly at the end of the first frame and is
  // still in step with the stream.
  message = socket->read();
  EXPECT_EQ(message.kind, WsMessage::Kind::Text);
  EXPECT_EQ(message.payload, "next");
  done.open();
}

TEST(WebSocketRead, APingIsAnsweredOnceWithAPongOfTheSamePayload) {
  std::promise<std::vector<std::string>> pongs;
  WsTestServer server([&](WsPeer& peer) {
    peer.accept();
    peer.ping("are you there?");
    const auto message = peer.read();  // the pong arrives on the way to the client's text
    EXPECT_EQ(message.payload, "after the ping");
    // Collected only after the text has been read: the pong was sent first on the same connection,
    // so it is in the list by now.
    pongs.set_value(peer.pongs());
  });
  auto socket = connect_or_fail(server, "/");
  ASSERT_TRUE(socket);
  socket->set_read_timeout(kLimit);
  // The ping is handed to the caller as a message of its own as well as being answered. It has to
  // be read before the text is sent, as the server relies on that order.
  const WsMessage ping = socket->read();
  EXPECT_EQ(ping.kind, WsMessage::Kind::Ping);
  EXPECT_EQ(ping.payload, "are you there?");
  ASSERT_TRUE(socket->send_text("after the ping"));
  // Comparing the whole list checks the count too: a second pong would make it longer.
  EXPECT_EQ(pongs.get_future().get(), std::vector<std::string>{"are you there?"});
}

TEST(WebSocketRead, TheEndOfTheConnectionIsReported) {
  struct Case {
    const char* name;
    // Runs in the session after the upgrade and one text message, so each case ends a connection
    // that was already working.
    std::function<void(WsPeer&)> end;
    WsMessage::Kind kind;
  };
  const std::vector<Case> cases = {
      {"server sends Close", [](WsPeer& peer) { peer.close(); }, WsMessage::Kind::Close},
      {"TCP dropped", [](WsPeer& peer) { peer.drop(); }, WsMessage::Kind::Error},
      {"TCP dropped in the middle of a frame",
       [](WsPeer& peer) {
         // The full frame is 12 bytes long. These five are the header and "hal", so the client
         // knows that seven more bytes are due when the connection drops.
         peer.write_raw(text_frame("half of it").substr(0, 5));
         peer.drop();
       },
       WsMessage::Kind::Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestServer server([&](WsPeer& peer) {
      peer.accept();
      peer.send_text("before the end");
      c.end(peer);
    });
    auto socket = connect_or_fail(server, "/");
    ASSERT_TRUE(socket);
    socket->set_read_timeout(kLimit);
    EXPECT_EQ(socket->read().payload, "before the end");
    const WsMessage end = socket->read();
    EXPECT_EQ(end.kind, c.kind) << end.payload;
    // A Close may come without a text, but an error has to say what went wrong.
    if (c.kind == WsMessage::Kind::Error) {
      EXPECT_FALSE(end.payload.empty());
    }
    // Nothing more comes from a connection that is over; reading again fails at once.
    EXPECT_EQ(socket->read().kind, WsMessage::Kind::Error);
    // Closing must also be possible on a connection that the other side has already ended.
    socket->close();
  }
}

TEST(WebSocketTls, ServerAndHostNameAreVerifiedAgainstTheNamedBundle) {
  for (const auto& c : test::tls_trust_cases()) {
    SCOPED_TRACE(c.name);
    // Set before connect so that this case's bundle is the one in force when the server
    // certificate is checked.
    test::ScopedEnv bundle("SSL_CERT_FILE", c.bundle);
    std::promise<std::string> received;
    WsTestServer server(
        [&](WsPeer& peer) {
          peer.accept();
          received.set_value(peer.read().payload);
        },
        WsTestServer::Tls{c.cert, c.key});
    auto socket = WebSocket::connect(server.url("/tls"), upgrade_headers(server.host()));
    if (c.trusted) {
      ASSERT_TRUE(socket) << socket.error().message;
      ASSERT_TRUE((*socket)->send_text("over TLS"));
      EXPECT_EQ(received.get_future().get(), "over TLS");
    } else {
      ASSERT_FALSE(socket);
      EXPECT_NE(socket.error().message.find("certificate verify failed"), std::string::npos)
          << socket.error().message;
      // The certificate is rejected during the TLS handshake, before the upgrade is sent, so the
      // server never sees the cookies.
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

// The owner waits in a read with a long time-out; another thread's interrupt must end it at once,
// over plain TCP and over TLS alike, and must stay harmless once the socket is gone.
TEST(WebSocketInterrupt, EndsAReadInProgressAtOnceAndNeverTouchesAClosedSocket) {
  const auto& certificates = test::test_certificates();
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    // Optional, so that the plain TCP pass leaves the environment as it is; in the TLS pass the
    // setting lasts until the end of the loop body.
    std::optional<test::ScopedEnv> trust;
    if (tls) trust.emplace("SSL_CERT_FILE", certificates.ca_cert.string());
    std::optional<WsTestServer::Tls> server_tls;
    if (tls) server_tls = WsTestServer::Tls{certificates.server_cert, certificates.server_key};
    WsTestServer server(
        [](WsPeer& peer) {
          peer.accept();
          peer.send_text("before the interrupt");
          peer.read();  // quiet until the client goes
        },
        server_tls);
    auto socket = connect_or_fail(server, "/");
    ASSERT_TRUE(socket);
    socket->set_read_timeout(kLimit);
    ASSERT_EQ(socket->read().payload, "before the interrupt");
    // Taken while the socket is open and kept beyond its destruction, which the last part of the
    // test depends on.
    const std::function<void()> interrupt = socket->interrupter();

    const auto started = std::chrono::steady_clock::now();
    std::thread interrupter([&] {
      // Gives the main thread time to block in read() first, so that the interrupt meets a read in
      // progress.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      interrupt();
      interrupt();  // twice is harmless
    });
    const WsMessage cut = socket->read();
    const auto waited = std::chrono::steady_clock::now() - started;
    // Joined before any check that could leave the function, because destroying a thread that is
    // still joinable terminates the process.
    interrupter.join();
    EXPECT_EQ(cut.kind, WsMessage::Kind::Error);
    EXPECT_EQ(cut.payload, "the connection was interrupted");
    // Two seconds lies well above the 100 ms delay and well below the 30 s time-out, so a slow
    // machine passes and a read that was not woken fails.
    EXPECT_LT(waited, std::chrono::seconds(2)) << "the read waited for its time-out";
    // The interruption is permanent: later reads report it again and sending fails, without
    // waiting for the time-out.
    EXPECT_EQ(socket->read().payload, "the connection was interrupted");
    EXPECT_FALSE(socket->send_text("after the interrupt"));
    socket->close();
    socket.reset();

    // The descriptors freed above are handed out again; an interrupt now must not reach them.
    std::vector<std::array<int, 2>> pairs(4);
    // POSIX gives out the lowest free descriptor numbers first, so these eight are likely to
    // include the one the socket used.
    for (auto& pair : pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
    // An interrupter that had merely remembered the descriptor number would now shut down one of
    // the new pairs.
    interrupt();
    for (auto& pair : pairs) {
      char byte = 'x';
      // A byte sent through each pair shows that it still works. MSG_NOSIGNAL turns a broken pair
      // into a failed check instead of a SIGPIPE that kills the process, and MSG_DONTWAIT keeps a
      // lost byte from blocking the test.
      EXPECT_EQ(::send(pair[0], &byte, 1, MSG_NOSIGNAL), 1) << "descriptor " << pair[0];
      EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), 1) << "descriptor " << pair[1];
      ::close(pair[0]);
      ::close(pair[1]);
    }
  }
}

TEST(WebSocketConnect, ARefusedPortIsAnError) {
  std::string url;
  {
    // The server exists only to obtain a port number that was free a moment ago; leaving the block
    // destroys it while the URL is kept.
    WsTestServer server([](WsPeer&) {});
    url = server.url("/");
  }  // the port is closed again
  auto socket = WebSocket::connect(url, upgrade_headers("127.0.0.1"));
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().message, "Connection refused");
}

}  // namespace
}  // namespace vantorel::net
