#include "session/connectors.h"

#include "dxtrade/connector.h"
#include "ibkr/connector.h"

namespace vantorel::gui {

const ConnectorEntry* ConnectorRegistry::find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

void ConnectorRegistry::set(std::string_view name, Connector connect) {
  for (auto& entry : entries_) {
    if (entry.name == name) {
      entry.connect = std::move(connect);
      return;
    }
  }
  entries_.push_back(ConnectorEntry{std::string(name), std::string(name), std::move(connect), {}});
}

void ConnectorRegistry::add(ConnectorEntry entry) {
  for (auto& held : entries_) {
    if (held.name == entry.name) {
      held = std::move(entry);
      return;
    }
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
