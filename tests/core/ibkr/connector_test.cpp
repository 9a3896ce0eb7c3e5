// The connector against the loopback fake gateway: connect and snapshot at the current and an old
// server version, the handle's operations, the three stream threads and the faults a real gateway
// shows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "ibkr/connector.h"
#include "ibkr/handle.h"
#include "support/connect_step_log.h"
#include "support/fake_tws_gateway.h"

namespace vantorel::ibkr {
namespace {

using namespace std::chrono_literals;
using test::FakeTwsGateway;
using test::StepLog;

// Short periods so that a poll comes within a tenth of a second; waits stay generous.
IbkrTiming fast_timing() {
  IbkrTiming t;
  t.poll_tick = 10ms;
  // Five ticks of 10 ms make a position poll every 50 ms. Tests that need a long or a missing poll
  // change these two values together.
  t.poll_ticks = 5;
  t.order_idle = 5ms;
  // The silent gateway case in the cancel test waits this time out in full, so a larger value
  // slows that test by as much.
  t.cancel_wait = 2s;
  t.request = 10s;
  return t;
}

// The client id is only a base: connect adds CLIENT_ID_OFFSET to it, so the id the gateway sees is
// usually higher. No account is set, which leaves the choice to connect.
Config config_for(const FakeTwsGateway& gateway, std::int32_t client_id = 3001) {
  Config config;
  config.broker.broker_type = BrokerType::ibkr;
  config.broker.gateway_address = gateway.address();
  config.broker.client_id = client_id;
  return config;
}

// Receives until an event of type E matching `pick` comes, or the stream ends or 10 s pass.
template <class E, class Pick>
std::optional<E> wait_for(Receiver<BrokerEvent>& events, Pick pick) {
  // The deadline is fixed before the loop, so a steady flow of other events can't stretch the
  // wait. The 100 ms slices only make sure that it is looked at during silence.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    BrokerEvent event;
    const auto status = events.recv_timeout(100ms, event);
    if (status == RecvStatus::Disconnected) return std::nullopt;
    if (status == RecvStatus::Value) {
      // Events of other types, and those that `pick` turns down, are thrown away. A test must
      // therefore wait for things in the order they come; an event skipped by one wait is gone for
      // the next.
      if (auto* e = std::get_if<E>(&event); e && pick(*e)) return *e;
    }
  }
  return std::nullopt;
}

// Drains until every sender is gone; false after 10 s.
bool wait_for_end(Receiver<BrokerEvent>& events) {
  // Whatever is still queued is read and discarded, so call this after the events that matter have
  // been taken.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    BrokerEvent event;
    if (events.recv_timeout(100ms, event) == RecvStatus::Disconnected) return true;
  }
  return false;
}

// The parameter is the server version that the fake gateway announces.
class IbkrConnectAtVersion : public ::testing::TestWithParam<int> {};

TEST_P(IbkrConnectAtVersion, SnapshotOfTheSelectedAccount) {
  FakeTwsGateway gateway(test::default_fake_tws_script(), GetParam());
  // Read before connect, which raises the offset. The offset is shared by the whole process and
  // moves with each connect, so a fixed number here would depend on which tests ran earlier.
  const int client_id = 3001 + CLIENT_ID_OFFSET.load();
  testing::internal::CaptureStderr();
  auto session = connect(config_for(gateway), fast_timing());
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(session.has_value()) << session.error().display() << "\n" << log;
  EXPECT_NE(log.find("[ibkr] connected successfully (server_version=" + std::to_string(GetParam()) + ")"),
            std::string::npos)
      << log;

  const auto& state = session->state;
  ASSERT_TRUE(state.current_account);
  EXPECT_EQ(state.current_account->id, "DU1234567");
  ASSERT_EQ(state.accounts.size(), 2u);
  EXPECT_EQ(state.accounts[1].id, "DU7654321");
  // Own account only, quantity 0 left out, the short row's cost from its absolute size.
  ASSERT_EQ(state.positions.size(), 2u);
  EXPECT_EQ(state.positions[0].symbol, "AAPL");
  EXPECT_EQ(state.positions[1].quantity, -100.0);
  EXPECT_EQ(state.positions[1].cost, 1250.0);
  // Every open order, the one typed into TWS with all its blocks included.
  ASSERT_EQ(state.orders.size(), 5u);
  EXPECT_EQ(state.orders[1].order_type, "STOP_LIMIT");
  // The snapshot translates the gateway's names into the connector's own, so consumers see one
  // vocabulary for order types and states whatever the broker calls them.
  EXPECT_EQ(state.orders[2].order_type, "MOC");
  EXPECT_EQ(state.orders[3].tif, "DAY");
  EXPECT_EQ(state.orders[4].order_id, "15");
  EXPECT_EQ(state.orders[4].limit_price, 1.25);
  EXPECT_EQ(state.orders[4].status, "PENDING");
  ASSERT_TRUE(state.metrics);
  EXPECT_EQ(state.metrics->net_liquidation, 100000.5);
  EXPECT_EQ(state.metrics->stock_buying_power, 400000.0);
  EXPECT_EQ(state.metrics->open_pl, 123.45);  // the last ledger currency wins
  EXPECT_EQ(state.metrics->day_closed_pl, 67.8);

  const auto summary = gateway.wait_for_request(62);
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->fields.size(), 5u);
  EXPECT_EQ(summary->fields[3], "All");
  // The first 26 characters and the last 20 pin both ends of the tag list without tying the test
  // to the tags in between. The ledger tag at the end asks for the figures by currency.
  EXPECT_EQ(summary->fields[4].substr(0, 26), "AccountType,NetLiquidation");
  EXPECT_EQ(summary->fields[4].substr(summary->fields[4].size() - 20), "Leverage,$LEDGER:ALL");
  const auto pnl = gateway.wait_for_request(92);
  ASSERT_TRUE(pnl);
  // The second field is compared with itself because the connector picks the request number
  // freely; the message, the account and the empty last field are what is checked.
  EXPECT_EQ(pnl->fields, (test::tws::Fields{"92", pnl->fields[1], "DU1234567", ""}));
  // One connection and no more, under the id worked out above.
  EXPECT_EQ(gateway.client_ids(), std::vector<int>{client_id});
  EXPECT_TRUE(gateway.protocol_errors().empty());
  session->handle->disconnect();
}

