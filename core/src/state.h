// AppState: the one picture of the trading account that the page shows, and apply(), which folds
// broker events into it. No lock of its own: its owner guards it and calls apply() with that lock
// held; apply() does no blocking work. Copies are deep and independent (snapshots).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker.h"
#include "types.h"
#include "util/json.h"

namespace vantorel {

class AppState {
 public:
  // The initial state: nothing known, not connected, status "Disconnected".
  AppState() = default;

  // A copy of the current account's id, or absent.
  std::optional<std::string> current_account_id() const;
  // With no current account every id (also the empty one) is current; otherwise an empty id never
  // is and any other id is when it equals the current account's id.
  bool is_current_account(std::string_view account_id) const;
  // True when user_settings has "DEFAULT_ORDER_ROUTE_<current id> STOCK".
  bool has_user_route() const;

  // Folds one event in; true when something the page shows changed and the state should be
  // published.
  bool apply(BrokerEvent event);

  // Written to JSON, in this order.
  std::optional<Account> current_account;
  std::vector<Account> accounts;
  std::optional<AccountMetrics> metrics;
  std::vector<Position> positions;
  std::vector<Order> orders;
  std::vector<Instrument> instruments;  // unique by symbol (absent counts as one value)
  std::map<std::string, PriceQuote> prices;  // key == quote.symbol
  bool connected = false;
  std::string status = "Disconnected";
  std::vector<ShortLocateRequest> short_locate_requests;  // unique by id, first-appearance order

  // Never sent to the page.
  std::vector<std::string> short_locate_destinations;
  std::map<std::string, AccountMetrics> metrics_by_account;
  std::map<std::string, std::map<std::string, std::string>> default_routes;
  std::map<std::string, std::string> user_settings;
  std::map<std::string, std::vector<Position>> pending_positions;
  std::map<std::string, std::vector<Order>> pending_orders;

  friend bool operator==(const AppState&, const AppState&) = default;
};

// The state the page receives: exactly current_account, accounts, metrics, positions, orders,
// instruments, prices, connected, status, short_locate_requests.
Json to_json(const AppState& state);

// What a connector's connect returns on success. The caller takes it apart: keeps the handle,
// holds the state and starts the streamer once.
struct BrokerSession {
  AppState state;
  std::shared_ptr<BrokerHandle> handle;
  std::unique_ptr<BrokerStreamer> streamer;
};

}  // namespace vantorel
