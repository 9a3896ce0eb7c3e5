/*
 * Converts TOML text to a Config and back, and does the file work around both. Loading reads the
 * whole file, lets toml++ parse it and hands the tables to one mapping function per section, each
 * of which looks up its keys through a TableReader. Mapping functions throw on the first bad
 * value, and Config::parse turns that into an error result. A missing section or optional key
 * keeps its default, while `broker` must be present; keys that no function looks up are ignored.
 * Saving builds the complete text first and only then replaces the file.
 */
#include "config.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "net/base_url.h"
#include "util/atomic_file.h"
#include "util/toml_writer.h"
#include "util/utf8.h"

namespace vantorel {
namespace {

std::string system_text(int error) { return std::system_category().message(error); }

// ---- Mapping TOML onto the records --------------------------------------------------------------
// Every mapping failure is reported as a MappingError holding the reason; the one try block in
// Config::parse turns it and toml++'s own parse_error into the error value.
struct MappingError {
  // Must be a complete message for the user, because parse passes it on unchanged and load only
  // puts the path in front. The struct does not derive from std::exception, so it needs the catch
  // clause of its own in parse.
  std::string reason;
};

std::string_view type_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    // There is no default label, so a compiler can warn when an enumerator has no case; `none`
    // falls out to the return below.
    case toml::node_type::none: break;
  }
  return "nothing";
}

// Uses the place toml++ recorded while parsing, so the user can find the entry in the file.
std::string position(const toml::node& node) {
  const auto& begin = node.source().begin;
  return fmt::format("line {}, column {}", begin.line, begin.column);
}

// Callers rely on [[noreturn]]: they dereference the checked pointer right after the call, and
// optional_number ends in it without a return. A quoted number gives, for instance,
// `tui.refresh_ms` must be an integer, found string, followed by the line and column.
[[noreturn]] void wrong_type(const std::string& name, std::string_view expected, const toml::node& node) {
  throw MappingError{fmt::format("`{}` must be {}, found {} ({})", name, expected,
                                 type_name(node.type()), position(node))};
}

// Gives the name as the user would look for it: "broker" and "client_id" become broker.client_id,
// while a key of the root table, whose name is empty, stays as it is.
std::string qualified(std::string_view table, std::string_view key) {
  return table.empty() ? std::string(key) : fmt::format("{}.{}", table, key);
}

// Lookups in one table, named `name` in messages ("broker", "hotkeys[2]"; empty for the root).
class TableReader {
 public:
  // Only a reference to the table is kept, so the parsed document must outlive every reader made
  // from it. Config::parse holds it until the mapping is finished.
  TableReader(const toml::table& table, std::string name) : table_(table), name_(std::move(name)) {}

  // Null means that the key is missing. A key with the wrong type is still returned, so each
  // caller can report that case separately.
  const toml::node* find(std::string_view key) const { return table_.get(key); }

  const toml::node& require(std::string_view key) const {
    const toml::node* node = find(key);
    if (node == nullptr) {
      // A missing key has no position of its own, so the message gives that of the table it
      // belongs in. For the root there is nothing more precise to point at.
      throw MappingError{name_.empty() ? fmt::format("missing key `{}`", key)
                                       : fmt::format("missing key `{}` in `{}` ({})", key, name_,
                                                     position(table_))};
    }
    return *node;
  }

  std::string string(const toml::node& node, std::string_view key) const {
    const auto* value = node.as_string();
    if (value == nullptr) wrong_type(qualified(name_, key), "a string", node);
    // Returns a copy, so the value remains usable after the document is destroyed.
    return value->get();
  }

  std::optional<std::string> optional_string(std::string_view key) const {
    const toml::node* node = find(key);
    // Only absence gives nullopt. A key that is present with another type throws, so a mistyped
    // setting is never silently replaced by its default.
    if (node == nullptr) return std::nullopt;
    return string(*node, key);
  }

  std::int64_t integer(const toml::node& node, std::string_view key) const {
    const auto* value = node.as_integer();
    // No conversion takes place: 5.0 or "5" is refused, not rounded or parsed.
    if (value == nullptr) wrong_type(qualified(name_, key), "an integer", node);
    return value->get();
  }

