// HttpClient against loopback servers that try to take more than an answer: redirects that would
// carry the password or the cookies elsewhere or down to plain HTTP, bodies and headers without
// end, a trickle. Each must end in a clear TransportError with memory bounded.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "size_limits.h"
#include "net/http_client.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace vantorel::net {
namespace {

using test::http_answer;
using test::RawHttpServer;
using test::RawReply;

// The password in this body is the marker that the redirect test looks for in what reached the
// other server.
constexpr const char* kLoginBody = R"({"password":"hunter2","username":"trader"})";

RawHttpServer::Script always(std::string bytes) {
  return [bytes](const std::string&, size_t) { return RawReply{bytes}; };
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each case sends a first server's redirect to one of two shared servers and then looks at that
// server's log. What counts is not just the error returned but that the target saw no request at
// all when the redirect is refused.
TEST(HttpClientHostileRedirects, NothingSecretFollowsARedirectOutOfItsOrigin) {
  // Makes the client trust the test certificates. Without it the HTTPS cases would fail in the
  // handshake and never get as far as the redirect.
  test::ScopedEnv bundle("SSL_CERT_FILE", test::test_certificates().ca_cert.string());
  const auto& certificates = test::test_certificates();
  // Where the redirects point: records whatever reaches it.
  RawHttpServer elsewhere(always(http_answer(200, "OK", {}, "took it")));
  RawHttpServer elsewhere_tls(always(http_answer(200, "OK", {}, "took it")),
                              RawHttpServer::Tls{certificates.server_cert, certificates.server_key});
  struct Case {
    const char* name;
    bool tls;                // the first server speaks HTTPS
    int status;              // its redirect
    std::string location;    // where to; {plain} and {tls} stand for the other servers
    std::string method;
    Headers headers;
    bool followed;           // else refused, with this in the text:
    std::string refusal;
    // The server whose log is compared before and after the send; it must be the one that location
    // points to.
    const RawHttpServer* target;
  };
  // The target's scheme, the method kept by 307 and 308, and the caller's headers decide the
  // outcome. Going from HTTPS to HTTP is refused even with nothing secret on board, while an empty
  // Cookie header doesn't count as carrying cookies.
  const std::vector<Case> cases = {
      {"login 307 from https to http on another host: the password stays", true, 307,
       "{plain}/api/auth/login", "POST", {{"Content-Type", "application/json"}}, false,
       "refused a redirect from HTTPS to plain HTTP", &elsewhere},
      {"login 307 to another origin over https: the body stays", true, 307,
       "{tls}/api/auth/login", "POST", {}, false, "another origin", &elsewhere_tls},
      {"login 308 to another origin over http", false, 308, "{plain}/x", "POST", {}, false,
       "another origin", &elsewhere},
      {"GET with cookies 302 to another origin: the cookies stay", false, 302, "{plain}/x", "GET",
       {{"Cookie", "JSESSIONID=secret"}}, false, "cookies or credentials", &elsewhere},
      {"GET with Authorization 301 to another origin", false, 301, "{plain}/x", "GET",
       {{"Authorization", "Bearer secret"}}, false, "cookies or credentials", &elsewhere},
      {"GET without credentials 302 from https to http", true, 302, "{plain}/x", "GET", {}, false,
       "plain HTTP", &elsewhere},
      {"GET without credentials 302 to another origin is followed", false, 302, "{plain}/x", "GET",
       {{"Cookie", ""}}, true, "", &elsewhere},
      {"POST 303 to another origin without cookies is followed as a GET", false, 303, "{plain}/x",
       "POST", {}, true, "", &elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target servers outlive the single case, so their logs grow and only the difference tells
    // what this case sent.
    const size_t before = c.target->requests().size();
    std::string location = c.location;
    // Swaps the marker for the real origin, whose port is known only at run time. For "{plain}/x"
    // the closing brace is at 6, so the first 7 characters are replaced and "/x" stays.
    location.replace(0, location.find('}') + 1,
                     location.rfind("{plain}", 0) == 0 ? elsewhere.url("") : elsewhere_tls.url(""));
    auto script = always(http_answer(c.status, "Moved", {{"Location", location}}, ""));
    // An optional lets one variable hold either a plain or a TLS server, built in place, and keeps
    // it alive until the end of the iteration.
    std::optional<RawHttpServer> first;
    if (c.tls)
      first.emplace(script, RawHttpServer::Tls{certificates.server_cert, certificates.server_key});
    else
      first.emplace(script);
    // Another port on loopback is another origin.
    HttpClient client({});
    auto response = client.send({c.method, first->url("/api/auth/login"), c.headers,
                                 c.method == "POST" ? std::optional<std::string>(kLoginBody)
                                                    : std::nullopt});
    const auto reached = c.target->requests();
    if (c.followed) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body, "took it");
      // The count is asserted first because back() below needs a log that isn't empty.
      ASSERT_EQ(reached.size(), before + 1);
      EXPECT_FALSE(contains(reached.back(), "hunter2")) << reached.back();
      // Both followed cases must arrive as a GET: one began as a GET, the other was a POST turned
      // into one by the 303, which also drops the login body.
      EXPECT_EQ(reached.back().rfind("GET /x ", 0), 0u) << reached.back();
    } else {
      ASSERT_FALSE(response);
      EXPECT_TRUE(contains(response.error().message, c.refusal)) << response.error().message;
      EXPECT_EQ(reached.size(), before) << "nothing reaches the other server";
    }
  }
}

// The counterpart to the refusals above: a 307 keeps method and body, and since scheme, host and
// port stay the same, the password and the cookie may go along.
TEST(HttpClientHostileRedirects, A307WithinTheOriginSendsTheBodyAgain) {
  RawHttpServer server([](const std::string& request, size_t) {
    if (request.rfind("POST /login ", 0) == 0)
      return RawReply{http_answer(307, "Temporary Redirect", {{"Location", "/api/login"}}, "")};
    return RawReply{http_answer(200, "OK", {}, "in")};
  });
  HttpClient client({});
  auto response = client.send({"POST", server.url("/login"), {{"Cookie", "s=1"}}, kLoginBody});
  ASSERT_TRUE(response) << response.error().message;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].rfind("POST /api/login ", 0), 0u) << requests[1];
  EXPECT_TRUE(contains(requests[1], kLoginBody)) << requests[1];
  EXPECT_TRUE(contains(requests[1], "\r\nCookie: s=1\r\n")) << requests[1];
}