// Runs the whole snapshot test once for each version, so both wire layouts have to give the same
// state.
INSTANTIATE_TEST_SUITE_P(CurrentAndOld, IbkrConnectAtVersion,
                         ::testing::Values(test::tws::kCurrentVersion, test::tws::kOldVersion));

TEST(IbkrConnect, ClientIdsCountUpFromTheBaseAndTheDefaultAddressIsTheGatewayPort) {
  // Setting the offset to 0 makes the ids predictable: the default base gives 2001 and then 2002.
  // Both attempts fail and still use up a number, which is why the third connect, with base 7,
  // goes out as 9. Other tests read the offset and don't assume a value, so the reset can't upset
  // them.
  CLIENT_ID_OFFSET = 0;
  Config config;
  config.broker.broker_type = BrokerType::ibkr;
  testing::internal::CaptureStderr();
  auto first = connect(config, fast_timing());
  auto second = connect(config, fast_timing());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[ibkr] connecting to 127.0.0.1:4002 with client_id=2001\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ibkr] connecting to 127.0.0.1:4002 with client_id=2002\n"), std::string::npos) << log;
  // Nothing listens there in the test machine: a refused connection with its hint.
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind(), Error::Kind::Config);
  // The whole text is fixed, including 111, which is the Linux number for a refused connection.
  EXPECT_EQ(first.error().message(),
            "Failed to connect to TWS/Gateway at 127.0.0.1:4002 (client_id=2001): Connection refused "
            "(os error 111) \u2014 is TWS/Gateway running and accepting API connections?");
  ASSERT_FALSE(second.has_value());

  FakeTwsGateway gateway;
  auto third = connect(config_for(gateway, 7), fast_timing());
  ASSERT_TRUE(third.has_value()) << third.error().display();
  EXPECT_EQ(gateway.client_ids(), std::vector<int>{9});  // base 7 + offset 2
  third->handle->disconnect();
}

// The hint is chosen from the words of the failure alone, so rewording a socket error can silently
// lose it. A stream that ended or was reset in the handshake points to a rejection, a refused
// connection to a gateway that isn't running. A time-out or a failed name look-up gets an empty
// hint. "No connection could be made" is how Windows words a refusal.
TEST(IbkrConnect, HintsFollowTheFailuresWording) {
  struct Case {
    const char* failure;
    const char* hint;
  };
  const char* rejected =
      " \u2014 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake "
      "failed). Check that TWS is running and API connections are enabled.";
  const char* running = " \u2014 is TWS/Gateway running and accepting API connections?";
  for (const auto& c : std::initializer_list<Case>{
           {"the stream ended during the handshake: failed to fill whole buffer", rejected},
           {"connection reset during the handshake: Connection reset by peer (os error 104)", rejected},
           {"Connection refused (os error 111)", running},
           {"No connection could be made", running},
           {"timed out during the handshake", ""},
           {"failed to lookup address information: Name or service not known", ""}}) {
    EXPECT_EQ(connect_hint(c.failure), c.hint) << c.failure;
  }
}

