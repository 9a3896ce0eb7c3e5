/*
 * Plays the browser's side of the protocol: cookies from the page, login and script answers go
 * into one map, which supplies the Cookie header of later requests. The normal order is load_page,
 * login, open_push and then script, because script sends the token and tracking id that load_page
 * and open_push stored. Until those have run, script sends both headers empty.
 */
#include "session.h"

#include <stdexcept>

namespace vantorel::sim::test {

void Session::merge(const HttpAnswer& answer) {
  for (const auto& set_cookie : answer.set_cookies) {
    const std::string pair = cookie_pair(set_cookie);
    const auto eq = pair.find('=');
    // Storing by name makes the login's new JSESSIONID replace the page's one. The pair is cut at
    // its first `=`, so a value that contains `=` stays whole.
    if (eq != std::string::npos) cookies_[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
}

std::string Session::cookie_header() const {
  std::string out;
  for (const auto& [name, value] : cookies_) {
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

HttpAnswer Session::load_page() {
  auto answer = http("GET", platform_.base_url() + "/", {{"Accept", "text/html"}});
  merge(answer);
  // Cleared first, so a page without a token does not leave the last one in use.
  csrf_.clear();
  const auto meta = answer.body.find("name=\"csrf\"");
  if (meta != std::string::npos) {
    const auto content = answer.body.find("content=\"", meta);
    if (content != std::string::npos) {
      const auto start = content + 9;
      csrf_ = answer.body.substr(start, answer.body.find('"', start) - start);
    }
  }
  return answer;
}

HttpAnswer Session::login(const std::string& username, const std::string& password) {
  nlohmann::ordered_json body{{"password", password}, {"username", username}};
  auto answer = http("POST", platform_.base_url() + "/api/auth/login",
                     {{"Content-Type", "application/json; charset=UTF-8"},
                      {"X-Requested-With", "XMLHttpRequest"},
                      {"Cookie", cookie_header()}},
                     body.dump());
  merge(answer);
  return answer;
}

void Session::sign_in() {
  if (load_page().status != 200) throw std::runtime_error("page load failed");
  const auto answer = login("trader", "secret");
  if (answer.status != 200 || answer.json()["loginInfoTO"]["successful"] != true) {
    throw std::runtime_error("login failed: " + answer.body);
  }
}

RawWebSocket Session::open_push() {
  auto ws = RawWebSocket::open(platform_.port(), kPushTarget,
                               {{"Cookie", cookie_header()}, {"Origin", platform_.base_url()}});
  // A refusal goes back to the caller to be checked; after an accepted upgrade a bad first frame
  // throws instead.
  if (ws.status() != 101) return ws;
  const auto frame = ws.read(kWait);
  std::string error;
  const auto parts = split_frame(frame.payload, &error);
  if (frame.kind != WsFrame::Kind::Text || !error.empty() || parts.empty()) {
    throw std::runtime_error("no tracking id frame: " + frame.payload + " " + error);
  }
  // From `45|<id>|60000|X|` split_frame leaves `<id>|60000|X|`, and the cut at the first bar keeps
  // the 36-character id.
  tracking_id_ = parts.front().substr(0, parts.front().find('|'));
  return ws;
}

HttpAnswer Session::script(const std::string& method, const std::string& target,
                           const std::optional<std::string>& body) {
  auto answer = http(method, platform_.base_url() + target,
                     {{"Content-Type", "application/json; charset=UTF-8"},
                      {"X-Requested-With", "XMLHttpRequest"},
                      {"X-CSRF-Token", csrf_},
                      {"X-Atmosphere-tracking-id", tracking_id_},
                      {"Cookie", cookie_header()}},
                     body);
  merge(answer);
  return answer;
}

}  // namespace vantorel::sim::test
