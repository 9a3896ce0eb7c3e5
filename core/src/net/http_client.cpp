// libcurl behind HttpClient. Each send() takes a warm easy handle from the client's pool (its
// connections, DNS and TLS sessions survive curl_easy_reset) and gives it back afterwards.
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "net/parsed_url.h"
#include "size_limits.h"
#include "util/text.h"

namespace vantorel::net {

namespace {

constexpr const char* kAcceptEncoding = "gzip, deflate, br, zstd";
// A loop between two pages must end with an error, not a hang.
constexpr long kMaxRedirects = limits::http_redirects;

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return iequals(h.name, name); });
}

// A name or value that could end the header line early would let one header smuggle others in.
bool is_safe_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_token(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
  });
}

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlList {
  curl_slist* head = nullptr;
  ~CurlList() { curl_slist_free_all(head); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(head, line.c_str());
    if (next == nullptr) return false;
    head = next;
    return true;
  }
};

// State of one transfer (every hop of a redirect chain), reached from curl's callbacks.
struct Transfer {
  HttpResponse response;
  std::string_view upload;  // PUT body
  size_t upload_offset = 0;
  size_t body_limit = limits::http_body_bytes;
  size_t header_bytes = 0;  // of the answer being read
  // Why a callback stopped the transfer; curl's own text for it would say only "write error".
  std::optional<std::string> refused;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string& body = transfer->response.body;
  if (size * count > transfer->body_limit - body.size()) {
    transfer->refused = "the answer's body is larger than " +
                        std::to_string(transfer->body_limit) + " bytes";
    return 0;  // curl ends the transfer
  }
  body.append(data, size * count);
  return size * count;
}

// Called once per header line of every answer in a redirect chain (status lines included).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  HttpResponse& response = transfer->response;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer begins (an interim 1xx or the next hop): only the final answer's headers are
    // kept.
    response.headers.clear();
    transfer->header_bytes = line.size();
    return line.size();
  }
  transfer->header_bytes += line.size();
  if (transfer->header_bytes > limits::http_header_bytes) {
    transfer->refused = "the answer's headers are larger than " +
                        std::to_string(limits::http_header_bytes) + " bytes";
    return 0;
  }
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    // An obsolete folded continuation of the previous header's value.
    if (!response.headers.empty()) {
      auto& value = response.headers.back().value;
      value += ' ';
      value += trim(line);
      if (iequals(response.headers.back().name, "Set-Cookie") && !response.set_cookies.empty())
        response.set_cookies.back() = value;
    }
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();  // the blank line ending the head
  Header header{std::string(trim(line.substr(0, colon))),
                std::string(trim(line.substr(colon + 1)))};
  if (iequals(header.name, "Set-Cookie")) response.set_cookies.push_back(header.value);
  response.headers.push_back(std::move(header));
  return line.size();
}

size_t on_upload_read(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = std::min(size * count, transfer->upload.size() - transfer->upload_offset);
  std::memcpy(buffer, transfer->upload.data() + transfer->upload_offset, n);
  transfer->upload_offset += n;
  return n;
}

// A redirect that keeps the PUT (307/308) sends the body again from the start.
int on_upload_seek(void* user, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > transfer->upload.size())
    return CURL_SEEKFUNC_CANTSEEK;
  transfer->upload_offset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// One request of a redirect chain.
struct Hop {
  std::string url;
  std::string method;
  bool with_body = false;  // the request's body goes along (a 303 or a POST's 301/302 drop it)
};

// Scheme, host and port of a URL, in lower case, the port always set.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  std::string text() const { return scheme + "://" + host + ":" + port; }
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  const auto parsed = ParsedUrl::parse(url);
  if (!parsed) return std::nullopt;
  auto scheme = parsed->part(CURLUPART_SCHEME);
  auto host = parsed->part(CURLUPART_HOST);
  auto port = parsed->part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{lower(*scheme), lower(*host), std::move(*port)};
}

}  // namespace

struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;

  ~Pool() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
  }

  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* handle) {
    std::lock_guard lock(mutex);
    idle.push_back(handle);
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  global_init_once();
}

HttpClient::~HttpClient() = default;

namespace {

tl::expected<std::string, TransportError> perform(CURL* handle, const Hop& hop,
                                                  const HttpRequest& request, const CurlList& lines,
                                                  const HttpClientOptions& options,
                                                  std::chrono::milliseconds time_left,
                                                  Transfer& transfer) {
  curl_easy_reset(handle);
  transfer.response.body.clear();
  transfer.upload_offset = 0;
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lines.head);
  if (!options.user_agent.empty())
    curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
  // Decoding is switched on by this option alone; when the caller's list holds Accept-Encoding,
  // curl sends the caller's line in its place instead of one of its own.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<long long>(1, time_left.count())));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl itself ignores SSL_CERT_FILE; OpenSSL programs honour it, and so do we.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  // A Content-Length past the bound is refused before the body is read.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.body_limit));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);