TEST(IbkrConnect, AClientIdInUseIsRefusedWithTheRejectionHint) {
  FakeTwsGateway gateway;
  const int client_id = 3001 + CLIENT_ID_OFFSET.load();
  // Has to be set before connect, and for the id with the offset already added, as that is the one
  // the gateway compares.
  gateway.refuse_client_id(client_id);
  testing::internal::CaptureStderr();
  auto session = connect(config_for(gateway), fast_timing());
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(session.has_value());
  const auto& text = session.error().message();
  // The text must start with the address and the real client id, the two things a user needs to
  // find the clash.
  EXPECT_EQ(text.rfind("Failed to connect to TWS/Gateway at " + gateway.address() + " (client_id=" +
                           std::to_string(client_id) + "): ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("TWS error 326"), std::string::npos) << text;
  EXPECT_NE(text.find("may have rejected the connection"), std::string::npos) << text;
}

TEST(IbkrConnect, AHandshakeCutShortGetsTheRejectionHintAndASilentOneNoHint) {
  using test::HandshakeFault;
  const std::string rejected = " \u2014 TWS/Gateway may have rejected the connection";
  struct Case {
    HandshakeFault fault;
    std::string failure;  // in the text
    bool hint;
  };
  for (const auto& c : std::initializer_list<Case>{
           {HandshakeFault::kClose, "failed to fill whole buffer", true},
           {HandshakeFault::kReset, "connection reset", true},
           {HandshakeFault::kSilent, "timed out during the handshake", false}}) {
    FakeTwsGateway gateway;
    gateway.set_handshake_fault(c.fault);
    auto timing = fast_timing();
    // Only the silent gateway runs into this limit; the other two faults end the handshake at
    // once. Without the short value that case would wait for the default.
    timing.handshake = 500ms;
    testing::internal::CaptureStderr();
    auto session = connect(config_for(gateway), timing);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(session.has_value());
    const auto& text = session.error().message();
    EXPECT_NE(text.find(c.failure), std::string::npos) << text;
    EXPECT_EQ(text.find(rejected) != std::string::npos, c.hint) << text;
    // Both hints begin with the dash, so its absence shows that neither was added, not just that
    // the rejection hint is missing.
    if (!c.hint) {
      EXPECT_EQ(text.find("\u2014"), std::string::npos) << text;
    }
  }
}

// The account list is split at commas and empty pieces are dropped, so ",DU1,,DU2" gives two
// accounts. The configured account is taken if it is in the list; an unknown one such as DU9 falls
// back to the first. The guard looks at the chosen account only: "U123,DU2" is refused by default,
// passes with DU2 configured, and passes with U123 once live trading is allowed.
TEST(IbkrConnect, AccountChoiceAndTheLiveAccountGuard) {
  struct Case {
    std::string managed;
    std::optional<std::string> configured;
    bool allow_live;
    std::optional<std::string> selected;  // absent: the guard refuses
    // How many accounts the session lists, whichever is chosen; not looked at when the guard
    // refuses.
    std::size_t accounts;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"DU1,DU2,", std::nullopt, false, "DU1", 2},
           {"DU1,DU2", "DU2", false, "DU2", 2},
           {"DU1,DU2", "DU9", false, "DU1", 2},
           {",DU1,,DU2", std::nullopt, false, "DU1", 2},
           {"U123,DU2", std::nullopt, false, std::nullopt, 0},
           {"U123,DU2", std::nullopt, true, "U123", 2},
           {"U123,DU2", "DU2", false, "DU2", 2}}) {
    auto script = test::default_fake_tws_script();
    script.managed_accounts = c.managed;
    FakeTwsGateway gateway(script);
    auto config = config_for(gateway);
    config.account.id = c.configured;
    config.account.allow_live = c.allow_live;
    testing::internal::CaptureStderr();
    auto session = connect(config, fast_timing());
    testing::internal::GetCapturedStderr();
    if (!c.selected) {
      ASSERT_FALSE(session.has_value()) << c.managed;
      EXPECT_EQ(session.error(), Error::live_account_guard("U123", false));
      // The refused connection is closed.
      EXPECT_TRUE(gateway.wait_for_no_connections());
      // There is no session after a refusal, and the checks below would read one.
      continue;
    }
    ASSERT_TRUE(session.has_value()) << c.managed << ": " << session.error().display();
    EXPECT_EQ(session->state.current_account->id, *c.selected) << c.managed;
    EXPECT_EQ(session->state.accounts.size(), c.accounts) << c.managed;
    session->handle->disconnect();
  }

  auto script = test::default_fake_tws_script();
  // Nothing is left of this list once the empty pieces are dropped. Connect must then fail with
  // its own message and not go on with an empty account id.
  script.managed_accounts = ",";
  FakeTwsGateway gateway(script);
  testing::internal::CaptureStderr();
  auto none = connect(config_for(gateway), fast_timing());
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "No managed accounts returned by TWS");
}

