// The event pump and the refresh, driven through a scripted connection.
#include "connection/pump.h"
#include "connection/refresh.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include <date/date.h>
#include <gtest/gtest.h>

#include "bridge/payloads.h"
#include "gui_fixture.h"
#include "session/commands.h"

namespace vantorel::gui::test {
namespace {

Order order(std::string id, std::string account) {
  Order out;
  out.order_id = std::move(id);
  out.version = 1;
  out.account = std::move(account);
  out.instrument = "AAPL";
  return out;
}

PriceQuote quote(std::string symbol, std::optional<double> bid, std::optional<double> last) {
  PriceQuote out;
  out.symbol = std::move(symbol);
  out.bid = bid;
  out.last = last;
  return out;
}

ShortLocateRequest locate(std::string id) {
  ShortLocateRequest out;
  out.id = std::move(id);
  out.symbol = "GME";
  out.requested_quantity = 100;
  out.destination = "LOC1";
  out.status = ShortLocateStatus::Quoted;
  out.created_at = "2026-12-15T14:30:00Z";
  return out;
}

// Rows of the journal, by order id, once the journal has been closed as at exit.
std::vector<std::string> journalled_ids(GuiState& gui, const std::filesystem::path& db_path) {
  EXPECT_TRUE(close_journal(gui, 10s));
  std::vector<std::string> ids;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return ids;
  }
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT order_id FROM orders ORDER BY id", -1, &statement, nullptr);
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ids;
}

class PumpTest : public AppFixture {
 protected:
  // Connects the first queued connection; the events of connect and its refresh are cleared.
  void connect_first() {
    ASSERT_TRUE(connect(gui, sink));
    ASSERT_TRUE(connections_.front().stream->wait_started(10s));
    sink->clear();
  }
  std::filesystem::path db_path() const { return home.config_dir() / "orders.db"; }
};

// The quotes the page holds after receiving `events` in order: a state-update replaces them all, a
// quote-update or a state-part merges the symbols it carries.
std::map<std::string, std::string> page_prices(const std::vector<Emitted>& events) {
  std::map<std::string, std::string> prices;
  for (const auto& event : events) {
    if (event.name == "state-update") {
      prices.clear();
      for (const auto& [symbol, quote] : event.payload["state"]["prices"].items()) {
        prices[symbol] = to_json_text(quote);
      }
    } else if (event.name == "quote-update") {
      for (const auto& [symbol, quote] : event.payload["prices"].items()) {
        prices[symbol] = to_json_text(quote);
      }
    } else if (event.name == "state-part" && event.payload["state"].contains("prices")) {
      for (const auto& [symbol, quote] : event.payload["state"]["prices"].items()) {
        prices[symbol] = to_json_text(quote);
      }
    }
  }
  return prices;
}

std::map<std::string, std::string> held_prices(GuiState& gui) {
  std::map<std::string, std::string> prices;
  const Json state = (*get_state(gui))["state"];
  for (const auto& [symbol, quote] : state["prices"].items()) {
    prices[symbol] = to_json_text(quote);
  }
  return prices;
}

TEST_F(PumpTest, HeartbeatsPublishNothingAndPriceUpdatesTravelAsQuotes) {
  auto& connection = add_connection();
  make_gui();
  connect_first();

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(connection.stream->send(event::Heartbeat{}));
  ASSERT_TRUE(connection.stream->send(event::PriceUpdate{quote("AAPL", 1.5, std::nullopt)}));
  ASSERT_TRUE(connection.stream->send(event::PriceUpdate{quote("AAPL", std::nullopt, 1.75)}));
  const std::string merged =
      R"({"symbol":"AAPL","bid":1.5,"ask":null,"last":1.75,"timestamp":null,"volume":null})";
  ASSERT_TRUE(sink->wait_until([&](const std::vector<Emitted>& events) {
    return !events.empty() && events.back().payload.contains("prices") &&
           events.back().payload["prices"].contains("AAPL") &&
           to_json_text(events.back().payload["prices"]["AAPL"]) == merged;
  }));
  // The heartbeats published nothing; the quotes went out as one or two small quote-updates.
  for (const auto& event : sink->events()) {
    EXPECT_EQ(event.name, "quote-update");
    EXPECT_EQ(event.payload["prices"].size(), 1u);
  }
  EXPECT_LE(sink->events().size(), 2u);
}

// A storm of quotes with order, position and locate changes among them, on a frame so long that
// every quote after the first waits for it: each order list, position list and locate goes out at
// once in its own state-part, in the order it came, and the page ends on the state's quotes.
TEST(PumpFrame, QuotesWaitForTheFrameButNoOtherChangeDoes) {
  auto gui = GuiState::create(std::nullopt);
  AppState initial;
  initial.current_account = account("A1");
  initial.accounts = {account("A1")};
  const auto connection = install_connection(*gui, initial);
  auto stream = std::make_shared<vantorel::test::ScriptedStream>();
  std::vector<std::string> sent_lists;
  int sequence = 0;
  const auto send_quotes = [&](int count) {
    for (int i = 0; i < count; ++i, ++sequence) {
      stream->send(event::PriceUpdate{quote("S" + std::to_string(sequence % 7), sequence, std::nullopt)});
    }
  };
  send_quotes(1);
  send_quotes(300);
  for (int round = 0; round < 3; ++round) {
    const std::string id = "o-" + std::to_string(round);
    stream->send(event::Orders{"A1", {order(id, "A1")}});
    sent_lists.push_back(id);
    send_quotes(100);
  }
  stream->send(event::Positions{"A1", {}});
  send_quotes(50);
  stream->send(event::ShortLocateUpdate{locate("L-1")});
  stream->send(event::Orders{"A1", {order("o-last", "A1")}});
  sent_lists.push_back("o-last");
  send_quotes(40);
  stream->close();
  vantorel::test::ScriptedStreamer streamer(stream);
  RecordingSink page;
  run_event_pump(*gui, *connection, page, streamer, std::chrono::hours(1));

  EXPECT_EQ(page.names(),
            (std::vector<std::string>{"quote-update", "state-part", "state-part", "state-part",
                                      "state-part", "short-locate-update", "state-part",
                                      "state-part", "quote-update"}));
  std::vector<std::string> published_lists;
  for (const auto& update : page.named("state-part")) {
    if (!update.payload["state"].contains("orders")) continue;
    const auto& orders = update.payload["state"]["orders"];
    ASSERT_EQ(orders.size(), 1u);
    published_lists.push_back(orders[0]["orderId"]);
  }
  EXPECT_EQ(published_lists, sent_lists);
  // The last quote-update carries only the symbols that moved after the last state, once each.
  EXPECT_EQ(page.named("quote-update").back().payload["prices"].size(), 7u);
  EXPECT_EQ(page_prices(page.events()), held_prices(*gui));
}

// Money figures and instruments wait for the frame like quotes; an order list arriving meanwhile
// takes them along at once.
TEST(PumpFrame, MetricsWaitForTheFrameAndRideWithTheNextOrderList) {
  auto gui = GuiState::create(std::nullopt);
  AppState initial;
  initial.current_account = account("A1");
  initial.accounts = {account("A1")};
  const auto connection = install_connection(*gui, initial);
  auto stream = std::make_shared<vantorel::test::ScriptedStream>();
  const auto metrics = [](double equity) {
    AccountMetrics out;
    out.equity = equity;
    return event::AccountMetrics{"A1", out};
  };
  stream->send(metrics(1.0));  // the first change of a quiet stream goes out at once
  stream->send(metrics(2.0));
  stream->send(metrics(3.0));
  stream->send(event::Orders{"A1", {order("o-1", "A1")}});
  stream->send(metrics(4.0));
  stream->send(metrics(5.0));
  stream->close();
  vantorel::test::ScriptedStreamer streamer(stream);
  RecordingSink page;
  run_event_pump(*gui, *connection, page, streamer, std::chrono::hours(1));

  ASSERT_EQ(page.names(), std::vector<std::string>(3, "state-part"));
  std::vector<double> equities;
  for (const auto& update : page.named("state-part")) {
    equities.push_back(update.payload["state"]["metrics"]["equity"]);
  }
  EXPECT_EQ(equities, (std::vector<double>{1.0, 3.0, 5.0}));
  EXPECT_EQ(page.events()[1].payload["state"]["orders"][0]["orderId"], "o-1");
}

// What the page keeps of the events it receives, folded the way the page folds them: money
// figures and positions replaced, orders merged into the session's history by key, quotes,
// instruments and locates merged by their own keys.
struct PageModel {
  Json metrics;
  Json positions = Json::array();
  std::map<std::string, std::string> orders;  // key -> record
  std::map<std::string, std::string> prices;
  std::map<std::string, std::string> instruments;
  std::map<std::string, std::string> locates;

