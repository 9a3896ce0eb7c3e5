/*
 * Carries out the market view's commands and registers them in the command table. A change of the
 * watched set takes subscribe_order(), lets MarketWatch work out the difference for the current
 * handle, sends it through ask_broker and then records the outcome with subscribed() or
 * forget_subscriptions(). resubscribe_watched takes the same path for a new handle, so the two
 * cannot interleave. The watchlist and candle commands make no broker calls: they work on files in
 * the workspace folder, or on pins held in memory.
 */
#include "market/market_commands.h"

#include <mutex>

#include <fmt/format.h>

#include "bridge/args.h"
#include "base/blocking.h"
#include "debug.h"
#include "market/candle_store.h"
#include "market/market_watch.h"
#include "market/view_files.h"

namespace vantorel::gui {

namespace {

tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

// Asks the broker for the depth and time & sales of `added` (and their quotes) and drops those of
// `removed`; the error text of the first call that failed.
std::optional<std::string> ask_broker(BrokerHandle& handle, MarketWatch& watch,
                                      const std::vector<std::string>& added,
                                      const std::vector<std::string>& removed) {
  // The snapshot the time & sales subscription answers with may hold prints already shown.
  watch.expect_replay(added);
  // The result is nested: the outer error comes from running the task, the inner one from the
  // broker. The calls stop at the first failure, so a failed depth call leaves the new quotes
  // subscribed; callers therefore forget the recorded subscriptions on an error.
  auto asked = run_blocking([&]() -> Result<void> {
    if (!added.empty()) {
      if (auto quotes = handle.subscribe_quotes(added); !quotes) return quotes;
    }
    // An unchanged set on the same handle ends here without a broker call.
    if (added.empty() && removed.empty()) return {};
    if (auto depth = handle.subscribe_depth(added, removed); !depth) return depth;
    return handle.subscribe_timeandsale(added, removed);
  });
  if (!asked) return task_join_error(asked.error());
  if (!*asked) return fmt::format("Subscribe failed: {}", asked->error().display());
  return std::nullopt;
}

Json symbols_answer(const std::vector<std::string>& symbols) {
  Json out = Json::object();
  out["symbols"] = symbols;
  return out;
}

// Checks only that `candles` is a list. Its elements are checked by read_candles when the command
// runs, because that needs the bounds of the current day.
std::optional<std::string> check_store_candles(const Json& args) {
  if (auto problem = check_args("store_candles", args, {{"symbol", ArgType::Text}})) return problem;
  const auto found = args.find("candles");
  if (found == args.end() || !found->is_array()) {
    return std::string("invalid args `candles` for command `store_candles`: expected a list");
  }
  return std::nullopt;
}

}  // namespace

CommandResult watch_symbols(GuiState& gui, const std::vector<std::string>& typed) {
  auto symbols = normalize_symbols(typed, kMaxWatchedSymbols);
  if (!symbols) return failed(symbols.error());
  MarketWatch& watch = gui.market_watch();
  std::lock_guard order(watch.subscribe_order());
  // Read under the order lock: a handle fetched before waiting for another change could be out of
  // date by the time this one runs.
  const auto handle = gui.current_handle();
  const WatchChange change = watch.change(*symbols, handle);
  // change() has already stored the set, so resubscribe_watched finds it in watch.symbols() when a
  // handle arrives.
  if (!change.handle) return symbols_answer(change.symbols);  // subscribed once connected
  if (auto problem = ask_broker(*change.handle, watch, change.added, change.removed)) {
    // What the broker holds is unknown now: the next change asks for the whole set again.
    watch.forget_subscriptions();
    log_always(fmt::format("[market] watching {} symbol(s) failed: {}", change.symbols.size(), *problem));
    return failed(*problem);
  }
  // Recorded only after every broker call succeeded, since the next change is diffed against this
  // set.
  watch.subscribed(change.symbols, change.handle);
  if (debug_enabled()) {
    write_line(fmt::format("[market] watching {} symbol(s): {} added, {} removed",
                           change.symbols.size(), change.added.size(), change.removed.size()));
  }
  return symbols_answer(change.symbols);
}

void resubscribe_watched(GuiState& gui, const std::shared_ptr<BrokerHandle>& handle) {
  if (!handle) return;
  MarketWatch& watch = gui.market_watch();
  std::lock_guard order(watch.subscribe_order());
  // The set is read under the order lock, so an older one cannot overwrite a change just made. If
  // watch_symbols already subscribed it on this handle, the difference is empty and nothing is
  // sent; on a handle not yet recorded, the whole set is in `added`.
  const WatchChange change = watch.change(watch.symbols(), handle);
  if (change.added.empty() && change.removed.empty()) return;
  if (auto problem = ask_broker(*handle, watch, change.added, change.removed)) {
    watch.forget_subscriptions();
    log_always(fmt::format("[stream] the market view's {} symbol(s) not subscribed again: {}",
                           change.symbols.size(), *problem));
    return;
  }
  watch.subscribed(change.symbols, handle);
}

CommandResult get_watchlist(GuiState& gui) {
  const Workspace& workspace = gui.workspace();
  if (workspace.watchlist_in_memory()) return symbols_answer(gui.market_watch().remembered_pins());
  auto folder = workspace.folder();
  if (!folder) return failed(folder.error());
  auto pins = load_watchlist(*folder / "watchlist.json");
  if (!pins) {
    // The file stays for the trader to look at; the view starts with no pins.
    log_always(fmt::format("[market] {}", pins.error()));
    // An unreadable file counts as no pins rather than as a failed command, unlike a missing
    // workspace folder above.
    return symbols_answer({});
  }
  return symbols_answer(*pins);
}

CommandResult save_watchlist(GuiState& gui, const std::vector<std::string>& typed) {
  auto pins = normalize_symbols(typed, kMaxPinnedSymbols);
  if (!pins) return failed(pins.error());
  const Workspace& workspace = gui.workspace();
  if (workspace.watchlist_in_memory()) {
    gui.market_watch().remember_pins(*pins);
    return Json::object();
  }
  auto folder = workspace.folder();
  if (!folder) return failed(folder.error());
  // `gui::` names the namespace although the parameter is also called gui, because lookup before
  // `::` ignores variables. The path as first argument selects the overload that writes the file.
  if (auto saved = gui::save_watchlist(*folder / "watchlist.json", *pins); !saved) {
    return failed(saved.error());
  }
  return Json::object();
}

CommandResult get_candles(GuiState& gui, const std::string& typed) {
  // One input with a limit of 1 gives either an error or exactly one symbol, so front() is valid
  // below.
  auto symbol = normalize_symbols({typed}, 1);
  if (!symbol) return failed(symbol.error());
  auto folder = gui.workspace().folder();
  if (!folder) return failed(folder.error());
  const auto [start, end] = eastern_day(std::chrono::system_clock::now());
  auto candles = load_candles(*folder / "candles.db", symbol->front(), start, end);
  if (!candles) return failed(candles.error());
  Json out = Json::object();
  out["symbol"] = symbol->front();
  out["candles"] = candles_json(*candles);
  return out;
}

CommandResult store_candles(GuiState& gui, const std::string& typed, const Json& list) {
  auto symbol = normalize_symbols({typed}, 1);
  if (!symbol) return failed(symbol.error());
  // The bounds are taken once, so the check of the candles and the pruning use the same day even
  // if midnight Eastern passes meanwhile. One bad candle refuses the whole list before anything is
  // stored.
  const auto [start, end] = eastern_day(std::chrono::system_clock::now());
  auto candles = read_candles(list, start, end);
  if (!candles) return failed(candles.error());
  auto folder = gui.workspace().folder();
  if (!folder) return failed(folder.error());
  if (auto stored = gui::store_candles(*folder / "candles.db", symbol->front(), *candles, start);
      !stored) {
    return failed(stored.error());
  }
  return Json::object();
}

void add_market_commands(CommandTable& table, const std::shared_ptr<GuiState>& gui) {
  const auto add = [&](const char* name, std::vector<ArgSpec> specs,
                       std::function<CommandResult(const Json&)> run) {
    CommandTable::Command command;
    command.name = name;
    // The closure outlives this call, so it owns its copy of the name and the specs. The run
    // functions below likewise hold the shared_ptr by value, which keeps the GuiState alive as
    // long as the commands.
    command.check_args = [name = std::string(name), specs = std::move(specs)](const Json& args) {
      return check_args(name, args, specs);
    };
    command.run = std::move(run);
    table.add(std::move(command));
  };
  add("watch_symbols", {{"symbols", ArgType::TextList}},
      [gui](const Json& args) { return watch_symbols(*gui, text_list_arg(args, "symbols")); });
  add("get_watchlist", {}, [gui](const Json&) { return get_watchlist(*gui); });
  add("save_watchlist", {{"symbols", ArgType::TextList}},
      [gui](const Json& args) { return save_watchlist(*gui, text_list_arg(args, "symbols")); });
  add("get_candles", {{"symbol", ArgType::Text}},
      [gui](const Json& args) { return get_candles(*gui, text_arg(args, "symbol")); });
  CommandTable::Command store;
  store.name = "store_candles";
  store.check_args = check_store_candles;
  store.run = [gui](const Json& args) {
    // at() relies on check_store_candles having passed, since it throws when `candles` is absent.
    return store_candles(*gui, text_arg(args, "symbol"), args.at("candles"));
  };
  table.add(std::move(store));
}

}  // namespace vantorel::gui
