/*
 * Builds a ready broker session in one blocking sequence: login page, login, push socket and its
 * snapshot, account switch, live-account guard, default stock route. One cookie jar runs through
 * all of it: each HTTP exchange may add to it, and each socket is opened with what it holds by
 * then, so the order of the steps matters. The trading state starts as the snapshot, takes in what
 * the switch sets off and is replaced if a second socket is opened. The first failed step ends the
 * connect, except that a refused switch or an unsaved route is only reported. Nothing is shared
 * until the end, when the jar and account id go behind locks and the socket goes to the streamer.
 */
#include "dxtrade/connector.h"

#include <thread>

#include <fmt/format.h>

#include "debug.h"
#include "debug_notation.h"
#include "dxtrade/auth.h"
#include "dxtrade/events.h"
#include "dxtrade/frame.h"
#include "net/base_url.h"
#include "util/json.h"

namespace vantorel::dxtrade {

namespace {

using Clock = std::chrono::steady_clock;

std::string locate_counts(const AppState& state) {
  return fmt::format("{} destinations, {} requests", state.short_locate_destinations.size(),
                     state.short_locate_requests.size());
}

// Reads what the platform pushes after a switch until `drain` has passed, folding it into state.
// A time-out just reads again; the server closing or a failed read ends the drain early.
void drain_socket(net::WebSocket& socket, AppState& state, milliseconds drain) {
  // The clock is looked at only between reads, so the drain can overrun by one read time-out: with
  // the defaults of 2000 and 500 ms it may last about 2.5 seconds. That is why the caller shortens
  // the time-out first.
  const auto end = Clock::now() + drain;
  while (Clock::now() < end) {
    net::WsMessage message = socket.read();
    if (message.kind == net::WsMessage::Kind::Close || message.kind == net::WsMessage::Kind::Error) {
      return;
    }
    if (message.kind != net::WsMessage::Kind::Text) continue;
    // A frame can carry several messages; they are folded in arrival order, so later ones build on
    // earlier ones.
    for (auto& push : parse_atmosphere_frame(message.payload).messages) {
      apply_message(state, std::move(push));
    }
  }
}

// Installs a stock route for the account: on the push socket if it takes the message, else by PUT.
void save_stock_route(net::WebSocket& socket, net::HttpClient& agent, const std::string& base_url,
                      const std::string& csrf_token, const CookieJar& jar, const std::string& key,
                      const std::string& route, milliseconds route_wait) {
  // The same body serves both ways out: the PUT sends {"settings":{key:route}} as it is, the
  // socket wraps it as {"body":{..},"type":"SAVE_USER_SETTINGS"}.
  Json settings = Json::object();
  settings[key] = route;
  Json body = Json::object();
  body["settings"] = settings;
  Json message = Json::object();
  message["body"] = body;
  message["type"] = "SAVE_USER_SETTINGS";
  // A successful send is taken as enough: no answer is read here, the fixed wait just gives the
  // platform time before connect goes on.
  if (socket.send_text(to_json_text(message))) {
    std::this_thread::sleep_for(route_wait);
    return;
  }
  auto answer = agent.send(net::HttpRequest{"PUT",
                                            base_url + "/api/users/settings",
                                            {{"Content-Type", std::string(json_content_type)},
                                             {"X-CSRF-Token", csrf_token},
                                             {"Cookie", jar.to_header_string()}},
                                            to_json_text(body)});
  // A route that could not be saved does not fail the connect; the caller goes on with the route
  // it chose.
  if (failed(answer)) {
    write_line(fmt::format("[connect] WARNING: Could not set default stock route via REST: {}",
                           http_error(answer).message()));
  }
}

}  // namespace

std::string trim_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

std::optional<std::string> default_stock_route(const AppState& state, const std::string& account) {
  // Uses find at both levels, so a missing outer or inner key gives nullopt and the table stays
  // untouched.
  const auto lookup = [&](const std::string& outer,
                          const std::string& inner) -> std::optional<std::string> {
    const auto table = state.default_routes.find(outer);
    if (table == state.default_routes.end()) return std::nullopt;
    const auto route = table->second.find(inner);
    if (route == table->second.end()) return std::nullopt;
    return route->second;
  };
  // The platform keys its table by instrument type, then account; accept the other nesting too.
  if (auto route = lookup("STOCK", account)) return route;
  return lookup(account, "STOCK");
}

Result<BrokerSession> connect(const Config& config, const ConnectProgress& progress) {
  // A failure to load the credentials returns before any step is reported; the empty braces stand
  // for the default ConnectOptions.
  auto credentials = load_credentials();
  if (!credentials) return fail(credentials.error());
  return connect(config, *credentials, {}, progress);
}

namespace {

// The push channel in its two steps: the socket opens, then its opening burst is the snapshot.
Result<Handshake> open_push_channel(const std::string& base_url, const CookieJar& jar,
                                    const HandshakeLimits& limits, ConnectSteps& steps) {
  // The step begins before the headers are built, so a failure in building them falls under the
  // push channel too.
  steps.begin(connect_step::kPushChannel);
  auto headers = push_headers(base_url, jar.to_header_string());
  if (!headers) return fail(headers.error());
  auto connection = net::WebSocket::connect(push_url(base_url), *headers, limits.socket);
  if (!connection) return fail(Error::websocket(connection.error().message));
  steps.begin(connect_step::kSnapshot);
  return read_opening_burst(std::move(*connection), limits);
}

Result<BrokerSession> connect_in_steps(const Config& config, const Credentials& credentials,
                                       const ConnectOptions& options, ConnectSteps& steps) {
  const std::string base_url = trim_base_url(config.broker.base_url);
  // Checked again here: a record need not come from a file (the demo's, a test's), and nothing,
  // the login page included, may go to an address that would carry the password in clear.
  if (auto problem = net::base_url_problem(base_url)) return fail(Error::config(*problem));
  steps.begin(connect_step::kPage);
  // Shared, because the handle keeps using this client after connect has returned.
  auto agent = std::make_shared<net::HttpClient>(
      net::HttpClientOptions{std::string(user_agent), options.http_timeout});

  CookieJar jar;
  // The page must come before the login: it puts the first cookies into the jar and yields the
  // token that the switch and the route save send later.
  auto csrf_token = load_login_page(*agent, base_url, jar);
  if (!csrf_token) return fail(csrf_token.error());
  steps.begin(connect_step::kLogin);
  if (auto logged_in = login(*agent, base_url, credentials, jar); !logged_in) {
    return fail(logged_in.error());
  }

  // Opened only after the login, so that the socket's Cookie header carries what the login added
  // to the jar.
  auto push = open_push_channel(base_url, jar, options.handshake, steps);
  if (!push) return fail(push.error());
  AppState state = std::move(push->state);
  std::string tracking_id = std::move(push->tracking_id);
  std::unique_ptr<net::WebSocket> socket = std::move(push->connection);

  steps.begin(connect_step::kAccount);
  // A configured account wins over the one the snapshot names. With neither, there is no target,
  // and both the switch and the route save are skipped.
  const std::optional<std::string> target =
      config.account.id ? config.account.id : state.current_account_id();
  if (target) {
    const auto current = state.current_account_id();
    // An unknown current account counts as a different one. Target "7" with current "5" or none
    // needs a new socket; with current "7" the old one stays, though the switch request and the
    // drain still run.
    const bool needs_new_ws = !current || *current != *target;
    write_line(fmt::format("[connect] Account switch: target={}, current={}, needs_new_ws={}",
                           *target, debug_repr(current), needs_new_ws));
    write_line("[connect] Pre-drain short locate: " + locate_counts(state));
    if (auto switched = switch_account(*agent, base_url, *csrf_token, *target, jar); !switched) {
      return fail(switched.error());
    }
    std::this_thread::sleep_for(options.switch_wait);
    set_read_timeout(*socket, options.drain_read_timeout);
    drain_socket(*socket, state, options.drain);
    // Puts the handshake's time-out back, since this socket goes on to the streamer when no new
    // one is needed.
    set_read_timeout(*socket, options.handshake.read_timeout);
    write_line("[connect] Post-drain short locate: " + locate_counts(state));

    if (needs_new_ws) {
      // The platform binds a socket to the account it was opened for: the switched account needs a
      // fresh one. Locate desks and requests are sent once, so keep what the old socket had.
      auto destinations = state.short_locate_destinations;
      // Copied before the new handshake, whose state replaces the old one as a whole.
      auto requests = state.short_locate_requests;
      write_line(fmt::format("[connect] Saved {} destinations and {} locates before new WS",
                             destinations.size(), requests.size()));
      socket->close();
      socket.reset();
      // The Cookie header is built again here, after the switch, so it includes cookies the switch
      // answer merged into the jar.
      auto fresh = handshake(base_url, jar.to_header_string(), options.handshake);
      if (!fresh) return fail(fresh.error());
      // State, tracking id and socket come from the same handshake and are replaced together;
      // mixing old and new would pair a socket with another one's id.
      state = std::move(fresh->state);
      tracking_id = std::move(fresh->tracking_id);
      socket = std::move(fresh->connection);
      write_line("[connect] New WS handshake: " + locate_counts(state));
      // Saved entries only fill a gap. With 3 saved destinations, a new snapshot of 0 gets the 3
      // back, while one of 2 keeps its 2. Requests are decided separately in the same way.
      if (state.short_locate_destinations.empty() && !destinations.empty()) {
        state.short_locate_destinations = std::move(destinations);
      }
      if (state.short_locate_requests.empty() && !requests.empty()) {
        state.short_locate_requests = std::move(requests);
      }
    }
    write_line("[connect] Final short locate: " + locate_counts(state));
  }

  // The guard comes after the switch and any new socket, so it judges the account the session ends
  // up with, and before the route is saved, so a refused account gets no settings change.
  if (!config.account.allow_live) {
    if (!state.current_account) return fail(Error::live_account_guard("unknown", std::nullopt));
    // Only an explicit true passes: an account whose paper flag is missing is refused like a live
    // one.
    if (state.current_account->paper_money != true) {
      return fail(Error::live_account_guard(state.current_account->id,
                                            state.current_account->paper_money));
    }
  }

  steps.begin(connect_step::kRoutes);
  // Read again from the state, which the drain or the new handshake may have changed since the
  // target was chosen.
  const auto current = state.current_account_id();
  std::optional<std::string> stock_route =
      current ? default_stock_route(state, *current) : std::nullopt;
  // Saves a route only when the user has none yet. The table's route for the target is used, or
  // "SMART" if it has none; for account "7" the key is "DEFAULT_ORDER_ROUTE_7 STOCK", with the
  // space.
  if (target && !state.has_user_route()) {
    const std::string route = default_stock_route(state, *target).value_or("SMART");
    save_stock_route(*socket, *agent, base_url, *csrf_token, jar,
                     fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", *target), route,
                     options.route_wait);
    // A route found for the current account is kept; the one just saved only fills in when there
    // was none.
    if (!stock_route) stock_route = route;
  }

  // Only the cookies' names are logged, as their values identify the session. This must precede
  // the move of the jar below.
  log_always(fmt::format("[connect] Final cookie keys: {}",
                         debug_repr(cookie_names(jar.to_header_string()))));

  auto cookies = std::make_shared<Locked<CookieJar>>();
  // No lock is taken: the object is new and no other part of the session holds it yet.
  cookies->value = std::move(jar);
  auto account_id = std::make_shared<Locked<std::optional<std::string>>>();
  account_id->value = config.account.id ? config.account.id : current;

  BrokerSession session;
  // The handle shares the client, jar and account id by reference count, while the streamer
  // becomes the socket's sole owner.
  session.handle = std::make_shared<DxTradeHandle>(base_url, *csrf_token, tracking_id, stock_route,
                                                   agent, cookies, account_id);
  session.streamer = std::make_unique<DxTradeStreamer>(std::move(socket), options.heartbeat);
  session.state = std::move(state);
  return session;
}

}  // namespace

Result<BrokerSession> connect(const Config& config, const Credentials& credentials,
                              const ConnectOptions& options, const ConnectProgress& progress) {
  ConnectSteps steps(progress);
  // The lambda holds references to this call's arguments and to steps, so it must not outlive the
  // call.
  return steps.run([&] { return connect_in_steps(config, credentials, options, steps); });
}

}  // namespace vantorel::dxtrade