  void fold(const std::string& name, const Json& payload) {
    if (name == "quote-update") return merge_prices(payload["prices"]);
    if (name != "state-update" && name != "state-part") return;
    const Json& state = payload["state"];
    if (state.contains("metrics")) metrics = state["metrics"];
    if (state.contains("positions")) positions = state["positions"];
    for (const auto& order : state.value("orders", Json::array())) {
      const Json& key = order["orderChainId"].is_null() ? order["orderId"] : order["orderChainId"];
      if (!key.is_null()) orders[key.get<std::string>()] = to_json_text(order);
    }
    if (state.contains("prices")) merge_prices(state["prices"]);
    for (const auto& instrument : state.value("instruments", Json::array())) {
      instruments[to_json_text(instrument["symbol"])] = to_json_text(instrument);
    }
    for (const auto& request : state.value("short_locate_requests", Json::array())) {
      locates[request["id"].get<std::string>()] = to_json_text(request);
    }
  }
  void merge_prices(const Json& moved) {
    for (const auto& [symbol, quote] : moved.items()) prices[symbol] = to_json_text(quote);
  }
  friend bool operator==(const PageModel&, const PageModel&) = default;
};

// A seeded session on a 150-order account: fills, new orders, cancels, rejections, position flips,
// money figures, instruments, locates and a storm of quotes, with an account change among them.
std::vector<BrokerEvent> busy_stream(unsigned seed, std::vector<Order>& book) {
  std::mt19937 random(seed);
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<Position> positions(20);
  for (int i = 0; i < 20; ++i) {
    positions[i].symbol = "S" + std::to_string(i);
    positions[i].position_key = PositionKey{.instrument_id = std::nullopt, .position_code = "P" + std::to_string(i)};
    positions[i].quantity = 100.0;
  }
  std::vector<BrokerEvent> events;
  for (int step = 0; step < 1500; ++step) {
    switch (below(20)) {
      case 0: {  // a fill or a cancel of one order; the broker sends its whole book
        Order& order = book[static_cast<std::size_t>(below(static_cast<int>(book.size())))];
        order.status = below(2) ? "FILLED" : "CANCELLED";
        order.filled_quantity = order.status == "FILLED" ? 100.0 : 0.0;
        order.average_price = 10.0 + step / 100.0;
        events.emplace_back(event::Orders{"A1", book});
        break;
      }
      case 1: {  // a new order
        Order order = vantorel::gui::test::order("n-" + std::to_string(step), "A1");
        order.order_chain_id = "c-n-" + std::to_string(step);
        order.order_code = "code-" + std::to_string(step);
        order.status = "WORKING";
        book.push_back(order);
        events.emplace_back(event::Orders{"A1", book});
        break;
      }
      case 2: {  // the reason comes apart from the order, which the broker lists with it later
        Order& order = book[static_cast<std::size_t>(below(static_cast<int>(book.size())))];
        order.reject_reason = "Rejected at " + std::to_string(step);
        events.emplace_back(event::OrderRejection{order.order_code.value_or(""), "", *order.reject_reason});
        break;
      }
      case 3:
        positions[static_cast<std::size_t>(below(20))].quantity = -100.0 + step % 7;
        events.emplace_back(event::Positions{"A1", positions});
        break;
      case 4: {
        AccountMetrics metrics;
        metrics.equity = 1000.0 + step;
        events.emplace_back(event::AccountMetrics{below(4) ? "A1" : "B2", metrics});
        break;
      }
      case 5: {
        Instrument instrument;
        instrument.symbol = "S" + std::to_string(below(40));
        instrument.description = "at " + std::to_string(step);
        events.emplace_back(event::Instruments{{instrument}});
        break;
      }
      case 6: {
        ShortLocateRequest request = locate("L-" + std::to_string(below(3)));
        request.requested_quantity = step;
        events.emplace_back(event::ShortLocateUpdate{request});
        break;
      }
      case 7:
        if (step % 11 == 0) events.emplace_back(event::Accounts{account("A1"), {account("A1"), account("B2")}});
        else events.emplace_back(event::Heartbeat{});
        break;
      default:
        events.emplace_back(event::PriceUpdate{quote("S" + std::to_string(below(200)), step, step + 0.5)});
    }
  }
  return events;
}

// Whatever the pump sends, the page must end where a whole state after every change would have
// taken it, and a fill among 150 orders must send that order alone.
TEST(PumpParts, ThePageEndsWhereWholeStatesWouldHaveTakenIt) {
  AppState initial;
  initial.current_account = account("A1");
  initial.accounts = {account("A1"), account("B2")};
  std::vector<Order> book;
  for (int i = 0; i < 150; ++i) {
    Order order = vantorel::gui::test::order("o-" + std::to_string(i), "A1");
    order.order_chain_id = "c-" + std::to_string(i);
    order.order_code = "code-o-" + std::to_string(i);
    order.status = "WORKING";
    book.push_back(order);
  }
  initial.orders = book;
  const std::vector<BrokerEvent> events = busy_stream(20261215, book);

  // The page as whole states after every change would leave it (the same for every frame).
  PageModel expected;
  AppState reference = initial;
  expected.fold("state-update", state_update_payload(reference));
  for (const auto& event : events) {
    if (reference.apply(event)) expected.fold("state-update", state_update_payload(reference));
  }

  for (const auto frame : {std::chrono::milliseconds(0), std::chrono::milliseconds(3'600'000)}) {
    SCOPED_TRACE(frame.count());
    auto gui = GuiState::create(std::nullopt);
    const auto connection = install_connection(*gui, initial);
    auto stream = std::make_shared<vantorel::test::ScriptedStream>();
    for (const auto& event : events) stream->send(event);
    stream->close();
    vantorel::test::ScriptedStreamer streamer(stream);
    RecordingSink page;
    run_event_pump(*gui, *connection, page, streamer, frame);

    PageModel shown;
    shown.fold("state-update", state_update_payload(initial));
    std::size_t parts = 0;
    for (const auto& event : page.events()) {
      shown.fold(event.name, event.payload);
      if (event.name != "state-part" || !event.payload["state"].contains("orders")) continue;
      ++parts;
      // Of the book only what changed travels: one order per fill, new order or rejection.
      EXPECT_EQ(event.payload["state"]["orders"].size(), 1u);
    }
    EXPECT_GT(parts, 50u);
    EXPECT_TRUE(shown == expected);
    EXPECT_EQ(shown.orders.size(), expected.orders.size());
    EXPECT_EQ(shown.metrics, expected.metrics);
    EXPECT_EQ(shown.positions, expected.positions);
    EXPECT_EQ(shown.instruments, expected.instruments);
    EXPECT_EQ(shown.locates, expected.locates);
    EXPECT_EQ(shown.prices, expected.prices);
  }
}

// The threaded pump at the display's pace: a burst of quotes ends with the page holding exactly
// the state's final quotes, without another event to push them out.
TEST_F(PumpTest, ABurstOfQuotesEndsWithTheFinalQuotesPublished) {
  auto& connection = add_connection();
  make_gui();
  connect_first();
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(connection.stream->send(
        event::PriceUpdate{quote("S" + std::to_string(i % 200), i, i + 0.5)}));
  }
  const std::string last =
      R"({"symbol":"S199","bid":1999.0,"ask":null,"last":1999.5,"timestamp":null,"volume":null})";
  ASSERT_TRUE(sink->wait_until([&](const std::vector<Emitted>& events) {
    return page_prices(events)["S199"] == last;
  }, 30s));
  EXPECT_EQ(page_prices(sink->events()), held_prices(*gui));
  EXPECT_TRUE(sink->named("state-update").empty());
  EXPECT_TRUE(sink->named("state-part").empty());
}

