/*
 * Feeds events to an AppState through apply() and checks both the returned flag and the state left
 * behind. The current account decides what happens to most events: before one is named, lists for
 * a named account are buffered; afterwards that account's lists replace the shown ones and other
 * accounts' lists are dropped, while metrics are cached per account. The flag is not a plain sign
 * of change, since buffering, caching and new settings return false. Small builders set only the
 * fields a case needs, and ids() and uids() reduce lists to what the checks compare.
 */
#include "state.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// Accounts built with the same id are equal, which lets the tests compare whole accounts.
Account account(const std::string& id) {
  Account out;
  out.id = id;
  return out;
}

// Arguments left out stay absent in the order instead of becoming empty strings, so lookups by
// code or symbol see a field that is really missing.
Order order(const std::string& id, const std::string& code = "", const std::string& instrument = "",
            const std::string& status = "") {
  Order out;
  out.order_id = id;
  if (!code.empty()) out.order_code = code;
  if (!instrument.empty()) out.instrument = instrument;
  if (!status.empty()) out.status = status;
  return out;
}

// Without an instrument id the position gets no key at all, which is how the tests build one whose
// symbol cannot be looked up. With one, uid "pb" and id "2" give the key {"2", "PC-pb"}.
Position position(const std::string& uid, std::optional<std::string> instrument_id,
                  std::optional<std::string> symbol = std::nullopt) {
  Position out;
  out.uid = uid;
  out.symbol = std::move(symbol);
  if (instrument_id) out.position_key = PositionKey{std::move(instrument_id), "PC-" + uid};
  return out;
}

// All three values are optional because an instrument without a symbol is a case of its own in the
// list and in the symbol lookup.
Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol,
                      std::optional<std::string> description = std::nullopt) {
  Instrument out;
  out.id = std::move(id);
  out.symbol = std::move(symbol);
  out.description = std::move(description);
  return out;
}

// The equity serves as a label: a different number per account shows whose metrics are in place.
AccountMetrics metrics_with_equity(double equity) {
  AccountMetrics out;
  out.equity = equity;
  return out;
}

// The uid is optional in a position and is kept that way here, so a missing one shows up in a
// comparison instead of being skipped.
std::vector<std::optional<std::string>> uids(const std::vector<Position>& positions) {
  std::vector<std::optional<std::string>> out;
  for (const auto& p : positions) out.push_back(p.uid);
  return out;
}

std::vector<std::optional<std::string>> ids(const std::vector<Order>& orders) {
  std::vector<std::optional<std::string>> out;
  for (const auto& o : orders) out.push_back(o.order_id);
  return out;
}

// Accounts A and B, A current, with A's orders, positions and metrics in place.
AppState state_with_account_a() {
  AppState state;
  // Has to come first. With A already current, the following lists are applied directly instead of
  // being buffered, and the metrics are both shown and cached under A.
  state.apply(event::Accounts{account("A"), {account("A"), account("B")}});
  state.apply(event::AccountMetrics{"A", metrics_with_equity(100.0)});
  state.apply(event::Orders{"A", {order("a1")}});
  state.apply(event::Positions{"A", {position("pa", "1")}});
  return state;
}

TEST(AppStateJson, NewStateWritesTheTenKeys) {
  // Compared as text, which fixes the order of the keys and requires absent values to be written
  // as null rather than left out.
  EXPECT_EQ(to_json_text(to_json(AppState())),
            R"({"current_account":null,"accounts":[],"metrics":null,"positions":[],"orders":[],)"
            R"("instruments":[],"prices":{},"connected":false,"status":"Disconnected",)"
            R"("short_locate_requests":[]})");
}

