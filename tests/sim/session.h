// A browser-like session against the simulated platform for its tests: page load, login, the push
// socket, and script requests with the cookie, CSRF token and tracking id. Used by one thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "client.h"
#include "platform.h"

namespace vantorel::sim::test {

inline constexpr std::chrono::milliseconds kWait{20000};

inline const std::string kPushTarget =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new"
    "&guest-mode=false";

class Session {
 public:
  explicit Session(Platform& platform) : platform_(platform) {}

  // GET of the page: keeps its cookies and the CSRF token of its meta element (empty if none).
  HttpAnswer load_page();
  HttpAnswer login(const std::string& username, const std::string& password);
  // Page load and a login that must succeed.
  void sign_in();
  // Opens the push socket with the session's cookies and reads the tracking id frame.
  RawWebSocket open_push();

  HttpAnswer script(const std::string& method, const std::string& target,
                    const std::optional<std::string>& body = std::nullopt);

  std::string cookie_header() const;
  const std::string& csrf() const { return csrf_; }
  const std::string& tracking_id() const { return tracking_id_; }
  void merge(const HttpAnswer& answer);

 private:
  Platform& platform_;
  std::map<std::string, std::string> cookies_;
  std::string csrf_;
  std::string tracking_id_;
};

}  // namespace vantorel::sim::test