TEST_F(PumpTest, LocateEventsReachThePage) {
  auto& connection = add_connection();
  make_gui();
  connect_first();

  ASSERT_TRUE(connection.stream->send(event::ShortLocateDestinations{{"LOC1", "LOC2"}}));
  ASSERT_TRUE(connection.stream->send(event::ShortLocateUpdate{locate("L-1")}));
  ASSERT_TRUE(sink->wait_for("state-part", 1));
  // Destinations do not change what the page shows; the update does, after its own event.
  EXPECT_EQ(sink->names(), (std::vector<std::string>{"short-locate-destinations",
                                                     "short-locate-update", "state-part"}));
  EXPECT_EQ(sink->events()[2].payload["state"]["short_locate_requests"][0]["id"], "L-1");
  EXPECT_EQ(to_json_text(sink->events()[0].payload), R"(["LOC1","LOC2"])");
  EXPECT_EQ(sink->events()[1].payload["id"], "L-1");
  EXPECT_EQ(sink->events()[1].payload["status"], "QUOTED");
  EXPECT_EQ(to_json_text(*get_short_locate_destinations(*gui)), R"(["LOC1","LOC2"])");
}

TEST_F(PumpTest, OrdersAreJournalledEvenWhenTheStateIgnoresThem) {
  auto& connection = add_connection({account("A1"), account("B2")});
  make_gui();
  connect_first();

  ASSERT_TRUE(connection.stream->send(event::Orders{"B2", {order("b-1", "B2")}}));
  ASSERT_TRUE(connection.stream->send(event::Orders{"A1", {order("a-1", "A1")}}));
  ASSERT_TRUE(sink->wait_for("state-part", 1));
  EXPECT_EQ(sink->events().size(), 1u);  // only the current account's list published
  EXPECT_EQ(sink->events()[0].payload["state"]["orders"][0]["orderId"], "a-1");
  EXPECT_EQ(journalled_ids(*gui, db_path()), (std::vector<std::string>{"b-1", "a-1"}));
}

