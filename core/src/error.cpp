/*
 * Builds Error values from a kind and a raw payload, and turns them into readable text. The
 * factories store the text without its prefix; display() adds the one that fits the kind, so
 * wrapping display() output in another error stacks two prefixes.
 */
#include "error.h"

#include <fmt/format.h>

namespace vantorel {

Error Error::config(std::string message) { return Error(Kind::Config, std::move(message)); }
Error Error::login(std::string message) { return Error(Kind::Login, std::move(message)); }
Error Error::http(std::string message) { return Error(Kind::Http, std::move(message)); }
Error Error::websocket(std::string message) { return Error(Kind::WebSocket, std::move(message)); }
Error Error::json(std::string message) { return Error(Kind::Json, std::move(message)); }
Error Error::io(std::string message) { return Error(Kind::Io, std::move(message)); }

// The account id is stored as the message, so message() gives the bare account and only display()
// gives the sentence.
Error Error::live_account_guard(std::string account, std::optional<bool> paper_money) {
  return Error(Kind::LiveAccountGuard, std::move(account), paper_money);
}

// A 404 with body "gone" is stored as "HTTP 404 from {url}: gone", which display() shows as "HTTP
// error: HTTP 404 from ...".
Error Error::http_status(long status, std::string_view url, std::string_view body) {
  return Error(Kind::Http, fmt::format("HTTP {} from {}: {}", status, url, body));
}

std::string Error::display() const {
  switch (kind_) {
    case Kind::Config: return "config error: " + message_;
    case Kind::Login: return "login failed: " + message_;
    case Kind::Http: return "HTTP error: " + message_;
    case Kind::WebSocket: return "WebSocket error: " + message_;
    case Kind::Json: return "JSON error: " + message_;
    case Kind::Io: return "IO error: " + message_;
    case Kind::LiveAccountGuard: {
      // An absent flag prints as "None", which keeps unknown apart from a known false.
      const char* flag = !paper_money_ ? "None" : *paper_money_ ? "Some(true)" : "Some(false)";
      return fmt::format(
          "live account guard: account {} is not a paper account (paperMoney={}). Set allow_live "
          "= true to trade on live accounts.",
          message_, flag);
    }
  }
  return message_;
}

}  // namespace vantorel
