// A push stream that ends by itself: what the page is told, orders refused while it is lost, the
// reconnect with backoff, the reconcile after it, and Disconnect or Connect stopping the attempts.
// First against scripted connections, then through the real connectors against the simulated
// DXtrade platform and the fake TWS gateway, whose sockets are dropped or closed under them.
#include "connection/reconnect.h"

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "dxtrade/connector.h"
#include "gui_fixture.h"
#include "ibkr/connector.h"
#include "market/market_commands.h"
#include "orders/trading_commands.h"
#include "platform.h"
#include "session/commands.h"
#include "support/fake_tws_gateway.h"

namespace vantorel::gui::test {
namespace {

const std::vector<std::chrono::milliseconds> kQuick{5ms, 10ms, 20ms};

// The status texts of the "connection-status" events so far, each with its connected flag.
std::vector<std::string> statuses(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& event : sink.named("connection-status")) {
    out.push_back((event.payload["connected"].get<bool>() ? "" : "(off) ") +
                  event.payload["status"].get<std::string>());
  }
  return out;
}

bool has_status(const std::vector<Emitted>& events, const std::string& status) {
  for (const auto& event : events) {
    if (event.name == "connection-status" && event.payload["status"] == status) return true;
  }
  return false;
}

// Order ids of the journal's rows, once the journal has been closed as at exit.
std::vector<std::string> journalled_ids(GuiState& gui, const std::filesystem::path& db_path) {
  EXPECT_TRUE(close_journal(gui, 10s));
  std::vector<std::string> ids;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT order_id FROM orders ORDER BY id", -1, &statement, nullptr);
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(statement, 0);
      ids.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return ids;
}

// True once `done` holds, looked at every few milliseconds for up to 10 s.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(Backoff, EachAttemptTakesItsEntryAndTheLastOneRepeats) {
  const std::vector<std::chrono::milliseconds> schedule{1000ms, 2000ms, 30000ms};
  const std::vector<std::pair<int, std::chrono::milliseconds>> cases{
      {1, 1000ms}, {2, 2000ms}, {3, 30000ms}, {4, 30000ms}, {1000, 30000ms}, {0, 0ms}};
  for (const auto& [attempt, delay] : cases) {
    EXPECT_EQ(backoff_delay(schedule, attempt), delay) << attempt;
  }
  EXPECT_EQ(backoff_delay({}, 3), 0ms);
  const auto defaults = GuiServices{}.reconnect_backoff;
  EXPECT_EQ(backoff_delay(defaults, 1), 1000ms);
  EXPECT_EQ(backoff_delay(defaults, 50), 30000ms);
}

// Scripted connections handed out in order by a connector that can be told to refuse logins.
class ReconnectTest : public AppFixture {
 protected:
  void make_reconnecting_gui(std::vector<std::chrono::milliseconds> backoff) {
    GuiServices services;
    const Connector connector = [this](const Config& config) -> Result<BrokerSession> {
      std::lock_guard lock(mutex_);
      accounts_asked_.push_back(config.account.id.value_or(""));
      if (refusals_ > 0) {
        --refusals_;
        return fail(Error::http("Failed to connect to 127.0.0.1 port 443: Connection refused"));
      }
      if (password_refused_) return fail(Error::login("Login failed: {\"successful\": false}"));
      if (next_ >= connections_.size()) return fail(Error::login("no scripted connection left"));
      return connections_[next_++].session();
    };
    services.connectors.set("dxtrade", connector);
    services.connectors.set("ibkr", connector);
    services.credentials = credentials;
    services.pump_wait = 60s;
    services.reconnect_backoff = std::move(backoff);
    gui = GuiState::create(basic_config(), std::move(services));
  }
  void refuse_logins(int count) {
    std::lock_guard lock(mutex_);
    refusals_ = count;
  }
  void refuse_password(bool refused) {
    std::lock_guard lock(mutex_);
    password_refused_ = refused;
  }
  std::vector<std::string> accounts_asked() {
    std::lock_guard lock(mutex_);
    return accounts_asked_;
  }
  std::size_t logins() {
    std::lock_guard lock(mutex_);
    return accounts_asked_.size();
  }

