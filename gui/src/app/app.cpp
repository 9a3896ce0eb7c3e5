/*
 * Builds the table through which the page reaches the application. An entry made here joins a
 * command name, an optional check of the JSON arguments and a closure that unpacks them and calls
 * the function doing the work. The closures hold shared pointers to the state and the event sink,
 * so the table keeps alive whatever its commands use. Nothing is locked or stored here; commands
 * that affect one another do so through GuiState.
 */
#include "app/app.h"

#include "bridge/args.h"
#include "journal/journal_wiring.h"
#include "market/market_commands.h"
#include "orders/trading_commands.h"
#include "session/commands.h"
#include "session/demo_commands.h"
#include "settings/hotkey_commands.h"
#include "settings/settings_commands.h"
#include "ui/ui_state_commands.h"

namespace vantorel::gui {

namespace {

using Run = std::function<CommandResult(const Json& args)>;

// Makes one table entry. With no specs, check_args stays unset, which is how the commands without
// arguments are registered and how save_config gets room for a check of its own.
CommandTable::Command command(const char* name, std::vector<ArgSpec> specs, Run run) {
  CommandTable::Command out;
  out.name = name;
  if (!specs.empty()) {
    // The closure outlives this call, so it owns a copy of the name and takes over the specs.
    out.check_args = [name = std::string(name), specs = std::move(specs)](const Json& args) {
      return check_args(name, args, specs);
    };
  }
  out.run = std::move(run);
  return out;
}

ArgSpec text(const char* key) { return {key, ArgType::Text}; }
ArgSpec number(const char* key) { return {key, ArgType::Number}; }
ArgSpec nullable_number(const char* key) { return {key, ArgType::Number, true, false}; }
// Differs from nullable_number only in the last flag. In place_order, price uses that one and
// stopPrice this one.
ArgSpec omittable_number(const char* key) { return {key, ArgType::Number, true, true}; }

// The page's optional extras of an order, read leniently: an older page sends neither, and a value
// of another type is ignored rather than refusing the order.
// quotePriced: true when the page took the price from the bid or ask.
bool quote_priced_arg(const Json& args) {
  const auto found = args.find("quotePriced");
  // The type is tested before the value is read, since get<bool>() throws on a value of another
  // type.
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

// pageMs: milliseconds from the key press to the command; only a plausible figure is kept.
std::optional<double> page_ms_arg(const Json& args) {
  const auto found = args.find("pageMs");
  if (found == args.end() || !found->is_number()) return std::nullopt;
  const double ms = found->get<double>();
  // Written as a negation so that NaN, for which both comparisons are false, is dropped too. 0 is
  // kept and 60,000 is not.
  if (!(ms >= 0 && ms < 60'000)) return std::nullopt;
  return ms;
}

}  // namespace

// The shared pointers are captured by value, because the closures run long after this function has
// returned. Functions that take a reference or a raw pointer only borrow the object for the length
// of the call.
CommandTable make_command_table(std::shared_ptr<GuiState> gui, std::shared_ptr<EventSink> events,
                                std::function<void()> close_window) {
  CommandTable table;

  // connect, like start_demo further down, is handed the shared pointers themselves, so it can
  // share ownership with what it starts.
  table.add(command("connect", {}, [gui, events](const Json&) { return connect(gui, events); }));
  table.add(command("disconnect", {},
                    [gui, events](const Json&) { return disconnect(*gui, *events); }));
  // The key stands twice, in the spec that is checked and in the read inside the closure; a
  // renamed argument has to change in both.
  table.add(command("switch_account", {text("accountId")}, [gui, events](const Json& args) {
    return switch_account(*gui, *events, text_arg(args, "accountId"));
  }));
  table.add(command("get_state", {}, [gui](const Json&) { return get_state(*gui); }));
  table.add(command("close_window", {}, [close_window](const Json&) -> CommandResult {
    // The callback may be empty, and calling an empty std::function throws. The page gets a null
    // result either way.
    if (close_window) close_window();
    return Json(nullptr);
  }));
  table.add(command("get_config", {}, [gui](const Json&) { return get_config(*gui); }));

  // Registered without specs because a check of the argument's type is not enough here: check_args
  // is set by hand below to parse the content as well.
  CommandTable::Command save = command(
      "save_config", {}, [gui, events](const Json& args) -> CommandResult {
        // The payload is parsed again, since a check can only return a problem text and not what
        // it parsed.
        auto payload = parse_config_payload(args.at("config"));
        if (!payload) return tl::unexpected(payload.error());
        return save_config(*gui, *events, *payload);
      });
  save.check_args = [](const Json& args) -> std::optional<std::string> {
    // The type check comes first, so that at("config") below finds an object and does not throw.
    if (auto problem = check_args("save_config", args, {{"config", ArgType::Object}})) {
      return problem;
    }
    if (auto payload = parse_config_payload(args.at("config")); !payload) {
      return "invalid args `config` for command `save_config`: " + payload.error();
    }
    return std::nullopt;
  };
  table.add(std::move(save));

  table.add(command("save_theme", {text("theme")}, [gui](const Json& args) {
    return save_theme(*gui, text_arg(args, "theme"));
  }));
  table.add(command("search_symbol", {text("query")}, [gui](const Json& args) {
    return search_symbol(*gui, text_arg(args, "query"));
  }));
  // quotePriced and pageMs are left out of the specs on purpose: a spec would make a wrong type
  // refuse the order, while the lenient readers above just ignore it.
  table.add(command("place_order",
                    {text("symbol"), text("side"), text("orderType"), number("quantity"),
                     nullable_number("price"), omittable_number("stopPrice"), text("tif")},
                    [gui, events](const Json& args) -> CommandResult {
                      auto order = order_request_arg("place_order", args);
                      // Arguments that pass the specs can still fail to make an order; the error
                      // goes back to the page and nothing is placed.
                      if (!order) return tl::unexpected(std::move(order.error()));
                      const OrderOrigin origin{quote_priced_arg(args), page_ms_arg(args)};
                      return place_order(*gui, std::move(*order), origin, events.get());
                    }));
  table.add(command("cancel_order", {text("orderChainId")}, [gui](const Json& args) {
    return cancel_order(*gui, text_arg(args, "orderChainId"));
  }));
  table.add(command("close_position", {text("symbol"), text("positionCode")},
                    [gui](const Json& args) {
                      return close_position(*gui, text_arg(args, "symbol"),
                                            text_arg(args, "positionCode"));
                    }));
  table.add(command("get_hotkeys", {}, [gui](const Json&) { return get_hotkeys(*gui); }));
  // Takes pageMs like place_order, but does not read quotePriced.
  table.add(command("close_symbol_position",
                    {text("symbol"), number("fraction"), omittable_number("price")},
                    [gui, events](const Json& args) {
                      return close_symbol_position(*gui, text_arg(args, "symbol"),
                                                   number_arg(args, "fraction"),
                                                   optional_number_arg(args, "price"),
                                                   page_ms_arg(args), events.get());
                    }));
  table.add(command("subscribe_quotes", {{"symbols", ArgType::TextList}}, [gui](const Json& args) {
    return subscribe_quotes(*gui, text_list_arg(args, "symbols"));
  }));
  table.add(command("refresh", {}, [gui, events](const Json&) { return refresh(*gui, *events); }));
  table.add(command("get_version", {}, [](const Json&) { return get_version(); }));
  table.add(command("get_short_locate_destinations", {},
                    [gui](const Json&) { return get_short_locate_destinations(*gui); }));
  // The quantity is checked and read as an integer here, while place_order accepts any number.
  table.add(command("request_short_locate",
                    {text("symbol"), {"quantity", ArgType::Integer}, text("destination")},
                    [gui](const Json& args) {
                      return request_short_locate(*gui, text_arg(args, "symbol"),
                                                  integer_arg(args, "quantity"),
                                                  text_arg(args, "destination"));
                    }));
  table.add(command("accept_short_locate", {text("locateId")}, [gui](const Json& args) {
    return accept_short_locate(*gui, text_arg(args, "locateId"));
  }));
  table.add(command("decline_short_locate", {text("locateId")}, [gui](const Json& args) {
    return decline_short_locate(*gui, text_arg(args, "locateId"));
  }));
  table.add(command("start_demo", {}, [gui, events](const Json&) { return start_demo(gui, events); }));
  table.add(command("get_demo_status", {}, [gui](const Json&) { return get_demo_status(*gui); }));
  table.add(command("check_hotkeys", {{"keys", ArgType::TextList}}, [gui](const Json& args) {
    return check_hotkeys(*gui, text_list_arg(args, "keys"));
  }));
  // Captures nothing: the report is handled without the application state.
  table.add(command("report_hotkey_problems", {{"problems", ArgType::TextList}},
                    [](const Json& args) { return report_hotkey_problems(text_list_arg(args, "problems")); }));
  table.add(command("get_order_guards", {}, [gui](const Json&) { return get_order_guards(*gui); }));
  table.add(command("get_ui_state", {}, [gui](const Json&) { return get_ui_state(*gui); }));
  // The state object is passed on as raw JSON; only its being an object is checked here.
  table.add(command("save_ui_state", {{"state", ArgType::Object}},
                    [gui](const Json& args) { return save_ui_state(*gui, args.at("state")); }));
  // These two add their own commands to the same table. Their place after the others matters, as
  // the table keeps registration order.
  add_market_commands(table, gui);
  trade_journal::add_journal_commands(table, gui);
  return table;
}

}  // namespace vantorel::gui