TEST_F(PumpTest, AfterDisconnectTheNextEventIsDroppedAndThePumpEnds) {
  auto& connection = add_connection();
  make_gui(basic_config(), 60s);  // only an event can end this pump within the test
  connect_first();

  ASSERT_TRUE(disconnect(*gui, *sink));
  sink->clear();
  connection.stream->send(event::PriceUpdate{quote("AAPL", 1.0, 1.0)});
  EXPECT_TRUE(connection.stream->wait_receiver_gone(10s));
  EXPECT_TRUE(gui->wait_for_streams(10s));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE((*get_state(*gui))["state"]["prices"].empty());
}

TEST_F(PumpTest, WithoutTrafficThePumpEndsWhenItsWaitRunsOut) {
  auto& connection = add_connection();
  make_gui(basic_config(), 100ms);
  connect_first();
  ASSERT_TRUE(disconnect(*gui, *sink));
  EXPECT_TRUE(gui->wait_for_streams(10s));
  EXPECT_FALSE(connection.stream->receiver_alive());
}

// What follows the end of a stream is the reconnect's (reconnect_test.cpp); the pump itself
// publishes nothing more, and the connection stays the page's.
TEST_F(PumpTest, TheEndOfTheStreamIsReportedAsALostStream) {
  auto& connection = add_connection();
  make_gui();
  connect_first();
  connection.stream->close();
  ASSERT_TRUE(sink->wait_for("connection-status", 1));
  EXPECT_EQ(sink->names().front(), "connection-status");
  EXPECT_EQ(sink->named("connection-status").front().payload["status"], "Stream lost");
  EXPECT_EQ((*get_state(*gui))["connected"], true);
}