  std::mutex mutex_;
  std::size_t next_ = 0;
  int refusals_ = 0;
  bool password_refused_ = false;
  std::vector<std::string> accounts_asked_;
};

Order filled(std::string id, std::string account) {
  Order out;
  out.order_id = std::move(id);
  out.version = 3;
  out.account = std::move(account);
  out.instrument = "AAPL";
  out.side = "BUY";
  out.status = "COMPLETED";
  out.final_status = true;
  out.quantity = 7;
  out.filled_quantity = 7;
  return out;
}

TEST_F(ReconnectTest, AStreamThatEndsIsReportedReconnectedAfterAFailedLoginAndReconciled) {
  auto& first = add_connection({account("A1"), account("A2")});
  auto& second = add_connection({account("A1"), account("A2")});
  // What the broker reports after the gap: a fill made while the stream was down.
  Position held;
  held.symbol = "AAPL";
  held.quantity = 7;
  second.handle->positions = std::vector<Position>{held};
  second.handle->orders = std::vector<Order>{filled("gap-fill", "A1")};
  make_reconnecting_gui(kQuick);
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(first.stream->wait_started(10s));
  PriceQuote quote;
  quote.symbol = "AAPL";
  quote.bid = 190.0;
  ASSERT_TRUE(first.stream->send(event::PriceUpdate{quote}));
  ASSERT_TRUE(sink->wait_until([](const auto& events) {
    for (const auto& event : events) {
      if (event.name == "quote-update") return true;
    }
    return false;
  }));
  sink->clear();

  refuse_logins(1);
  first.stream->close();
  ASSERT_TRUE(second.stream->wait_started(10s));
  ASSERT_TRUE(sink->wait_until([](const auto& events) { return has_status(events, "Connected"); }));

  EXPECT_EQ(statuses(*sink), (std::vector<std::string>{"Stream lost",
                                                       "Stream lost \u2014 reconnecting (attempt 1)",
                                                       "Stream lost \u2014 reconnecting (attempt 2)",
                                                       "Connected"}));
  for (const auto& event : sink->named("connection-status")) {
    EXPECT_EQ(event.payload["account"], "A1") << event.payload.dump();
  }
  // The reconcile's full state came before "Connected" and carries the gap's fill.
  const auto events = sink->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "connection-status");
  const Emitted* reconciled = nullptr;
  for (const auto& event : events) {
    if (event.name == "state-update") reconciled = &event;
  }
  ASSERT_NE(reconciled, nullptr);
  const Json& state = reconciled->payload["state"];
  EXPECT_EQ(state["current_account"]["id"], "A1");
  ASSERT_EQ(state["positions"].size(), 1u);
  EXPECT_EQ(state["positions"][0]["quantity"], 7.0);

  // The same connector, asked for the account that was current; the new session is the one in
  // use, subscribed again to the quotes the screen showed, and its stream is pumped.
  EXPECT_EQ(accounts_asked(), (std::vector<std::string>{"", "A1", "A1"}));
  const auto calls = second.handle->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "subscribe_quotes(AAPL)"), calls.end());
  ASSERT_TRUE(place_order(
      *gui, OrderRequest{
                "AAPL", OrderSide::Buy, OrderType::Limit, 1, 190.0, {}, TimeInForce::Day, {}, {}}));
  EXPECT_EQ(second.handle->placed_orders().size(), 1u);
  EXPECT_TRUE(first.handle->placed_orders().empty());
  ASSERT_TRUE(second.stream->send(event::Orders{"A1", {filled("after", "A1")}}));
  ASSERT_TRUE(sink->wait_until([](const auto& all) {
    for (const auto& event : all) {
      if (event.name != "state-update" && event.name != "state-part") continue;
      for (const auto& order : event.payload["state"]["orders"]) {
        if (order["orderId"] == "after") return true;
      }
    }
    return false;
  }));
  // The journal of the connection goes on: the gap's fill is in it.
  const auto journalled = journalled_ids(*gui, home.config_dir() / "orders.db");
  EXPECT_NE(std::find(journalled.begin(), journalled.end(), "gap-fill"), journalled.end());
}

