/*
 * Sends single HTTP requests through libcurl and speaks the client half of WebSocket by hand over
 * a loopback socket. For HTTP, two callbacks fill one answer while the transfer runs. For
 * WebSocket, open does the handshake and leaves a descriptor that read and send_frame then use,
 * and wait_for builds on read and split_frame to find one message by its type. A failed receive
 * closes the descriptor and sets it to -1, and later reads take that as the connection's end.
 */
#include "client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <random>
#include <stdexcept>

#include <curl/curl.h>

namespace vantorel::sim::test {

namespace {

bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower on a negative char is undefined, and bytes above 0x7F can be
    // negative.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// libcurl may deliver a body in several pieces, so each is appended. Returning any other count
// than the bytes given would make libcurl abort the transfer.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<HttpAnswer*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A status line begins a new answer, for instance the final one after an interim 100, so the
  // headers gathered before it are dropped.
  if (line.rfind("HTTP/", 0) == 0) {
    answer->headers.clear();
    return size * count;
  }
  const auto colon = line.find(':');
  // The blank line that ends the headers has no colon; it still has to be reported as consumed.
  if (colon == std::string::npos) return size * count;
  std::string value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  answer->headers.emplace_back(line.substr(0, colon), value);
  if (iequals(line.substr(0, colon), "Set-Cookie")) answer->set_cookies.push_back(value);
  return size * count;
}

}  // namespace

// Answers the first header of that name, ignoring case. Repeated cookies are therefore gathered
// separately in set_cookies.
std::optional<std::string> HttpAnswer::header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

nlohmann::json HttpAnswer::json() const { return nlohmann::json::parse(body, nullptr, false); }