TEST(AppStateJson, FilledStateKeepsInternalFieldsOut) {
  AppState state = state_with_account_a();
  // MSFT arrives before AAPL, and each quote lacks several values, so the prices object is filled
  // from partial data.
  state.apply(event::PriceUpdate{PriceQuote{"MSFT", 1.0, std::nullopt, std::nullopt, 5, std::nullopt}});
  state.apply(event::PriceUpdate{PriceQuote{"AAPL", std::nullopt, 2.5, std::nullopt, std::nullopt, 9}});
  // This and the next events fill destinations, routes and settings, none of which may show up
  // among the keys below.
  state.apply(event::ShortLocateDestinations{{"LOC"}});
  state.apply(event::DefaultRoutes{{{"r", {{"k", "v"}}}}});
  state.apply(event::UserSettings{{{"s", "1"}}});
  state.apply(event::Orders{"", {}});
  state.apply(event::Positions{"B", {position("pb", "2")}});
  state.connected = true;
  state.status = "Connected";

  const Json json = to_json(state);
  std::vector<std::string> keys;
  // Collected in the order in which they are written, so the comparison covers the sequence as
  // well as the names.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"current_account", "accounts", "metrics", "positions",
                                            "orders", "instruments", "prices", "connected",
                                            "status", "short_locate_requests"}));
  EXPECT_EQ(json["current_account"], to_json(account("A")));
  // A whole number held as a double keeps its decimal point in the output: 100.0, not 100.
  EXPECT_EQ(json["metrics"]["equity"].dump(), "100.0");
  EXPECT_EQ(json["positions"][0]["positionKey"]["instrumentId"], "1");
  // The update carried only ask and volume; the other values are still written, as null.
  EXPECT_EQ(to_json_text(json["prices"]["AAPL"]),
            R"({"symbol":"AAPL","bid":null,"ask":2.5,"last":null,"timestamp":null,"volume":9})");
  EXPECT_EQ(json["prices"].size(), 2u);
  EXPECT_EQ(json["connected"], true);
  EXPECT_EQ(json["status"], "Connected");
}

TEST(AppStateQueries, CurrentAccountAndUserRoute) {
  AppState state;
  EXPECT_EQ(state.current_account_id(), std::nullopt);
  // Without a current account every id counts as the current one, which lets data that arrives
  // early be shown.
  EXPECT_TRUE(state.is_current_account(""));
  EXPECT_TRUE(state.is_current_account("anything"));
  EXPECT_FALSE(state.has_user_route());

  // The fields are set directly here, without events, so that the queries are tested apart from
  // apply(). The account id is part of the key: this one belongs to account 7.
  state.user_settings = {{"DEFAULT_ORDER_ROUTE_7 STOCK", "SMART"}};
  EXPECT_FALSE(state.has_user_route()) << "no current account";
  state.current_account = account("7");
  EXPECT_EQ(state.current_account_id(), "7");
  EXPECT_TRUE(state.is_current_account("7"));
  EXPECT_FALSE(state.is_current_account(""));
  // Ids are compared whole: neither a longer id that starts with 7 nor one with a leading blank
  // matches.
  EXPECT_FALSE(state.is_current_account("70"));
  EXPECT_FALSE(state.is_current_account(" 7"));
  EXPECT_TRUE(state.has_user_route());
  state.current_account = account("8");
  // The setting for account 7 does not count for account 8.
  EXPECT_FALSE(state.has_user_route());
  // Both keys name account 8 and still do not count: one has nothing after the id and the other
  // ends in ETF, whereas the key accepted above ends in STOCK.
  state.user_settings = {{"DEFAULT_ORDER_ROUTE_8", "SMART"}, {"DEFAULT_ORDER_ROUTE_8 ETF", "X"}};
  EXPECT_FALSE(state.has_user_route());

  // An account whose id is empty is current for no event.
  state.current_account = account("");
  EXPECT_FALSE(state.is_current_account(""));
}

