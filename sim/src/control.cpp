/*
 * Serves the simulator's control endpoints: a table maps method and path to a handler, which reads
 * or changes the Platform and answers in JSON. handle_control finds the route and, for the routes
 * marked JsonObject, parses the body before the call. Those handlers may simply throw on a missing
 * or mistyped member, since handle_control turns the exception into a 400. The other handlers get
 * a null Json and, where they need the body, take its raw text from the request.
 */
#include "control.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform.h"
#include "util/json.h"

namespace vantorel::sim {

namespace {

WireResponse ok() { return json_answer(200, R"({"ok":true})"); }

WireResponse refused(int status, std::string_view message) {
  Json body = Json::object();
  // Going through Json escapes quotes and backslashes, which exception texts passed in here may
  // contain.
  body["error"] = message;
  return json_answer(status, to_json_text(body));
}

Json headers_json(const HeaderList& headers) {
  Json out = Json::array();
  // Pairs in an array, unlike members of an object, keep the order and any repeated names;
  // headers_from reads the same shape.
  for (const auto& [name, value] : headers) out.push_back(Json::array({name, value}));
  return out;
}

// One malformed pair refuses the whole list, so a rule never gets part of its headers.
tl::expected<HeaderList, std::string> headers_from(const Json& value) {
  HeaderList out;
  if (!value.is_array()) return tl::unexpected(std::string("headers must be an array of [name, value]"));
  for (const auto& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return tl::unexpected(std::string("headers must be an array of [name, value]"));
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

// Only "path" is required; the other members fall back to the defaults given here. A member that
// is present with the wrong type is an error, not a reason to use the default.
tl::expected<HttpRule, std::string> rule_from(const Json& value) {
  if (!value.is_object()) return tl::unexpected(std::string("a rule is a JSON object"));
  HttpRule rule;
  // Caught here rather than in handle_control so that the message gets its "bad rule" prefix.
  try {
    rule.method = value.value("method", "");
    rule.path = value.at("path").get<std::string>();
    rule.times = value.value("times", -1);
    rule.delay = std::chrono::milliseconds(value.value("delayMs", 0));
    rule.drop = value.value("drop", false);
    // A null "answer" counts as absent and leaves rule.answer as constructed. An empty object does
    // set an answer: status 200 with an empty body.
    if (auto it = value.find("answer"); it != value.end() && !it->is_null()) {
      WireResponse answer;
      answer.status = it->value("status", 200);
      answer.body = it->value("body", "");
      // Null is not treated as absent here: headers_from accepts nothing but an array.
      if (auto h = it->find("headers"); h != it->end()) {
        auto list = headers_from(*h);
        if (!list) return tl::unexpected(list.error());
        answer.headers = std::move(*list);
      }
      rule.answer = std::move(answer);
    }
  } catch (const std::exception& e) {
    return tl::unexpected(std::string("bad rule: ") + e.what());
  }
  return rule;
}

WireResponse recorded_requests(Platform& platform, const WireRequest&, const Json&) {
  Json out = Json::array();
  for (const auto& r : platform.requests()) {
    Json item = Json::object();
    item["sequence"] = r.sequence;
    item["method"] = r.method;
    item["target"] = r.target;
    item["headers"] = headers_json(r.headers);
    item["body"] = r.body;
    item["upgrade"] = r.upgrade;
    out.push_back(std::move(item));
  }
  return json_answer(200, to_json_text(out));
}

WireResponse clear_recording(Platform& platform, const WireRequest&, const Json&) {
  platform.clear_recording();
  return ok();
}

WireResponse client_messages(Platform& platform, const WireRequest&, const Json&) {
  Json out = Json::array();
  for (const auto& m : platform.client_messages()) {
    Json item = Json::object();
    item["sequence"] = m.sequence;
    item["trackingId"] = m.tracking_id;
    item["text"] = m.text;
    out.push_back(std::move(item));
  }
  return json_answer(200, to_json_text(out));
}

WireResponse push_connections(Platform& platform, const WireRequest&, const Json&) {
  Json out = Json::object();
  // Fetched once for both members, so the count matches the list even if a connection opens or
  // closes meanwhile.
  const auto ids = platform.push_tracking_ids();
  out["count"] = ids.size();
  out["trackingIds"] = ids;
  return json_answer(200, to_json_text(out));
}

WireResponse order_versions(Platform& platform, const WireRequest&, const Json&) {
  // Read from the accounts' whole order history, as the platform itself would send it.
  Json out = Json::array();
  for (const auto& account : platform.market().accounts()) {
    // The bounds 0 and the largest 64-bit value ask for the history without a limit at either end.
    const auto history = parse_json(platform.market().order_history_envelope(
        account.id, 0, std::numeric_limits<std::int64_t>::max()));
    // An account whose history does not parse is left out, and the others are still reported.
    if (!history) continue;
    // Accepts a bare array as well as an envelope holding the array under "body"; any other shape
    // skips the account. The pointer refers into history, so it is valid for this pass of the loop
    // only.
    const Json* orders = &*history;
    if (orders->is_object() && orders->contains("body")) orders = &(*orders)["body"];
    if (!orders->is_array()) continue;
    for (const auto& order : *orders) {
      Json item = Json::object();
      item["account"] = account.id;
      // A member the order lacks is reported as null instead of throwing.
      item["orderId"] = order.value("orderId", Json());
      item["version"] = order.value("version", Json());
      item["status"] = order.value("status", Json());
      out.push_back(std::move(item));
    }
  }
  return json_answer(200, to_json_text(out));
}

WireResponse clear_rules(Platform& platform, const WireRequest&, const Json&) {
  platform.clear_rules();
  return ok();
}

// The request body is handed on as text, unparsed, so a test can push content that is not JSON;
// hence Body::None in the table.
WireResponse push_raw(Platform& platform, const WireRequest& request, const Json&) {
  platform.push_raw(request.body);
  return ok();
}

WireResponse push_envelope(Platform& platform, const WireRequest& request, const Json&) {
  platform.push_envelope(request.body);
  return ok();
}

WireResponse close_push(Platform& platform, const WireRequest&, const Json&) {
  platform.close_push();
  return ok();
}

WireResponse drop_push(Platform& platform, const WireRequest&, const Json&) {
  platform.drop_push();
  return ok();
}

WireResponse ping_push(Platform& platform, const WireRequest& request, const Json&) {
  platform.ping_push(request.body);
  return ok();
}

WireResponse add_rule(Platform& platform, const WireRequest&, const Json& body) {
  auto rule = rule_from(body);
  if (!rule) return refused(400, rule.error());
  platform.add_rule(std::move(*rule));
  return ok();
}

// The member is read before the setter runs, so a missing or non-boolean "refuse" ends in a 400
// with the platform unchanged.
WireResponse refuse_login(Platform& platform, const WireRequest&, const Json& body) {
  platform.set_refuse_login(body.at("refuse").get<bool>());
  return ok();
}

WireResponse csrf_meta(Platform& platform, const WireRequest&, const Json& body) {
  platform.set_csrf_meta(body.at("meta").get<bool>());
  return ok();
}

// Names must match exactly, case included; an unknown one leaves the current mode in force.
WireResponse burst_mode(Platform& platform, const WireRequest&, const Json& body) {
  const auto mode = body.at("mode").get<std::string>();
  if (mode == "full") {
    platform.set_burst_mode(BurstMode::Full);
  } else if (mode == "no-accounts") {
    platform.set_burst_mode(BurstMode::NoAccounts);
  } else if (mode == "silent") {
    platform.set_burst_mode(BurstMode::Silent);
  } else {
    return refused(400, fmt::format("unknown burst mode {}", mode));
  }
  return ok();
}

WireResponse set_quote(Platform& platform, const WireRequest&, const Json& body) {
  QuoteUpdate quote;
  // A price that is absent or null becomes nullopt, which keeps "not given" distinct from a price
  // of 0.
  auto price = [&](const char* key) -> std::optional<double> {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    return it->get<double>();
  };
  quote.bid = price("bid");
  quote.ask = price("ask");
  quote.last = price("last");
  auto done = platform.market().set_quote(body.at("symbol").get<std::string>(), quote);
  if (!done) return refused(404, done.error().reason);
  return ok();
}

WireResponse tape_rates(Platform& platform, const WireRequest&, const Json& body) {
  // Starts from the current rates, so a member not given keeps its value: with depth 5 and prints
  // 2, {"depthRate": 9} sets 9 and 2, and an empty object just reports the rates.
  TapeRates rates = platform.tape_rates();
  auto rate = [&](const char* key, double& into) -> bool {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    const double value = it->get<double>();
    // NaN would pass both range comparisons, so it needs the isfinite test.
    if (!std::isfinite(value) || value < 0 || value > 1e6) return false;
    into = value;
    return true;
  };
  // Both rates go into the local copy first; if either is refused, the platform receives neither.
  if (!rate("depthRate", rates.depth) || !rate("printRate", rates.prints)) {
    return refused(400, "depthRate and printRate must be numbers from 0 to 1000000");
  }
  platform.set_tape_rates(rates);
  Json answer = Json::object();
  answer["depthRate"] = rates.depth;
  answer["printRate"] = rates.prints;
  return json_answer(200, to_json_text(answer));
}

// Unlike the members of tape_rates, "rate" is required: without it at() throws and the answer is a
// 400. Zero is accepted.
WireResponse walk_rate(Platform& platform, const WireRequest&, const Json& body) {
  const double rate = body.at("rate").get<double>();
  if (!std::isfinite(rate) || rate < 0 || rate > 1e6) {
    return refused(400, "the rate must be a number from 0 to 1000000");
  }
  Json answer = Json::object();
  answer["rate"] = rate;
  answer["symbols"] = platform.set_quote_rate(rate);
  return json_answer(200, to_json_text(answer));
}

// What a control endpoint reads from the request before its handler runs.
enum class Body {
  None,        // nothing: the handler gets null
  JsonObject,  // a JSON object; a reading error (a missing or mistyped member) is a 400
};

// All handlers share one signature, leaving parameters they don't use unnamed, so plain function
// pointers suffice and the table can be constexpr. `body` decides what handle_control does before
// calling `answer`.
struct ControlRoute {
  std::string_view method;
  std::string_view path;
  Body body;
  WireResponse (*answer)(Platform& platform, const WireRequest& request, const Json& body);
};

// The endpoints listed in control.h. Only POSTs read a body: a POST to any other path must still
// be a JSON object before it is told that the endpoint does not exist.
constexpr ControlRoute kControlRoutes[] = {
    {"GET", "/__sim/requests", Body::None, recorded_requests},
    {"DELETE", "/__sim/requests", Body::None, clear_recording},
    {"GET", "/__sim/messages", Body::None, client_messages},
    {"GET", "/__sim/connections", Body::None, push_connections},
    {"GET", "/__sim/orders", Body::None, order_versions},
    {"DELETE", "/__sim/rules", Body::None, clear_rules},
    {"POST", "/__sim/push/raw", Body::None, push_raw},
    {"POST", "/__sim/push/envelope", Body::None, push_envelope},
    {"POST", "/__sim/push/close", Body::None, close_push},
    {"POST", "/__sim/push/drop", Body::None, drop_push},
    {"POST", "/__sim/push/ping", Body::None, ping_push},
    {"POST", "/__sim/rules", Body::JsonObject, add_rule},
    {"POST", "/__sim/login", Body::JsonObject, refuse_login},
    {"POST", "/__sim/csrf", Body::JsonObject, csrf_meta},
    {"POST", "/__sim/burst", Body::JsonObject, burst_mode},
    {"POST", "/__sim/quote", Body::JsonObject, set_quote},
    {"POST", "/__sim/tape", Body::JsonObject, tape_rates},
    {"POST", "/__sim/walk", Body::JsonObject, walk_rate},
};

}  // namespace

WireResponse handle_control(Platform& platform, const WireRequest& request) {
  // Drops the query: "/__sim/requests?x=1" matches "/__sim/requests". Without a "?" find gives
  // npos, and substr then keeps the whole target.
  const std::string path = request.target.substr(0, request.target.find('?'));
  const ControlRoute* route = nullptr;
  for (const auto& r : kControlRoutes) {
    if (r.method == request.method && r.path == path) {
      route = &r;
      break;
    }
  }
  // These handlers run outside the try below, so an exception from one goes on to the caller of
  // handle_control.
  if (route && route->body == Body::None) return route->answer(platform, request, Json());
  if (request.method != "POST") return refused(404, "no such control endpoint");
  auto parsed = parse_json(request.body);
  // Handlers use find() and at() by key without checking the type, so anything but an object has
  // to stop here.
  if (!parsed || !parsed->is_object()) return refused(400, "the body must be a JSON object");
  if (!route) return refused(404, "no such control endpoint");
  try {
    return route->answer(platform, request, *parsed);
  } catch (const std::exception& e) {
    // The exception's own text becomes the "error" member, which tells the client which member was
    // wrong or missing.
    return refused(400, e.what());
  }
}

}  // namespace vantorel::sim
