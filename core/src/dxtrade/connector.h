// Connecting to a DXtrade platform: login, push channel, account switch, live-account guard and
// default stock route, giving the session's first state, its handle and its unstarted streamer.
// Blocking (seconds: the platform's opening burst and fixed waits); run it off the UI thread.
// Safe from any thread; a connect shares nothing until it returns.
#pragma once

#include <chrono>

#include "config.h"
#include "connect_progress.h"
#include "credentials.h"
#include "dxtrade/ws.h"
#include "error.h"
#include "state.h"

namespace vantorel::dxtrade {

// The waits and limits of a connect. The defaults are what the platform needs; tests shorten them.
struct ConnectOptions {
  HandshakeLimits handshake;
  milliseconds switch_wait{2000};         // after the switch request, before the drain
  milliseconds drain{2000};               // reading what the switch set off
  milliseconds drain_read_timeout{500};
  milliseconds route_wait{500};           // after the stock-route message on the socket
  milliseconds http_timeout{30000};       // per request, for the whole session
  milliseconds heartbeat{5000};           // the streamer's read time-out
};

// Reads the credentials from the secret store, then connects.
Result<BrokerSession> connect(const Config& config, const ConnectProgress& progress = {});

// Connects with the given credentials (never written anywhere but the login request). Reports
// its steps in order: page, login, push_channel, snapshot (the opening burst), account (the
// switch, a fresh socket for another account, the live-account guard), routes.
Result<BrokerSession> connect(const Config& config, const Credentials& credentials,
                              const ConnectOptions& options = {},
                              const ConnectProgress& progress = {});

// The base URL without its trailing '/'s.
std::string trim_base_url(std::string_view base_url);

// The stock route the platform's default-route table gives an account, if any.
std::optional<std::string> default_stock_route(const AppState& state, const std::string& account);

}  // namespace vantorel::dxtrade
