// One fuzz input through the configuration file's read and write: text that loads as a Config must
// be written by Config::to_toml, and the written text must load back to the same record, except
// for the user name and password, which are never written (they belong in the keyring).
// Shared by the libFuzzer target and the regression test that replays every input it failed on.
// Pure; safe from any thread.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"

namespace vantorel::fuzz {

// The record as the file should hold it after a save: without the credentials, and with a NaN
// (TOML's `nan`, which a hotkey number may be) made comparable.
inline Config as_saved(Config config) {
  config.broker.username.reset();
  config.broker.password.reset();
  const auto comparable = [](std::optional<double>& number) {
    if (number && std::isnan(*number)) number = std::numeric_limits<double>::lowest();
  };
  for (auto& binding : config.hotkeys) {
    comparable(binding.quantity);
    comparable(binding.price_offset);
  }
  return config;
}

inline std::optional<std::string> check_config_roundtrip(std::string_view text) {
  auto loaded = Config::parse(text);
  if (!loaded) {
    if (loaded.error().message().empty()) return "a refused file without a reason";
    return std::nullopt;
  }
  auto written = loaded->to_toml();
  if (!written) return "a loaded file cannot be written: " + written.error().display();
  auto reloaded = Config::parse(*written);
  if (!reloaded) return "a written file does not load: " + reloaded.error().display();
  if (!(as_saved(*reloaded) == as_saved(*loaded))) return "a save and a load changed the record";
  if (reloaded->broker.username || reloaded->broker.password) return "a credential was written";
  return std::nullopt;
}

}  // namespace vantorel::fuzz