  // Integers are accepted where a float is expected: "quantity = 100" means 100.0.
  std::optional<double> optional_number(std::string_view key) const {
    const toml::node* node = find(key);
    if (node == nullptr) return std::nullopt;
    if (const auto* value = node->as_floating_point()) return value->get();
    // Whole numbers beyond 2^53 may be rounded here, since a double cannot hold all of them
    // exactly.
    if (const auto* value = node->as_integer()) return static_cast<double>(value->get());
    wrong_type(qualified(name_, key), "a number", *node);
  }

  std::optional<bool> optional_boolean(std::string_view key) const {
    const toml::node* node = find(key);
    if (node == nullptr) return std::nullopt;
    const auto* value = node->as_boolean();
    if (value == nullptr) wrong_type(qualified(name_, key), "a boolean", *node);
    return value->get();
  }

  // A section: a standard or an inline table.
  std::optional<TableReader> optional_table(std::string_view key) const {
    const toml::node* node = find(key);
    if (node == nullptr) return std::nullopt;
    const auto* table = node->as_table();
    if (table == nullptr) wrong_type(qualified(name_, key), "a table", *node);
    // The new reader carries the full name, so errors inside the section start with it, as in
    // `risk.max_day_loss`.
    return TableReader(*table, qualified(name_, key));
  }

  // Reads the value again to show it, so the node must already have passed integer(); for another
  // type the message would be the one about a wrong type.
  [[noreturn]] void out_of_range(std::string_view key, std::string_view range, const toml::node& node) const {
    throw MappingError{fmt::format("`{}` is out of range for {}: {} ({})", qualified(name_, key),
                                   range, integer(node, key), position(node))};
  }

  const std::string& name() const { return name_; }

 private:
  const toml::table& table_;
  std::string name_;
};

BrokerType broker_type_from(const TableReader& broker) {
  const toml::node* node = broker.find("broker_type");
  // A file without the key is a DXtrade file. The texts below must match exactly, so "IBKR" in
  // capitals is refused.
  if (node == nullptr) return BrokerType::dxtrade;
  const std::string text = broker.string(*node, "broker_type");
  if (text == "dxtrade") return BrokerType::dxtrade;
  if (text == "ibkr") return BrokerType::ibkr;
  throw MappingError{fmt::format("`broker.broker_type` must be \"dxtrade\" or \"ibkr\", found {} ({})",
                                 toml_writer::quote(text), position(*node))};
}

// The broker type is read first because it decides whether the address is checked at all.
BrokerConfig broker_from(const TableReader& broker) {
  BrokerConfig out;
  out.broker_type = broker_type_from(broker);
  // The key must be present for both broker types, though its text may be empty.
  const toml::node& base_url = broker.require("base_url");
  out.base_url = broker.string(base_url, "base_url");
  // IBKR never reads the address; an empty one is a DXtrade file not filled in yet, and connecting
  // refuses it then.
  if (out.broker_type == BrokerType::dxtrade && !out.base_url.empty()) {
    if (auto problem = net::base_url_problem(out.base_url)) {
      throw MappingError{fmt::format("`broker.base_url`: {} ({})", *problem, position(base_url))};
    }
  }
  out.gateway_address = broker.optional_string("gateway_address");
  if (const toml::node* node = broker.find("client_id")) {
    const std::int64_t value = broker.integer(*node, "client_id");
    // Checked on the 64-bit value before the cast, which would otherwise change it: 2147483647
    // passes and 2147483648 is refused.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
      broker.out_of_range("client_id", "a signed 32-bit integer", *node);
    }
    out.client_id = static_cast<std::int32_t>(value);
  }
  out.username = broker.optional_string("username");
  out.password = broker.optional_string("password");
  return out;
}

AccountConfig account_from(const TableReader& account) {
  AccountConfig out;
  out.id = account.optional_string("id");
  // Absent means false, so a file has to say true explicitly to switch this on.
  out.allow_live = account.optional_boolean("allow_live").value_or(false);
  return out;
}

