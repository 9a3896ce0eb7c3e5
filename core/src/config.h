// The trader's settings: the records of config.toml, where the file lives, loading and saving.
// Records are plain values (copy freely, one copy per thread). load/save touch the file system and
// may be called from any thread; concurrent saves to one path are safe (each replaces the file
// whole) but the last one wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace vantorel {

// Which connector a configuration is connected through. Written in the file as "dxtrade"/"ibkr".
enum class BrokerType { dxtrade, ibkr };

// "dxtrade" or "ibkr".
std::string_view to_string(BrokerType type);

// The table [broker].
struct BrokerConfig {
  BrokerType broker_type = BrokerType::dxtrade;
  // DXtrade: the platform's web address. Required in the file for every broker type.
  std::string base_url;
  // IBKR: "host:port" of TWS / IB Gateway; absent means "127.0.0.1:4002".
  std::optional<std::string> gateway_address;
  // IBKR: base client id of the API connection; absent means 2001.
  std::optional<std::int32_t> client_id;
  // Read from older files only so that startup can move them into the secret store
  // (credential_migration.h); never written by Config::save.
  std::optional<std::string> username;
  std::optional<std::string> password;

  friend bool operator==(const BrokerConfig&, const BrokerConfig&) = default;
};

// The table [account].
struct AccountConfig {
  // The broker account to select after connecting.
  std::optional<std::string> id;
  // When false, connectors refuse to trade an account that is not a paper account.
  bool allow_live = false;

  friend bool operator==(const AccountConfig&, const AccountConfig&) = default;
};

// The table [tui]: kept and written back; nothing depends on it.
struct TuiConfig {
  std::uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;

  friend bool operator==(const TuiConfig&, const TuiConfig&) = default;
};

// The table [risk]: limits every order is checked against before it is sent. Each of the four
// limits left out of the file is switched off; every limit present is a finite number greater
// than 0. The stale-quote and duplicate-order guards are on with their defaults when left out and
// take a finite number of 0 or more (0 is off).
struct RiskConfig {
  // Shares in one order that opens or adds to a position.
  std::optional<double> max_order_shares;
  // Quantity x the worst price the order can trade at, for an order that opens or adds.
  std::optional<double> max_order_value;
  // How far, in percent of the quote, a limit may lie through the far side of the quote.
  std::optional<double> price_band_percent;
  // Day loss (realised + open P&L, as a positive amount) at which only orders that reduce a
  // position are accepted for the rest of the day.
  std::optional<double> max_day_loss;
  // Seconds a quote may have gone without an update before an order priced from it (a market
  // order, or a limit taken from the bid or ask) is refused; 0 switches the check off.
  double max_quote_age_seconds = kDefaultMaxQuoteAgeSeconds;
  // Seconds within which an order identical to one not yet acknowledged needs a second press;
  // 0 switches the check off.
  double duplicate_window_seconds = kDefaultDuplicateWindowSeconds;
  // Whether a quote the broker marks as not live (IBKR's delayed or frozen data) may price an
  // order; off, such an order is refused as stale.
  bool allow_delayed_quotes = false;

  static constexpr double kDefaultMaxQuoteAgeSeconds = 5.0;
  static constexpr double kDefaultDuplicateWindowSeconds = 2.0;

  // A limit of the four above is set (the two guards are on by default and not counted).
  bool any() const { return max_order_shares || max_order_value || price_band_percent || max_day_loss; }
  // Something differs from a file without [risk]: a limit is set or a guard is changed.
  bool customised() const {
    return any() || max_quote_age_seconds != kDefaultMaxQuoteAgeSeconds ||
           duplicate_window_seconds != kDefaultDuplicateWindowSeconds || allow_delayed_quotes;
  }

  friend bool operator==(const RiskConfig&, const RiskConfig&) = default;
};

// The table [alerts]: which events sound (and, while the window is not focused, show a desktop
// notification), and how loud. Every key left out is at its default: all on, volume 0.6.
struct AlertsConfig {
  bool fill = true;          // an order filled
  bool partial_fill = true;  // part of an order filled
  bool rejection = true;     // an order refused by the broker
  bool stream_lost = true;   // the push stream was lost (reconnecting)
  // 0 (silent) to 1.
  double volume = kDefaultVolume;
  // A desktop notification for the same events while the window is not focused.
  bool notify = true;

  static constexpr double kDefaultVolume = 0.6;

  bool customised() const { return !(*this == AlertsConfig{}); }

  friend bool operator==(const AlertsConfig&, const AlertsConfig&) = default;
};

// The table [market_view]: what the time & sales panel shows. Every key left out is at its default.
struct MarketViewConfig {
  // Prints smaller than this many shares are left off the tape; 0 shows every print.
  double min_print_size = 0;
  // Prints of at least this many shares are marked as blocks; 0 marks none.
  double large_print_size = kDefaultLargePrintSize;

  static constexpr double kDefaultLargePrintSize = 10000;

  bool customised() const { return !(*this == MarketViewConfig{}); }

  friend bool operator==(const MarketViewConfig&, const MarketViewConfig&) = default;
};

// One element of the array of tables [[hotkeys]].
struct HotkeyBinding {
  // The page's notation: modifiers in the order Ctrl, Alt, Shift, then the key, joined with "+".
  std::string key;
  // Interpreted by the page ("limit_buy", "close_half", ...); stored as given.
  std::string action;
  // Shares; absent means the quantity typed in the order bar.
  std::optional<double> quantity;
  // Distance from the touch for limit prices; absent means 0.
  std::optional<double> price_offset;

  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

// The six built-in bindings, used whenever the file has no `hotkeys` key.
std::vector<HotkeyBinding> default_hotkeys();

// $HOME/.config/vantorel/config.toml. Only HOME is consulted. Error (Config): "Cannot determine
// home directory" when HOME is unset, empty or not valid UTF-8.
Result<std::filesystem::path> default_config_path();

// The root record. A default-constructed Config is the fresh record the settings dialog starts
// from: dxtrade, empty base_url, allow_live false, refresh_ms 100, the default hotkeys, no theme.
struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  RiskConfig risk;
  AlertsConfig alerts;
  MarketViewConfig market_view;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  // The page's colour theme; absent is the default theme (never the word "default").
  std::optional<std::string> theme;

  // Reads and maps the file at `path`. Errors (all Config): "Config file not found: {path}. Copy
  // config.example.toml to {path}", "Failed to read {path}: {reason}", "Failed to parse {path}:
  // {reason}" (bad TOML, wrong type, missing or duplicate key, bad broker_type, out of range).
  static Result<Config> load(const std::filesystem::path& path);
  // load(default_config_path()); a path error is returned as is.
  static Result<Config> load();

  // Maps TOML text onto a record; the error is the reason alone (no path, no prefix). Pure.
  static Result<Config> parse(std::string_view toml_text);

  // The whole record as TOML text, in the fixed section order; never contains username or
  // password. Error (Config): "Failed to serialize config: {reason}" (refresh_ms above the signed
  // 64-bit range, text that is not valid UTF-8).
  Result<std::string> to_toml() const;

  // Writes the whole record to `path` (the default path when empty), creating the directory. The
  // old file is replaced atomically: a failed or interrupted save leaves it as it was, and the new
  // file keeps the old one's permission bits. A symbolic link at `path` is followed and its target
  // replaced. Errors (Config): the default path's error, "Failed to create config directory {dir}:
  // {reason}", "Failed to serialize config: {reason}", "Failed to write {path}: {reason}".
  Result<void> save(const std::filesystem::path& path = {}) const;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace vantorel