// A step reports "started" and then either "done" or "failed", and after a failure nothing more is
// reported. The number of lines thus tells how far connect came.
TEST(IbkrConnect, StepsAreReportedInOrderAndAFailureNamesItsStep) {
  {
    FakeTwsGateway gateway;
    StepLog log;
    testing::internal::CaptureStderr();
    auto session = connect(config_for(gateway), fast_timing(), log.callback());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session.has_value()) << session.error().display();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "socket started", "socket done", "accounts started", "accounts done",
                               "snapshot started", "snapshot done", "streams started",
                               "streams done"}));
    // Equal times are allowed, since two steps can fall within the same millisecond.
    for (std::size_t i = 1; i < log.reports.size(); ++i) {
      EXPECT_GE(log.reports[i].elapsed_ms, log.reports[i - 1].elapsed_ms);
    }
    session->handle->disconnect();
  }

  struct Case {
    const char* name;
    std::string managed_accounts;
    std::function<void(FakeTwsGateway&, int client_id)> fault;
    std::vector<std::string> lines;
  };
  const auto no_fault = [](FakeTwsGateway&, int) {};
  const std::vector<std::string> socket_fails = {"socket started", "socket failed"};
  // The account guard acts in the accounts step, so a live account is refused before any snapshot
  // step begins.
  const std::vector<std::string> accounts_fail = {"socket started", "socket done",
                                                  "accounts started", "accounts failed"};
  const std::vector<Case> cases = {
      {"client id in use", "DU1",
       [](FakeTwsGateway& g, int client_id) { g.refuse_client_id(client_id); }, socket_fails},
      {"handshake cut", "DU1",
       [](FakeTwsGateway& g, int) { g.set_handshake_fault(test::HandshakeFault::kClose); },
       socket_fails},
      {"no accounts", ",", no_fault, accounts_fail},
      {"live account", "U123", no_fault, accounts_fail},
  };
  for (const auto& c : cases) {
    auto script = test::default_fake_tws_script();
    script.managed_accounts = c.managed_accounts;
    FakeTwsGateway gateway(script);
    // The id is worked out anew for each case, because the failed connect of the case before has
    // already raised the offset.
    c.fault(gateway, 3001 + CLIENT_ID_OFFSET.load());
    StepLog log;
    testing::internal::CaptureStderr();
    auto session = connect(config_for(gateway), fast_timing(), log.callback());
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(session.has_value()) << c.name;
    EXPECT_EQ(log.lines(), c.lines) << c.name;
    // The last report repeats the text of the returned error, so a progress display and the caller
    // can't disagree on the reason.
    EXPECT_EQ(log.reports.back().error, session.error().display()) << c.name;
  }
}

struct Connected {
  // Declared first so that it is destroyed last: the session goes while its gateway still exists.
  // Being on the heap, the gateway also keeps its address when the struct is returned.
  std::unique_ptr<FakeTwsGateway> gateway;
  BrokerSession session;
};

// Throws on failure, because the fatal test macros can't be used in a function that returns a
// value; the test framework reports the exception as a failure of the calling test. The capture is
// closed before the throw, so that it doesn't stay open for the next test.
Connected connect_to(int version = test::tws::kCurrentVersion,
                     test::FakeTwsScript script = test::default_fake_tws_script(),
                     IbkrTiming timing = fast_timing()) {
  Connected c{std::make_unique<FakeTwsGateway>(std::move(script), version), {}};
  testing::internal::CaptureStderr();
  auto session = connect(config_for(*c.gateway), timing);
  testing::internal::GetCapturedStderr();
  if (!session) throw std::runtime_error(session.error().display());
  c.session = std::move(*session);
  return c;
}

TEST(IbkrHandleOps, PlaceOrdersReachTheGatewayWithConsecutiveIds) {
  auto c = connect_to();
  auto& handle = *c.session.handle;
  // The order carries more than a limit order needs. The stop price of 149.0 is there to show that
  // it is left out of the message.
  auto limit = handle.place_order(OrderRequest{"AAPL", OrderSide::Buy, OrderType::Limit, 100,
                                               150.25, 149.0, TimeInForce::Gtc, "OPEN", "265598"});
  ASSERT_TRUE(limit.has_value()) << limit.error().display();
  EXPECT_EQ(*limit, "Order 101 submitted");
  // Asks for Fok, yet the message is expected to say DAY, so a caller can't rely on this time in
  // force reaching the gateway for a market order.
  auto market =
      handle.place_order(OrderRequest{"TSLA", OrderSide::Sell, OrderType::Market, 5, std::nullopt,
                                      std::nullopt, TimeInForce::Fok, std::nullopt, std::nullopt});
  ASSERT_TRUE(market.has_value());
  EXPECT_EQ(*market, "Order 102 submitted");
  // Waits for the second order message. The gateway reads on its own side of the socket, so the
  // orders may not have arrived when place_order returns.
  ASSERT_TRUE(c.gateway->wait_for_request(3, 2));
  const auto requests = c.gateway->requests(3);
  ASSERT_EQ(requests.size(), 2u);
  const auto lmt = test::tws::decode_place_order(176, requests[0].fields);
  // The fields are told apart by position alone, so one missing or extra field would shift all
  // those after it. The layout check and the count of 115 catch that before the single values are
  // compared.
  EXPECT_EQ(lmt.layout_error, "");
  EXPECT_EQ(lmt.field_count, 115u);
  EXPECT_EQ(lmt.order_id, "101");
  EXPECT_EQ(lmt.symbol, "AAPL");
  EXPECT_EQ(lmt.sec_type, "STK");
  EXPECT_EQ(lmt.exchange, "SMART");
  EXPECT_EQ(lmt.currency, "USD");
  EXPECT_EQ(lmt.action, "BUY");
  EXPECT_EQ(lmt.total_quantity, "100");
  EXPECT_EQ(lmt.order_type, "LMT");
  EXPECT_EQ(lmt.lmt_price, "150.25");
  EXPECT_EQ(lmt.aux_price, "");  // the stop price is not sent
  EXPECT_EQ(lmt.tif, "GTC");
  EXPECT_EQ(lmt.account, "DU1234567");
  EXPECT_EQ(lmt.transmit, "1");
  EXPECT_EQ(lmt.outside_rth, "0");
  const auto mkt = test::tws::decode_place_order(176, requests[1].fields);
  EXPECT_EQ(mkt.layout_error, "");
  EXPECT_EQ(mkt.action, "SELL");
  EXPECT_EQ(mkt.order_type, "MKT");
  EXPECT_EQ(mkt.lmt_price, "");
  EXPECT_EQ(mkt.tif, "DAY");
  EXPECT_EQ(mkt.total_quantity, "5");
  c.session.handle->disconnect();
}