TEST(AppStateAccounts, BufferedDataBecomesTheCurrentAccountsOnceNamed) {
  AppState state;
  // Has to be known before the Accounts event, because the buffered position gets its symbol from
  // this list when it is taken over.
  state.apply(event::Instruments{{instrument("11", "AAPL")}});
  // False because the list is only put aside: what the state shows has not changed.
  EXPECT_FALSE(state.apply(event::Orders{"B", {order("b1"), order("b2")}}));
  EXPECT_FALSE(state.apply(event::Positions{"B", {position("pb", "11")}}));
  EXPECT_FALSE(state.apply(event::Orders{"C", {order("c1")}}));
  EXPECT_TRUE(state.orders.empty());
  EXPECT_TRUE(state.positions.empty());
  // Metrics are not held back like the lists. They are shown at once and also cached under B, so
  // they survive when B becomes current below.
  EXPECT_TRUE(state.apply(event::AccountMetrics{"B", metrics_with_equity(5.0)}))
      << "no current account: every id matches";

  // Naming B moves its buffered lists into place, in their original order, and removes them from
  // the buffers, so they cannot be applied a second time.
  EXPECT_TRUE(state.apply(event::Accounts{account("B"), {account("A"), account("B")}}));
  EXPECT_EQ(state.current_account, account("B"));
  EXPECT_EQ(state.accounts.size(), 2u);
  EXPECT_EQ(ids(state.orders), (std::vector<std::optional<std::string>>{"b1", "b2"}));
  ASSERT_EQ(state.positions.size(), 1u);
  EXPECT_EQ(state.positions[0].symbol, "AAPL") << "symbol filled from the instrument list";
  EXPECT_EQ(state.metrics, metrics_with_equity(5.0));
  EXPECT_FALSE(state.pending_orders.contains("B"));
  EXPECT_FALSE(state.pending_positions.contains("B"));
  EXPECT_TRUE(state.pending_orders.contains("C")) << "other accounts stay buffered";

  // With B current, orders for A are dropped and B's replace the list whole.
  EXPECT_FALSE(state.apply(event::Orders{"A", {order("a1")}}));
  EXPECT_FALSE(state.pending_orders.contains("A"));
  EXPECT_EQ(ids(state.orders), (std::vector<std::optional<std::string>>{"b1", "b2"}));
  // The new list is not merged with the old one: b1 and b2 disappear because it does not name
  // them.
  EXPECT_TRUE(state.apply(event::Orders{"B", {order("b3")}}));
  EXPECT_EQ(ids(state.orders), (std::vector<std::optional<std::string>>{"b3"}));
}

TEST(AppStateAccounts, SameCurrentAccountKeepsItsData) {
  AppState state = state_with_account_a();
  Account renamed = account("A");
  // Same id but another code, so the two accounts differ as values. Only the id decides whether
  // the account has changed: the new details are taken over while orders, positions and metrics
  // stay.
  renamed.account_code = "NEW";
  EXPECT_TRUE(state.apply(event::Accounts{renamed, {renamed}}));
  EXPECT_EQ(state.current_account, renamed);
  EXPECT_EQ(state.accounts, std::vector<Account>{renamed});
  EXPECT_EQ(ids(state.orders), (std::vector<std::optional<std::string>>{"a1"}));
  EXPECT_EQ(uids(state.positions), (std::vector<std::optional<std::string>>{"pa"}));
  EXPECT_EQ(state.metrics, metrics_with_equity(100.0));
}

TEST(AppStateAccounts, ChangingTheCurrentAccountEmptiesItsData) {
  AppState state = state_with_account_a();
  // A's orders and positions must not be shown under B. They are discarded rather than stored,
  // unlike the metrics, which remain in the cache under A.
  EXPECT_TRUE(state.apply(event::Accounts{account("B"), {account("A"), account("B")}}));
  EXPECT_TRUE(state.orders.empty());
  EXPECT_TRUE(state.positions.empty());
  EXPECT_EQ(state.metrics, std::nullopt) << "nothing cached for B";

  // Coming back to A restores its metrics without a new metrics event.
  EXPECT_TRUE(state.apply(event::Accounts{account("A"), {account("A")}}));
  EXPECT_EQ(state.metrics, metrics_with_equity(100.0)) << "A's metrics came back from the cache";

  // With no current account there is nothing whose metrics could be shown, even though A's are
  // still cached.
  EXPECT_TRUE(state.apply(event::Accounts{std::nullopt, {}}));
  EXPECT_EQ(state.current_account, std::nullopt);
  EXPECT_EQ(state.metrics, std::nullopt);
  EXPECT_TRUE(state.accounts.empty());
}