TEST(HttpClientHostileBodies, AnAnswerPastTheBoundsFailsWithoutBeingKept) {
  // 1 MiB is 1048576 bytes, the figure that the refusal texts below repeat; change them together.
  constexpr size_t kBound = 1024 * 1024;
  // A body of gigabytes, made as it is sent: Content-Length given, chunked without end, or a small
  // gzip that unpacks past the bound.
  std::string zeros(4 * kBound, '\0');
  uLongf packed_size = compressBound(zeros.size());
  std::string packed(packed_size, '\0');
  // packed_size goes in as the buffer's capacity and comes back as the compressed length, so the
  // resize must follow this call.
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9);
  packed.resize(packed_size);  // zlib format: the "deflate" content encoding
  std::string many_headers = "HTTP/1.1 200 OK\r\n";
  // Building up to twice the limit keeps the block over the bound whatever value the limit is
  // given.
  while (many_headers.size() < 2 * limits::http_header_bytes)
    many_headers += "X-Filler: " + std::string(1000, 'h') + "\r\n";

  struct Case {
    const char* name;
    RawReply reply;
    std::string refusal;
  };
  const std::string chunk(64 * 1024, 'x');
  // Returns a stream that goes on until send reports false, that is, until the client has hung up.
  // The captures are copies because the stream is called after this lambda has returned.
  const auto endless = [chunk](const std::string& framing) {
    return [chunk, framing](const RawReply::Send& send) {
      // The chunk is 64 x 1024 = 65536 bytes, 10000 in the hexadecimal that chunk sizes use. The
      // closing chunk of size zero is never sent, so the body has no end.
      const std::string piece = framing == "chunked" ? "10000\r\n" + chunk + "\r\n" : chunk;
      while (send(piece)) {
      }
    };
  };
  // The bound has to hold for a length announced up front, for one that is never announced, for
  // the decoded rather than the received size, and for headers, which have a limit of their own.
  // An error status gets no exemption.
  const std::vector<Case> cases = {
      {"2 GiB announced and streamed",
       {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", false, false, endless("plain")},
       "larger than 1048576 bytes"},
      {"an error status with a body without end",
       {"HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n", false, false, endless("chunked")},
       "larger than 1048576 bytes"},
      {"a small deflate that unpacks to four times the bound",
       {http_answer(200, "OK", {{"Content-Encoding", "deflate"}}, packed)},
       "larger than 1048576 bytes"},
      {"headers without end",
       {many_headers + "\r\n"},
       "headers are larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](const std::string&, size_t) { return c.reply; });
    HttpClientOptions options;
    // Far longer than the 10 seconds allowed below, so a send that ended through the time-out
    // could not pass as a refusal at the bound.
    options.timeout = std::chrono::seconds(20);
    options.max_body_bytes = kBound;
    HttpClient client(options);
    const auto started = std::chrono::steady_clock::now();
    auto response = client.send({"GET", server.url("/"), {}, std::nullopt});
    ASSERT_FALSE(response) << "status " << response->status;
    EXPECT_TRUE(contains(response.error().message, c.refusal)) << response.error().message;
    // Refused when the bound was reached, not at the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

// 1000 bytes at one per 100 ms would take about 100 seconds. Each gap is well inside the 700 ms,
// so a limit on silence alone would not fire; the time-out has to cover the whole transfer.
TEST(HttpClientHostileBodies, ATrickleEndsAtTheTimeOut) {
  RawHttpServer server([](const std::string&, size_t) {
    RawReply reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"};
    reply.stream = [](const RawReply::Send& send) {
      // One byte every 100 ms, for as long as the client listens.
      for (;;) {
        // A failed send means that the client has gone, and returning here is what lets the
        // server's side finish.
        if (!send("x")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    };
    return reply;
  });
  HttpClient client({"", std::chrono::milliseconds(700)});
  auto response = client.send({"GET", server.url("/"), {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_TRUE(contains(response.error().message, "timed out")) << response.error().message;
}

TEST(HttpClientHostileBodies, TheTimeOutCoversAWholeChainOfSlowRedirects) {
  // Each hop answers just inside the time-out; the chain as a whole must not.
  RawHttpServer server([](const std::string&, size_t index) {
    // Two hops take 500 ms and fit into the 600 ms given below; the third would be done at 750 ms.
    // If the clock restarted at each hop, the time-out would not be reached.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return RawReply{
        http_answer(302, "Found", {{"Location", "/hop" + std::to_string(index + 1)}}, "")};
  });
  HttpClient client({"", std::chrono::milliseconds(600)});
  auto response = client.send({"GET", server.url("/"), {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_TRUE(contains(response.error().message, "timed out")) << response.error().message;
  // The third request is the last that can start within the time-out, so a fourth would mean that
  // the chain went on past it.
  EXPECT_LE(server.requests().size(), 3u);
}

}  // namespace
}  // namespace vantorel::net
