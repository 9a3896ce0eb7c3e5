// HttpClient against loopback servers that record the request bytes and replay scripted answers.
#include "net/http_client.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "support/raw_http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace vantorel::net {
namespace {

using test::http_answer;
using test::RawHttpServer;
using test::RawReply;

// The expected heads below spell this text out literally, so a change here needs the same change
// in the cases that pass it.
constexpr const char* kUserAgent = "Mozilla/5.0 (X11; Linux x86_64) test";

// The script ignores the request and its index and gives the same bytes to whatever arrives. It
// captures a copy, so it stays valid after the argument is gone.
RawHttpServer::Script always(std::string bytes) {
  return [bytes](const std::string&, size_t) { return RawReply{bytes}; };
}

// The port differs from server to server, so the expected Host line can only be put together once
// the server is up.
std::string host_of(const RawHttpServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

// Each case gets its own server and client, so the log holds exactly one request and no warm
// connection or earlier state can affect its bytes. The comparison covers the whole request, which
// catches an added, missing, reordered or recased header.
TEST(HttpClientWire, RequestBytesAreTheCallersHeadersInOrderAndCase) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    Headers headers;
    // nullopt means no body. The expected heads then still carry Content-Length: 0 for POST and
    // PUT, but no such line for GET and DELETE.
    std::optional<std::string> body;
    // Empty means that no User-Agent line is expected at all, not one with an empty value.
    std::string user_agent;
    std::string expected_head;  // {host} stands for 127.0.0.1:port
  };
  // The order expected throughout is Host, User-Agent if set, a default Accept-Encoding if the
  // caller gave none in any letter case, the caller's headers untouched, and Content-Length last.
  // A header with an empty value goes out as "Cookie:" with nothing after the colon. The lengths
  // count the body's bytes: {"settings":{}} is 15.
  const std::vector<Case> cases = {
      {"script POST with an empty cookie jar",
       "POST",
       "/api/auth/login",
       {{"Content-Type", "application/json; charset=UTF-8"},
        {"Accept", "*/*"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"X-Requested-With", "XMLHttpRequest"},
        {"Sec-CH-UA", "\"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\""},
        {"Origin", "https://example.test"},
        {"Cookie", ""}},
       std::string(R"({"password":"p","username":"u"})"),
       kUserAgent,
       "POST /api/auth/login HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "User-Agent: Mozilla/5.0 (X11; Linux x86_64) test\r\n"
       "Content-Type: application/json; charset=UTF-8\r\n"
       "Accept: */*\r\n"
       "Accept-Language: en-US,en;q=0.9\r\n"
       "Accept-Encoding: gzip, deflate, br, zstd\r\n"
       "X-Requested-With: XMLHttpRequest\r\n"
       "Sec-CH-UA: \"Not(A:Brand\";v=\"99\", \"Google Chrome\";v=\"133\"\r\n"
       "Origin: https://example.test\r\n"
       "Cookie:\r\n"
       "Content-Length: 31\r\n"
       "\r\n"},
      {"page load GET: Accept after Accept-Encoding stays where the caller put it",
       "GET",
       "/",
       {{"accept-encoding", "gzip, deflate, br, zstd"},
        {"Accept", "text/html,*/*;q=0.8"},
        {"Upgrade-Insecure-Requests", "1"}},
       std::nullopt,
       kUserAgent,
       "GET / HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "User-Agent: Mozilla/5.0 (X11; Linux x86_64) test\r\n"
       "accept-encoding: gzip, deflate, br, zstd\r\n"
       "Accept: text/html,*/*;q=0.8\r\n"
       "Upgrade-Insecure-Requests: 1\r\n"
       "\r\n"},
      {"no user agent, no Accept and no Accept-Encoding from the caller",
       "GET",
       "/x?a=1",
       {{"X-Mixed-CASE", "v"}},
       std::nullopt,
       "",
       "GET /x?a=1 HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept-Encoding: gzip, deflate, br, zstd\r\n"
       "X-Mixed-CASE: v\r\n"
       "\r\n"},
      {"PUT with a body",
       "PUT",
       "/api/users/settings",
       {{"Content-Type", "application/json; charset=UTF-8"},
        {"X-CSRF-Token", "t0k"},
        {"Cookie", "a=1; b=2"}},
       std::string(R"({"settings":{}})"),
       kUserAgent,
       "PUT /api/users/settings HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "User-Agent: Mozilla/5.0 (X11; Linux x86_64) test\r\n"
       "Accept-Encoding: gzip, deflate, br, zstd\r\n"
       "Content-Type: application/json; charset=UTF-8\r\n"
       "X-CSRF-Token: t0k\r\n"
       "Cookie: a=1; b=2\r\n"
       "Content-Length: 15\r\n"
       "\r\n"},
      {"POST without a body says Content-Length: 0",
       "POST",
       "/api/accounts/switch?accountId=A%201",
       {{"X-CSRF-Token", ""}},
       std::nullopt,
       "",
       "POST /api/accounts/switch?accountId=A%201 HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept-Encoding: gzip, deflate, br, zstd\r\n"
       "X-CSRF-Token:\r\n"
       "Content-Length: 0\r\n"
       "\r\n"},
      {"PUT without a body says Content-Length: 0",
       "PUT",
       "/p",
       {},
       std::nullopt,
       "",
       "PUT /p HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept-Encoding: gzip, deflate, br, zstd\r\n"
       "Content-Length: 0\r\n"
       "\r\n"},
      {"DELETE without a body",
       "DELETE",
       "/api/orders/cancel?accountId=1&orderChainId=2",
       {{"Accept", "*/*"}},
       std::nullopt,
       "",
       "DELETE /api/orders/cancel?accountId=1&orderChainId=2 HTTP/1.1\r\n"
       "Host: {host}\r\n"
       "Accept-Encoding: gzip, deflate, br, zstd\r\n"
       "Accept: */*\r\n"
       "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server(always(http_answer(200, "OK", {}, "ok")));
    HttpClient client({c.user_agent});
    auto response = client.send({c.method, server.url(c.path), c.headers, c.body});
    // The assertion must come before the response is dereferenced, since a failed send holds an
    // error instead of an answer.
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string expected = c.expected_head;
    // 6 is the length of the marker {host}. Each expected head must contain it, because replace
    // throws when find returns npos.
    expected.replace(expected.find("{host}"), 6, host_of(server));
    EXPECT_EQ(requests[0], expected + c.body.value_or(""));
  }
}

// Header text goes onto the wire as it is, so a CR LF in a value would start a header of its own.
// The cases cover that, a space in a name, an empty name and a NUL in a value.
TEST(HttpClientWire, HeaderWithALineBreakIsRefusedBeforeAnythingIsSent) {
  RawHttpServer server(always(http_answer(200, "OK", {}, "")));
  HttpClient client({});
  // The NUL case gives its length, 3, because building the string from the literal alone would
  // stop at the NUL and leave a harmless "a".
  for (const Header& bad : {Header{"Cookie", "a=1\r\nX-Injected: 1"}, Header{"Bad Name", "v"},
                            Header{"", "v"}, Header{"X-Nul", std::string("a\0b", 3)}}) {
    auto response = client.send({"GET", server.url("/"), {bad}, std::nullopt});
    EXPECT_FALSE(response) << bad.name;
  }
  // Counting connections is stricter than counting requests: it shows that the refusal came before
  // the client even connected.
  EXPECT_EQ(server.connections(), 0u);
}

// Compresses the text in one call per library. Each branch sizes its buffer by the library's own
// worst-case bound, so the output fits, and then cuts it to the length really written. An encoding
// without a branch throws, so a typing error in a test can't pass for plain text.
std::string compress(const std::string& encoding, const std::string& text) {
  if (encoding == "gzip" || encoding == "deflate") {
    z_stream stream{};
    // 31: gzip wrapper; 15: the zlib wrapper that HTTP calls deflate.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, encoding == "gzip" ? 31 : 15, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
    // The bound depends on the window and wrapper set above, so it can be asked for only after
    // deflateInit2.
    std::string out(deflateBound(&stream, text.size()), '\0');
    // The cast is there for zlib's signature, whose input pointer is not const by default; deflate
    // does not write to the input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // With Z_FINISH, Z_STREAM_END alone means that the stream is complete. Z_OK would mean that
    // output is still pending.
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  }
  if (encoding == "br") {
    // This variable works both ways: it passes the buffer's capacity in, and the encoder
    // overwrites it with the encoded length used by the resize.
    size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                               text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
      throw std::runtime_error("brotli");
    out.resize(size);
    return out;
  }
  if (encoding == "zstd") {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    // ZSTD_compress returns either a length or an error code in the same size_t, so it must be
    // checked before it is used as a size.
    if (ZSTD_isError(size)) throw std::runtime_error("zstd");
    out.resize(size);
    return out;
  }
  throw std::invalid_argument(encoding);
}

TEST(HttpClientBody, EachAdvertisedContentEncodingIsDecoded) {
  std::string text;
  // The pieces differ only in their number, so each encoding can shrink the text well below the
  // quarter demanded below.
  for (int i = 0; i < 2000; ++i) text += "{\"orderId\":" + std::to_string(i) + ",\"side\":\"BUY\"}";
  for (const std::string encoding : {"gzip", "deflate", "br", "zstd"}) {
    SCOPED_TRACE(encoding);
    const std::string encoded = compress(encoding, text);
    // Proves that the server really sends something other than the text, so a client handing the
    // raw bytes through would fail the body comparison.
    ASSERT_LT(encoded.size(), text.size() / 4);
    RawHttpServer server(always(http_answer(200, "OK", {{"Content-Encoding", encoding}}, encoded)));
    HttpClient client({});
    auto response = client.send(
        {"GET", server.url("/"), {{"Accept-Encoding", "gzip, deflate, br, zstd"}}, std::nullopt});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, text);
    // Decoding the body leaves the header in place: the caller still sees which encoding the
    // server used.
    EXPECT_EQ(header_values(response->headers, "content-encoding"),
              std::vector<std::string>{encoding});
  }
}

