// Error: the one error type of every core operation, and Result<T>. Values; safe to copy and to
// move across threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vantorel {

class Error {
 public:
  // In the order of the broker seam's table; display texts are in display().
  enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard };

  static Error config(std::string message);
  static Error login(std::string message);
  static Error http(std::string message);
  static Error websocket(std::string message);
  static Error json(std::string message);
  static Error io(std::string message);
  static Error live_account_guard(std::string account, std::optional<bool> paper_money);

  // A response that arrived with an error status: Http "HTTP {status} from {url}: {body}". url is
  // the URL that answered (the last one after redirects).
  static Error http_status(long status, std::string_view url, std::string_view body);

  Kind kind() const { return kind_; }
  // The payload's own text (for LiveAccountGuard: the account).
  const std::string& message() const { return message_; }
  const std::optional<bool>& paper_money() const { return paper_money_; }

  // "config error: {}", "login failed: {}", "HTTP error: {}", "WebSocket error: {}",
  // "JSON error: {}", "IO error: {}", or the live account guard sentence.
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string message, std::optional<bool> paper_money = std::nullopt)
      : kind_(kind), message_(std::move(message)), paper_money_(paper_money) {}

  Kind kind_;
  std::string message_;
  std::optional<bool> paper_money_;
};

template <class T>
using Result = tl::expected<T, Error>;

// Shorthand for returning an error from a function returning Result<T>.
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace vantorel