TuiConfig tui_from(const TableReader& tui) {
  TuiConfig out;
  if (const toml::node* node = tui.find("refresh_ms")) {
    const std::int64_t value = tui.integer(*node, "refresh_ms");
    // A TOML integer is a signed 64-bit number, so a negative value is the only one that does not
    // fit the unsigned field; 0 passes.
    if (value < 0) tui.out_of_range("refresh_ms", "an unsigned 64-bit integer", *node);
    out.refresh_ms = static_cast<std::uint64_t>(value);
  }
  out.debug_log = tui.optional_string("debug_log");
  return out;
}

// A limit is a positive amount: 0 or a negative value would refuse every order, NaN none.
std::optional<double> limit_from(const TableReader& risk, std::string_view key) {
  // A missing key stays nullopt, which is different from any number: no limit was set.
  const auto value = risk.optional_number(key);
  // TOML can spell out inf and nan, so isfinite is needed next to the comparison: infinity is
  // greater than 0 and would pass it.
  if (value && !(std::isfinite(*value) && *value > 0)) {
    throw MappingError{fmt::format("`{}` must be a number greater than 0, found {} ({})",
                                   qualified(risk.name(), key), toml_writer::format_float(*value),
                                   position(*risk.find(key)))};
  }
  return value;
}

// A guard's setting: 0 switches it off, so only negative values and NaN/infinity are refused.
double guard_from(const TableReader& risk, std::string_view key, double fallback) {
  const auto value = risk.optional_number(key);
  // The fallback is returned without the check below, so the constants passed in must themselves
  // be finite and not negative.
  if (!value) return fallback;
  if (!(std::isfinite(*value) && *value >= 0)) {
    throw MappingError{fmt::format("`{}` must be a number of 0 or more, found {} ({})",
                                   qualified(risk.name(), key), toml_writer::format_float(*value),
                                   position(*risk.find(key)))};
  }
  return *value;
}

// Two kinds of settings meet here. The four limits stay absent when the file has none, while the
// two guards always end up with a number. So max_quote_age_seconds = 0 is kept as 0, and only
// leaving the key out gives the default.
RiskConfig risk_from(const TableReader& risk) {
  RiskConfig out;
  out.max_order_shares = limit_from(risk, "max_order_shares");
  out.max_order_value = limit_from(risk, "max_order_value");
  out.price_band_percent = limit_from(risk, "price_band_percent");
  out.max_day_loss = limit_from(risk, "max_day_loss");
  out.max_quote_age_seconds =
      guard_from(risk, "max_quote_age_seconds", RiskConfig::kDefaultMaxQuoteAgeSeconds);
  out.duplicate_window_seconds =
      guard_from(risk, "duplicate_window_seconds", RiskConfig::kDefaultDuplicateWindowSeconds);
  out.allow_delayed_quotes = risk.optional_boolean("allow_delayed_quotes").value_or(false);
  return out;
}

// Every switch is on unless the file turns it off, so a file without this section, or with only
// some of its keys, still gets the others.
AlertsConfig alerts_from(const TableReader& alerts) {
  AlertsConfig out;
  out.fill = alerts.optional_boolean("fill").value_or(true);
  out.partial_fill = alerts.optional_boolean("partial_fill").value_or(true);
  out.rejection = alerts.optional_boolean("rejection").value_or(true);
  out.stream_lost = alerts.optional_boolean("stream_lost").value_or(true);
  out.notify = alerts.optional_boolean("notify").value_or(true);
  if (const auto volume = alerts.optional_number("volume")) {
    // Both ends are allowed, and volume = 1 works as well as 1.0 because optional_number takes
    // integers.
    if (!(std::isfinite(*volume) && *volume >= 0 && *volume <= 1)) {
      throw MappingError{fmt::format("`{}` must be a number from 0 to 1, found {} ({})",
                                     qualified(alerts.name(), "volume"), toml_writer::format_float(*volume),
                                     position(*alerts.find("volume")))};
    }
    out.volume = *volume;
  }
  return out;
}