TEST(AppStateAccountSwitched, UnknownAccountChangesNothing) {
  AppState state = state_with_account_a();
  // A full copy, so the comparison after the event covers the whole state and not just the current
  // account.
  const AppState before = state;
  // An account can be selected only if it is in the list, which holds A and B here.
  EXPECT_FALSE(state.apply(event::AccountSwitched{"Z"}));
  EXPECT_EQ(state, before);
}

TEST(AppStateAccountSwitched, SameAccountReloadsMetricsAndKeepsOrders) {
  AppState state = state_with_account_a();
  // Set behind the cache's back: the cache still holds 100.0 for A, so a return to that value
  // proves that the switch reloaded it.
  state.metrics = metrics_with_equity(1.0);  // differs from the cache
  EXPECT_TRUE(state.apply(event::AccountSwitched{"A"}));
  EXPECT_EQ(state.metrics, metrics_with_equity(100.0));
  EXPECT_EQ(ids(state.orders), (std::vector<std::optional<std::string>>{"a1"}));
  EXPECT_EQ(uids(state.positions), (std::vector<std::optional<std::string>>{"pa"}));

  // With the cache empty, the same switch has to clear the metrics instead of keeping the ones on
  // display.
  state.metrics_by_account.clear();
  EXPECT_TRUE(state.apply(event::AccountSwitched{"A"}));
  EXPECT_EQ(state.metrics, std::nullopt) << "absent when nothing is cached, even for the same id";
}

TEST(AppStateAccountSwitched, OtherAccountShowsItsCachedMetricsAndEmptiesLists) {
  AppState state = state_with_account_a();
  // False because the metrics on display belong to A and do not change, but the value is
  // remembered and appears as soon as B is selected.
  EXPECT_FALSE(state.apply(event::AccountMetrics{"B", metrics_with_equity(7.0)}));
  EXPECT_EQ(state.metrics, metrics_with_equity(100.0)) << "metrics of another account only cached";
  EXPECT_TRUE(state.apply(event::AccountSwitched{"B"}));
  EXPECT_EQ(state.current_account, account("B"));
  EXPECT_EQ(state.metrics, metrics_with_equity(7.0));
  EXPECT_TRUE(state.orders.empty());
  EXPECT_TRUE(state.positions.empty());
}

TEST(AppStateAccountMetrics, EmptyAccountIdIsNeverCached) {
  AppState state = state_with_account_a();
  EXPECT_FALSE(state.apply(event::AccountMetrics{"", metrics_with_equity(3.0)}));
  EXPECT_FALSE(state.metrics_by_account.contains(""));
  EXPECT_EQ(state.metrics, metrics_with_equity(100.0));

  // A new state has no current account, so the event refused above is accepted here and its
  // metrics are shown.
  AppState fresh;
  EXPECT_TRUE(fresh.apply(event::AccountMetrics{"", metrics_with_equity(3.0)}));
  EXPECT_EQ(fresh.metrics, metrics_with_equity(3.0));
  EXPECT_TRUE(fresh.metrics_by_account.empty());
}

TEST(AppStateAccountMetrics, MatchingAccountReplacesMetricsAndCache) {
  AppState state = state_with_account_a();
  // Metrics are replaced as a whole, not merged like prices: the equity of 100.0 is gone
  // afterwards, both on display and in the cache.
  AccountMetrics all_absent;
  EXPECT_TRUE(state.apply(event::AccountMetrics{"A", all_absent}));
  EXPECT_EQ(state.metrics, all_absent);
  EXPECT_EQ(state.metrics_by_account.at("A"), all_absent);
}

