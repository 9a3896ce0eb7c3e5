/*
 * Folds broker events into the account state and writes that state as JSON for the page. apply
 * picks a branch by event type and moves the payload in: orders and positions are replaced whole,
 * quotes are merged field by field, and instruments and short locate requests are updated by key.
 * Until a current account is known, orders and positions that name an account wait in the pending
 * maps, and the Accounts event that names it takes them out. After that, events for other accounts
 * are not shown, though their metrics are still cached. The returned flag tells the caller whether
 * to publish.
 */
#include "state.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "debug.h"
#include "debug_notation.h"

namespace vantorel {

namespace {

// Call sites test debug_enabled() first, so the debug notation of their arguments is built only
// when the line is written (apply runs for every quote).
template <class... Args>
void debug_line(fmt::format_string<Args...> format, Args&&... args) {
  if (debug_enabled()) write_line(fmt::format(format, std::forward<Args>(args)...));
}

// Returns a copy, so later changes to the shown metrics leave the cache alone. The result is
// absent for no account or for one without cached metrics, which clears the previous account's
// figures on a switch instead of leaving them on the page.
std::optional<AccountMetrics> cached_metrics(
    const std::map<std::string, AccountMetrics>& metrics_by_account,
    const std::optional<std::string>& account_id) {
  if (!account_id) return std::nullopt;
  const auto found = metrics_by_account.find(*account_id);
  if (found == metrics_by_account.end()) return std::nullopt;
  return found->second;
}

// Positions carry an instrument id; the page wants the symbol, which the instrument list knows.
void fill_missing_symbols(std::vector<Position>& positions,
                          const std::vector<Instrument>& instruments) {
  for (auto& position : positions) {
    // A symbol the broker sent is kept. Both optionals must be tested before the id is
    // dereferenced below.
    if (position.symbol || !position.position_key || !position.position_key->instrument_id) {
      continue;
    }
    const std::string& instrument_id = *position.position_key->instrument_id;
    const auto found = std::find_if(instruments.begin(), instruments.end(),
                                    [&](const Instrument& i) { return i.id == instrument_id; });
    // With no matching instrument the symbol simply stays absent.
    if (found != instruments.end()) position.symbol = found->symbol;
  }
}

}  // namespace

// Returns a copy rather than a reference because apply holds the old id while it decides what to
// clear.
std::optional<std::string> AppState::current_account_id() const {
  if (!current_account) return std::nullopt;
  return current_account->id;
}

bool AppState::is_current_account(std::string_view account_id) const {
  // Lets metrics that arrive before the account list show at once. Orders and positions that name
  // an account are buffered before this test is reached.
  if (!current_account) return true;
  return !account_id.empty() && account_id == current_account->id;
}

bool AppState::has_user_route() const {
  if (!current_account) return false;
  // For account A1 the key is "DEFAULT_ORDER_ROUTE_A1 STOCK". Only its presence counts, not the
  // route stored under it.
  return user_settings.contains("DEFAULT_ORDER_ROUTE_" + current_account->id + " STOCK");
}

bool AppState::apply(BrokerEvent event) {
  // The event is visited as an rvalue, so each branch may move its payload out. The last branch
  // lists the ignored types in a static_assert, so a new event type does not compile until it is
  // handled or added there.
  return std::visit(
      [this](auto&& e) -> bool {
        using E = std::decay_t<decltype(e)>;

        if constexpr (std::is_same_v<E, event::Accounts>) {
          // Both ids are taken before current_account is overwritten below; comparing them later
          // would find no change.
          const auto old_id = current_account_id();
          const auto new_id =
              e.current_account ? std::optional(e.current_account->id) : std::nullopt;
          if (debug_enabled())
            debug_line("[state] ACCOUNTS: old_current={} new_current={} available={}",
                       debug_repr(old_id), debug_repr(new_id), e.available_accounts.size());
          // Lists of the old account must not appear under the new one. For an unchanged id they
          // stay, so a repeated account list does not blank the page.
          if (old_id != new_id) {
            metrics = cached_metrics(metrics_by_account, new_id);
            positions.clear();
            orders.clear();
            if (debug_enabled())
              debug_line("[state] Account changed \u2014 metrics_cached={}", metrics.has_value());
          }
          current_account = std::move(e.current_account);
          accounts = std::move(e.available_accounts);
          if (current_account) {
            const std::string& id = current_account->id;
            // Runs after the clearing above, which would otherwise discard these lists. extract
            // removes the entry from the map, so a buffered list is applied once.
            if (auto held = pending_positions.extract(id)) {
              if (debug_enabled())
                debug_line("[state] Applying {} buffered positions for account {}",
                           held.mapped().size(), id);
              // Buffered positions were stored as they came, so their symbols are looked up now,
              // against the instruments known by this time.
              fill_missing_symbols(held.mapped(), instruments);
              positions = std::move(held.mapped());
            }
            if (auto held = pending_orders.extract(id)) {
              if (debug_enabled())
                debug_line("[state] Applying {} buffered orders for account {}",
                           held.mapped().size(), id);
              orders = std::move(held.mapped());
            }
          }
          return true;

        } else if constexpr (std::is_same_v<E, event::AccountSwitched>) {
          if (debug_enabled())
            debug_line("[state] ACCOUNT_SWITCHED: old={} new={}", debug_repr(current_account_id()),
                       e.account_id);
          const auto found =
              std::find_if(accounts.begin(), accounts.end(),
                           [&](const Account& account) { return account.id == e.account_id; });
          // An unknown id leaves the state untouched, so the current account is always replaced by
          // a full Account record and not by a bare id.
          if (found == accounts.end()) {
            if (debug_enabled())
              debug_line("[state] ACCOUNT_SWITCHED: account {} not found in accounts list",
                         e.account_id);
            return false;
          }
          const bool same = current_account && current_account->id == e.account_id;
          current_account = *found;
          // Reloaded from the cache even for the same account: the cache may be newer.
          metrics = cached_metrics(metrics_by_account, e.account_id);
          // A switch to the account already shown keeps its lists; a real switch empties them
          // until events for the new account arrive.
          if (!same) {
            positions.clear();
            orders.clear();
          }
          if (debug_enabled())
            debug_line("[state] Switched to account {}, same={}, metrics_cached={}", e.account_id,
                       same, metrics.has_value());
          return true;

        } else if constexpr (std::is_same_v<E, event::AccountMetrics>) {
          const bool matches = is_current_account(e.account_id);
          if (debug_enabled())
            debug_line("[state] ACCOUNT_METRICS accountId={} current={} matches={}",
                       debug_repr(e.account_id), debug_repr(current_account_id()), matches);
          // Cached for other accounts too, so that a later switch can show figures at once. This
          // has to copy, and to come before the move into metrics below. An empty id has no
          // account to be filed under.
          if (!e.account_id.empty()) metrics_by_account.insert_or_assign(e.account_id, e.metrics);
          if (!matches) return false;
          if (debug_enabled())
            debug_line("[state] Metrics values: equity={} bp={} openPl={} dayRpl={}",
                       debug_repr(e.metrics.equity), debug_repr(e.metrics.stock_buying_power),
                       debug_repr(e.metrics.open_pl), debug_repr(e.metrics.day_closed_pl));
          metrics = std::move(e.metrics);
          return true;

        } else if constexpr (std::is_same_v<E, event::Orders>) {
          // Without a current account nobody can tell yet whether these orders should be shown. A
          // second list for the same account replaces the first, as it would if shown directly. An
          // empty id cannot be buffered and is applied at once.
          if (!current_account && !e.account_id.empty()) {
            pending_orders.insert_or_assign(e.account_id, std::move(e.orders));
            return false;
          }
          if (!is_current_account(e.account_id)) return false;
          orders = std::move(e.orders);
          return true;

        } else if constexpr (std::is_same_v<E, event::Positions>) {
          if (!current_account && !e.account_id.empty()) {
            pending_positions.insert_or_assign(e.account_id, std::move(e.positions));
            return false;
          }
          if (!is_current_account(e.account_id)) return false;
          // Done before the move, while the list still belongs to the event.
          fill_missing_symbols(e.positions, instruments);
          positions = std::move(e.positions);
          return true;

        } else if constexpr (std::is_same_v<E, event::Instruments>) {
          for (auto& incoming : e.instruments) {
            if (debug_enabled())
              debug_line("[state] INSTRUMENT sym={} additionalFields={}",
                         debug_repr(incoming.symbol), debug_repr(incoming.additional_fields));
            // Matched by symbol, not id, which keeps the list unique by symbol; two instruments
            // without a symbol therefore share one entry. Stored instruments that the event does
            // not mention remain.
            const auto found = std::find_if(
                instruments.begin(), instruments.end(),
                [&](const Instrument& stored) { return stored.symbol == incoming.symbol; });
            if (found != instruments.end()) {
              *found = std::move(incoming);
            } else {
              instruments.push_back(std::move(incoming));
            }
          }
          return true;

        } else if constexpr (std::is_same_v<E, event::PriceUpdate>) {
          const PriceQuote& quote = e.quote;
          if (debug_enabled())
            debug_line("[state] PRICE_UPDATE symbol={} bid={} ask={} last={}", quote.symbol,
                       debug_repr(quote.bid), debug_repr(quote.ask), debug_repr(quote.last));
          // Creates an empty quote on the first update for a symbol. Its symbol is then set below,
          // which keeps the map key and the quote's own symbol equal.
          auto [entry, created] = prices.try_emplace(quote.symbol);
          PriceQuote& stored = entry->second;
          if (created) stored.symbol = quote.symbol;
          // An absent field means no news, not no value. With bid 10.00 and ask 10.05 stored, an
          // update holding only bid 10.01 leaves the ask at 10.05.
          if (quote.bid) stored.bid = quote.bid;
          if (quote.ask) stored.ask = quote.ask;
          if (quote.last) stored.last = quote.last;
          if (quote.timestamp) stored.timestamp = quote.timestamp;
          if (quote.volume) stored.volume = quote.volume;
          if (quote.bid_size) stored.bid_size = quote.bid_size;
          if (quote.ask_size) stored.ask_size = quote.ask_size;
          if (quote.last_size) stored.last_size = quote.last_size;
          if (quote.data_type) stored.data_type = quote.data_type;
          return true;

        } else if constexpr (std::is_same_v<E, event::ShortLocateDestinations>) {
          if (debug_enabled())
            debug_line("[state] SHORT_LOCATE_DESTINATIONS: {}", debug_repr(e.destinations));
          short_locate_destinations = std::move(e.destinations);
          // The destinations are not part of the page's JSON, so there is nothing to publish.
          // Default routes and user settings return false for the same reason.
          return false;

        } else if constexpr (std::is_same_v<E, event::ShortLocateUpdate>) {
          if (debug_enabled())
            debug_line("[state] SHORT_LOCATE_UPDATE: id={} symbol={} status={}", e.request.id,
                       e.request.symbol, variant_name(e.request.status));
          // Replacing in place keeps a request at its first position in the list while its status
          // changes.
          const auto found = std::find_if(
              short_locate_requests.begin(), short_locate_requests.end(),
              [&](const ShortLocateRequest& stored) { return stored.id == e.request.id; });
          if (found != short_locate_requests.end()) {
            *found = std::move(e.request);
          } else {
            short_locate_requests.push_back(std::move(e.request));
          }
          return true;

        } else if constexpr (std::is_same_v<E, event::OrderRejection>) {
          if (debug_enabled())
            debug_line("[state] ORDER_REJECTION: code={} symbol={} reason={}", e.order_code,
                       e.symbol, e.reason);
          bool affected_any = false;
          for (auto& order : orders) {
            // The code may be either of an order's two identifiers. The empty test keeps a
            // rejection without a code from matching orders whose own code is empty.
            const bool by_code = !e.order_code.empty() && (order.order_code == e.order_code ||
                                                           order.order_id == e.order_code);
            // A symbol can have several orders, so it counts only for those already rejected: for
            // XYZ with one live and one rejected order, only the rejected one gets the reason.
            const bool by_symbol =
                !e.symbol.empty() && order.instrument == e.symbol && order.status == "REJECTED";
            if (by_code || by_symbol) {
              order.reject_reason = e.reason;
              affected_any = true;
            }
          }
          // A rejection that matches no order is not remembered, and nothing is published.
          return affected_any;

        } else if constexpr (std::is_same_v<E, event::DefaultRoutes>) {
          if (debug_enabled()) debug_line("[state] DEFAULT_ROUTES: {}", debug_repr(e.routes));
          default_routes = std::move(e.routes);
          return false;

        } else if constexpr (std::is_same_v<E, event::UserSettings>) {
          if (debug_enabled()) debug_line("[state] USER_SETTINGS: {} keys", e.settings.size());
          user_settings = std::move(e.settings);
          return false;

        } else {
          // DepthUpdate, Trade, Heartbeat and MarketNotice change nothing the state keeps.
          static_assert(std::is_same_v<E, event::DepthUpdate> || std::is_same_v<E, event::Trade> ||
                        std::is_same_v<E, event::Heartbeat> || std::is_same_v<E, event::MarketNotice>);
          return false;
        }
      },
      std::move(event));
}

Json to_json(const AppState& state) {
  Json out = Json::object();
  // Appending to the underlying container keeps the members in the order written here and does not
  // look for an existing key, so each key must be added just once. The ten reserved places match
  // the ten members; change both together.
  auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  members.reserve(10);
  members.emplace_back("current_account",
                       state.current_account ? to_json(*state.current_account) : Json(nullptr));
  members.emplace_back("accounts", to_json(state.accounts));
  members.emplace_back("metrics", state.metrics ? to_json(*state.metrics) : Json(nullptr));
  members.emplace_back("positions", to_json(state.positions));
  members.emplace_back("orders", to_json(state.orders));
  members.emplace_back("instruments", to_json(state.instruments));
  Json prices = Json::object();
  auto& price_members = static_cast<Json::object_t::Container&>(prices.get_ref<Json::object_t&>());
  price_members.reserve(state.prices.size());
  // The map's keys are unique, so appending without a lookup cannot produce a duplicate symbol.
  for (const auto& [symbol, quote] : state.prices)
    price_members.emplace_back(symbol, to_json(quote));
  members.emplace_back("prices", std::move(prices));
  members.emplace_back("connected", state.connected);
  members.emplace_back("status", state.status);
  members.emplace_back("short_locate_requests", to_json(state.short_locate_requests));
  return out;
}

}  // namespace vantorel
