/*
 * Answers the HTTP requests and push channels of a simulated trading platform on top of a Market.
 * For a request, plan records it and may pick a scripted outcome, while handle checks the session
 * and runs a route that calls the market. For a push channel, decide_upgrade admits it and
 * push_opened sends the opening burst. Market changes come back as pushes through deliver, which
 * frames them for the connections concerned. One mutex guards sessions, connections, rules and
 * recordings, and is released before the market is called or frames are sent. Platform's own
 * methods let a test script, watch and stop all this.
 */
#include "platform.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "atmosphere.h"
#include "control.h"
#include "util/json.h"
#include "util/text.h"

namespace vantorel::sim {

namespace {

constexpr std::string_view kSessionCookie = "JSESSIONID";
// The one path where an upgrade is accepted; decide_upgrade answers any other with 404.
constexpr std::string_view kPushPath = "/client/connector";

// Decodes form-style query text: `+` becomes a space and `%41` becomes `A`. A `%` without two hex
// digits after it is copied as it stands, so `100%` and `%zz` come through unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      // Both digits were checked in the condition, so stoi has something to read and cannot
      // overflow. Each escape gives one byte; a character such as `%C3%A9` is put together from
      // two passes of the loop.
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Without a query find gives npos, and substr then takes the whole target. The path is not
// percent-decoded, so routes and rules are compared with the text as sent.
std::string path_of(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

// Every (name, value) of the query, decoded, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return out;
  // The query is split before it is decoded, so an encoded `%26` or `%3D` inside a value does not
  // act as a separator.
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    // For the last piece amp is npos and substr runs to the end; the npos check below then leaves
    // the loop before remove_prefix could use it.
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    if (!piece.empty()) {
      // A name without `=` gets an empty value, just as `name=` does. Only the first `=` splits:
      // `a&b=1=2` gives a with an empty value and b with `1=2`.
      out.emplace_back(percent_decode(piece.substr(0, eq)),
                       eq == std::string_view::npos ? std::string()
                                                    : percent_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Names compare without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> first_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Goes through all Cookie headers pair by pair and returns the first match; the cookie's name must
// match exactly, case included. In `a=1; JSESSIONID=x9` the first piece is passed over, the second
// loses its leading space and yields `x9`.
std::optional<std::string> cookie_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (!iequals(n, "Cookie")) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      std::string_view piece = rest.substr(0, semi);
      while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
      const auto eq = piece.find('=');
      if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
        return std::string(piece.substr(eq + 1));
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

// A prefix test, so parameters such as `;charset=UTF-8` after the type are accepted. A missing
// header counts as not JSON.
bool json_content(const HeaderList& headers) {
  const auto type = first_header(headers, "Content-Type");
  return type && type->rfind("application/json", 0) == 0;
}

// The Origin names the host the request was sent to (scheme aside).
bool same_origin(const HeaderList& headers) {
  const auto origin = first_header(headers, "Origin");
  const auto host = first_header(headers, "Host");
  // Both headers are needed: a client that sends no Origin is refused as well.
  if (!origin || !host) return false;
  const auto scheme_end = origin->find("://");
  if (scheme_end == std::string::npos) return false;
  return origin->substr(scheme_end + 3) == *host;
}

WireResponse error_answer(int status, std::string_view code, std::string_view message) {
  Json body = Json::object();
  body["error"] = code;
  body["message"] = message;
  return json_answer(status, to_json_text(body));
}

WireResponse bad_request(std::string_view message) {
  return error_answer(400, "BAD_REQUEST", message);
}

WireResponse wrong_method() { return error_answer(405, "METHOD_NOT_ALLOWED", "Method not allowed"); }

// A refusal inside a success answer, as the platform reports business refusals of locates.
WireResponse failed_answer(std::string_view message) {
  Json body = Json::object();
  body["status"] = "FAILED";
  body["message"] = message;
  return json_answer(200, to_json_text(body));
}

// Maps a market refusal onto a status: not_found becomes 404, any other reason 400. The locate
// routes use it for the 404 case and send the rest through failed_answer.
WireResponse refusal_answer(const Refusal& refusal) {
  return refusal.not_found ? error_answer(404, "NOT_FOUND", refusal.reason)
                           : bad_request(refusal.reason);
}

// Without a token the meta element is left out altogether, matching a platform that asks for none.
std::string login_page(const std::optional<std::string>& csrf) {
  std::string meta;
  if (csrf) meta = fmt::format("    <meta name=\"csrf\" content=\"{}\">\n", *csrf);
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\">\n{}"
      "    <title>Web Trader</title>\n  </head>\n  <body>\n    <div id=\"app\">Loading…</div>\n"
      "  </body>\n</html>\n",
      meta);
}

// ---- strict reading of JSON request bodies ---------------------------------------------------

// Reads one object, refusing unknown and repeated keys.
class ObjectReader {
 public:
  // Checks all keys up front and records a problem instead of throwing. The getters stay usable
  // after a failure, so a caller reads all its fields and looks at error() once at the end. The
  // reader holds a reference to the value, so the parsed document has to outlive it.
  ObjectReader(const Json& value, std::string where, std::set<std::string> known)
      : value_(value), where_(std::move(where)) {
    if (!value_.is_object()) {
      fail(fmt::format("{} must be a JSON object", where_));
      return;
    }
    std::set<std::string> seen;
    for (const auto& [key, member] : value_.items()) {
      if (!seen.insert(key).second) fail(fmt::format("duplicate key `{}` in {}", key, where_));
      if (!known.count(key)) fail(fmt::format("unknown key `{}` in {}", key, where_));
    }
  }

  // A member set to null counts as missing: `limitPrice` sent as null with a MARKET order passes
  // as if the key were left out. On a value that is not an object nothing is found.
  const Json* find(const std::string& key) {
    if (!value_.is_object()) return nullptr;
    auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  const Json* require(const std::string& key) {
    const Json* v = find(key);
    if (!v) fail(fmt::format("missing key `{}` in {}", key, where_));
    return v;
  }
  // A missing optional member gives nullopt without an error, but one of the wrong type is an
  // error even when optional. The number and integer getters follow the same rule.
  std::optional<std::string> text(const std::string& key, bool required) {
    const Json* v = required ? require(key) : find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
      fail(fmt::format("`{}` in {} must be a string", key, where_));
      return std::nullopt;
    }
    return v->get<std::string>();
  }
  std::optional<double> number(const std::string& key, bool required) {
    const Json* v = required ? require(key) : find(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) {
      fail(fmt::format("`{}` in {} must be a number", key, where_));
      return std::nullopt;
    }
    const double d = v->get<double>();
    // The value is still returned; it is the recorded error that makes the caller refuse the
    // request.
    if (!std::isfinite(d)) fail(fmt::format("`{}` in {} must be finite", key, where_));
    return d;
  }
  std::optional<std::int64_t> integer(const std::string& key, bool required) {
    const Json* v = required ? require(key) : find(key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) {
      fail(fmt::format("`{}` in {} must be an integer", key, where_));
      return std::nullopt;
    }
    return v->get<std::int64_t>();
  }
  // Keeps the first message, so the client hears of the earliest problem and later ones, often its
  // consequences, do not replace it.
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  const std::string& error() const { return error_; }
  // Takes over the error of a nested reader or of text_map; an empty string means there was none
  // and changes nothing.
  void adopt(const std::string& other_error) {
    if (!other_error.empty()) fail(other_error);
  }

 private:
  const Json& value_;
  std::string where_;
  std::string error_;
};

// Reads an object whose members are all strings; one member of another type refuses the whole
// object. `error` is written only on failure, so callers pass in an empty string and can hand it
// to adopt either way.
std::optional<std::map<std::string, std::string>> text_map(const Json& value,
                                                           std::string& error,
                                                           std::string_view where) {
  if (!value.is_object()) {
    error = fmt::format("{} must be a JSON object", where);
    return std::nullopt;
  }
  std::map<std::string, std::string> out;
  for (const auto& [key, member] : value.items()) {
    if (!member.is_string()) {
      error = fmt::format("`{}` in {} must be a string", key, where);
      return std::nullopt;
    }
    out[key] = member.get<std::string>();
  }
  return out;
}

bool one_of(const std::string& value, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

// Reads an order request body into a ticket, or says what is wrong with it.
tl::expected<OrderTicket, std::string> read_order(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) return tl::unexpected("body is not JSON: " + parsed.error().message());
  ObjectReader order(*parsed, "the order",
                     {"accountId", "additionalParameters", "legs", "limitPrice", "orderSide",
                      "orderType", "quantity", "requestId", "stopPrice", "timeInForce"});
  OrderTicket t;
  // Missing or mistyped fields get a default so that reading can go on. The error check after the
  // legs returns before any of these defaults could reach the market.
  t.account_id = order.text("accountId", true).value_or("");
  t.side = order.text("orderSide", true).value_or("");
  t.order_type = order.text("orderType", true).value_or("");
  t.quantity = order.number("quantity", true).value_or(0.0);
  t.request_id = order.text("requestId", true).value_or("");
  t.time_in_force = order.text("timeInForce", true).value_or("");
  t.limit_price = order.number("limitPrice", false);
  t.stop_price = order.number("stopPrice", false);
  if (const Json* extra = order.find("additionalParameters")) {
    std::string error;
    auto map = text_map(*extra, error, "additionalParameters");
    order.adopt(error);
    if (map) {
      for (const auto& [k, v] : *map) {
        // This is the one additional parameter understood; other names are refused, in line with
        // the unknown keys of the body itself.
        if (k == "DXBRO_ROUTING") {
          t.route = v;
        } else {
          order.fail(fmt::format("unknown additional parameter `{}`", k));
        }
      }
    }
  }
  // The ticket has room for a single symbol, so an order with several legs, or with none, is
  // refused. The leg has its own reader and its first error is passed up through adopt.
  if (const Json* legs = order.require("legs")) {
    if (!legs->is_array() || legs->size() != 1) {
      order.fail("`legs` must be an array of exactly one leg");
    } else {
      ObjectReader leg(legs->at(0), "the leg",
                       {"instrumentId", "positionEffect", "ratioQuantity", "symbol"});
      t.symbol = leg.text("symbol", true).value_or("");
      t.position_effect = leg.text("positionEffect", true).value_or("");
      const auto ratio = leg.integer("ratioQuantity", true);
      t.instrument_id = leg.integer("instrumentId", false);
      if (leg.error().empty()) {
        if (ratio && *ratio != 1) leg.fail("`ratioQuantity` must be 1");
        if (!one_of(t.position_effect, {"OPENING", "CLOSING"})) {
          leg.fail(fmt::format("unknown positionEffect `{}`", t.position_effect));
        }
        if (t.symbol.empty()) leg.fail("`symbol` must not be empty");
      }
      order.adopt(leg.error());
    }
  }
  // Past this point the required fields are present and have the right type, so the checks below
  // deal with their values and return at the first failure.
  if (!order.error().empty()) return tl::unexpected(order.error());
  if (!one_of(t.side, {"BUY", "SELL"})) return tl::unexpected("unknown orderSide `" + t.side + "`");
  if (!one_of(t.order_type, {"MARKET", "LIMIT", "STOP_MARKET", "STOP_LIMIT"})) {
    return tl::unexpected("unknown orderType `" + t.order_type + "`");
  }
  if (!one_of(t.time_in_force, {"DAY", "GTC", "IOC", "FOK"})) {
    return tl::unexpected("unknown timeInForce `" + t.time_in_force + "`");
  }
  if (t.request_id.empty()) return tl::unexpected(std::string("`requestId` must not be empty"));
  if (t.quantity == 0) return tl::unexpected(std::string("`quantity` must not be zero"));
  // floor changes a number with a fraction: 10.5 becomes 10 and is refused, while -10 stays -10
  // and passes.
  if (t.quantity != std::floor(t.quantity)) {
    return tl::unexpected(std::string("`quantity` must be a whole number of shares"));
  }
  // The sign has to repeat the side. SELL with -100 compares true with true and passes; BUY with
  // -100 compares false with true and is refused. The ticket keeps the signed quantity.
  if ((t.side == "SELL") != (t.quantity < 0)) {
    return tl::unexpected("`quantity` sign does not match orderSide " + t.side);
  }
  // LIMIT takes a limit price, STOP_MARKET a stop price, STOP_LIMIT both and MARKET neither.
  // Comparing the need with the presence of a price catches a missing one and a surplus one in the
  // same test.
  const bool wants_limit = t.order_type == "LIMIT" || t.order_type == "STOP_LIMIT";
  const bool wants_stop = t.order_type == "STOP_MARKET" || t.order_type == "STOP_LIMIT";
  if (wants_limit != t.limit_price.has_value()) {
    return tl::unexpected(wants_limit ? "`limitPrice` is required for " + t.order_type
                                      : "`limitPrice` is not allowed for " + t.order_type);
  }
  if (wants_stop != t.stop_price.has_value()) {
    return tl::unexpected(wants_stop ? "`stopPrice` is required for " + t.order_type
                                     : "`stopPrice` is not allowed for " + t.order_type);
  }
  return t;
}

// A subscription list body: the symbols of symbolsToAdd and symbolsToRemove (both required).
struct SymbolChange {
  std::vector<std::string> add;
  std::vector<std::string> remove;
};

tl::expected<SymbolChange, std::string> read_symbol_change(const std::string& text,
                                                           bool depth_entries) {
  auto parsed = parse_json(text);
  if (!parsed) return tl::unexpected("body is not JSON: " + parsed.error().message());
  ObjectReader body(*parsed, "the subscription", {"symbolsToAdd", "symbolsToRemove"});
  SymbolChange out;
  // Reads either list. A problem in the first does not keep the second from being read, but fail
  // holds on to the earlier message. depth_entries selects the form of an entry: a plain string,
  // or an object with a symbol and a modelFilter.
  auto read_list = [&](const std::string& key, std::vector<std::string>& into) {
    const Json* list = body.require(key);
    if (!list) return;
    if (!list->is_array()) {
      body.fail(fmt::format("`{}` must be an array", key));
      return;
    }
    for (const auto& entry : *list) {
      if (!depth_entries) {
        if (!entry.is_string()) {
          body.fail(fmt::format("`{}` must hold strings", key));
          return;
        }
        into.push_back(entry.get<std::string>());
        continue;
      }
      ObjectReader e(entry, "a depth entry", {"modelFilter", "symbol"});
      const auto symbol = e.text("symbol", true);
      // The filter is required and checked but not kept; a book subscription is stored by symbol
      // alone.
      const auto model = e.text("modelFilter", true);
      if (model && !one_of(*model, {"ORDER", "COMPOSITE_REGIONAL", "COMPOSITE"})) {
        e.fail(fmt::format("unknown modelFilter `{}`", *model));
      }
      body.adopt(e.error());
      // A client may list a symbol once for each modelFilter. Keeping it once means change_watch
      // answers with one ladder and not with one for each filter.
      if (symbol && e.error().empty() &&
          std::find(into.begin(), into.end(), *symbol) == into.end()) {
        into.push_back(*symbol);
      }
    }
  };
  read_list("symbolsToAdd", out.add);
  read_list("symbolsToRemove", out.remove);
  if (!body.error().empty()) return tl::unexpected(body.error());
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return first_header(headers, name);
}

// Returns the first parameter of that name, decoded. An empty string means it was given without a
// value, nullopt that it was absent. The target is parsed again on each call.
std::optional<std::string> RecordedRequest::query(std::string_view name) const {
  for (auto& [k, v] : query_pairs(target)) {
    if (k == name) return v;
  }
  return std::nullopt;
}

WireResponse redirect_answer(std::string location, std::optional<std::string> set_cookie) {
  WireResponse answer;
  answer.status = 302;
  answer.headers.emplace_back("Location", std::move(location));
  if (set_cookie) answer.headers.emplace_back("Set-Cookie", std::move(*set_cookie));
  answer.headers.emplace_back("Content-Type", "text/html");
  return answer;
}

WireResponse json_answer(int status, std::string body) {
  WireResponse answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
  answer.body = std::move(body);
  return answer;
}

// The server's handler together with the state behind Platform's methods. Handler calls can arrive
// while a test waits or reads in its own thread, so shared state is touched under `mutex`.
struct Platform::Impl : ServerHandler {
  // A browser session, keyed in `sessions` by its cookie value. page creates it unauthenticated,
  // and login puts an authenticated one under a new id in its place. An empty csrf means that
  // handle asks for no token.
  struct Session {
    std::string csrf;
    bool authenticated = false;
    std::string current_account;
  };
  // An open push channel. The three sets hold the symbols it subscribed to, so its subscriptions
  // end with it. session_id leads to the session whose current account decides which account
  // pushes it gets.
  struct Connection {
    std::string tracking_id;
    std::string session_id;
    bool track_size = true;
    std::set<std::string> quotes;
    std::set<std::string> depth;
    std::set<std::string> sales;
  };
  struct ActiveRule {
    HttpRule rule;
    // Uses left. At 0 the rule is spent but stays in the list; a negative count does not run down,
    // so the rule applies until clear_rules.
    int remaining;
  };

  Platform& owner;
  PlatformOptions options;
  // Lock order: the market calls `watched` with its own lock held, and that takes this mutex.
  // Calling the market while holding this mutex could therefore deadlock, so copy what is needed,
  // unlock, then call.
  mutable std::mutex mutex;
  // Notified when a request or client message is recorded and when a connection opens or closes;
  // the waiting methods of Platform sleep on it.
  std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  std::vector<ClientMessage> messages;
  // Goes on counting through clear_recording, so a sequence number is not used twice. The first
  // request gets 1.
  std::uint64_t request_sequence = 0;
  std::uint64_t message_sequence = 0;
  std::vector<ActiveRule> rules;
  std::map<std::string, Session> sessions;
  // Keyed by the server's connection id, which is what send_text and the closing calls take.
  std::map<std::uint64_t, Connection> connections;
  // Declared ahead of the walk, the tape and the server, which all use it. Members are destroyed
  // in reverse order, so the market outlives the three.
  std::unique_ptr<Market> market;
  std::unique_ptr<QuoteWalk> walk;
  std::unique_ptr<MarketTape> tape;
  std::mutex walk_mutex;  // a rate change against another or against stop
  bool stopped = false;   // under walk_mutex: the walk never starts again
  std::unique_ptr<Server> server;

  Impl(Platform& o, PlatformOptions opts) : owner(o), options(std::move(opts)) {}

  std::string scheme(bool websocket) const {
    if (websocket) return options.tls ? "wss" : "ws";
    return options.tls ? "https" : "http";
  }
  // The port is asked of the server, so this can be called only once the server exists.
  std::string base(bool websocket) const {
    return fmt::format("{}://{}:{}", scheme(websocket), options.host, server->port());
  }

  // ---- ServerHandler ------------------------------------------------------------------------

  RequestPlan plan(const WireRequest& request) override {
    const std::string path = path_of(request.target);
    // Control requests are neither recorded nor matched against rules, so a test's own steering
    // does not show up among the client's requests.
    if (control_path(path)) return {};
    std::lock_guard lock(mutex);
    RecordedRequest record;
    record.sequence = ++request_sequence;
    record.method = request.method;
    record.target = request.target;
    record.path = path;
    record.headers = request.headers;
    record.body = request.body;
    record.upgrade = request.upgrade;
    requests.push_back(std::move(record));
    changed.notify_all();
    // Rules are tried in the order they were added and the first that fits decides; an empty
    // method fits any. Spent rules are passed over, which lets a later rule for the same path take
    // its turn.
    for (auto& active : rules) {
      if (active.remaining == 0) continue;
      if (!active.rule.method.empty() && active.rule.method != request.method) continue;
      if (active.rule.path != path) continue;
      // With a count of 2 the rule serves two requests and then stands at 0; with -1 it stays at
      // -1.
      if (active.remaining > 0) --active.remaining;
      RequestPlan out;
      out.delay = active.rule.delay;
      out.drop = active.rule.drop;
      out.answer = active.rule.answer;
      if (out.answer) {
        for (auto& [name, value] : out.answer->headers) {
          // A Location that starts with `/` is made absolute, so a rule can be written without
          // knowing the server's port. For an upgrade request the scheme becomes ws or wss.
          if (iequals(name, "Location") && !value.empty() && value.front() == '/') {
            value = base(request.upgrade) + value;
          }
        }
      }
      return out;
    }
    return {};
  }

  // Routed through kRoutes (below the class): the page for any path outside /api/, the login
  // before any session check, every other route after the session, its CSRF token and its
  // content type are checked.
  WireResponse handle(const WireRequest& request) override;

  // Checks path, transport parameters, origin and login in that order; the first failure fills
  // `refusal`, and a decision without one accepts the upgrade. push_opened then reads the cookie
  // and the query afresh.
  UpgradeDecision decide_upgrade(const WireRequest& request) override {
    UpgradeDecision decision;
    if (path_of(request.target) != kPushPath) {
      decision.refusal = error_answer(404, "NOT_FOUND", "No such endpoint");
      return decision;
    }
    // Built just for its query method, which looks at the target; sequence 0 and the empty fields
    // play no part.
    const RecordedRequest view{0, request.method, request.target, "", {}, "", true};
    if (view.query("X-Atmosphere-Transport") != "websocket") {
      decision.refusal = bad_request("X-Atmosphere-Transport must be websocket");
    } else if (!view.query("X-Atmosphere-tracking-id") || !view.query("X-Atmosphere-Framework")) {
      decision.refusal = bad_request("X-Atmosphere-tracking-id and X-Atmosphere-Framework needed");
    } else if (!same_origin(request.headers)) {
      // A page of another site must not open a push channel with the user's cookie.
      decision.refusal = error_answer(403, "FORBIDDEN", "Origin not allowed");
    } else {
      std::lock_guard lock(mutex);
      const auto cookie = cookie_value(request.headers, kSessionCookie);
      auto it = cookie ? sessions.find(*cookie) : sessions.end();
      // A session that page has created but nobody has logged into is refused like an unknown
      // cookie.
      if (it == sessions.end() || !it->second.authenticated) {
        decision.refusal = error_answer(401, "UNAUTHORIZED", "Not logged in");
      }
    }
    return decision;
  }

  // Registers the connection and sends the opening burst. Silent sends nothing; Full sends the
  // open frame, the accounts and both snapshots; any other mode does the same without the
  // accounts. The open frame comes first in the burst, as it carries the tracking id the client
  // names in later requests.
  void push_opened(std::uint64_t id, const WireRequest& request) override {
    const RecordedRequest view{0, request.method, request.target, "", {}, "", true};
    Connection connection;
    connection.tracking_id = random_uuid();
    connection.session_id = cookie_value(request.headers, kSessionCookie).value_or("");
    connection.track_size = view.query("X-Atmosphere-TrackMessageSize") == "true";
    std::string account;
    BurstMode burst;
    int heartbeat;
    {
      // What the burst needs is copied here, because the market calls below must run without this
      // lock.
      std::lock_guard lock(mutex);
      account = sessions[connection.session_id].current_account;
      burst = options.burst;
      heartbeat = options.heartbeat_ms;
      connections[id] = connection;
      changed.notify_all();
    }
    if (burst == BurstMode::Silent) return;
    const bool track = connection.track_size;
    server->send_text(id, open_frame(connection.tracking_id, heartbeat, track));
    if (burst == BurstMode::Full) {
      server->send_text(id, frame_message(market->accounts_envelope(account), track));
    }
    for (const auto& e : market->user_snapshot(account)) {
      server->send_text(id, frame_message(e, track));
    }
    for (const auto& e : market->account_snapshot(account)) {
      server->send_text(id, frame_message(e, track));
    }
  }

  // Records the text before looking at it, so wait_for_client_message also sees messages that are
  // not JSON or that have no effect. Only SAVE_USER_SETTINGS changes anything.
  void push_text(std::uint64_t id, const std::string& text) override {
    std::string tracking_id;
    {
      std::lock_guard lock(mutex);
      auto it = connections.find(id);
      // If the connection is no longer known, the message is recorded with an empty tracking id.
      if (it != connections.end()) tracking_id = it->second.tracking_id;
      messages.push_back(ClientMessage{++message_sequence, tracking_id, text});
      changed.notify_all();
    }
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return;  // keep-alive padding and the like
    const auto type = parsed->find("type");
    if (type == parsed->end() || *type != "SAVE_USER_SETTINGS") return;
    const auto body = parsed->find("body");
    if (body == parsed->end() || !body->is_object()) return;
    const auto settings = body->find("settings");
    if (settings == body->end()) return;
    std::string error;
    // Settings with a value that is not a string are dropped without a reply, whereas the HTTP
    // route for the same change answers 400.
    if (auto map = text_map(*settings, error, "settings")) market->save_user_settings(*map);
  }

  // The session stays, so the client can open a new channel with the same cookie; its
  // subscriptions are gone and have to be made again.
  void push_closed(std::uint64_t id) override {
    std::lock_guard lock(mutex);
    connections.erase(id);
    changed.notify_all();
  }

  // ---- routes -------------------------------------------------------------------------------

  bool control_path(const std::string& path) const {
    // The closing slash is part of the prefix, so `/__sim` alone is an ordinary page. With the
    // control endpoint switched off, these paths get no special treatment.
    return options.control_endpoint && path.rfind("/__sim/", 0) == 0;
  }

  // The caller must hold `mutex`, as page and login do; the function does not take it itself.
  std::string new_session(const std::string& csrf, bool authenticated, std::string account) {
    const std::string id = random_token(16);
    sessions[id] = Session{csrf, authenticated, std::move(account)};
    return id;
  }

  // Serves the page and sees to it that the visitor has a session. A known cookie keeps its id, so
  // loading the page again does not log the user out; a missing or unknown cookie gets a new,
  // unauthenticated session.
  WireResponse page(const WireRequest& request) {
    std::string csrf;
    std::string id;
    bool meta;
    {
      std::lock_guard lock(mutex);
      meta = options.csrf_meta;
      // Without the meta element the page gives no token, and the platform asks for none.
      csrf = meta ? random_token(16) : std::string();
      const auto cookie = cookie_value(request.headers, kSessionCookie);
      auto it = cookie ? sessions.find(*cookie) : sessions.end();
      if (it != sessions.end()) {
        id = it->first;
        // Three outcomes: a token already stored stays, so other open pages keep working; a
        // session without one gets the fresh token; with the meta element off the token is
        // cleared, and handle stops asking for it.
        if (it->second.csrf.empty() || !meta) it->second.csrf = csrf;
        csrf = it->second.csrf;
      } else {
        id = new_session(csrf, false, "");
      }
    }
    WireResponse answer;
    answer.headers.emplace_back("Content-Type", "text/html;charset=UTF-8");
    answer.headers.emplace_back("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly", kSessionCookie, id));
    answer.headers.emplace_back("Cache-Control", "no-store");
    // HEAD gets the same headers, cookie included, without the page.
    if (request.method != "HEAD") answer.body = login_page(meta ? std::optional(csrf) : std::nullopt);
    return answer;
  }

  // Wrong credentials are answered with status 200 and `successful` false; the error statuses are
  // for malformed requests. The content type is checked here because handle dispatches the login
  // before it reaches its own check.
  WireResponse login(const WireRequest& request) {
    if (!json_content(request.headers)) {
      return error_answer(415, "UNSUPPORTED_MEDIA_TYPE", "Content-Type must be application/json");
    }
    auto parsed = parse_json(request.body);
    if (!parsed) return bad_request("body is not JSON: " + parsed.error().message());
    ObjectReader body(*parsed, "the login", {"password", "username"});
    const auto username = body.text("username", true);
    const auto password = body.text("password", true);
    // With no error recorded both texts are present, which the dereferences below rely on.
    if (!body.error().empty()) return bad_request(body.error());
    std::string id;
    {
      std::lock_guard lock(mutex);
      // A forced refusal gives the client the same answer as a wrong password.
      const bool ok = !owner_refuses_login && *username == options.username &&
                      *password == options.password;
      if (!ok) {
        Json info = Json::object();
        info["successful"] = false;
        info["message"] = "Invalid username or password";
        Json out = Json::object();
        out["loginInfoTO"] = std::move(info);
        return json_answer(200, to_json_text(out));
      }
      // A fresh session id after login, keeping the token the page handed out.
      const auto cookie = cookie_value(request.headers, kSessionCookie);
      auto it = cookie ? sessions.find(*cookie) : sessions.end();
      std::string csrf;
      if (it != sessions.end()) {
        csrf = it->second.csrf;
        // From here on the old cookie is unknown, and requests that still carry it get 401.
        sessions.erase(it);
      } else if (options.csrf_meta) {
        csrf = random_token(16);  // a client that skipped the page cannot know it
      }
      // The new session starts on the configured account, whatever account the earlier one had
      // chosen. If the meta element is off and there was no session, csrf is empty and no token is
      // asked for later.
      id = new_session(csrf, true, options.current_account);
    }
    Json info = Json::object();
    info["successful"] = true;
    info["userLogin"] = *username;
    info["message"] = nullptr;
    Json out = Json::object();
    out["loginInfoTO"] = std::move(info);
    WireResponse answer = json_answer(200, to_json_text(out));
    answer.headers.emplace_back("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly", kSessionCookie, id));
    answer.headers.emplace_back("Set-Cookie", fmt::format("DXTFID={}; Path=/", random_token(8)));
    return answer;
  }

  // The push connections a request speaks for: the one its tracking id names.
  std::optional<std::uint64_t> connection_of(const WireRequest& request,
                                             const std::string& session_id) {
    const auto tracking = first_header(request.headers, "X-Atmosphere-tracking-id");
    if (!tracking) return std::nullopt;
    std::lock_guard lock(mutex);
    for (const auto& [id, c] : connections) {
      // Both ids have to match, so a request cannot act on a channel that belongs to another
      // session.
      if (c.tracking_id == *tracking && c.session_id == session_id) return id;
    }
    return std::nullopt;
  }

  std::vector<std::uint64_t> session_connections(const std::string& session_id) {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> out;
    for (const auto& [id, c] : connections) {
      if (c.session_id == session_id) out.push_back(id);
    }
    return out;
  }

  // Frames are built under the lock, because their form depends on each connection's track_size,
  // and sent after it is released. Ids whose connection has closed in the meantime are skipped.
  void send_to(const std::vector<std::uint64_t>& ids, const std::string& envelope) {
    std::vector<std::pair<std::uint64_t, std::string>> frames;
    {
      std::lock_guard lock(mutex);
      for (auto id : ids) {
        auto it = connections.find(id);
        if (it != connections.end()) {
          frames.emplace_back(id, frame_message(envelope, it->second.track_size));
        }
      }
    }
    for (auto& [id, frame] : frames) server->send_text(id, std::move(frame));
  }

  // Whether any connection takes the audience's pushes for `key`; the market asks before it builds
  // a book nobody watches.
  bool watched(Push::Audience audience, const std::string& key) const {
    // This runs inside the market's lock, so nothing in here may call the market.
    std::lock_guard lock(mutex);
    for (const auto& [id, c] : connections) {
      if (audience == Push::Audience::Depth && c.depth.count(key) > 0) return true;
      if (audience == Push::Audience::TimeAndSale && c.sales.count(key) > 0) return true;
      if (audience == Push::Audience::Quotes && c.quotes.count(key) > 0) return true;
      // These audiences are not tied to a symbol, so one open connection is enough. With no
      // connection at all the loop does not run and the answer is false.
      if (audience == Push::Audience::Account || audience == Push::Audience::User) return true;
    }
    return false;
  }

  // The symbols some connection watches the books (Depth) or prints (TimeAndSale) of.
  std::vector<std::string> watched_symbols(Push::Audience audience) const {
    std::set<std::string> out;
    std::lock_guard lock(mutex);
    for (const auto& [id, c] : connections) {
      // Any audience other than Depth reads the set of prints, so this must not be asked about
      // Quotes. Collecting into a set names a symbol once however many connections watch it.
      const auto& set = audience == Push::Audience::Depth ? c.depth : c.sales;
      out.insert(set.begin(), set.end());
    }
    return {out.begin(), out.end()};
  }

  // Delivers the market's pushes to the connections they concern.
  void deliver(const Pushes& pushes) {
    std::vector<std::pair<std::uint64_t, std::string>> frames;
    {
      std::lock_guard lock(mutex);
      // With the pushes in the outer loop, each connection's frames keep the order of the market's
      // list.
      for (const auto& push : pushes) {
        for (const auto& [id, c] : connections) {
          bool wanted = false;
          switch (push.audience) {
            case Push::Audience::Account: {
              // The account is looked up through the session at delivery, so after a switch the
              // next push already follows the new account without any change to the connections.
              auto s = sessions.find(c.session_id);
              wanted = s != sessions.end() && s->second.current_account == push.key;
              break;
            }
            case Push::Audience::User: wanted = true; break;
            case Push::Audience::Quotes: wanted = c.quotes.count(push.key) > 0; break;
            case Push::Audience::Depth: wanted = c.depth.count(push.key) > 0; break;
            case Push::Audience::TimeAndSale: wanted = c.sales.count(push.key) > 0; break;
          }
          if (wanted) frames.emplace_back(id, frame_message(push.envelope, c.track_size));
        }
      }
    }
    for (auto& [id, frame] : frames) server->send_text(id, std::move(frame));
  }

  // ---- API routes -----------------------------------------------------------------------------

  // What a route's handler is given: the request, its path and query, and the session it came
  // with (empty for the login, which needs none).
  struct Call {
    // These members refer to variables of handle, so a Call is valid until the handler returns and
    // must not be kept.
    const WireRequest& request;
    const std::string& path;
    const RecordedRequest& view;  // for the query's parameters
    const std::string& session_id;
    // A copy from the time of the session check. A change has to go to the entry in `sessions`, as
    // switch_account does.
    const Session& session;
  };
  using Handler = WireResponse (Impl::*)(const Call&);
  // Who may call a route: the login is asked before there is a session to check.
  enum class Access { Anyone, SignedIn };
  struct Route {
    std::string_view method;
    std::string_view path;
    Access access;  // the same for every route of a path
    Handler handler;
  };
  // Every route of the API, by method and path. A path asked with a method none of its routes
  // takes is answered 405, a path of no route 404 (both after the session check).
  static const Route kRoutes[];

  WireResponse sign_in(const Call& call) { return login(call.request); }

  // Changes the session's account first, then tells all its channels: the switch, the account
  // list, and the new account's snapshot. The state travels as pushes, and the HTTP answer is an
  // empty object.
  WireResponse switch_account(const Call& call) {
    const auto account = call.view.query("accountId");
    if (!account || account->empty()) return bad_request("accountId is required");
    if (!market->has_account(*account)) return bad_request("Unknown account " + *account);
    std::string previous;
    {
      std::lock_guard lock(mutex);
      // Reading the old account and writing the new one under the same lock lets two switches at
      // once each report the right previous account. call.session would not do, as it may be out
      // of date.
      auto& s = sessions[call.session_id];
      previous = s.current_account;
      s.current_account = *account;
    }
    const auto ids = session_connections(call.session_id);
    send_to(ids, market->account_switched_envelope(previous, *account));
    send_to(ids, market->accounts_envelope(*account));
    for (const auto& e : market->account_snapshot(*account)) send_to(ids, e);
    return json_answer(200, "{}");
  }

  WireResponse user_settings(const Call&) { return json_answer(200, market->user_settings_json()); }

  WireResponse save_user_settings(const Call& call) {
    auto parsed = parse_json(call.request.body);
    if (!parsed) return bad_request("body is not JSON: " + parsed.error().message());
    ObjectReader body(*parsed, "the settings request", {"settings"});
    std::optional<std::map<std::string, std::string>> settings;
    if (const Json* s = body.require("settings")) {
      std::string error;
      settings = text_map(*s, error, "settings");
      body.adopt(error);
    }
    if (!body.error().empty()) return bad_request(body.error());
    // A missing key, a null or a member that is not a string would each have recorded an error
    // above, so `settings` holds a map here.
    market->save_user_settings(*settings);
    return json_answer(200, "{}");
  }

  // The order of a ticket request, or the answer refusing it.
  tl::expected<OrderTicket, WireResponse> ticket_of(const Call& call) {
    auto ticket = read_order(call.request.body);
    if (!ticket) return tl::unexpected(bad_request(ticket.error()));
    if (!market->has_account(ticket->account_id)) {
      return tl::unexpected(bad_request("Unknown account " + ticket->account_id));
    }
    return std::move(*ticket);
  }

  // Reads the body through ticket_of, as place_order does, so both apply the same checks to an
  // order's form.
  WireResponse check_order(const Call& call) {
    auto ticket = ticket_of(call);
    if (!ticket) return std::move(ticket.error());
    auto check = market->pre_check(*ticket);
    if (!check) return refusal_answer(check.error());
    Json metrics = Json::object();
    metrics["potentialDayTrader"] = check->potential_day_trader;
    Json out = Json::object();
    out["resultingBP"] = check->resulting_buying_power;
    out["estimatedBPEffect"] = check->estimated_effect;
    out["metrics"] = std::move(metrics);
    return json_answer(200, to_json_text(out));
  }

  WireResponse place_order(const Call& call) {
    auto ticket = ticket_of(call);
    if (!ticket) return std::move(ticket.error());
    auto ack = market->place_order(*ticket);
    // This is for requests the market would not take at all. An order it took and then rejected,
    // for lack of buying power say, has an ack and is answered 200 with its status.
    if (!ack) return refusal_answer(ack.error());
    Json out = Json::object();
    out["orderId"] = ack->order_id;
    out["orderCode"] = ack->order_code;
    out["requestId"] = ticket->request_id;
    out["status"] = ack->status;
    return json_answer(200, to_json_text(out));
  }

  WireResponse cancel_order(const Call& call) {
    const auto account = call.view.query("accountId");
    const auto chain = call.view.query("orderChainId");
    if (!account || !chain) return bad_request("accountId and orderChainId are required");
    auto ack = market->cancel_order(*account, *chain);
    if (!ack) return refusal_answer(ack.error());
    Json out = Json::object();
    out["orderId"] = ack->order_id;
    out["status"] = ack->status;
    return json_answer(200, to_json_text(out));
  }

  WireResponse close_position(const Call& call) {
    auto parsed = parse_json(call.request.body);
    if (!parsed) return bad_request("body is not JSON: " + parsed.error().message());
    ObjectReader body(*parsed, "the close request", {"positionKey", "requestId"});
    const auto request_id = body.text("requestId", true);
    std::optional<std::string> account, code, symbol;
    if (const Json* key = body.require("positionKey")) {
      ObjectReader k(*key, "positionKey", {"accountId", "positionCode", "symbol"});
      account = k.text("accountId", false);
      code = k.text("positionCode", true);
      symbol = k.text("symbol", true);
      body.adopt(k.error());
    }
    if (!body.error().empty()) return bad_request(body.error());
    // positionKey may leave accountId out, and the session's account stands in for it.
    // positionCode and symbol are required and were checked above.
    const std::string account_id = account.value_or(call.session.current_account);
    auto ack = market->close_position(account_id, *code, *symbol, *request_id);
    if (!ack) return refusal_answer(ack.error());
    Json out = Json::object();
    out["orderId"] = ack->order_id;
    out["orderCode"] = ack->order_code;
    out["requestId"] = *request_id;
    out["status"] = ack->status;
    return json_answer(200, to_json_text(out));
  }

  // Sends the orders over the push channel; the HTTP answer says only that the request was
  // understood.
  WireResponse order_history(const Call& call) {
    auto number = [&](const char* key) -> std::optional<std::int64_t> {
      const auto text = call.view.query(key);
      if (!text || text->empty()) return std::nullopt;
      std::size_t used = 0;
      try {
        const auto value = std::stoll(*text, &used);
        // stoll stops at the first character it cannot use: `12x` gives 12 with used at 2, which
        // differs from the length 3, so it is refused. Text without digits or a number out of
        // range throws and ends in the same refusal.
        if (used != text->size()) return std::nullopt;
        return value;
      } catch (const std::exception&) {
        return std::nullopt;
      }
    };
    const auto from = number("from");
    const auto to = number("to");
    if (!from || !to) return bad_request("from and to must be epoch milliseconds");
    auto target = connection_of(call.request, call.session_id);
    // A channel named by the request gets the orders alone; otherwise they go to all channels of
    // the session. With none open, nothing is sent and the request still succeeds.
    const auto ids = target ? std::vector<std::uint64_t>{*target} : session_connections(call.session_id);
    send_to(ids, market->order_history_envelope(call.session.current_account, *from, *to));
    return json_answer(200, "{}");
  }

  WireResponse suggest(const Call& call) {
    const auto text = call.view.query("text");
    if (!text) return bad_request("text is required");
    std::vector<std::string> types;
    // instrumentTypes may be repeated, with one type each, and view.query would stop at the first.
    // If none is given, the market gets an empty list.
    for (auto& [k, v] : query_pairs(call.request.target)) {
      if (k == "instrumentTypes") types.push_back(v);
    }
    return json_answer(200, market->suggest_json(*text, types));
  }

  WireResponse instrument_info(const Call& call) {
    const auto symbol = call.view.query("symbol");
    if (!symbol || symbol->empty()) return bad_request("symbol is required");
    auto info = market->instrument_json(*symbol);
    if (!info) return error_answer(404, "NOT_FOUND", "Instrument not found: " + *symbol);
    return json_answer(200, *info);
  }

  // Answers over the push channel, so the request has to name an open one through its tracking id.
  WireResponse subscribe_instruments(const Call& call) {
    auto target = connection_of(call.request, call.session_id);
    if (!target) return bad_request("Unknown X-Atmosphere-tracking-id");
    auto parsed = parse_json(call.request.body);
    if (!parsed) return bad_request("body is not JSON: " + parsed.error().message());
    ObjectReader body(*parsed, "the subscription", {"instruments"});
    std::vector<std::string> symbols;
    if (const Json* list = body.require("instruments")) {
      if (!list->is_array()) body.fail("`instruments` must be an array");
      // For a value of the wrong type an empty array stands in, so the loop does nothing and the
      // error just recorded is the one reported.
      for (const auto& s : list->is_array() ? *list : Json::array()) {
        if (s.is_string()) {
          symbols.push_back(s.get<std::string>());
        } else {
          body.fail("`instruments` must hold strings");
        }
      }
    }
    if (!body.error().empty()) return bad_request(body.error());
    // Without an envelope there is nothing to send, and the request still succeeds.
    if (auto e = market->instruments_envelope(symbols)) send_to({*target}, *e);
    return json_answer(200, "{}");
  }

  // What a market data subscription watches on the connection that asks.
  enum class Watch { Quotes, Depth, Sales };

  WireResponse watch_quotes(const Call& call) { return change_watch(call, Watch::Quotes); }
  WireResponse watch_depth(const Call& call) { return change_watch(call, Watch::Depth); }
  WireResponse watch_sales(const Call& call) { return change_watch(call, Watch::Sales); }

  // Updates one of the connection's symbol sets, then sends the present state of each added
  // symbol, so the client has a starting point for the changes that deliver brings later.
  WireResponse change_watch(const Call& call, Watch watch) {
    auto target = connection_of(call.request, call.session_id);
    if (!target) return bad_request("Unknown X-Atmosphere-tracking-id");
    auto change = read_symbol_change(call.request.body, watch == Watch::Depth);
    if (!change) return bad_request(change.error());
    {
      std::lock_guard lock(mutex);
      auto it = connections.find(*target);
      // The channel may have closed since connection_of released the lock, so it is looked up
      // again.
      if (it == connections.end()) return bad_request("Unknown X-Atmosphere-tracking-id");
      auto& set = watch == Watch::Quotes  ? it->second.quotes
                  : watch == Watch::Depth ? it->second.depth
                                          : it->second.sales;
      // Removals come first, so a symbol named in both lists ends up subscribed.
      for (const auto& s : change->remove) set.erase(s);
      for (const auto& s : change->add) set.insert(s);
    }
    // Runs after the lock is released, as it calls the market. A symbol that was subscribed
    // already is sent again, and one without an envelope is passed over.
    for (const auto& s : change->add) {
      std::optional<std::string> e = watch == Watch::Quotes  ? market->quote_envelope({s})
                                     : watch == Watch::Depth ? market->ladder_envelope(s)
                                                             : market->time_and_sale_envelope(s);
      if (e) send_to({*target}, *e);
    }
    return json_answer(200, "{}");
  }

  // The account a locate request names, or the answer refusing it.
  tl::expected<std::string, WireResponse> locate_account(const Call& call) {
    auto account = call.view.query("accountId");
    if (!account || account->empty()) return tl::unexpected(bad_request("accountId is required"));
    if (!market->has_account(*account)) {
      return tl::unexpected(bad_request("Unknown account " + *account));
    }
    return std::move(*account);
  }

  WireResponse issue_locate(const Call& call) {
    const auto account = locate_account(call);
    if (!account) return account.error();
    const auto symbol = call.view.query("symbol");
    const auto quantity_text = call.view.query("quantity");
    if (!symbol || symbol->empty() || !quantity_text) {
      return bad_request("symbol and quantity are required");
    }
    std::int64_t quantity = 0;
    try {
      std::size_t used = 0;
      quantity = std::stoll(*quantity_text, &used);
      // Text left over after the number joins the errors of stoll in the catch, so `100x` and
      // `abc` get the same answer. The sign is not looked at here; the quantity goes to the market
      // as read.
      if (used != quantity_text->size()) throw std::invalid_argument("trailing text");
    } catch (const std::exception&) {
      return bad_request("quantity must be an integer");
    }
    auto id = market->issue_locate(*account, *symbol, quantity);
    // A refusal marked not_found becomes a 404; any other reason is a 200 answer whose status is
    // FAILED.
    if (!id) return id.error().not_found ? refusal_answer(id.error()) : failed_answer(id.error().reason);
    Json out = Json::object();
    out["status"] = "OK";
    out["shortLocateOrderId"] = *id;
    return json_answer(200, to_json_text(out));
  }

  WireResponse accept_locate(const Call& call) { return answer_locate(call, true); }
  WireResponse decline_locate(const Call& call) { return answer_locate(call, false); }

  // Accepting and declining differ in the market call and in the id's parameter:
  // shortLocateOrderId for the first, locateId for the second. The id is passed on as text.
  WireResponse answer_locate(const Call& call, bool accept) {
    const auto account = locate_account(call);
    if (!account) return account.error();
    const auto id = call.view.query(accept ? "shortLocateOrderId" : "locateId");
    if (!id || id->empty()) {
      return bad_request(accept ? "shortLocateOrderId is required" : "locateId is required");
    }
    auto done = accept ? market->accept_locate(*account, *id) : market->decline_locate(*account, *id);
    if (!done) {
      return done.error().not_found ? refusal_answer(done.error()) : failed_answer(done.error().reason);
    }
    return json_answer(200, R"({"status":"OK"})");
  }

  // Every open push connection and whether it takes length-prefixed frames.
  std::vector<std::pair<std::uint64_t, bool>> connection_ids() const {
    // Returned as a copy, so callers can talk to the server without holding `mutex`, which
    // push_closed also takes.
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::uint64_t, bool>> out;
    for (const auto& [id, c] : connections) out.emplace_back(id, c.track_size);
    return out;
  }

  // Set by set_refuse_login and read by login, both under `mutex`.
  bool owner_refuses_login = false;
};

// Rows of one path must agree on their access, because handle may judge the path by a row of
// another method. /api/users/settings is such a path, with a GET and a PUT row.
const Platform::Impl::Route Platform::Impl::kRoutes[] = {
    {"POST", "/api/auth/login", Access::Anyone, &Impl::sign_in},
    {"POST", "/api/accounts/switch", Access::SignedIn, &Impl::switch_account},
    {"GET", "/api/users/settings", Access::SignedIn, &Impl::user_settings},
    {"PUT", "/api/users/settings", Access::SignedIn, &Impl::save_user_settings},
    {"POST", "/api/prospectiveMetrics/orders/single", Access::SignedIn, &Impl::check_order},
    {"POST", "/api/orders/single", Access::SignedIn, &Impl::place_order},
    {"DELETE", "/api/orders/cancel", Access::SignedIn, &Impl::cancel_order},
    {"POST", "/api/positions/close", Access::SignedIn, &Impl::close_position},
    {"POST", "/api/orders/historyToOrders", Access::SignedIn, &Impl::order_history},
    {"GET", "/api/suggest/multiasset", Access::SignedIn, &Impl::suggest},
    {"GET", "/api/instruments/info", Access::SignedIn, &Impl::instrument_info},
    {"PUT", "/api/instruments/subscribeInstrumentSymbols", Access::SignedIn, &Impl::subscribe_instruments},
    {"PUT", "/api/marketdata", Access::SignedIn, &Impl::watch_quotes},
    {"PUT", "/api/marketdepth", Access::SignedIn, &Impl::watch_depth},
    {"PUT", "/api/timeandsale", Access::SignedIn, &Impl::watch_sales},
    {"POST", "/api/shortlocate/issue", Access::SignedIn, &Impl::issue_locate},
    {"POST", "/api/shortlocate/accept", Access::SignedIn, &Impl::accept_locate},
    {"POST", "/api/shortlocate/decline", Access::SignedIn, &Impl::decline_locate},
};

// The order of the checks shapes the answers: an unknown API path gives 401 to a client that is
// not logged in and 404 to one that is. Handlers run without `mutex` and take it themselves where
// they need it.
WireResponse Platform::Impl::handle(const WireRequest& request) {
  const std::string path = path_of(request.target);
  if (control_path(path)) return handle_control(owner, request);
  if (path.rfind("/api/", 0) != 0) {
    if (request.method != "GET" && request.method != "HEAD") return wrong_method();
    return page(request);
  }
  const Route* route = nullptr;
  const Route* of_path = nullptr;  // any route of the path, whatever its method
  for (const auto& r : kRoutes) {
    if (r.path != path) continue;
    // Noted even if the method differs. GET on /api/marketdata leaves this set and `route` null,
    // which leads to 405 and not to 404.
    of_path = &r;
    if (r.method == request.method) {
      route = &r;
      break;
    }
  }
  const RecordedRequest view{0, request.method, request.target, path, {}, "", false};
  if (of_path && of_path->access == Access::Anyone) {
    if (!route) return wrong_method();
    // Named variables, because Call keeps references and they have to last through the handler's
    // run.
    const std::string no_session_id;
    const Session no_session;
    return (this->*route->handler)(Call{request, path, view, no_session_id, no_session});
  }
  std::string session_id;
  Session session;
  {
    std::lock_guard lock(mutex);
    const auto cookie = cookie_value(request.headers, kSessionCookie);
    auto it = cookie ? sessions.find(*cookie) : sessions.end();
    if (it == sessions.end() || !it->second.authenticated) {
      return error_answer(401, "UNAUTHORIZED", "Not logged in");
    }
    session_id = it->first;
    // Copied so that the handler can read the session without the lock, even if a login or a
    // switch changes the entry meanwhile.
    session = it->second;
  }
  // The token is asked for whatever the method, GET included. It is empty for sessions made or
  // reset while the meta element was off, and then the check is skipped.
  if (!session.csrf.empty()) {
    const auto token = first_header(request.headers, "X-CSRF-Token");
    if (!token || *token != session.csrf) {
      return error_answer(403, "FORBIDDEN", "Invalid CSRF token");
    }
  }
  // A request without a body needs no content type, which covers GET and the POST routes that take
  // their parameters from the query.
  if (!request.body.empty() && !json_content(request.headers)) {
    return error_answer(415, "UNSUPPORTED_MEDIA_TYPE", "Content-Type must be application/json");
  }
  if (!of_path) return error_answer(404, "NOT_FOUND", "No such endpoint");
  if (!route) return wrong_method();
  return (this->*route->handler)(Call{request, path, view, session_id, session});
}

// Construction reports failure by throwing; this turns the exception into an error result, so
// callers need no try block of their own.
Result<std::unique_ptr<Platform>> Platform::start(PlatformOptions options) {
  try {
    return std::unique_ptr<Platform>(new Platform(std::move(options)));
  } catch (const std::exception& e) {
    return fail(Error::io(fmt::format("the simulated platform could not start: {}", e.what())));
  }
}

Platform::Platform(PlatformOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(options))) {
  // The order of construction matters: the market first, then the default account that login gives
  // to new sessions, then the server whose handlers use both. The walk and the tape start last,
  // because their steps push through the server.
  auto* impl = impl_.get();
  impl->market = std::make_unique<Market>(
      impl->options.market,
      [impl](std::chrono::milliseconds delay, std::function<void()> task) {
        // The server is looked up when a task is scheduled; it does not exist yet while the market
        // is being built.
        impl->server->post_after(delay, std::move(task));
      },
      [impl](Pushes pushes) { impl->deliver(pushes); });
  if (impl->options.current_account.empty()) {
    impl->options.current_account = impl->market->first_account();
  }
  impl->server = std::make_unique<Server>(*impl, impl->options.host, impl->options.port,
                                          impl->options.tls);
  impl->market->set_interest(
      [impl](Push::Audience audience, const std::string& key) { return impl->watched(audience, key); });
  impl->walk = std::make_unique<QuoteWalk>(*impl->market, impl->options.walk);
  impl->walk->start();
  impl->tape = std::make_unique<MarketTape>(
      *impl->market, impl->options.tape,
      [impl](Push::Audience audience) { return impl->watched_symbols(audience); });
  impl->tape->start();
}

// stop may have been called before, so its steps have to bear a second run.
Platform::~Platform() { stop(); }

void Platform::stop() {
  // The walk first: its steps push through the server.
  {
    std::lock_guard lock(impl_->walk_mutex);
    // Set under the lock that the rate setters take: a rate change either finishes before this or
    // sees the flag and leaves the walk and the tape alone.
    impl_->stopped = true;
    if (impl_->walk) impl_->walk->stop();
  }
  // The tape pushes through the server too, so it stops before the server does.
  if (impl_->tape) impl_->tape->stop();
  if (impl_->server) impl_->server->stop();
}

// After stop the rate is left as it is, but the walking symbols are still reported.
std::vector<std::string> Platform::set_quote_rate(double rate) {
  std::lock_guard lock(impl_->walk_mutex);
  if (!impl_->stopped) impl_->walk->set_rate(rate);
  return impl_->walk->walking_symbols();
}

// Shares walk_mutex and the stopped flag with the quote walk, so a late call cannot set the tape
// going again.
void Platform::set_tape_rates(TapeRates rates) {
  std::lock_guard lock(impl_->walk_mutex);
  if (!impl_->stopped) impl_->tape->set_rates(rates);
}

TapeRates Platform::tape_rates() const { return impl_->tape->rates(); }

std::uint16_t Platform::port() const { return impl_->server->port(); }

std::string Platform::base_url() const { return impl_->base(false); }

// The live market, valid as long as the platform; changes made through it reach connected clients
// as pushes.
Market& Platform::market() { return *impl_->market; }

// Returns a copy, so the caller can go through it while new requests are being recorded.
std::vector<RecordedRequest> Platform::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<ClientMessage> Platform::client_messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->messages;
}