TEST(AppStateOrders, NoCurrentAccountAndEmptyIdAppliesDirectly) {
  AppState state;
  EXPECT_TRUE(state.apply(event::Orders{"", {order("x")}}));
  EXPECT_EQ(ids(state.orders), (std::vector<std::optional<std::string>>{"x"}));
  EXPECT_TRUE(state.pending_orders.empty());
  EXPECT_TRUE(state.apply(event::Positions{"", {position("p", std::nullopt)}}));
  EXPECT_EQ(state.positions.size(), 1u);
  EXPECT_TRUE(state.pending_positions.empty());
  // A later list for the same buffered account replaces the earlier one.
  EXPECT_FALSE(state.apply(event::Orders{"B", {order("1")}}));
  EXPECT_FALSE(state.apply(event::Orders{"B", {order("2")}}));
  EXPECT_EQ(ids(state.pending_orders.at("B")), (std::vector<std::optional<std::string>>{"2"}));
}

TEST(AppStatePositions, SymbolsFilledFromTheFirstMatchingInstrument) {
  AppState state = state_with_account_a();
  // Instrument 12 has no symbol to give, and 11b shares its first characters with 11 without being
  // a match for it.
  state.apply(event::Instruments{{instrument("11", "AAPL"), instrument("12", std::nullopt, "x"),
                                  instrument("11b", "DUP"), instrument("13", "MSFT")}});
  // Only "known" gains a symbol, AAPL through id 11. "no-symbol" finds instrument 12 without one,
  // "unknown" finds none, "own" keeps KEEP although id 13 would give MSFT, and "no-key" has
  // nothing to look up.
  EXPECT_TRUE(state.apply(event::Positions{
      "A", {position("known", "11"), position("no-symbol", "12"), position("unknown", "99"),
            position("own", "13", "KEEP"), position("no-key", std::nullopt)}}));
  ASSERT_EQ(state.positions.size(), 5u);
  EXPECT_EQ(state.positions[0].symbol, "AAPL");
  EXPECT_EQ(state.positions[1].symbol, std::nullopt);
  EXPECT_EQ(state.positions[2].symbol, std::nullopt);
  EXPECT_EQ(state.positions[3].symbol, "KEEP");
  EXPECT_EQ(state.positions[4].symbol, std::nullopt);

  // Lists are buffered only as long as no account is current. Once one is, another account's list
  // is lost and has to be sent again after a switch.
  EXPECT_FALSE(state.apply(event::Positions{"B", {position("other", "11")}}));
  EXPECT_EQ(state.positions.size(), 5u);
  EXPECT_TRUE(state.pending_positions.empty()) << "dropped, not buffered, while A is current";
}

TEST(AppStateInstruments, UniqueBySymbolReplacedWholeInPlace) {
  AppState state;
  Instrument aapl = instrument("11", "AAPL", "Apple");
  // Set only on the first version. The replacement lacks it, so equality with the new instrument
  // further down shows that no old field was carried over.
  aapl.precision = 2;
  EXPECT_TRUE(state.apply(event::Instruments{
      {aapl, instrument("13", "MSFT"), instrument("1", std::nullopt, "first unnamed")}}));
  // AAPL is replaced at index 0, and the unnamed one at index 2, since a missing symbol counts as
  // equal to a missing symbol. TSLA 20 is appended at index 3 and replaced there by 21 within the
  // same event, leaving four.
  EXPECT_TRUE(state.apply(event::Instruments{{instrument("11", "AAPL", "Apple Inc."),
                                              instrument("2", std::nullopt, "second unnamed"),
                                              instrument("20", "TSLA"), instrument("21", "TSLA")}}));
  ASSERT_EQ(state.instruments.size(), 4u);
  EXPECT_EQ(state.instruments[0], instrument("11", "AAPL", "Apple Inc.")) << "replaced whole";
  EXPECT_EQ(state.instruments[1].symbol, "MSFT");
  EXPECT_EQ(state.instruments[2], instrument("2", std::nullopt, "second unnamed"));
  EXPECT_EQ(state.instruments[3], instrument("21", "TSLA"));
  // Returns true even though the event carries no instruments.
  EXPECT_TRUE(state.apply(event::Instruments{}));
}

