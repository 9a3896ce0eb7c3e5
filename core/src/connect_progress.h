// The steps of a connect as they happen, for a trader watching a connection that takes seconds:
// a connector reports each step as it starts and as it ends, and a failure names the step it
// happened in. Reports are made on the connecting thread, in order; the callback must not block.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace vantorel {

// The step names reports carry (and the page shows under its own labels).
namespace connect_step {
inline constexpr std::string_view kSimulator = "simulator";        // the demo's simulated market
inline constexpr std::string_view kPage = "page";                  // DXtrade: the login page
inline constexpr std::string_view kLogin = "login";                // DXtrade: the script login
inline constexpr std::string_view kPushChannel = "push_channel";   // DXtrade: the socket opens
inline constexpr std::string_view kSnapshot = "snapshot";          // the account's first picture
inline constexpr std::string_view kAccount = "account";            // the switch and the guard
inline constexpr std::string_view kRoutes = "routes";              // DXtrade: the stock route
inline constexpr std::string_view kSocket = "socket";              // IBKR: TCP and API handshake
inline constexpr std::string_view kAccounts = "accounts";          // IBKR: the managed accounts
inline constexpr std::string_view kStreams = "streams";            // IBKR: order, P&L, market feeds
}  // namespace connect_step

struct ConnectStepReport {
  enum class Phase { Started, Done, Failed };
  std::string step;
  Phase phase = Phase::Started;
  std::int64_t elapsed_ms = 0;  // since the connect began
  std::int64_t step_ms = 0;     // since this step began (0 when it starts)
  std::string error;            // Failed: the error's display text
};

// "started", "done", "failed".
std::string_view phase_name(ConnectStepReport::Phase phase);

using ConnectProgress = std::function<void(const ConnectStepReport&)>;

// One connect's step bookkeeping: which step is open and since when. An empty callback reports
// nothing. Owned by the connecting thread.
class ConnectSteps {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectSteps(ConnectProgress progress, Clock::time_point start = Clock::now());

  // Ends the open step as done, then starts `step`.
  void begin(std::string_view step);
  // Ends the open step as done; nothing when none is open.
  void finish();
  // Ends the open step as failed with the error's text; nothing when none is open.
  void fail(const Error& error);
  void fail(std::string text);
  // The open step's name, if any.
  const std::optional<std::string>& current() const { return current_; }

  // Runs a connect body and closes its last step as its result says.
  template <class Body>
  auto run(Body&& body) -> decltype(body()) {
    auto result = body();
    if (result) {
      finish();
    } else {
      fail(result.error());
    }
    return result;
  }

 private:
  void report(ConnectStepReport::Phase phase, std::string error);

  ConnectProgress progress_;
  Clock::time_point start_;
  Clock::time_point step_start_;
  std::optional<std::string> current_;
};

}  // namespace vantorel