MarketViewConfig market_view_from(const TableReader& table) {
  MarketViewConfig out;
  // Writes to the field only when the key is present, so the default set by MarketViewConfig
  // survives a missing key. The field is passed by reference into `out`.
  const auto shares = [&](const char* key, double& field) {
    const auto value = table.optional_number(key);
    if (!value) return;
    if (!(std::isfinite(*value) && *value >= 0)) {
      throw MappingError{fmt::format("`{}` must be 0 or more shares, found {} ({})", qualified(table.name(), key),
                                     toml_writer::format_float(*value), position(*table.find(key)))};
    }
    field = *value + 0.0;  // -0 is written back as 0
  };
  shares("min_print_size", out.min_print_size);
  shares("large_print_size", out.large_print_size);
  return out;
}

// Key and action must both be present, the two numbers may be left out. The texts are taken as
// written; neither is compared with a list of known keys or actions here.
HotkeyBinding hotkey_from(const TableReader& entry) {
  HotkeyBinding out;
  out.key = entry.string(entry.require("key"), "key");
  out.action = entry.string(entry.require("action"), "action");
  out.quantity = entry.optional_number("quantity");
  out.price_offset = entry.optional_number("price_offset");
  return out;
}

// Keeps the order of the file. One bad entry fails the whole configuration instead of being
// skipped.
std::vector<HotkeyBinding> hotkeys_from(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) wrong_type("hotkeys", "an array of tables", node);
  std::vector<HotkeyBinding> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const toml::node& element = *array->get(i);
    // Counts from 0, so the third entry of the file appears in messages as hotkeys[2].
    const std::string name = fmt::format("hotkeys[{}]", i);
    const auto* table = element.as_table();
    if (table == nullptr) wrong_type(name, "a table", element);
    out.push_back(hotkey_from(TableReader(*table, name)));
  }
  return out;
}

Config config_from(const toml::table& document) {
  const TableReader root(document, "");
  Config out;
  // Makes the dereference in the next statement valid: optional_table returns nullopt for a
  // missing key, and this call has already thrown in that case.
  root.require("broker");
  out.broker = broker_from(*root.optional_table("broker"));
  // For this and the sections below, a missing table leaves the member as Config initialises it,
  // without calling the mapping function.
  if (auto account = root.optional_table("account")) out.account = account_from(*account);
  if (auto tui = root.optional_table("tui")) out.tui = tui_from(*tui);
  if (auto risk = root.optional_table("risk")) out.risk = risk_from(*risk);
  if (auto alerts = root.optional_table("alerts")) out.alerts = alerts_from(*alerts);
  if (auto market_view = root.optional_table("market_view")) out.market_view = market_view_from(*market_view);
  // Only a missing key means the defaults: an explicit empty array means no hotkeys.
  if (const toml::node* hotkeys = root.find("hotkeys")) out.hotkeys = hotkeys_from(*hotkeys);
  out.theme = root.optional_string("theme");
  return out;
}

// ---- Reading the file ---------------------------------------------------------------------------

tl::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from being inherited by a program that is started while the
  // file is being read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(system_text(errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A signal interrupted the read before any data arrived; that is no failure, so the same
      // read is tried again.
      if (errno == EINTR) continue;
      // Saved before the descriptor is closed, because close may set errno itself and the message
      // would then describe the wrong error.
      const int error = errno;
      ::close(fd);
      return tl::unexpected(system_text(error));
    }
    // Zero bytes mean the end of the file. A short read does not, so the loop continues after one.
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Checked on the complete text, not on each block: a character of several bytes can be split
  // across two reads of the 16384-byte buffer.
  if (!utf8::is_valid(text)) return tl::unexpected(std::string("the file is not valid UTF-8 text"));
  return text;
}

}  // namespace

// The counterpart of broker_type_from: both must use the same words, or a saved file could not be
// loaded again. Any value other than ibkr gives "dxtrade", so a new broker type needs a change
// here as well.
std::string_view to_string(BrokerType type) {
  return type == BrokerType::ibkr ? "ibkr" : "dxtrade";
}

// The last two values of each entry are both optional numbers, so exchanging those members in
// HotkeyBinding would still compile and silently swap their meaning. Shifted digits are written as
// the character they produce: on a US keyboard Shift with 1 gives "!" and with 2 gives "@".
std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