// The market view after a lost stream: the page is told every book is void before anything of
// the new stream, the watched symbols are subscribed afresh on the new session, and its books are
// its own (nothing of the old stream's is merged in or sent again).
TEST_F(ReconnectTest, BooksAreClearedAndTheWatchedSymbolsSubscribedAfresh) {
  auto& first = add_connection();
  auto& second = add_connection();
  make_reconnecting_gui(kQuick);
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(first.stream->wait_started(10s));
  ASSERT_TRUE(watch_symbols(*gui, {"AAPL", "MSFT"}));
  event::DepthUpdate book;
  book.symbol = "MSFT";
  book.bids = {{400.0, 100, {{"NSDQ", 100}}}};
  ASSERT_TRUE(first.stream->send(book));
  ASSERT_TRUE(sink->wait_for("depth-update", 1));
  sink->clear();

  first.stream->close();
  ASSERT_TRUE(second.stream->wait_started(10s));
  book.symbol = "AAPL";
  book.bids = {{190.0, 300, {{"ARCA", 300}}}};
  ASSERT_TRUE(second.stream->send(book));
  ASSERT_TRUE(sink->wait_for("depth-update", 1));

  const auto names = sink->names();
  const auto reset = std::find(names.begin(), names.end(), "market-reset");
  ASSERT_NE(reset, names.end());
  EXPECT_EQ(sink->named("market-reset").front().payload["reason"], "reconnect");
  EXPECT_LT(reset - names.begin(), std::find(names.begin(), names.end(), "depth-update") - names.begin());
  const auto books = sink->named("depth-update");
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].payload["books"].size(), 1u);
  EXPECT_TRUE(books[0].payload["books"].contains("AAPL"));
  std::vector<std::string> asked;
  for (const auto& call : second.handle->calls()) {
    if (call.rfind("subscribe_depth", 0) == 0 || call.rfind("subscribe_timeandsale", 0) == 0) {
      asked.push_back(call);
    }
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"subscribe_depth([AAPL, MSFT], [])",
                                             "subscribe_timeandsale([AAPL, MSFT], [])"}));
  // The page's own watch after "Connected" asks nothing more of the new session.
  const auto before = second.handle->calls().size();
  ASSERT_TRUE(watch_symbols(*gui, {"AAPL", "MSFT"}));
  EXPECT_EQ(second.handle->calls().size(), before);
}