  // POST goes through curl's POST and PUT through its upload; other methods are sent as named.
  static const std::string empty_body;
  const std::string& body = hop.with_body && request.body ? *request.body : empty_body;
  if (hop.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  } else if (hop.method == "PUT") {
    transfer.upload = body;
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, on_upload_read);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, on_upload_seek);
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &transfer);
  } else if (hop.method == "GET" && !hop.with_body) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD" && !hop.with_body) {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    if (hop.with_body) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    }
  }

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) {
    if (transfer.refused) return tl::unexpected(TransportError{*transfer.refused});
    if (code == CURLE_FILESIZE_EXCEEDED)
      return tl::unexpected(TransportError{"the answer's body is larger than " +
                                           std::to_string(transfer.body_limit) + " bytes"});
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return tl::unexpected(TransportError{std::move(text)});
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  const long status = transfer.response.status;
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
    return std::string();
  const char* location = nullptr;
  curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
  return location != nullptr ? std::string(location) : std::string();
}

}  // namespace

tl::expected<HttpResponse, TransportError> HttpClient::send(const HttpRequest& request) {
  // curl writes its own lines before the caller's (Host, User-Agent) and some after them
  // (Content-Length). Everything else that curl would add on its own is switched off with an
  // empty "Name:" entry, so the caller's list is what goes on the wire, in its order and case.
  CurlList lines;
  for (const Header& header : request.headers) {
    if (!is_token(header.name) || !is_safe_header_text(header.value))
      return tl::unexpected(TransportError{"invalid header in request: " + header.name});
    // "Name;" is curl's way of sending a header whose value is empty.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!lines.append(line)) return tl::unexpected(TransportError{"out of memory"});
  }
  for (const char* curl_default : {"Accept", "Content-Type", "Expect"}) {
    if (!has_header(request.headers, curl_default) &&
        !lines.append(std::string(curl_default) + ":"))
      return tl::unexpected(TransportError{"out of memory"});
  }
  if (!is_safe_header_text(options_.user_agent) || !is_safe_header_text(request.url) ||
      !is_token(request.method))
    return tl::unexpected(TransportError{"invalid request line or user agent"});
  const auto first_origin = origin_of(request.url);
  if (!first_origin) return tl::unexpected(TransportError{"invalid URL: " + request.url});

  CURL* handle = pool_->take();
  if (handle == nullptr) return tl::unexpected(TransportError{"could not create a curl handle"});
  struct GiveBack {
    Pool* pool;
    CURL* handle;
    ~GiveBack() { pool->give_back(handle); }
  } give_back{pool_.get(), handle};

  // Redirects are followed here rather than by curl, so that each hop is checked before anything
  // is sent to it: never from HTTPS down to plain HTTP, and never to another origin with the
  // request's body, cookies or credentials. The time-out covers the whole chain.
  const bool carries_credentials =
      std::any_of(request.headers.begin(), request.headers.end(), [](const Header& header) {
        return !header.value.empty() &&
               (iequals(header.name, "Cookie") || iequals(header.name, "Authorization") ||
                iequals(header.name, "Proxy-Authorization"));
      });
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  Transfer transfer;
  transfer.body_limit = options_.max_body_bytes;
  Hop hop{request.url, request.method, request.body.has_value()};
  for (long redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return tl::unexpected(TransportError{"Operation timed out after " +
                                           std::to_string(options_.timeout.count()) +
                                           " milliseconds (redirects included)"});
    auto next = perform(handle, hop, request, lines, options_, left, transfer);
    if (!next) return tl::unexpected(next.error());
    if (next->empty()) break;

    if (redirects == kMaxRedirects)
      return tl::unexpected(TransportError{"too many redirects (more than " +
                                           std::to_string(kMaxRedirects) + ")"});
    const auto to = origin_of(*next);
    if (!to) return tl::unexpected(TransportError{"invalid redirect location: " + *next});
    const auto from = origin_of(hop.url);
    if (from && from->scheme == "https" && to->scheme != "https")
      return tl::unexpected(TransportError{"refused a redirect from HTTPS to plain HTTP: " + *next});
    // A 303 turns every method but HEAD into a GET, a 301 or 302 turns a POST into one, as
    // browsers do; 307 and 308 send the same request again, body and all.
    const long status = transfer.response.status;
    if ((status == 303 && hop.method != "HEAD") ||
        ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.with_body = false;
    }
    if (*to != *first_origin && (hop.with_body || carries_credentials))
      return tl::unexpected(TransportError{
          "refused a redirect to another origin (" + to->text() +
          ") that would carry the request's " + (hop.with_body ? "body" : "cookies or credentials")});
    hop.url = *next;
  }

  HttpResponse& response = transfer.response;
  const char* effective_url = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective_url);
  response.url = effective_url != nullptr ? effective_url : hop.url;
  return std::move(response);
}

std::vector<std::string> header_values(const Headers& headers, std::string_view name) {
  std::vector<std::string> values;
  for (const Header& header : headers)
    if (iequals(header.name, name)) values.push_back(header.value);
  return values;
}

std::string percent_encode_query(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0x0F];
    }
  }
  return out;
}

}  // namespace vantorel::net
