// A DXtrade web platform on a loopback address, for tests, benchmarks and demo mode: the login
// page with its CSRF token, the script login, the REST API of orders, market data and short
// locates, and the Atmosphere push channel, over the simulated market of market.h. It records
// everything a client sends and can be scripted to misbehave (error answers, delays, redirects,
// dropped connections, silence on the push channel).
//
// Thread safety: every member may be called from any thread while the platform runs; the waits
// block the caller only. The platform answers on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "market.h"
#include "server.h"
#include "tape.h"
#include "walk.h"

namespace vantorel::sim {

// What the push channel sends after the upgrade.
enum class BurstMode {
  Full,        // tracking id, then accounts, settings, routes, metrics, positions, orders, locates
  NoAccounts,  // the same without the accounts message
  Silent,      // nothing at all, not even the tracking id
};

struct PlatformOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;             // 0: any free port
  std::optional<TlsFiles> tls;        // set: https and wss
  std::string username = "trader";
  std::string password = "secret";
  bool csrf_meta = true;              // the login page carries the CSRF token
  BurstMode burst = BurstMode::Full;
  int heartbeat_ms = 60000;           // announced in the first push frame
  std::string current_account;        // empty: the market's first account
  // Answers the scripting endpoints under /__sim/ (see control.h); off, they are ordinary paths.
  bool control_endpoint = false;
  MarketOptions market;
  // The quotes' own movement; at rate 0 (the default) quotes change only when set.
  WalkOptions walk;
  // The watched books' and tapes' own movement; at rates 0 (the default) books change with their
  // quote only and prints come only with quote steps and fills.
  TapeRates tape;
};

// One HTTP request or WebSocket upgrade as it arrived.
struct RecordedRequest {
  std::uint64_t sequence = 0;  // arrival order, from 1
  std::string method;
  std::string target;          // path and query as sent
  std::string path;            // target without the query
  HeaderList headers;          // arrival order, names in the case sent
  std::string body;
  bool upgrade = false;

  // The first value of the header (name compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  // The first value of the query parameter, percent-decoded.
  std::optional<std::string> query(std::string_view name) const;
};

// One text message a client sent on a push connection.
struct ClientMessage {
  std::uint64_t sequence = 0;
  std::string tracking_id;  // of the push connection
  std::string text;
};

// A scripted answer for requests of one method and path (and upgrades of the push path).
struct HttpRule {
  std::string method;          // empty: any method
  std::string path;            // the path without the query, e.g. "/api/orders/single"
  int times = -1;              // how many matching requests it applies to; -1: all
  std::chrono::milliseconds delay{0};
  bool drop = false;           // close the connection without answering
  // The answer given instead of the platform's own; absent: the platform answers (after delay).
  std::optional<WireResponse> answer;
};

// A redirect answer: 302 to location (a path is made absolute on this platform, with ws or wss
// for upgrades), optionally setting a cookie ("name=value; Path=/").
WireResponse redirect_answer(std::string location, std::optional<std::string> set_cookie = {});
// A JSON answer with the given status.
WireResponse json_answer(int status, std::string body);

class Platform {
 public:
  // Starts listening; fails with Error::io naming the cause (port in use, unreadable
  // certificate).
  static Result<std::unique_ptr<Platform>> start(PlatformOptions options);
  ~Platform();  // stops: every connection is closed
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}" or "https://..." with TLS.
  std::string base_url() const;

  Market& market();
  // The quotes' own movement at a new rate (updates per second across the walking symbols; 0
  // stops it); answers the walking symbols. Does not start the walk again once stopped.
  std::vector<std::string> set_quote_rate(double rate);
  // The watched books' and tapes' rates from now on (tape.h).
  void set_tape_rates(TapeRates rates);
  TapeRates tape_rates() const;

  // Recording.
  std::vector<RecordedRequest> requests() const;
  std::vector<ClientMessage> client_messages() const;
  // Waits until a request matching the predicate has arrived (also one that arrived before the
  // call); nothing when the time-out passed first.
  std::optional<RecordedRequest> wait_for_request(
      const std::function<bool(const RecordedRequest&)>& match, std::chrono::milliseconds timeout);
  std::optional<RecordedRequest> wait_for_request(std::string_view method, std::string_view path,
                                                  std::chrono::milliseconds timeout);
  std::optional<ClientMessage> wait_for_client_message(
      const std::function<bool(const ClientMessage&)>& match, std::chrono::milliseconds timeout);
  void clear_recording();

  // Push connections.
  std::size_t push_connection_count() const;
  bool wait_for_push_connections(std::size_t count, std::chrono::milliseconds timeout);
  std::vector<std::string> push_tracking_ids() const;

  // Fault scripting. Rules are tried in the order added; the first that matches applies.
  void add_rule(HttpRule rule);
  void clear_rules();
  void set_refuse_login(bool refuse);
  void set_csrf_meta(bool present);
  void set_burst_mode(BurstMode mode);
  // To every open push connection: a frame exactly as given, an envelope framed as the platform
  // frames its own, a Close frame, a cut TCP connection, a ping.
  void push_raw(std::string frame);
  void push_envelope(std::string envelope_json);
  void close_push();
  void drop_push();
  void ping_push(std::string payload);

  // Stops answering (also done by the destructor).
  void stop();

 private:
  struct Impl;
  explicit Platform(PlatformOptions options);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::sim
