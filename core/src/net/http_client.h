// The HTTP client every DXtrade request goes through: libcurl underneath, one pool of warm
// connections per client. The only header of the app (with websocket.h) that stands in front of a
// network library; no libcurl type leaks out of it.
//
// Thread safety: one HttpClient is shared by every operation of a session; send() may be called
// from any number of threads at once (each call takes its own connection handle from the pool).
// Free functions are pure and safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "size_limits.h"

namespace vantorel::net {

// One header line. Lists of headers keep their order: requests send them exactly in list order and
// with the name's case as written; responses keep them in arrival order and case.
struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The values of every header called `name` (compared without regard to case), in order.
std::vector<std::string> header_values(const Headers& headers, std::string_view name);

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT"
  std::string url;
  Headers headers;
  // Absent: no body. A POST or PUT without a body still says Content-Length: 0.
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::string url;      // the URL that answered: the request's, or the last one after redirects
  Headers headers;      // the final answer's headers, in arrival order
  // Every Set-Cookie value of every answer in the redirect chain, in arrival order: a session
  // cookie set on a redirect is kept as a browser keeps it.
  std::vector<std::string> set_cookies;
  std::string body;     // decoded (gzip, deflate, br, zstd)

  bool is_success() const { return status >= 200 && status < 300; }
  bool is_error_status() const { return status >= 400 && status < 600; }
};

// No answer at all (DNS, connection, TLS, time-out, too many redirects, a refused redirect, an
// answer past the size bounds): the transport's own text, e.g. "Failed to connect to 127.0.0.1
// port 1 after 0 ms: Couldn't connect to server".
struct TransportError {
  std::string message;
};

struct HttpClientOptions {
  std::string user_agent;  // sent as User-Agent on every request; empty: none
  std::chrono::milliseconds timeout{30000};  // per request, the whole exchange (redirects included)
  // A decoded body longer than this fails the request; tests lower it.
  std::size_t max_body_bytes = limits::http_body_bytes;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request over HTTP/1.1 and returns the answer, whatever its status. Redirects are
  // followed (a 301/302/303 turns a POST into a GET, as browsers do; 307/308 send the body
  // again), but never from https to http, and never to another origin (scheme, host, port) when
  // the hop would carry the request's body or a non-empty Cookie or Authorization header: those
  // fail with a TransportError before anything is sent there. Accept-Encoding is always
  // "gzip, deflate, br, zstd" and the body comes back decoded. TLS verifies the peer and its host
  // name against the system trust store, or against the bundle named by SSL_CERT_FILE when that is
  // set (as OpenSSL programs do).
  //
  // On the wire: the request line, Host, User-Agent (when set), then the request's headers in list
  // order (one with an empty value goes out as "Name:"), then Content-Length when there is a body
  // or the method is POST or PUT. Accept-Encoding is put after User-Agent only when the list has
  // none; nothing else is added. A header name that is not a token, or a name or value holding CR,
  // LF or NUL, fails with a TransportError before anything is sent. At most 10 redirects; each hop
  // sends the request's headers again, without the cookies set by earlier hops: those come back in
  // set_cookies. Bounds (size_limits.h): the decoded body (max_body_bytes) and the headers of one
  // answer; past either the request fails.
  tl::expected<HttpResponse, TransportError> send(const HttpRequest& request);

 private:
  struct Pool;
  HttpClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// A URL query value, percent-encoded: letters, digits and "-._~" stay, every other byte is %XX
// (upper-case hex).
std::string percent_encode_query(std::string_view value);

}  // namespace vantorel::net