Result<std::filesystem::path> default_config_path() {
  const char* home = std::getenv("HOME");
  // An empty HOME would turn the path relative to wherever the program was started.
  if (home == nullptr || *home == '\0' || !utf8::is_valid(home)) {
    return fail(Error::config("Cannot determine home directory"));
  }
  // With HOME set to /home/user this is /home/user/.config/vantorel/config.toml. Only the path is
  // built; nothing is created or checked on disk.
  return std::filesystem::path(home) / ".config" / "vantorel" / "config.toml";
}

// Works on text alone and reports every failure it catches as a config error. The order of the
// handlers matters: toml++'s parse_error derives from a standard exception, so the general handler
// must come last or the line and column would be lost.
Result<Config> Config::parse(std::string_view toml_text) {
  try {
    // Must stay alive until config_from returns, since the readers refer into it. The Config that
    // comes out holds its own copies.
    const toml::table document = toml::parse(toml_text);
    return config_from(document);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    return fail(Error::config(
        fmt::format("{} (line {}, column {})", error.description(), begin.line, begin.column)));
  } catch (const MappingError& error) {
    return fail(Error::config(error.reason));
  } catch (const std::exception& error) {
    return fail(Error::config(error.what()));
  }
}

Result<Config> Config::load(const std::filesystem::path& path) {
  const std::string shown = path.string();
  struct stat metadata {};
  // Asked before reading so that a first start without a file gets advice on how to create one,
  // not just a bare system message.
  if (::stat(path.c_str(), &metadata) != 0) {
    return fail(Error::config(
        fmt::format("Config file not found: {}. Copy config.example.toml to {}", shown, shown)));
  }
  auto text = read_whole_file(path);
  if (!text) return fail(Error::config(fmt::format("Failed to read {}: {}", shown, text.error())));
  auto config = parse(*text);
  if (!config) {
    // Puts the path in front of the reason from parse, which knows only the text and not where it
    // came from.
    return fail(Error::config(fmt::format("Failed to parse {}: {}", shown, config.error().message())));
  }
  return config;
}

// A failure to find the home directory is passed on unchanged, as there is no path yet to name.
Result<Config> Config::load() {
  auto path = default_config_path();
  if (!path) return fail(path.error());
  return load(*path);
}