TEST(AppStatePriceUpdate, MergesOnlyTheValuesCarried) {
  AppState state;
  EXPECT_TRUE(state.apply(event::PriceUpdate{PriceQuote{"AAPL", 1.0, 2.0, 1.5, 100, 10}}));
  // Only the last price is carried: it goes from 1.5 to 1.75 while bid, ask, timestamp and volume
  // keep their values. An absent value means "no news", not "cleared".
  EXPECT_TRUE(state.apply(event::PriceUpdate{
      PriceQuote{"AAPL", std::nullopt, std::nullopt, 1.75, std::nullopt, std::nullopt}}));
  EXPECT_EQ(state.prices.at("AAPL"), (PriceQuote{"AAPL", 1.0, 2.0, 1.75, 100, 10}));
  // The reverse case: everything but the last price is new, so the 1.75 from the update before
  // remains.
  EXPECT_TRUE(state.apply(event::PriceUpdate{PriceQuote{"AAPL", 0.5, 2.5, std::nullopt, 200, 20}}));
  EXPECT_EQ(state.prices.at("AAPL"), (PriceQuote{"AAPL", 0.5, 2.5, 1.75, 200, 20}));

  // A quote without a single value still creates an entry, so the symbol is known from its first
  // event.
  EXPECT_TRUE(state.apply(event::PriceUpdate{PriceQuote{"NEW", {}, {}, {}, {}, {}}}));
  EXPECT_EQ(state.prices.at("NEW"), (PriceQuote{"NEW", {}, {}, {}, {}, {}}));
  EXPECT_EQ(state.prices.size(), 2u);
}

TEST(AppStateShortLocates, UpdatesInPlaceInOrderOfFirstAppearance) {
  AppState state;
  const auto request = [](const std::string& id, ShortLocateStatus status) {
    return ShortLocateRequest{id, "GME", 100, "LOC", status, std::nullopt, "t"};
  };
  // Destinations are stored although the event returns false.
  EXPECT_FALSE(state.apply(event::ShortLocateDestinations{{"LOC1", "LOC2"}}));
  EXPECT_EQ(state.short_locate_destinations, (std::vector<std::string>{"LOC1", "LOC2"}));
  // An empty list is a valid new value and clears the old one.
  EXPECT_FALSE(state.apply(event::ShortLocateDestinations{{}}));
  EXPECT_TRUE(state.short_locate_destinations.empty());

  EXPECT_TRUE(state.apply(event::ShortLocateUpdate{request("L1", ShortLocateStatus::Pending)}));
  EXPECT_TRUE(state.apply(event::ShortLocateUpdate{request("L2", ShortLocateStatus::Pending)}));
  // The second event for L1 overwrites the entry at index 0 instead of adding a third or moving it
  // behind L2, so rows keep their places.
  EXPECT_TRUE(state.apply(event::ShortLocateUpdate{request("L1", ShortLocateStatus::Accepted)}));
  ASSERT_EQ(state.short_locate_requests.size(), 2u);
  EXPECT_EQ(state.short_locate_requests[0], request("L1", ShortLocateStatus::Accepted));
  EXPECT_EQ(state.short_locate_requests[1].id, "L2");
}