TEST_F(ReconnectTest, WhileLostOrdersAreRefusedAndDisconnectStopsTheAttemptsAtOnce) {
  auto& first = add_connection({account("A1")});
  Position held;
  held.symbol = "AAPL";
  held.quantity = 10;
  first.state.positions = {held};
  first.handle->positions = std::vector<Position>{held};
  add_connection({account("A1")});
  // A wait far longer than the test may take: only Disconnect can end it in time.
  make_reconnecting_gui({std::chrono::hours(1)});
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(first.stream->wait_started(10s));
  first.stream->close();
  ASSERT_TRUE(sink->wait_until([](const auto& events) {
    return has_status(events, "Stream lost \u2014 reconnecting (attempt 1)");
  }));

  EXPECT_EQ(place_order(
                *gui,
                OrderRequest{
                    "AAPL", OrderSide::Buy, OrderType::Market, 1, {}, {}, TimeInForce::Day, {}, {}})
                .error(),
            kStreamLostRefusal);
  EXPECT_EQ(close_position(*gui, "AAPL", "P1").error(), kStreamLostRefusal);
  EXPECT_EQ(close_symbol_position(*gui, "AAPL", 0.5, std::nullopt).error(), kStreamLostRefusal);
  EXPECT_TRUE(first.handle->placed_orders().empty());
  // A cancel only lowers the risk: it still goes to the broker.
  EXPECT_TRUE(cancel_order(*gui, "K1"));

  const auto stopped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(disconnect(*gui, *sink));
  EXPECT_TRUE(gui->wait_for_streams(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 10s);
  EXPECT_EQ(logins(), 1u);
  EXPECT_EQ(statuses(*sink).back(), "(off) Disconnected");
  EXPECT_EQ(place_order(
                *gui,
                OrderRequest{
                    "AAPL", OrderSide::Buy, OrderType::Market, 1, {}, {}, TimeInForce::Day, {}, {}})
                .error(),
            "Not connected");
}

// A platform that now refuses the password gets one login, not one every backoff step: the
// trader is told, orders stay refused, and a connect by hand is what tries again.
TEST_F(ReconnectTest, ALoginRefusedDuringAReconnectStopsTheAttemptsAndSaysSo) {
  auto& first = add_connection({account("A1")});
  auto& second = add_connection({account("A1")});
  make_reconnecting_gui({0ms});
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(first.stream->wait_started(10s));
  ASSERT_TRUE(sink->wait_until([](const auto& events) { return has_status(events, "Connected"); }));
  sink->clear();
  refuse_password(true);
  testing::internal::CaptureStderr();
  first.stream->close();
  ASSERT_TRUE(sink->wait_until([](const auto& events) { return has_status(events, kReconnectRefused); }));
  EXPECT_TRUE(gui->wait_for_streams(10s));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logins(), 2u);
  EXPECT_EQ(statuses(*sink), (std::vector<std::string>{"Stream lost",
                                                       "Stream lost \u2014 reconnecting (attempt 1)",
                                                       kReconnectRefused}));
  EXPECT_NE(log.find("[stream] reconnect attempt 1 refused by the broker: login failed: Login failed:"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("attempt 2"), std::string::npos) << log;
  // Orders stay refused, and the refusal no longer speaks of a reconnect that is not coming.
  EXPECT_EQ(place_order(*gui, OrderRequest{"AAPL", OrderSide::Buy, OrderType::Market, 1, {}, {}, TimeInForce::Day, {}, {}}).error(),
            kLoginRefusedRefusal);

  refuse_password(false);
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(second.stream->wait_started(10s));
  EXPECT_EQ(logins(), 3u);
  EXPECT_TRUE(place_order(*gui, OrderRequest{"AAPL", OrderSide::Buy, OrderType::Market, 1, {}, {}, TimeInForce::Day, {}, {}}));
}

TEST_F(ReconnectTest, AConnectByTheTraderTakesOverFromTheAttempts) {
  auto& first = add_connection({account("OLD")});
  auto& second = add_connection({account("NEW")});
  make_reconnecting_gui({std::chrono::hours(1)});
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(first.stream->wait_started(10s));
  first.stream->close();
  ASSERT_TRUE(sink->wait_until([](const auto& events) {
    return has_status(events, "Stream lost \u2014 reconnecting (attempt 1)");
  }));
  sink->clear();

  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(second.stream->wait_started(10s));
  EXPECT_TRUE(eventually([&] { return gui->streams_running() == 1; }));
  EXPECT_EQ(statuses(*sink), std::vector<std::string>{"Connected"});
  EXPECT_EQ(logins(), 2u);
  EXPECT_TRUE(place_order(
      *gui, OrderRequest{
                "AAPL", OrderSide::Buy, OrderType::Limit, 1, 1.0, {}, TimeInForce::Day, {}, {}}));
}

TEST_F(ReconnectTest, AStreamerThatCannotStartCountsAsALostStream) {
  auto& first = add_connection({account("A1")});
  first.stream->fail_start = true;
  auto& second = add_connection({account("A1")});
  make_reconnecting_gui(kQuick);
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(second.stream->wait_started(10s));
  ASSERT_TRUE(sink->wait_until([](const auto& events) {
    std::size_t connected = 0;
    for (const auto& event : events) {
      connected += event.name == "connection-status" && event.payload["status"] == "Connected";
    }
    return connected == 2;
  }));
  EXPECT_EQ(statuses(*sink), (std::vector<std::string>{"Connected", "Stream lost",
                                                       "Stream lost \u2014 reconnecting (attempt 1)",
                                                       "Connected"}));
}

// ---- through the real connectors ----

dxtrade::ConnectOptions quick_login() {
  dxtrade::ConnectOptions options;
  options.handshake.burst = 10s;
  options.handshake.settle = 300ms;
  options.handshake.read_timeout = 300ms;
  options.switch_wait = 100ms;
  options.drain = 300ms;
  options.route_wait = 50ms;
  return options;
}

struct Loss {
  const char* name;
  void (*lose)(sim::Platform&);
  bool next_login_fails;  // the platform is away for the first login after the loss (a 503)
};

class SimulatedPlatform : public ::testing::TestWithParam<Loss> {
 protected:
  void TearDown() override {
    if (gui) {
      disconnect(*gui, *sink);
      EXPECT_TRUE(gui->wait_for_streams(20s));
      EXPECT_TRUE(close_journal(*gui, 10s));
    }
  }

  // The app with the real DXtrade connector (for either broker type) logging into the platform.
  void start_app(const Config& config, std::vector<std::chrono::milliseconds> backoff) {
    GuiServices services;
    const Connector connector = [](const Config& held) {
      return dxtrade::connect(held, Credentials{"trader", "secret"}, quick_login());
    };
    services.connectors.set("dxtrade", connector);
    services.connectors.set("ibkr", connector);
    services.credentials = std::make_shared<MemoryCredentialStore>();
    services.reconnect_backoff = std::move(backoff);
    gui = GuiState::create(config, std::move(services));
  }

  TemporaryHome home;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<GuiState> gui;
};

TEST_P(SimulatedPlatform, TheStreamComesBackAndShowsTheFillOfTheGap) {
  const Loss loss = GetParam();
  auto started = sim::Platform::start({});
  ASSERT_TRUE(started) << started.error().display();
  auto& platform = **started;

  Config config;
  config.broker.base_url = platform.base_url() + "/";
  config.account.id = "1001";
  start_app(config, {20ms, 50ms});
  auto connected = connect(gui, sink);
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(platform.wait_for_push_connections(1, 20s));

  if (loss.next_login_fails) {
    platform.add_rule(sim::HttpRule{"POST", "/api/auth/login", 1, 0ms, false,
                                    sim::json_answer(503, "maintenance")});
  }
  loss.lose(platform);
  ASSERT_TRUE(sink->wait_until([](const auto& events) { return has_status(events, "Stream lost"); },
                               20s));
  // A fill on the platform while the window cannot see it.
  sim::OrderTicket ticket;
  ticket.account_id = "1001";
  ticket.symbol = "MSFT";
  ticket.side = "BUY";
  ticket.order_type = "MARKET";
  ticket.quantity = 13;
  ticket.time_in_force = "DAY";
  ticket.request_id = "gap";
  auto filled_in_gap = platform.market().place_order(ticket);
  ASSERT_TRUE(filled_in_gap) << filled_in_gap.error().reason;
  ASSERT_TRUE(sink->wait_until([](const auto& events) {
    for (std::size_t i = 1; i < events.size(); ++i) {
      if (events[i].name == "connection-status" && events[i].payload["status"] == "Connected") {
        return true;
      }
    }
    return false;
  }, 30s));

  const auto seen = statuses(*sink);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], "Connected");
  EXPECT_EQ(seen[1], "Stream lost");
  EXPECT_EQ(seen[2], "Stream lost \u2014 reconnecting (attempt 1)");
  EXPECT_EQ(seen.back(), "Connected");
  EXPECT_EQ(seen.size(), loss.next_login_fails ? 5u : 4u);

  // On screen after the reconcile: the order filled during the gap, from the day's history the
  // reconcile asked for; and in the journal.
  EXPECT_TRUE(sink->wait_until([](const auto& events) {
    for (const auto& event : events) {
      if (event.name != "state-update" && event.name != "state-part") continue;
      for (const auto& order : event.payload["state"]["orders"]) {
        if (order["instrument"] == "MSFT" && order["status"] == "COMPLETED" &&
            order["clientOrderId"] == "gap") {
          return true;
        }
      }
    }
    return false;
  }, 20s));
  // The new stream is live: a quote moved on the platform reaches the window. The quote is moved
  // again until it shows, since the subscription takes effect on the platform's own thread.
  ASSERT_TRUE(subscribe_quotes(*gui, {"AAPL"}));
  bool quoted = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!quoted && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(platform.market().set_quote("AAPL", sim::QuoteUpdate{123.45, 123.47, 123.46}));
    quoted = sink->wait_until([](const auto& events) {
      for (const auto& event : events) {
        if (event.name == "quote-update" && event.payload["prices"].contains("AAPL") &&
            event.payload["prices"]["AAPL"]["bid"] == 123.45) {
          return true;
        }
      }
      return false;
    }, 200ms);
  }
  EXPECT_TRUE(quoted);
  const auto ids = [&] {
    EXPECT_TRUE(close_journal(*gui, 10s));
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    const auto path = home.config_dir() / "orders.db";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, "SELECT instrument || ':' || status FROM orders", -1, &statement, nullptr);
      while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
  }();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "MSFT:COMPLETED"), ids.end());
}