// Writes the Config in the form that parse reads. Optional values are written only when set,
// because TOML has no null and a missing key is what stands for "not set". The ranges enforced by
// the mapping functions are not applied again here, so code that edits a Config has to keep to
// them.
Result<std::string> Config::to_toml() const {
  // TOML integers end at 9223372036854775807, but the field is unsigned and can hold about twice
  // that. Without this check the cast further down would write a negative number, which tui_from
  // refuses.
  if (tui.refresh_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(Error::config(fmt::format(
        "Failed to serialize config: `tui.refresh_ms` {} is above the largest TOML integer",
        tui.refresh_ms)));
  }
  toml_writer::Document document;
  // Top-level keys must come before the first table header, or they would land inside it.
  if (theme) document.string("theme", *theme);
  // An empty list has to be written out, because a missing key would bring the default hotkeys
  // back at the next load. A list with entries is written at the end instead, as its elements have
  // table headers.
  if (hotkeys.empty()) document.empty_array("hotkeys");

  // Written unconditionally, with base_url even when it is empty, because broker_from requires
  // both the table and that key.
  document.table("broker");
  document.string("broker_type", to_string(broker.broker_type));
  document.string("base_url", broker.base_url);
  if (broker.gateway_address) document.string("gateway_address", *broker.gateway_address);
  if (broker.client_id) document.integer("client_id", *broker.client_id);

  document.table("account");
  if (account.id) document.string("id", *account.id);
  document.boolean("allow_live", account.allow_live);

  document.table("tui");
  // The cast cannot overflow, thanks to the check at the top.
  document.integer("refresh_ms", static_cast<std::int64_t>(tui.refresh_ms));
  if (tui.debug_log) document.string("debug_log", *tui.debug_log);

  // Written only when something differs from the defaults, so a file without limits stays as it
  // was; a guard is written only when changed, so a later default reaches files that never set it.
  if (risk.customised()) {
    document.table("risk");
    if (risk.max_order_shares) document.floating("max_order_shares", *risk.max_order_shares);
    if (risk.max_order_value) document.floating("max_order_value", *risk.max_order_value);
    if (risk.price_band_percent) document.floating("price_band_percent", *risk.price_band_percent);
    if (risk.max_day_loss) document.floating("max_day_loss", *risk.max_day_loss);
    // An exact comparison is right here: an untouched guard holds this very constant. A guard
    // switched off with 0 differs from a non-zero default and is therefore written.
    if (risk.max_quote_age_seconds != RiskConfig::kDefaultMaxQuoteAgeSeconds) {
      document.floating("max_quote_age_seconds", risk.max_quote_age_seconds);
    }
    if (risk.duplicate_window_seconds != RiskConfig::kDefaultDuplicateWindowSeconds) {
      document.floating("duplicate_window_seconds", risk.duplicate_window_seconds);
    }
    // False is what risk_from assumes for a missing key, so true is the only value worth writing.
    if (risk.allow_delayed_quotes) document.boolean("allow_delayed_quotes", true);
  }

  // Like [risk]: only a table that differs from the defaults is written, and only its changed keys.
  if (alerts.customised()) {
    // Comparing with a default-constructed object keeps the defaults in one place. They must agree
    // with the fallbacks in alerts_from, or a key left out here would come back with another
    // value.
    const AlertsConfig defaults;
    document.table("alerts");
    if (alerts.fill != defaults.fill) document.boolean("fill", alerts.fill);
    if (alerts.partial_fill != defaults.partial_fill) document.boolean("partial_fill", alerts.partial_fill);
    if (alerts.rejection != defaults.rejection) document.boolean("rejection", alerts.rejection);
    if (alerts.stream_lost != defaults.stream_lost) document.boolean("stream_lost", alerts.stream_lost);
    if (alerts.volume != defaults.volume) document.floating("volume", alerts.volume);
    if (alerts.notify != defaults.notify) document.boolean("notify", alerts.notify);
  }

  // Follows the same scheme as the alerts: with only min_print_size changed, the table holds that
  // single key.
  if (market_view.customised()) {
    const MarketViewConfig defaults;
    document.table("market_view");
    if (market_view.min_print_size != defaults.min_print_size) {
      document.floating("min_print_size", market_view.min_print_size);
    }
    if (market_view.large_print_size != defaults.large_print_size) {
      document.floating("large_print_size", market_view.large_print_size);
    }
  }

  // Each binding opens its own [[hotkeys]] element, and the keys after it belong to that element.
  // The order of the list is kept; for an empty one the loop writes nothing, as the empty array
  // already stands at the top.
  for (const HotkeyBinding& binding : hotkeys) {
    document.array_table_element("hotkeys");
    document.string("key", binding.key);
    document.string("action", binding.action);
    if (binding.quantity) document.floating("quantity", *binding.quantity);
    if (binding.price_offset) document.floating("price_offset", *binding.price_offset);
  }

  // Problems met while adding values are asked for once, here, so the text must not be returned
  // before this check.
  if (document.error()) {
    return fail(Error::config(fmt::format("Failed to serialize config: {}", *document.error())));
  }
  return document.text();
}

// An empty path stands for the default location. Failures come back as an error that names the
// directory or file concerned.
Result<void> Config::save(const std::filesystem::path& path) const {
  std::filesystem::path target = path;
  if (target.empty()) {
    auto default_path = default_config_path();
    if (!default_path) return fail(default_path.error());
    target = *default_path;
  }

  const std::filesystem::path directory = target.parent_path();
  // A bare file name such as "config.toml" has no parent part, and the current directory needs no
  // creating.
  if (!directory.empty()) {
    std::error_code ec;
    // This overload reports through `ec` instead of throwing, and a directory that already exists
    // is not an error.
    std::filesystem::create_directories(directory, ec);
    if (ec) {
      return fail(Error::config(fmt::format("Failed to create config directory {}: {}",
                                            directory.string(), ec.message())));
    }
  }

  // The text is complete before the target is touched, so a Config that cannot be serialized
  // leaves the existing file as it was.
  auto text = to_toml();
  if (!text) return fail(text.error());

  auto written = replace_file(target, *text);
  if (!written) {
    return fail(Error::config(fmt::format("Failed to write {}: {}", target.string(), written.error())));
  }
  return {};
}

}  // namespace vantorel
