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
  body["error"] = message;
  return json_answer(status, to_json_text(body));
}

Json headers_json(const HeaderList& headers) {
  Json out = Json::array();
  for (const auto& [name, value] : headers) out.push_back(Json::array({name, value}));
  return out;
}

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

tl::expected<HttpRule, std::string> rule_from(const Json& value) {
  if (!value.is_object()) return tl::unexpected(std::string("a rule is a JSON object"));
  HttpRule rule;
  try {
    rule.method = value.value("method", "");
    rule.path = value.at("path").get<std::string>();
    rule.times = value.value("times", -1);
    rule.delay = std::chrono::milliseconds(value.value("delayMs", 0));
    rule.drop = value.value("drop", false);
    if (auto it = value.find("answer"); it != value.end() && !it->is_null()) {
      WireResponse answer;
      answer.status = it->value("status", 200);
      answer.body = it->value("body", "");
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

}  // namespace

WireResponse handle_control(Platform& platform, const WireRequest& request) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  const std::string& method = request.method;
  auto body_json = [&]() { return parse_json(request.body); };

  if (path == "/__sim/requests" && method == "GET") {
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
  if (path == "/__sim/requests" && method == "DELETE") {
    platform.clear_recording();
    return ok();
  }
  if (path == "/__sim/messages" && method == "GET") {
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
  if (path == "/__sim/connections" && method == "GET") {
    Json out = Json::object();
    const auto ids = platform.push_tracking_ids();
    out["count"] = ids.size();
    out["trackingIds"] = ids;
    return json_answer(200, to_json_text(out));
  }
  if (path == "/__sim/orders" && method == "GET") {
    // Read from the accounts' whole order history, as the platform itself would send it.
    Json out = Json::array();
    for (const auto& account : platform.market().accounts()) {
      const auto history = parse_json(platform.market().order_history_envelope(
          account.id, 0, std::numeric_limits<std::int64_t>::max()));
      if (!history) continue;
      const Json* orders = &*history;
      if (orders->is_object() && orders->contains("body")) orders = &(*orders)["body"];
      if (!orders->is_array()) continue;
      for (const auto& order : *orders) {
        Json item = Json::object();
        item["account"] = account.id;
        item["orderId"] = order.value("orderId", Json());
        item["version"] = order.value("version", Json());
        item["status"] = order.value("status", Json());
        out.push_back(std::move(item));
      }
    }
    return json_answer(200, to_json_text(out));
  }
  if (path == "/__sim/rules" && method == "DELETE") {
    platform.clear_rules();
    return ok();
  }
  if (method != "POST") return refused(404, "no such control endpoint");

  if (path == "/__sim/push/raw") {
    platform.push_raw(request.body);
    return ok();
  }
  if (path == "/__sim/push/envelope") {
    platform.push_envelope(request.body);
    return ok();
  }
  if (path == "/__sim/push/close") {
    platform.close_push();
    return ok();
  }
  if (path == "/__sim/push/drop") {
    platform.drop_push();
    return ok();
  }
  if (path == "/__sim/push/ping") {
    platform.ping_push(request.body);
    return ok();
  }

  auto parsed = body_json();
  if (!parsed || !parsed->is_object()) return refused(400, "the body must be a JSON object");
  const Json& body = *parsed;
  try {
    if (path == "/__sim/rules") {
      auto rule = rule_from(body);
      if (!rule) return refused(400, rule.error());
      platform.add_rule(std::move(*rule));
      return ok();
    }
    if (path == "/__sim/login") {
      platform.set_refuse_login(body.at("refuse").get<bool>());
      return ok();
    }
    if (path == "/__sim/csrf") {
      platform.set_csrf_meta(body.at("meta").get<bool>());
      return ok();
    }
    if (path == "/__sim/burst") {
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
    if (path == "/__sim/quote") {
      QuoteUpdate quote;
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
    if (path == "/__sim/tape") {
      TapeRates rates = platform.tape_rates();
      auto rate = [&](const char* key, double& into) -> bool {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) return true;
        if (!it->is_number()) return false;
        const double value = it->get<double>();
        if (!std::isfinite(value) || value < 0 || value > 1e6) return false;
        into = value;
        return true;
      };
      if (!rate("depthRate", rates.depth) || !rate("printRate", rates.prints)) {
        return refused(400, "depthRate and printRate must be numbers from 0 to 1000000");
      }
      platform.set_tape_rates(rates);
      Json answer = Json::object();
      answer["depthRate"] = rates.depth;
      answer["printRate"] = rates.prints;
      return json_answer(200, to_json_text(answer));
    }
    if (path == "/__sim/walk") {
      const double rate = body.at("rate").get<double>();
      if (!std::isfinite(rate) || rate < 0 || rate > 1e6) {
        return refused(400, "the rate must be a number from 0 to 1000000");
      }
      Json answer = Json::object();
      answer["rate"] = rate;
      answer["symbols"] = platform.set_quote_rate(rate);
      return json_answer(200, to_json_text(answer));
    }
  } catch (const std::exception& e) {
    return refused(400, e.what());
  }
  return refused(404, "no such control endpoint");
}

}  // namespace vantorel::sim