TEST(AppStateOrderRejection, MarksTheAffectedOrders) {
  struct Case {
    std::string code;
    std::string symbol;
    std::vector<bool> marked;  // per order of the fixture below
  };
  // The code marks an order whose order code or order id equals it, whatever its status: OC1 marks
  // order 1, which is still WORKING. The symbol marks only orders with the exact status REJECTED:
  // AAPL marks order 3, but not order 4, which is WORKING, or order 5, whose status is in lower
  // case. With both given, an order needs to match only one of them.
  const Case cases[] = {
      {"OC1", "", {true, false, false, false, false}},
      {"2", "", {false, true, false, false, false}},  // the code may be the order id
      {"", "AAPL", {false, false, true, false, false}},
      {"OC1", "AAPL", {true, false, true, false, false}},
      {"", "", {false, false, false, false, false}},
      {"nope", "NONE", {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + "/" + c.symbol);
    AppState state;
    state.apply(event::Orders{"", {order("1", "OC1", "MSFT", "WORKING"),
                                   order("2", "OC2", "MSFT", "REJECTED"),
                                   order("3", "OC3", "AAPL", "REJECTED"),
                                   order("4", "OC4", "AAPL", "WORKING"),
                                   order("5", "OC5", "AAPL", "rejected")}});
    // The event must return true exactly when at least one order is marked, so the expected value
    // is derived from the table.
    const bool any = std::find(c.marked.begin(), c.marked.end(), true) != c.marked.end();
    EXPECT_EQ(state.apply(event::OrderRejection{c.code, c.symbol, "No buying power"}), any);
    // Every order is checked, so a reason given to one that should have none fails as well.
    for (std::size_t i = 0; i < c.marked.size(); ++i) {
      EXPECT_EQ(state.orders[i].reject_reason,
                c.marked[i] ? std::optional<std::string>("No buying power") : std::nullopt)
          << "order " << i;
    }
  }
}

TEST(AppStateSettings, RoutesAndSettingsAreReplacedSilently) {
  AppState state;
  state.current_account = account("7");
  EXPECT_FALSE(state.apply(event::DefaultRoutes{{{"a", {{"STOCK", "X"}}}}}));
  // The new table takes the place of the old one, so route "a" is gone although this event does
  // not mention it. Both events return false.
  EXPECT_FALSE(state.apply(event::DefaultRoutes{{{"b", {}}}}));
  EXPECT_EQ(state.default_routes, (std::map<std::string, std::map<std::string, std::string>>{{"b", {}}}));
  EXPECT_FALSE(state.apply(event::UserSettings{{{"DEFAULT_ORDER_ROUTE_7 STOCK", "SMART"}}}));
  EXPECT_TRUE(state.has_user_route());
  // Settings are replaced whole too: the new set no longer holds the route for account 7, so
  // has_user_route() turns false.
  EXPECT_FALSE(state.apply(event::UserSettings{{}}));
  EXPECT_FALSE(state.has_user_route());
}

TEST(AppStateNoOps, MarketDataAndHeartbeatLeaveTheStateAlone) {
  AppState state = state_with_account_a();
  const AppState before = state;
  EXPECT_FALSE(state.apply(event::Heartbeat{}));
  EXPECT_FALSE(state.apply(event::Trade{"AAPL", 1, 1.0, 1.0, "X"}));
  // Carries a filled price level, so the state stays equal because depth is not kept there, not
  // because the event was empty.
  EXPECT_FALSE(state.apply(event::DepthUpdate{"AAPL", {{1.0, 1, {{"X", 1}}}}, {}}));
  EXPECT_EQ(state, before);
}

TEST(AppStateCopy, SnapshotsAreIndependent) {
  AppState state = state_with_account_a();
  const AppState snapshot = state;
  // These changes go to the original only. The copy must still hold order a1 and its one position,
  // so it may not share its lists with the state it was taken from.
  state.apply(event::Orders{"A", {order("changed")}});
  state.apply(event::OrderRejection{"", "", ""});
  state.positions.clear();
  EXPECT_EQ(ids(snapshot.orders), (std::vector<std::optional<std::string>>{"a1"}));
  EXPECT_EQ(snapshot.positions.size(), 1u);
}

}  // namespace
}  // namespace vantorel