TEST(IbkrHandleOps, RefusedOrdersNeverReachTheGateway) {
  auto c = connect_to();
  auto& handle = *c.session.handle;
  struct Case {
    OrderType type;
    std::optional<double> limit;
    const char* error;
  };
  // Each order has a stop price, and the two stop orders have a limit price as well, so it is
  // their type and not a missing price that gets them refused.
  for (const auto& k : std::initializer_list<Case>{
           {OrderType::StopMarket, 10.0, "Unsupported order type: STOP_MARKET"},
           {OrderType::StopLimit, 10.0, "Unsupported order type: STOP_LIMIT"},
           {OrderType::Limit, std::nullopt, "Limit price required for LIMIT orders"}}) {
    auto result = handle.place_order(OrderRequest{"AAPL", OrderSide::Buy, k.type, 1, k.limit, 9.0,
                                                  TimeInForce::Day, std::nullopt, std::nullopt});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::config(k.error));
  }
  // Closing by position id is refused with a pointer to the operation that works by symbol.
  auto close = handle.close_position("265598", "AAPL");
  ASSERT_FALSE(close.has_value());
  EXPECT_EQ(close.error(), Error::config("Use close_symbol_position for AAPL instead"));
  // A request the gateway surely answers, so that a stray order would have arrived before it.
  ASSERT_TRUE(handle.get_positions().has_value());
  EXPECT_TRUE(c.gateway->requests(3).empty());
  c.session.handle->disconnect();
}

TEST(IbkrHandleOps, CancelIsConfirmedOrRefusedByTheGateway) {
  auto c = connect_to();
  auto& handle = *c.session.handle;
  // Only the second argument picks the order; the first may be any text, as the later calls with
  // an empty one show. The sign is accepted and dropped: "+11" goes out as 11.
  auto cancelled = handle.cancel_order("ignored", "+11");
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().display();
  EXPECT_EQ(*cancelled, "Order 11 cancelled");
  const auto request = c.gateway->wait_for_request(4);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->fields[2], "11");

  // Already cancelled, and never known: TWS's own words, never "cancelled".
  auto again = handle.cancel_order("", "11");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), Error::config("Failed to cancel order: OrderId 11 that needs to be cancelled "
                                         "cannot be cancelled, state: Cancelled."));
  auto unknown = handle.cancel_order("", "999");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(),
            Error::config("Failed to cancel order: OrderId 999 that needs to be cancelled is not found."));
  // The text has to be a number to its end, and the error quotes it as it was given.
  auto invalid = handle.cancel_order("", "12a");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), Error::config("Invalid order ID: 12a"));

  // A gateway that stops answering: the wait ends, and the request counts as sent.
  c.gateway->set_silent_after_handshake(true);
  // The result reads the same as a confirmed cancel. The text alone therefore doesn't prove that
  // the gateway cancelled the order; the order updates do.
  auto silent = handle.cancel_order("", "12");
  ASSERT_TRUE(silent.has_value());
  EXPECT_EQ(*silent, "Order 12 cancelled");
  c.session.handle->disconnect();
}

TEST(IbkrHandleOps, LookUps) {
  auto c = connect_to();
  auto& handle = *c.session.handle;
  auto found = handle.search_symbol("AA");
  ASSERT_TRUE(found.has_value()) << found.error().display();
  ASSERT_FALSE(found->empty());
  EXPECT_EQ((*found)[0].symbol, "AAPL");
  EXPECT_EQ((*found)[0].description, "APPLE INC");
  EXPECT_EQ((*found)[0].instrument_type, "Stock");
  EXPECT_EQ((*found)[0].exchange, "NASDAQ");
  // The search result for this symbol has no description, which stays absent and doesn't become an
  // empty string. The contract details asked for below do supply one.
  auto spy = handle.search_symbol("SPY");
  ASSERT_TRUE(spy.has_value());
  ASSERT_FALSE(spy->empty());
  EXPECT_EQ((*spy)[0].description, std::nullopt);

  auto info = handle.get_instrument_info("SPY");
  ASSERT_TRUE(info.has_value()) << info.error().display();
  EXPECT_EQ(info->id, "756733");
  EXPECT_EQ(info->description, "SPDR S&P 500 ETF TRUST");
  EXPECT_EQ(info->price_increment, 0.01);
  EXPECT_EQ(info->trading_hours, "20261215:0400-20261215:2000; 20261216:0400-20261216:2000");
  // A symbol without a contract is an error, not an empty record.
  auto unknown = handle.get_instrument_info("NOPE");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), Error::config("No contract found for NOPE"));
  // Takes the second contract request, since the first one was for SPY.
  const auto request = c.gateway->wait_for_request(9, 2);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->fields[4], "NOPE");
  EXPECT_EQ(request->fields[5], "STK");
  c.session.handle->disconnect();
}