// A connect while a connection is live: the first connection's pump must neither fold its events
// into the new state nor journal them, and it ends.
TEST_F(PumpTest, AReplacedConnectionsPumpTouchesNothingAndEnds) {
  auto& first = add_connection({account("OLD")});
  auto& second = add_connection({account("NEW")});
  make_gui(basic_config(), 60s);
  connect_first();
  ASSERT_TRUE(connect(gui, sink));
  sink->clear();

  // The replaced connection ended its stream at once; what the old platform would still send
  // goes nowhere (both would change the new state if they reached it).
  EXPECT_TRUE(first.stream->wait_receiver_gone(10s));
  EXPECT_FALSE(first.stream->send(event::Orders{"NEW", {order("stale-1", "OLD")}}));
  EXPECT_FALSE(first.stream->send(event::PriceUpdate{quote("OLD", 9.0, 9.0)}));

  ASSERT_TRUE(second.stream->send(event::Orders{"NEW", {order("fresh-1", "NEW")}}));
  ASSERT_TRUE(sink->wait_for("state-part", 1));
  const auto state = (*get_state(*gui))["state"];
  EXPECT_EQ(state["current_account"]["id"], "NEW");
  EXPECT_EQ(state["orders"].size(), 1u);
  EXPECT_EQ(state["orders"][0]["orderId"], "fresh-1");
  EXPECT_TRUE(state["prices"].empty());
  EXPECT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(journalled_ids(*gui, db_path()), std::vector<std::string>{"fresh-1"});
  EXPECT_EQ(gui->streams_running(), 1);
}