// The status line and headers are fine and say 200, yet the send must fail as a whole rather than
// return the raw bytes or an empty body.
TEST(HttpClientBody, ABodyThatDoesNotDecodeIsATransportError) {
  RawHttpServer server(
      always(http_answer(200, "OK", {{"Content-Encoding", "gzip"}}, "this is not gzip at all")));
  HttpClient client({});
  auto response = client.send({"GET", server.url("/"), {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_FALSE(response.error().message.empty());
}

// The chain is POST /login, then 302 to /step, then 303 to /final?x=1, then 200. The script picks
// its answer by the start of the request line, so the order of arrival doesn't matter to it.
TEST(HttpClientRedirects, CookiesOfEveryAnswerAreKeptAndTheLastUrlAnswers) {
  RawHttpServer server([](const std::string& request, size_t) {
    if (request.rfind("POST /login ", 0) == 0)
      return RawReply{http_answer(302, "Found",
                                  {{"Set-Cookie", "SESSION=abc; Path=/; HttpOnly"},
                                   {"Location", "/step"},
                                   {"X-Hop", "first"}},
                                  "")};
    // The space after the path ends the match there; /step with a query or a longer name would
    // fall through to the final answer.
    if (request.rfind("GET /step ", 0) == 0)
      return RawReply{http_answer(303, "See Other",
                                  {{"set-cookie", "JSESSIONID=j1"}, {"Location", "/final?x=1"}}, "")};
    return RawReply{http_answer(
        200, "OK",
        {{"Set-Cookie", "a=1"}, {"X-Two", "2"}, {"Set-Cookie", "b=2"}, {"x-one", "1"}}, "done")};
  });
  HttpClient client({kUserAgent});
  auto response =
      client.send({"POST", server.url("/login"), {{"X-Custom", "kept"}}, std::string("{}")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  // The URL reported is the one that finally answered, made absolute from the relative Location.
  EXPECT_EQ(response->url, server.url("/final?x=1"));
  EXPECT_EQ(response->body, "done");
  // Values come hop by hop in arrival order, with attributes such as Path kept, and whether the
  // server wrote Set-Cookie or set-cookie makes no difference.
  EXPECT_EQ(response->set_cookies,
            (std::vector<std::string>{"SESSION=abc; Path=/; HttpOnly", "JSESSIONID=j1", "a=1", "b=2"}));
  // Only the final answer's headers, in arrival order and case.
  const Headers expected_headers = {{"Set-Cookie", "a=1"},
                                    {"X-Two", "2"},
                                    {"Set-Cookie", "b=2"},
                                    {"x-one", "1"},
                                    {"Content-Length", "4"}};
  // Comparing the whole lists also proves that X-Hop from the first answer is gone. The script
  // names no Content-Length; the server side adds it, 4 for "done".
  EXPECT_EQ(response->headers, expected_headers);

  // The POST became a GET without a body, as a browser does it.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Index 0 is the original POST, 1 the request after the 302 and 2 the one after the 303. The
  // caller's own header has to be on both followed requests.
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(requests[i].rfind("GET /", 0), 0u) << requests[i];
    EXPECT_EQ(requests[i].find("Content-Length"), std::string::npos) << requests[i];
    EXPECT_NE(requests[i].find("\r\nX-Custom: kept\r\n"), std::string::npos) << requests[i];
  }
}

// Each answer points to /again, so the chain can end only through the client's own limit. The text
// must mention redirects, to tell this apart from a time-out.
TEST(HttpClientRedirects, AnEndlessRedirectLoopIsATransportError) {
  RawHttpServer server(always(http_answer(302, "Found", {{"Location", "/again"}}, "")));
  HttpClient client({});
  auto response = client.send({"GET", server.url("/"), {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message.find("redirects"), std::string::npos)
      << response.error().message;
}

// A send fails only when no complete answer could be had. For statuses of 400 and up the caller
// still gets the body, URL and cookies, and must ask is_success or is_error_status.
TEST(HttpClientStatus, AnErrorStatusIsAnAnswerNotAFailure) {
  for (int status : {400, 403, 404, 500, 503}) {
    RawHttpServer server(always(http_answer(status, "Whatever", {{"Set-Cookie", "s=1"}}, "denied")));
    HttpClient client({});
    auto response = client.send({"GET", server.url("/api/x"), {}, std::nullopt});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, status);
    EXPECT_TRUE(response->is_error_status());
    EXPECT_FALSE(response->is_success());
    EXPECT_EQ(response->body, "denied");
    EXPECT_EQ(response->url, server.url("/api/x"));
    EXPECT_EQ(response->set_cookies, std::vector<std::string>{"s=1"});
  }
}

// Finds a loopback port on which nothing listens by letting the kernel choose one, reading the
// number back and closing the socket again.
uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the structure leaves sin_port at 0, which asks bind for any free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound but never listening: connecting is refused
  // getsockname stores the port in network byte order, while callers print it as a plain number.
  return ntohs(address.sin_port);
}

TEST(HttpClientTransport, ARefusedConnectionGivesCurlsText) {
  const uint16_t port = closed_port();
  HttpClient client({});
  auto response =
      client.send({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, std::nullopt});
  ASSERT_FALSE(response);
  const std::string& text = response.error().message;
  // The elapsed milliseconds in the middle of the text vary from run to run, so the parts before
  // and after them are checked separately.
  EXPECT_EQ(text.rfind("Failed to connect to 127.0.0.1 port " + std::to_string(port) + " after ", 0),
            0u)
      << text;
  EXPECT_NE(text.find(" ms: Couldn't connect to server"), std::string::npos) << text;
}

TEST(HttpClientTransport, AServerThatNeverAnswersTimesOut) {
  // The server takes the request and keeps the connection open without a byte in reply, so nothing
  // but the client's clock can end the send.
  RawHttpServer server([](const std::string&, size_t) { return RawReply{"", true}; });
  HttpClient client({"", std::chrono::milliseconds(300)});
  auto response = client.send({"GET", server.url("/"), {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message.find("timed out"), std::string::npos)
      << response.error().message;
}

// The head promises 100 bytes but "only part" is 9. A caller must not mistake such a fragment for
// a complete 200 answer.
TEST(HttpClientTransport, AnAnswerCutShortIsATransportError) {
  RawHttpServer server([](const std::string&, size_t) {
    return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part", false, true};
  });
  HttpClient client({});
  auto response = client.send({"GET", server.url("/"), {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_FALSE(response.error().message.empty());
}

TEST(HttpClientTls, PeerAndHostNameAreVerifiedAgainstTheNamedBundle) {
  for (const auto& c : test::tls_trust_cases()) {
    SCOPED_TRACE(c.name);
    // The variable has to be set before the client is built and used, and its scope is one
    // iteration, so no case sees the bundle of the one before.
    test::ScopedEnv bundle("SSL_CERT_FILE", c.bundle);
    RawHttpServer server(always(http_answer(200, "OK", {}, "secret")),
                         RawHttpServer::Tls{c.cert, c.key});
    HttpClient client({});
    auto response = client.send({"GET", server.url("/"), {}, std::nullopt});
    if (c.trusted) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body, "secret");
    } else {
      ASSERT_FALSE(response);
      EXPECT_FALSE(response.error().message.empty());
      // An untrusted peer must be dropped during the handshake. An empty log shows that the
      // request, which could carry credentials, was not sent first.
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST(HttpClientPool, ConcurrentSendsEachGetTheirOwnAnswer) {
  RawHttpServer server([](const std::string& request, size_t) {
    // Echoes the path from the request line: in "GET /t1/2 HTTP/1.1" it starts at 4 and the next
    // space is at 9, which gives the five characters "/t1/2". Each answer thus names the request
    // it belongs to.
    const auto start = request.find(' ') + 1;
    return RawReply{
        http_answer(200, "OK", {}, request.substr(start, request.find(' ', start) - start))};
  });
  HttpClient client({});
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. The rest is taken by
    // reference, which holds because the threads are joined before those objects go away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto response = client.send({"GET", server.url(path), {}, std::nullopt});
        // A failed send or an answer meant for another thread is simply not counted, and shows up
        // as a total below 4 x 10 = 40.
        if (response && response->body == path) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 40);
  // Warm connections are reused: far fewer connections than requests.
  EXPECT_LE(server.connections(), 8u);
}

TEST(HttpClientHelpers, PercentEncodeQueryKeepsOnlyUnreservedBytes) {
  // Encoding works byte by byte with upper-case hex: a space becomes %20 and not a plus sign, and
  // a two-byte UTF-8 character becomes two escapes. The last case passes its length so that the
  // leading NUL is part of the input.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c&d=e/f?g#h%", "a%20b%2Bc%26d%3De%2Ff%3Fg%23h%25"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& [raw, encoded] : cases) EXPECT_EQ(percent_encode_query(raw), encoded) << raw;
}

TEST(HttpClientHelpers, HeaderValuesMatchNamesWithoutRegardToCase) {
  const Headers headers = {{"Set-Cookie", "a=1"}, {"X", "y"}, {"set-cookie", "b=2"}, {"SET-COOKIE", ""}};
  // Matches come back in list order, and one with an empty value still counts.
  EXPECT_EQ(header_values(headers, "set-Cookie"), (std::vector<std::string>{"a=1", "b=2", ""}));
  // The whole name must match, so a header whose name merely begins the same way is not taken.
  EXPECT_TRUE(header_values(headers, "Set-Cookie2").empty());
}

}  // namespace
}  // namespace vantorel::net