// The platform's own refusal of the password, through the real connector: one login after the
// loss, then the trader is told and nothing more is sent.
TEST_F(SimulatedPlatform, APasswordRefusedAfterTheLossIsTriedOnce) {
  auto started = sim::Platform::start({});
  ASSERT_TRUE(started) << started.error().display();
  auto& platform = **started;
  Config config;
  config.broker.base_url = platform.base_url();
  start_app(config, {20ms});
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_TRUE(platform.wait_for_push_connections(1, 20s));

  platform.set_refuse_login(true);
  platform.drop_push();
  ASSERT_TRUE(sink->wait_until([](const auto& events) { return has_status(events, kReconnectRefused); },
                               30s));
  EXPECT_TRUE(gui->wait_for_streams(20s));
  std::size_t logins = 0;
  for (const auto& request : platform.requests()) logins += request.path == "/api/auth/login";
  EXPECT_EQ(logins, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Losses, SimulatedPlatform,
    ::testing::Values(Loss{"Dropped", [](sim::Platform& p) { p.drop_push(); }, false},
                      Loss{"Closed", [](sim::Platform& p) { p.close_push(); }, false},
                      Loss{"DroppedAndTheNextLoginFails", [](sim::Platform& p) { p.drop_push(); },
                           true}),
    [](const ::testing::TestParamInfo<Loss>& loss) { return std::string(loss.param.name); });

TEST(FakeTwsGatewayReconnect, ANewSocketAfterTheGatewayDropsAndPositionsOfTheGap) {
  vantorel::test::FakeTwsGateway gateway;
  TemporaryHome home;
  auto sink = std::make_shared<RecordingSink>();
  Config config;
  config.broker.broker_type = BrokerType::ibkr;
  config.broker.gateway_address = gateway.address();
  config.broker.client_id = 4100;
  GuiServices services;
  const Connector connector = [](const Config& held) {
    ibkr::IbkrTiming timing;
    timing.poll_tick = 10ms;
    timing.poll_ticks = 5;
    timing.order_idle = 5ms;
    timing.request = 10s;
    return ibkr::connect(held, timing);
  };
  services.connectors.set("dxtrade", connector);
  services.connectors.set("ibkr", connector);
  services.credentials = std::make_shared<MemoryCredentialStore>();
  services.reconnect_backoff = {20ms};
  auto gui = GuiState::create(config, std::move(services));
  auto connected = connect(gui, sink);
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(gateway.wait_for_clients(1));

  gateway.drop_connections();
  ASSERT_TRUE(sink->wait_until([](const auto& events) { return has_status(events, "Stream lost"); },
                               20s));
  // Bought on the gateway while the app was away.
  gateway.edit_script([](vantorel::test::FakeTwsScript& script) {
    vantorel::test::tws::Position bought;
    bought.account = "DU1234567";
    bought.contract.con_id = 272093;
    bought.contract.symbol = "MSFT";
    bought.position = "13";
    bought.avg_cost = 400.0;
    script.positions.push_back(bought);
  });
  ASSERT_TRUE(sink->wait_until([](const auto& events) {
    return events.size() > 1 && has_status({events.begin() + 1, events.end()}, "Connected");
  }, 30s));
  ASSERT_TRUE(gateway.wait_for_clients(2));
  const auto ids = gateway.client_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(statuses(*sink), (std::vector<std::string>{"Connected", "Stream lost",
                                                       "Stream lost \u2014 reconnecting (attempt 1)",
                                                       "Connected"}));
  const Json state = (*get_state(*gui))["state"];
  bool seen = false;
  for (const auto& row : state["positions"]) {
    seen = seen || (row["symbol"] == "MSFT" && row["quantity"] == 13.0);
  }
  EXPECT_TRUE(seen) << state["positions"].dump();

  disconnect(*gui, *sink);
  EXPECT_TRUE(gui->wait_for_streams(20s));
  EXPECT_TRUE(close_journal(*gui, 10s));
}

}  // namespace
}  // namespace vantorel::gui::test