// Disconnect and connect again at once (the pump's wait is a minute): the old stream is not
// revived by the new connect; it ended with the disconnect.
TEST_F(PumpTest, AReconnectWithinTheWaitDoesNotReviveTheOldPump) {
  auto& first = add_connection({account("OLD")});
  add_connection({account("NEW")});
  make_gui(basic_config(), 60s);
  connect_first();
  ASSERT_TRUE(disconnect(*gui, *sink));
  ASSERT_TRUE(connect(gui, sink));
  sink->clear();

  EXPECT_TRUE(first.stream->wait_receiver_gone(10s));
  EXPECT_FALSE(first.stream->send(event::Orders{"NEW", {order("stale-1", "OLD")}}));
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE((*get_state(*gui))["state"]["orders"].empty());
  EXPECT_TRUE(journalled_ids(*gui, db_path()).empty());
}

// A connection's thread ends when the connection does, not at the pump's next look at its stop
// flag (a minute here), and no connection thread outlives the application state: its end waits
// for them, also for one a command still holds.
TEST_F(PumpTest, ConnectionThreadsEndWithTheirConnectionAndBeforeTheState) {
  add_connection({account("OLD")});
  auto& second = add_connection({account("NEW")});
  make_gui(basic_config(), 60s);
  connect_first();
  const auto first_connection = gui->current_connection();
  ASSERT_TRUE(connect(gui, sink));
  EXPECT_TRUE(first_connection->wait_finished(5s));
  EXPECT_EQ(gui->streams_running(), 1);

  const auto held = gui->current_connection();
  ASSERT_TRUE(second.stream->wait_started(5s));
  gui.reset();
  EXPECT_TRUE(held->finished());
  EXPECT_TRUE(held->stopped());
}