TEST(IbkrStream, OrderUpdatesPnlAndPositionsFlowUntilDisconnect) {
  auto c = connect_to();
  auto stream = c.session.streamer->start();
  ASSERT_TRUE(stream.has_value());
  auto& events = stream->events;

  // A status for an order the stream has not seen sends nothing; its open-order record then does.
  test::tws::OrderStatus early;
  early.order_id = 77;
  early.status = "Submitted";
  early.filled = "40";
  early.remaining = "60";
  c.gateway->push_order_status(early);
  test::tws::OpenOrder order;
  order.order_id = 77;
  order.contract.con_id = 265598;
  order.contract.symbol = "AAPL";
  order.order_type = "LMT";
  order.lmt_price = 150.0;
  order.account = "DU7654321";
  order.status = "PreSubmitted";
  c.gateway->push_open_order(order);
  auto orders = wait_for<event::Orders>(events, [](const auto&) { return true; });
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->account_id, "DU1234567");  // under the current account, whatever the order's
  // The whole book goes out: the connect snapshot's orders with the new one after them.
  const auto& snapshot = c.session.state.orders;
  // Without orders in the snapshot the size check would prove little and front() further down
  // would have nothing to return.
  ASSERT_FALSE(snapshot.empty());
  ASSERT_EQ(orders->orders.size(), snapshot.size() + 1);
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    EXPECT_EQ(orders->orders[i].order_id, snapshot[i].order_id);
  }
  EXPECT_EQ(orders->orders.back().order_id, "77");
  EXPECT_EQ(orders->orders.back().status, "WORKING");
  EXPECT_EQ(orders->orders.back().filled_quantity, 40.0);

  // A later status of the same order replaces it in place; nothing else moves or goes.
  test::tws::OrderStatus filled = early;
  filled.status = "Filled";
  filled.filled = "100";
  filled.remaining = "0";
  c.gateway->push_order_status(filled);
  // The emptiness check comes first because back() must not be called on an empty list. Waiting
  // for the new status skips any earlier copy of the book that is still queued.
  auto refilled = wait_for<event::Orders>(
      events, [](const auto& o) { return !o.orders.empty() && o.orders.back().status == "FILLED"; });
  ASSERT_TRUE(refilled);
  ASSERT_EQ(refilled->orders.size(), snapshot.size() + 1);
  EXPECT_EQ(refilled->orders.back().order_id, "77");
  EXPECT_EQ(refilled->orders.front().order_id, snapshot.front().order_id);

  c.gateway->push_pnl(-12.5, 30.0, 4.0);
  // The pushed figures replace three values, while the net liquidation of 100000.5 is still the
  // one from the connect snapshot. An update is thus merged into the known metrics and doesn't
  // blank out the others.
  auto metrics = wait_for<event::AccountMetrics>(
      events, [](const auto& m) { return m.metrics.day_net_pl == -12.5; });
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->account_id, "DU1234567");
  EXPECT_EQ(metrics->metrics.open_pl, 30.0);
  EXPECT_EQ(metrics->metrics.day_closed_pl, 4.0);
  EXPECT_EQ(metrics->metrics.net_liquidation, 100000.5);
  EXPECT_EQ(metrics->metrics.settled_funds, std::nullopt);

  // No push is needed here: the polling thread sends the positions by itself, about every 50 ms
  // with these timings.
  auto positions = wait_for<event::Positions>(events, [](const auto&) { return true; });
  ASSERT_TRUE(positions);
  EXPECT_EQ(positions->account_id, "DU1234567");
  EXPECT_EQ(positions->positions.size(), 2u);

  testing::internal::CaptureStderr();
  c.session.handle->disconnect();
  // Waiting for the end first puts a bound of 10 s on a stream that doesn't stop and reports it;
  // the join after it has no limit. The log is read last because the threads write their exit
  // lines while they end.
  EXPECT_TRUE(wait_for_end(events));
  stream->producer.join();
  const std::string log = testing::internal::GetCapturedStderr();
  for (const char* line : {"[ibkr] disconnect: setting shutdown flag\n",
                           "[ibkr] disconnect: client dropped, subscriptions will unblock\n",
                           "[ibkr] order stream thread exited\n", "[ibkr] P&L stream thread exited\n",
                           "[ibkr] position polling thread exited\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  EXPECT_TRUE(c.gateway->wait_for_no_connections());

  testing::internal::CaptureStderr();
  // A second disconnect does nothing but write its own line, so callers don't have to remember
  // whether they have already called it.
  c.session.handle->disconnect();
  const std::string twice = testing::internal::GetCapturedStderr();
  EXPECT_NE(twice.find("[ibkr] disconnect: client already gone\n"), std::string::npos) << twice;
  // After the disconnect, operations that need the gateway fail with a plain error, while
  // switching the account and asking for the broker name still answer.
  auto after = c.session.handle->get_positions();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error(), Error::config("IBKR client disconnected"));
  EXPECT_TRUE(c.session.handle->switch_account("DU7654321").has_value());
  EXPECT_EQ(c.session.handle->broker_name(), "ibkr");
}