HttpAnswer http(const std::string& method, const std::string& url, const Headers& headers,
                const std::optional<std::string>& body) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  // curl adds these itself unless told not to; the tests want only what they give.
  list = curl_slist_append(list, "Accept:");
  list = curl_slist_append(list, "Expect:");
  // Setting post fields makes curl add a form content type. The bare name suppresses that one,
  // while a Content-Type among the caller's headers is still sent.
  if (body) list = curl_slist_append(list, "Content-Type:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  if (body) {
    // curl keeps this pointer and does not copy the text, so body must stay alive until the
    // transfer is done. The explicit size on the next line lets a body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  } else if (method == "HEAD") {
    // Changing only the method word would leave curl waiting for the body that a HEAD answer's
    // Content-Length announces.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  }
  // A 404 or 500 still counts as success here and lands in status. Only a transfer that failed,
  // such as a refused connection, leaves status at 0 and fills error.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  } else {
    answer.error = error;
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

// "sid=abc; Path=/" gives "sid=abc"; a value without a semicolon comes back whole.
std::string cookie_pair(const std::string& set_cookie) {
  return set_cookie.substr(0, set_cookie.find(';'));
}

RawWebSocket::~RawWebSocket() {
  if (fd_ >= 0) ::close(fd_);
}

RawWebSocket::RawWebSocket(RawWebSocket&& other) noexcept
    : fd_(other.fd_),
      status_(other.status_),
      head_(std::move(other.head_)),
      pending_(std::move(other.pending_)),
      frames_(std::move(other.frames_)) {
  // The descriptor has one owner; without this the moved-from object's destructor would close it
  // under the new one.
  other.fd_ = -1;
}

RawWebSocket RawWebSocket::open(std::uint16_t port, const std::string& target,
                                const Headers& headers) {
  RawWebSocket ws;
  ws.fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(ws.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  std::string request = "GET " + target + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  bool origin = false;
  for (const auto& [name, value] : headers) {
    request += name + ": " + value + "\r\n";
    origin = origin || iequals(name, "Origin");
  }
  if (!origin) request += "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  request +=
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  ::send(ws.fd_, request.data(), request.size(), MSG_NOSIGNAL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string data;
  // Reading one byte at a time stops exactly after the blank line, so frames the server sends
  // right behind its answer stay in the socket for read.
  while (data.find("\r\n\r\n") == std::string::npos) {
    char c;
    if (!ws.read_exact(&c, 1, deadline)) break;
    data += c;
  }
  ws.head_ = data;
  // In "HTTP/1.1 101 ..." nine characters precede the code, so the three from index 9 are "101". A
  // shorter answer leaves status at 0.
  if (data.size() > 12) ws.status_ = std::atoi(data.substr(9, 3).c_str());
  return ws;
}

// Fills all of out or returns false. The caller tells the two failures apart by fd_: still open
// after a timeout, -1 after the peer closed or an error.
bool RawWebSocket::read_exact(char* out, std::size_t size,
                              std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size && !pending_.empty()) {
    out[got++] = pending_.front();
    pending_.erase(0, 1);
  }
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const auto n = ::recv(fd_, out + got, size - got, 0);
    if (n <= 0) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The timeout covers only the wait for a frame's first two bytes. A default WsFrame has kind
// Ended, so a frame that breaks off midway is reported as the end of the connection.
WsFrame RawWebSocket::read(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return {WsFrame::Kind::Ended, {}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A frame that arrives in part is read to its end (generous: the server writes it whole).
  const auto frame_deadline = [&] { return std::chrono::steady_clock::now() + std::chrono::seconds(30); };
  unsigned char head[2];
  if (!read_exact(reinterpret_cast<char*>(head), 2, deadline)) {
    return {fd_ < 0 ? WsFrame::Kind::Ended : WsFrame::Kind::TimedOut, {}};
  }
  std::uint64_t length = head[1] & 0x7F;
  if (length == 126 || length == 127) {
    unsigned char extended[8];
    const std::size_t n = length == 126 ? 2 : 8;
    if (!read_exact(reinterpret_cast<char*>(extended), n, frame_deadline())) return {};
    length = 0;
    // The extended length is big-endian: bytes 0x01 0x2C give 1 * 256 + 44 = 300.
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | extended[i];
  }
  std::string payload(length, '\0');
  if (length > 0 && !read_exact(payload.data(), length, frame_deadline())) return {};
  // A message the server split into fragments (a large book) is read to its last fragment.
  if ((head[0] & 0x80) == 0 && (head[0] & 0x0F) != 0x0) {
    // Continuation frames carry opcode 0, so the message's kind is taken from the first frame's
    // head, and the top bit of a later head marks the last fragment.
    for (;;) {
      unsigned char next[2];
      if (!read_exact(reinterpret_cast<char*>(next), 2, frame_deadline())) return {};
      std::uint64_t more = next[1] & 0x7F;
      if (more == 126 || more == 127) {
        unsigned char extended[8];
        const std::size_t n = more == 126 ? 2 : 8;
        if (!read_exact(reinterpret_cast<char*>(extended), n, frame_deadline())) return {};
        more = 0;
        for (std::size_t i = 0; i < n; ++i) more = (more << 8) | extended[i];
      }
      std::string part(more, '\0');
      if (more > 0 && !read_exact(part.data(), more, frame_deadline())) return {};
      payload += part;
      if ((next[0] & 0x80) != 0) break;
    }
  }
  switch (head[0] & 0x0F) {
    case 0x1: return {WsFrame::Kind::Text, payload};
    case 0x2: return {WsFrame::Kind::Binary, payload};
    case 0x8: return {WsFrame::Kind::Close, payload};
    case 0x9: return {WsFrame::Kind::Ping, payload};
    case 0xA: return {WsFrame::Kind::Pong, payload};
    default: return {WsFrame::Kind::Binary, payload};
  }
}

// The protocol requires a client to mask its frames, hence the 0x80 in the length byte; the 0x80
// beside the opcode marks the frame as final.
void RawWebSocket::send_frame(std::uint8_t opcode, const std::string& payload) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    // 126 announces a two-byte length, high byte first: 300 is sent as 0x01 0x2C.
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>((payload.size() >> 8) & 0xFF);
    frame += static_cast<char>(payload.size() & 0xFF);
  }
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  }
  ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
}

void RawWebSocket::send_text(const std::string& text) { send_frame(0x1, text); }
void RawWebSocket::send_pong(const std::string& payload) { send_frame(0xA, payload); }

// A frame is a run of "length|message" pieces: "5|hello2|hi" gives "hello" and "hi". On a bad
// prefix the messages already split are still returned, with the reason in error when it is not
// null.
std::vector<std::string> split_frame(const std::string& frame, std::string* error) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < frame.size()) {
    const auto bar = frame.find('|', pos);
    const std::string digits = frame.substr(pos, bar == std::string::npos ? 0 : bar - pos);
    if (bar == std::string::npos || digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      if (error) *error = "no length prefix at " + std::to_string(pos) + " in " + frame;
      return out;
    }
    std::size_t units = std::stoul(digits);
    std::size_t end = bar + 1;
    while (units > 0 && end < frame.size()) {
      const auto byte = static_cast<unsigned char>(frame[end]);
      // Lengths count UTF-16 units while the text is UTF-8, so the lead byte gives the width and a
      // four-byte character counts as two units. A prefix of 3 covers one ASCII letter and one
      // four-byte character: 3 - 1 - 2 = 0 after five bytes.
      const std::size_t width = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
      // The min keeps the unsigned count from wrapping when a four-byte character starts with one
      // unit left.
      units -= std::min<std::size_t>(units, width == 4 ? 2 : 1);
      end += width;
    }
    if (units > 0) {
      if (error) *error = "length prefix " + digits + " runs past the frame " + frame;
      return out;
    }
    out.push_back(frame.substr(bar + 1, end - bar - 1));
    pos = end;
  }
  return out;
}

nlohmann::json RawWebSocket::wait_for(const std::string& type, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is worked out anew for each frame, so a steady flow of other messages cannot
    // extend the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    const WsFrame frame = read(left);
    if (frame.kind == WsFrame::Kind::Ended || frame.kind == WsFrame::Kind::TimedOut ||
        frame.kind == WsFrame::Kind::Close) {
      return nullptr;
    }
    // Pings are skipped here without a pong; a test that wants to answer them uses read and
    // send_pong.
    if (frame.kind != WsFrame::Kind::Text) continue;
    // Stored before it is split, so a frame with a wrong prefix can still be inspected through
    // frames().
    frames_.push_back(frame.payload);
    std::string error;
    for (const auto& message : split_frame(frame.payload, &error)) {
      auto parsed = nlohmann::json::parse(message, nullptr, false);
      // Returns at the first match; messages behind it in the same frame are seen only through
      // frames(), not by the next call.
      if (parsed.is_object() && parsed.value("type", "") == type) return parsed;
    }
    if (!error.empty()) throw std::runtime_error(error);
  }
}

}  // namespace vantorel::sim::test