TEST_F(PumpTest, EventLabelsAreCutAfter200Characters) {
  Instrument instrument;
  instrument.symbol = "\u00c9" + std::string(300, 'x');  // a two-byte character first
  const std::string label = event_label(event::Instruments{{instrument}});
  std::size_t characters = 0;
  for (const unsigned char c : label) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, 200u);
  EXPECT_TRUE(label.starts_with("Instruments"));
  EXPECT_EQ(event_label(event::Heartbeat{}), "Heartbeat");
}

TEST(OrderHistoryFrom, StartsAtMidnightEasternTime) {
  using namespace date;
  using std::chrono::hours;
  using std::chrono::minutes;
  const auto ms = [](auto time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  };
  // 09:30 EST is 14:30 UTC; the day began at 05:00 UTC.
  EXPECT_EQ(order_history_from(sys_days{2026_y / December / 15} + hours(14) + minutes(30)),
            ms(sys_days{2026_y / December / 15} + hours(5)));
  // 09:30 EDT is 13:30 UTC; the day began at 04:00 UTC.
  EXPECT_EQ(order_history_from(sys_days{2026_y / July / 1} + hours(13) + minutes(30)),
            ms(sys_days{2026_y / July / 1} + hours(4)));
  // 23:30 EST on the 14th is already the 15th in UTC: still the 14th in New York.
  EXPECT_EQ(order_history_from(sys_days{2026_y / December / 15} + hours(4) + minutes(30)),
            ms(sys_days{2026_y / December / 14} + hours(5)));
  // A zone whose clocks skipped that midnight falls back to 18 hours before now.
  const auto skipped = sys_days{2018_y / November / 4} + hours(15);  // Sao Paulo, DST from 00:00
  EXPECT_EQ(order_history_from(skipped, "America/Sao_Paulo"), ms(skipped) - 64'800'000);
  EXPECT_EQ(order_history_from(skipped, "Nowhere/Atlantis"), ms(skipped) - 64'800'000);
}

TEST_F(PumpTest, RefreshAppliesWhatCameBackAndAlwaysPublishesOnce) {
  auto& connection = add_connection();
  Position position;
  position.symbol = "AAPL";
  position.quantity = 10.0;
  connection.handle->positions = std::vector<Position>{position};
  connection.handle->orders = std::vector<Order>{order("o-1", "A1")};
  make_gui();
  connect_first();

  ASSERT_TRUE(refresh(*gui, *sink));
  ASSERT_EQ(sink->names(), std::vector<std::string>{"state-update"});
  const auto state = sink->events()[0].payload["state"];
  EXPECT_EQ(state["positions"].size(), 1u);
  EXPECT_EQ(state["orders"][0]["orderId"], "o-1");
  const auto calls = connection.handle->calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"get_positions()", "get_orders()", "request_order_history()"}));
  EXPECT_EQ(connection.handle->history_to - connection.handle->history_from <= 86'400'000, true);
  EXPECT_GE(connection.handle->history_to, connection.handle->history_from);

  // Nothing changed: the refresh still publishes once.
  sink->clear();
  ASSERT_TRUE(refresh(*gui, *sink));
  EXPECT_EQ(sink->names(), std::vector<std::string>{"state-update"});
}

