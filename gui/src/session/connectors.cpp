/*
 * Entries are found by a linear scan on their name, which replacing and adding share: a name
 * already held is overwritten where it stands, a new one goes to the end. The broker type's text
 * is the key that leads from a configuration to its entry.
 */
#include "session/connectors.h"

#include <algorithm>

#include "dxtrade/connector.h"
#include "ibkr/connector.h"

namespace vantorel::gui {

namespace {

// The entry of that name in `entries` (const or not); null when there is none.
template <class Entries>
auto* entry_named(Entries& entries, std::string_view name) {
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const ConnectorEntry& entry) { return entry.name == name; });
  return found == entries.end() ? nullptr : &*found;
}

}  // namespace

// The pointer leads into the vector, so a later set or add that appends may leave it dangling.
const ConnectorEntry* ConnectorRegistry::find(std::string_view name) const {
  return entry_named(entries_, name);
}

void ConnectorRegistry::set(std::string_view name, Connector connect) {
  if (auto* held = entry_named(entries_, name)) {
    // Only the function is replaced; the entry keeps its label and configuration hook, whereas add
    // overwrites all of it.
    held->connect = std::move(connect);
    return;
  }
  entries_.push_back(ConnectorEntry{std::string(name), std::string(name), std::move(connect), {}});
}

void ConnectorRegistry::add(ConnectorEntry entry) {
  if (auto* held = entry_named(entries_, entry.name)) {
    *held = std::move(entry);
    return;
  }
  entries_.push_back(std::move(entry));
}

std::string_view connector_name(const Config& config) { return to_string(config.broker.broker_type); }

ConnectorRegistry default_connectors() {
  return ConnectorRegistry({
      {"dxtrade", "dxTrade",
       [](const Config& config, const ConnectProgress& progress) {
         return dxtrade::connect(config, progress);
       },
       {}},
      {"ibkr", "IBKR",
       [](const Config& config, const ConnectProgress& progress) {
         return ibkr::connect(config, {}, progress);
       },
       {}},
  });
}

}  // namespace vantorel::gui