// The same three figures are pushed as at the current version, but only the daily one comes
// through. Open P&L is then absent, while closed P&L is reported as 0, so that zero doesn't mean
// that nothing was closed.
TEST(IbkrStream, AnOldServersPnlHasNoOpenPlAndNoClosedPl) {
  auto c = connect_to(test::tws::kOldVersion);
  auto stream = c.session.streamer->start();
  ASSERT_TRUE(stream.has_value());
  c.gateway->push_pnl(-7.5, 30.0, 4.0);
  auto metrics = wait_for<event::AccountMetrics>(
      stream->events, [](const auto& m) { return m.metrics.day_net_pl == -7.5; });
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->metrics.open_pl, std::nullopt);
  EXPECT_EQ(metrics->metrics.day_closed_pl, 0.0);
  testing::internal::CaptureStderr();
  c.session.handle->disconnect();
  EXPECT_TRUE(wait_for_end(stream->events));
  stream->producer.join();
  testing::internal::GetCapturedStderr();
}

// A gateway that went away ends the stream, so the application learns that it is gone; a poll
// that the end of the connection cut short sends no empty list that would wipe the positions.
TEST(IbkrStream, TheStreamEndsWhenTheGatewayIsGone) {
  auto c = connect_to();
  auto stream = c.session.streamer->start();
  ASSERT_TRUE(stream.has_value());
  testing::internal::CaptureStderr();
  c.gateway->drop_connections();
  bool ended = false;
  bool empty_positions = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    BrokerEvent event;
    const auto status = stream->events.recv_timeout(100ms, event);
    ended = status == RecvStatus::Disconnected;
    // The status has to be checked along with the type: after a time-out `event` still holds its
    // default value, which says nothing about the stream.
    if (const auto* positions = std::get_if<event::Positions>(&event);
        status == RecvStatus::Value && positions && positions->positions.empty()) {
      empty_positions = true;
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(empty_positions);
  // The handle's own operations fail as requests that cannot be sent.
  auto placed = c.session.handle->place_order(
      OrderRequest{"AAPL", OrderSide::Buy, OrderType::Market, 1, std::nullopt, std::nullopt,
                   TimeInForce::Day, std::nullopt, std::nullopt});
  EXPECT_FALSE(placed.has_value());
  // The check above lets the test go on when it fails, and error() may be read only when there is
  // no value.
  if (!placed) {
    EXPECT_EQ(placed.error().message().rfind("Failed to place order: ", 0), 0u);
  }
  c.session.handle->disconnect();
  stream->producer.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[ibkr] order stream thread exited"), std::string::npos) << log;
}

// Joins the producer and says how long that took. A join still waiting after `limit` is a
// failure; the handle's disconnect then ends the stream, so that a fault fails the test instead
// of hanging it.
std::chrono::steady_clock::duration join_within(EventStream& stream, BrokerHandle& handle,
                                                std::chrono::seconds limit) {
  const auto started = std::chrono::steady_clock::now();
  // A thread's join has no time limit, so a helper thread does the joining and reports through
  // this promise, and the wait on the future gets the limit.
  std::promise<void> joined;
  auto done = joined.get_future();
  std::thread joiner([&] {
    stream.producer.join();
    joined.set_value();
  });
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "the producer was still running after " << limit.count() << " s";
    // Ending the connection makes the stuck threads return, so the join of the helper below can
    // finish. The failure has been recorded by then.
    handle.disconnect();
  }
  // The helper uses the promise by reference and must be joined before this function returns.
  joiner.join();
  return std::chrono::steady_clock::now() - started;
}

// One line for each thread of the stream. The tests look for them in any order, since the threads
// end independently.
constexpr const char* kThreadExitLines[] = {
    "[ibkr] order stream thread exited\n", "[ibkr] P&L stream thread exited\n",
    "[ibkr] market data thread exited\n", "[ibkr] position polling thread exited\n"};