// Looks at what is already recorded before it sleeps, so an earlier match returns at once; clear
// the recording first to wait for a new request. `match` runs with `mutex` held and must not call
// back into the platform. A timeout gives nullopt.
std::optional<RecordedRequest> Platform::wait_for_request(
    const std::function<bool(const RecordedRequest&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  std::optional<RecordedRequest> found;
  impl_->changed.wait_for(lock, timeout, [&] {
    for (const auto& r : impl_->requests) {
      if (match(r)) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

// The path is compared without its query, and method and path must both match exactly.
std::optional<RecordedRequest> Platform::wait_for_request(std::string_view method,
                                                          std::string_view path,
                                                          std::chrono::milliseconds timeout) {
  return wait_for_request(
      [&](const RecordedRequest& r) { return r.method == method && r.path == path; }, timeout);
}

// Works like wait_for_request on the messages received over push channels, with the same rule for
// `match`.
std::optional<ClientMessage> Platform::wait_for_client_message(
    const std::function<bool(const ClientMessage&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  std::optional<ClientMessage> found;
  impl_->changed.wait_for(lock, timeout, [&] {
    for (const auto& m : impl_->messages) {
      if (match(m)) {
        found = m;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Empties both recordings and leaves sequence counters, rules, sessions and connections as they
// are.
void Platform::clear_recording() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
  impl_->messages.clear();
}

std::size_t Platform::push_connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

// Waits for exactly this number: with two connections open and a count of 1 it waits for one to
// close. Returns false if the time runs out first.
bool Platform::wait_for_push_connections(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout,
                                 [&] { return impl_->connections.size() == count; });
}

std::vector<std::string> Platform::push_tracking_ids() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (const auto& [id, c] : impl_->connections) out.push_back(c.tracking_id);
  return out;
}

// Rules are appended, so those added earlier are tried first. `times` becomes the countdown: 2
// means two uses, a negative number no limit, and 0 a rule that is not applied.
void Platform::add_rule(HttpRule rule) {
  std::lock_guard lock(impl_->mutex);
  const int times = rule.times;
  impl_->rules.push_back(Impl::ActiveRule{std::move(rule), times});
}

void Platform::clear_rules() {
  std::lock_guard lock(impl_->mutex);
  impl_->rules.clear();
}

// Concerns later logins; sessions that are logged in already stay so.
void Platform::set_refuse_login(bool refuse) {
  std::lock_guard lock(impl_->mutex);
  impl_->owner_refuses_login = refuse;
}

// Sessions that hold a token still have to send it after this is switched off, until they load the
// page again and page clears it.
void Platform::set_csrf_meta(bool present) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.csrf_meta = present;
}

// Applies to channels opened from now on; push_opened reads the mode once, so a burst under way is
// not changed.
void Platform::set_burst_mode(BurstMode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.burst = mode;
}

// Sends the text as given, without frame_message, so the caller is in charge of the framing.
void Platform::push_raw(std::string frame) {
  for (const auto& [id, track] : impl_->connection_ids()) impl_->server->send_text(id, frame);
}

// Frames the envelope for each connection by its own flag. It goes to all open connections,
// whatever their account or subscriptions.
void Platform::push_envelope(std::string envelope_json) {
  for (const auto& [id, track] : impl_->connection_ids()) {
    impl_->server->send_text(id, frame_message(envelope_json, track));
  }
}

// An entry leaves `connections` when the server reports the end through push_closed. A caller that
// needs them gone can wait with wait_for_push_connections and a count of 0.
void Platform::close_push() {
  for (const auto& [id, track] : impl_->connection_ids()) impl_->server->close_push(id);
}

void Platform::drop_push() {
  for (const auto& [id, track] : impl_->connection_ids()) impl_->server->drop_push(id);
}

void Platform::ping_push(std::string payload) {
  for (const auto& [id, track] : impl_->connection_ids()) impl_->server->send_ping(id, payload);
}

}  // namespace vantorel::sim