// A connector whose positions and orders come only by push: connect's refresh and the page's
// keep what the push channel delivered, and still ask for the day's order history.
TEST_F(PumpTest, ARefreshOfAPushOnlyConnectorKeepsThePushedPositionsAndOrders) {
  auto& connection = add_connection();
  Position position;
  position.symbol = "AAPL";
  position.quantity = 100.0;
  connection.state.positions = {position};
  connection.state.orders = {order("o-1", "A1")};
  connection.handle->pulls_lists = false;
  make_gui();
  connect_first();

  ASSERT_TRUE(refresh(*gui, *sink));
  ASSERT_EQ(sink->names(), std::vector<std::string>{"state-update"});
  const auto state = sink->events()[0].payload["state"];
  ASSERT_EQ(state["positions"].size(), 1u);
  EXPECT_EQ(state["positions"][0]["symbol"], "AAPL");
  ASSERT_EQ(state["orders"].size(), 1u);
  EXPECT_EQ(state["orders"][0]["orderId"], "o-1");
  const auto calls = connection.handle->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "get_positions()"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "get_orders()"), 0);
  EXPECT_EQ(calls.back(), "request_order_history()");
}

TEST_F(PumpTest, ARefreshWithFailuresStillAppliesTheRest) {
  auto& connection = add_connection();
  connection.handle->orders = std::vector<Order>{order("o-1", "A1")};
  connection.handle->fail("get_positions", Error::http("positions down"));
  connection.handle->fail("request_order_history", Error::http("history down"));
  make_gui();
  connect_first();

  testing::internal::CaptureStderr();
  ASSERT_TRUE(refresh(*gui, *sink));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[refresh] get_positions failed: HTTP error: positions down\n"),
            std::string::npos);
  EXPECT_NE(log.find("[refresh] request_order_history failed: HTTP error: history down\n"),
            std::string::npos);
  ASSERT_EQ(sink->names(), std::vector<std::string>{"state-update"});
  EXPECT_EQ(sink->events()[0].payload["state"]["orders"][0]["orderId"], "o-1");

  connection.handle->throw_on("get_positions", "worker died");
  testing::internal::CaptureStderr();
  sink->clear();
  ASSERT_TRUE(refresh(*gui, *sink));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[refresh] task join error: broker call threw: worker died\n"),
            std::string::npos);
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(PumpTest, ARefreshWhileNotConnectedDoesNothing) {
  make_gui();
  ASSERT_TRUE(refresh(*gui, *sink));
  EXPECT_TRUE(sink->events().empty());
}

// A refresh whose broker answers arrive after a new connect must not write the old account's
// lists into the new state.
TEST_F(PumpTest, ARefreshOfAReplacedConnectionAppliesNothing) {
  auto& first = add_connection({account("OLD")});
  add_connection({account("NEW")});
  make_gui();
  connect_first();
  first.handle->orders = std::vector<Order>{order("stale-1", "")};

  first.handle->hold("get_orders");
  std::thread slow([&] { refresh(*gui, *sink); });
  ASSERT_TRUE(first.handle->wait_for_call("get_orders", 10s));
  ASSERT_TRUE(connect(gui, sink));
  first.handle->release("get_orders");
  slow.join();
  EXPECT_TRUE((*get_state(*gui))["state"]["orders"].empty());
  EXPECT_TRUE(journalled_ids(*gui, db_path()).empty());
}

}  // namespace
}  // namespace vantorel::gui::test

namespace vantorel::gui::test {
namespace {

// A journal that cannot open its database says so once; the connection works on without it.
TEST_F(PumpTest, AJournalThatCannotStartLeavesTheConnectionWorking) {
  std::filesystem::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config" / "vantorel") << "a file where the directory belongs";
  auto& connection = add_connection();
  make_gui();
  testing::internal::CaptureStderr();
  connect_first();
  ASSERT_TRUE(connection.stream->send(event::Orders{"A1", {order("o-1", "A1")}}));
  ASSERT_TRUE(sink->wait_for("state-part", 1));
  const auto logger = take_journal(*gui);
  ASSERT_TRUE(logger);
  ASSERT_TRUE(logger->wait_until_finished(10s));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[order-logger] thread error: Failed to create DB directory: "),
            std::string::npos)
      << log;
  EXPECT_EQ((*get_state(*gui))["state"]["orders"][0]["orderId"], "o-1");
}

}  // namespace
}  // namespace vantorel::gui::test