// The interrupt ends all four threads at once with the receiver still held, while every one of
// them waits: the position thread in a 30 s tick, the P&L thread for an update that never comes.
// It ends the stream, not the connection.
TEST(IbkrStream, TheInterruptEndsEveryThreadAtOnceAndLeavesTheConnectionUp) {
  IbkrTiming timing = fast_timing();
  timing.poll_tick = 30s;
  timing.poll_ticks = 1;
  timing.order_idle = 100ms;
  auto c = connect_to(test::tws::kCurrentVersion, test::default_fake_tws_script(), timing);
  auto stream = c.session.streamer->start();
  ASSERT_TRUE(stream.has_value());
  // The interrupt is a callable that could be empty, and calling an empty one would throw.
  ASSERT_TRUE(stream->interrupt);
  std::this_thread::sleep_for(200ms);  // every thread is in its wait by now
  testing::internal::CaptureStderr();
  std::thread other([&] { stream->interrupt(); });  // from any thread
  other.join();
  const auto waited = join_within(*stream, *c.session.handle, 10s);
  const std::string log = testing::internal::GetCapturedStderr();
  // The limit is far below the 30 s tick, so the position thread must have been woken; had it
  // slept on to the end of its tick, this would fail.
  EXPECT_LT(waited, 2s);
  for (const char* line : kThreadExitLines) EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_TRUE(wait_for_end(stream->events));
  stream->interrupt();  // after the end: harmless

  // A full answer of five orders shows that the interrupt stopped the stream's threads and nothing
  // else.
  auto orders = c.session.handle->get_orders();
  ASSERT_TRUE(orders.has_value()) << orders.error().display();
  EXPECT_EQ(orders->size(), 5u);
  c.session.handle->disconnect();
}

// Nobody reads the stream any more and nobody interrupts it, but the gateway stays connected and
// quiet: the stream must still end, or its owner's join would never return.
TEST(IbkrStream, AStreamWhoseReceiverWasDroppedEndsWhileTheConnectionStaysUp) {
  IbkrTiming timing = fast_timing();
  timing.poll_tick = 50ms;
  // 1000 ticks of 50 ms are 50 s, well past the 10 s that join_within allows. The end can't come
  // from a failed send of positions, so the threads have to notice the dropped receiver while they
  // wait.
  timing.poll_ticks = 1000;  // no poll, so no send, for the length of the test
  auto c = connect_to(test::tws::kCurrentVersion, test::default_fake_tws_script(), timing);
  auto stream = c.session.streamer->start();
  ASSERT_TRUE(stream.has_value());
  std::this_thread::sleep_for(200ms);
  testing::internal::CaptureStderr();
  { auto dropped = std::move(stream->events); }
  join_within(*stream, *c.session.handle, 10s);
  const std::string log = testing::internal::GetCapturedStderr();
  for (const char* line : kThreadExitLines) EXPECT_NE(log.find(line), std::string::npos) << line << log;
  EXPECT_TRUE(c.session.handle->get_orders().has_value()) << "the connection is still up";
  c.session.handle->disconnect();
}

// Damage inside a frame of correct length costs one message, since the next frame still starts
// where it should. A wrong length or a frame cut short leaves no way to find the next start, so
// the connection has to close.
TEST(IbkrStream, MalformedFramesAreDroppedOrEndTheConnectionWithALine) {
  using test::MalformedFrame;
  struct Case {
    MalformedFrame kind;
    bool connection_survives;
  };
  for (const auto& k : std::initializer_list<Case>{{MalformedFrame::kMissingNul, true},
                                                   {MalformedFrame::kNonNumericField, true},
                                                   {MalformedFrame::kTruncatedMessage, true},
                                                   {MalformedFrame::kUnknownMessageId, true},
                                                   {MalformedFrame::kHugeLength, false},
                                                   {MalformedFrame::kTruncatedFrame, false}}) {
    auto c = connect_to();
    testing::internal::CaptureStderr();
    c.gateway->send_malformed(k.kind);
    // The connection still answers, or has closed: a request tells which.
    auto orders = c.session.handle->get_orders();
    // The call succeeds even when the connection closes under it, so success alone doesn't tell
    // the two outcomes apart. Survival is judged by the full count of five orders, the other
    // outcome by the gateway losing its connection.
    ASSERT_TRUE(orders.has_value());
    if (k.connection_survives) {
      EXPECT_EQ(orders->size(), 5u) << static_cast<int>(k.kind);
    } else {
      EXPECT_TRUE(c.gateway->wait_for_no_connections()) << static_cast<int>(k.kind);
    }
    // Disconnecting before the log is read gives the connection's lines time to be written.
    c.session.handle->disconnect();
    const std::string log = testing::internal::GetCapturedStderr();
    if (k.kind == MalformedFrame::kHugeLength) {
      EXPECT_NE(log.find("[ibkr] closing the TWS connection: message length"), std::string::npos) << log;
    }
    // A message with an unknown id is also survived, but no log line is asked for in that case.
    if (k.kind == MalformedFrame::kNonNumericField || k.kind == MalformedFrame::kTruncatedMessage ||
        k.kind == MalformedFrame::kMissingNul) {
      EXPECT_NE(log.find("[ibkr] dropped a message from TWS: "), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace vantorel::ibkr
