// The market view's back end: what a change of the watched symbols asks of the broker, the pump's
// books and prints per frame (books fold, prints never do and carry the quote in force), prints a
// resubscription's snapshot sends again, and the watchlist and candle commands on real files.
#include "market/market_commands.h"

#include <sqlite3.h>

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "session/commands.h"
#include "gui_fixture.h"
#include "market/candle_store.h"
#include "market/market_feed.h"
#include "market/market_watch.h"
#include "connection/pump.h"

namespace vantorel::gui::test {
namespace {

std::vector<std::string> subscriptions(const vantorel::test::ScriptedHandle& handle) {
  std::vector<std::string> out;
  for (const auto& call : handle.calls()) {
    if (call.rfind("subscribe_", 0) == 0) out.push_back(call);
  }
  return out;
}

class MarketCommandsTest : public AppFixture {
 protected:
  Json watch(std::vector<std::string> symbols) {
    auto answer = watch_symbols(*gui, symbols);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }
};

TEST_F(MarketCommandsTest, EachChangeSubscribesTheSymbolsThatCameAndRemovesThoseThatLeft) {
  auto& first = add_connection();
  auto& second = add_connection();
  auto& third = add_connection();
  make_gui();
  // Before any connection the set is kept, and asked of the broker once connected.
  EXPECT_EQ(watch({"aapl"})["symbols"], Json::array({"AAPL"}));
  ASSERT_TRUE(connect(gui, sink));
  EXPECT_EQ(subscriptions(*first.handle),
            (std::vector<std::string>{"subscribe_quotes(AAPL)", "subscribe_depth([AAPL], [])",
                                      "subscribe_timeandsale([AAPL], [])"}));

  struct Step {
    std::vector<std::string> symbols;
    std::vector<std::string> in_force;
    std::vector<std::string> calls;
  };
  const std::vector<Step> steps = {
      {{"AAPL", "msft", " tsla ", "MSFT"}, {"AAPL", "MSFT", "TSLA"},
       {"subscribe_quotes(MSFT, TSLA)", "subscribe_depth([MSFT, TSLA], [])",
        "subscribe_timeandsale([MSFT, TSLA], [])"}},
      // The order bar's symbol changed: one in, one out; quotes stay (other views show them).
      {{"NVDA", "MSFT", "TSLA"}, {"NVDA", "MSFT", "TSLA"},
       {"subscribe_quotes(NVDA)", "subscribe_depth([NVDA], [AAPL])",
        "subscribe_timeandsale([NVDA], [AAPL])"}},
      {{"TSLA", "MSFT"}, {"TSLA", "MSFT"},
       {"subscribe_depth([], [NVDA])", "subscribe_timeandsale([], [NVDA])"}},
      {{"MSFT", "TSLA"}, {"MSFT", "TSLA"}, {}},  // the same set in another order: nothing asked
      {{}, {}, {"subscribe_depth([], [MSFT, TSLA])", "subscribe_timeandsale([], [MSFT, TSLA])"}},
  };
  for (const auto& step : steps) {
    const auto before = subscriptions(*first.handle).size();
    EXPECT_EQ(watch(step.symbols)["symbols"], Json(step.in_force));
    const auto after = subscriptions(*first.handle);
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
              step.calls)
        << Json(step.symbols).dump();
  }

  // Refused sets change nothing and ask nothing.
  ASSERT_TRUE(watch({"AAPL"}).is_object());
  const auto asked = subscriptions(*first.handle).size();
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, "At most 9 symbols can be watched (10 given)"},
      {{"AAPL", "  "}, "A watched symbol is empty"},
      {{"AAPL'; DROP"}, "Not a symbol: AAPL'; DROP"},
      {{std::string(40, 'X')}, "Not a symbol: XXXXXXXXXXXXXXXX"},
  };
  for (const auto& [symbols, error] : refused) {
    const auto answer = watch_symbols(*gui, symbols);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error);
  }
  EXPECT_EQ(subscriptions(*first.handle).size(), asked);
  EXPECT_EQ(gui->market_watch().symbols(), std::vector<std::string>{"AAPL"});

  // A broker that fails: the error reaches the page, and the next change asks for the whole set.
  first.handle->fail("subscribe_depth", Error::http("Service unavailable"));
  const auto failed = watch_symbols(*gui, {"AAPL", "SPY"});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Subscribe failed"), std::string::npos) << failed.error();
  // (still failing) the same set again: asked in full, AAPL too, though it was subscribed before
  ASSERT_FALSE(watch_symbols(*gui, {"AAPL", "SPY"}));
  EXPECT_EQ(subscriptions(*first.handle).back(), "subscribe_depth([AAPL, SPY], [])");

  // Disconnect voids the books; a new connection is asked for the whole set at once.
  sink->clear();
  ASSERT_TRUE(disconnect(*gui, *sink));
  const auto resets = sink->named("market-reset");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].payload, Json::parse(R"({"reason":"disconnect"})"));
  ASSERT_TRUE(connect(gui, sink));
  EXPECT_EQ(subscriptions(*second.handle),
            (std::vector<std::string>{"subscribe_quotes(AAPL, SPY)",
                                      "subscribe_depth([AAPL, SPY], [])",
                                      "subscribe_timeandsale([AAPL, SPY], [])"}));
  // A connect in place of a live connection voids its books too.
  sink->clear();
  ASSERT_TRUE(connect(gui, sink));
  ASSERT_EQ(sink->named("market-reset").size(), 1u);
  EXPECT_EQ(sink->named("market-reset")[0].payload["reason"], "reconnect");
  EXPECT_EQ(subscriptions(*third.handle).size(), 3u);
}

event::DepthUpdate book(const std::string& symbol, double best_bid, std::int64_t size = 100) {
  event::DepthUpdate out;
  out.symbol = symbol;
  out.bids = {{best_bid, size, {{"NSDQ", size}}}, {best_bid - 0.01, 300, {{"ARCA", 200}, {"IEX", 100}}}};
  out.asks = {{best_bid + 0.02, 200, {{"BATS", 200}}}};
  return out;
}

event::Trade trade(const std::string& symbol, std::int64_t time, double price, double size) {
  return event::Trade{symbol, time, price, size, "EDGX"};
}

event::PriceUpdate bid_ask(const std::string& symbol, std::optional<double> bid,
                           std::optional<double> ask) {
  PriceQuote quote;
  quote.symbol = symbol;
  quote.bid = bid;
  quote.ask = ask;
  return event::PriceUpdate{quote};
}

// On a frame so long that only the first change of the stream and the order list publish before
// the end: books of one symbol fold to the latest, every print goes in feed order with the quote
// in force when it came, and a stream's end sends what is waiting.
TEST(MarketPump, BooksFoldPerFramePrintsNeverDoAndCarryTheQuoteInForce) {
  auto gui = GuiState::create(std::nullopt);
  AppState initial;
  initial.current_account = account("A1");
  initial.accounts = {account("A1")};
  const auto connection = install_connection(*gui, initial);
  auto stream = std::make_shared<vantorel::test::ScriptedStream>();
  stream->send(bid_ask("AAPL", 10.00, 10.02));
  stream->send(trade("AAPL", 1000, 10.02, 100));
  stream->send(book("AAPL", 9.99));
  stream->send(book("AAPL", 10.00, 500));
  stream->send(book("MSFT", 400.00));
  stream->send(trade("MSFT", 1001, 400.01, 37));  // no quote yet
  stream->send(bid_ask("AAPL", 10.01, std::nullopt));  // the ask stays 10.02
  stream->send(trade("AAPL", 1001, 10.01, 100));
  stream->send(trade("AAPL", 1001, 10.01, 100));  // alike, and real: both go
  Order placed;
  placed.order_id = "o-1";
  placed.version = 1;
  placed.account = "A1";
  placed.instrument = "AAPL";
  stream->send(event::Orders{"A1", {placed}});  // published at once, taking everything along
  stream->send(book("AAPL", 10.01, 700));
  for (int n = 0; n < 300; ++n) stream->send(trade("AAPL", 2000 + n, 10.02, 1 + n));
  stream->close();
  vantorel::test::ScriptedStreamer streamer(stream);
  RecordingSink page;
  run_event_pump(*gui, *connection, page, streamer, std::chrono::hours(1));

  EXPECT_EQ(page.names(), (std::vector<std::string>{"quote-update", "state-part", "depth-update",
                                                    "prints", "depth-update", "prints"}));
  const auto books = page.named("depth-update");
  ASSERT_EQ(books.size(), 2u);
  const Json& first = books[0].payload["books"];
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(first["AAPL"]["bids"][0], Json::parse(R"({"price":10.0,"size":500,"exchanges":[{"exchange":"NSDQ","size":500}]})"));
  EXPECT_EQ(first["AAPL"]["bids"][1]["exchanges"].size(), 2u);
  EXPECT_EQ(first["AAPL"]["asks"][0]["price"], 10.02);
  EXPECT_GT(first["AAPL"]["time_ms"].get<std::int64_t>(), 1'700'000'000'000);
  EXPECT_EQ(first["MSFT"]["bids"][0]["price"], 400.0);
  const Json& second = books[1].payload["books"];
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(second["AAPL"]["bids"][0]["size"], 700);

  const auto prints = page.named("prints");
  EXPECT_EQ(prints[0].payload["prints"],
            Json::parse(R"([
      {"seq":1,"symbol":"AAPL","time_ms":1000,"price":10.02,"size":100.0,"exchange":"EDGX","bid":10.0,"ask":10.02},
      {"seq":2,"symbol":"MSFT","time_ms":1001,"price":400.01,"size":37.0,"exchange":"EDGX","bid":null,"ask":null},
      {"seq":3,"symbol":"AAPL","time_ms":1001,"price":10.01,"size":100.0,"exchange":"EDGX","bid":10.01,"ask":10.02},
      {"seq":4,"symbol":"AAPL","time_ms":1001,"price":10.01,"size":100.0,"exchange":"EDGX","bid":10.01,"ask":10.02}])"));
  const Json& rest = prints[1].payload["prints"];
  ASSERT_EQ(rest.size(), 300u);
  for (std::size_t n = 0; n < rest.size(); ++n) {
    EXPECT_EQ(rest[n]["seq"], 5 + n);
    EXPECT_EQ(rest[n]["size"], 1.0 + static_cast<double>(n));
  }
}

// A storm at a real frame: however the frames fall, every print reaches the page once and in
// order, and the page's last book of each symbol is the last one sent.
TEST(MarketPump, AStormAtTheRealFrameLosesNoPrintAndEndsOnTheLatestBooks) {
  auto gui = GuiState::create(std::nullopt);
  AppState initial;
  const auto connection = install_connection(*gui, initial);
  auto stream = std::make_shared<vantorel::test::ScriptedStream>();
  vantorel::test::ScriptedStreamer streamer(stream);
  RecordingSink page;
  std::thread pump([&] { run_event_pump(*gui, *connection, page, streamer); });
  ASSERT_TRUE(stream->wait_started(10s));
  const std::vector<std::string> symbols{"AAPL", "MSFT", "TSLA"};
  constexpr int kPrints = 5000;
  for (int n = 0; n < kPrints; ++n) {
    const auto& symbol = symbols[static_cast<std::size_t>(n) % symbols.size()];
    stream->send(trade(symbol, n, 1.0 + n, 1));
    if (n % 7 == 0) stream->send(book(symbol, 1.0 + n));
    if (n % 500 == 0) std::this_thread::sleep_for(2ms);  // several frames
  }
  stream->close();
  pump.join();
  std::vector<double> prices;
  std::map<std::string, double> last_books;
  std::uint64_t expected_seq = 0;
  int frames = 0;
  for (const auto& event : page.events()) {
    if (event.name == "prints") {
      ++frames;
      for (const auto& print : event.payload["prints"]) {
        EXPECT_EQ(print["seq"].get<std::uint64_t>(), ++expected_seq);
        prices.push_back(print["price"].get<double>());
      }
    } else if (event.name == "depth-update") {
      for (const auto& [symbol, held] : event.payload["books"].items()) {
        last_books[symbol] = held["bids"][0]["price"].get<double>();
      }
    }
  }
  ASSERT_EQ(prices.size(), static_cast<std::size_t>(kPrints));
  for (int n = 0; n < kPrints; ++n) ASSERT_EQ(prices[static_cast<std::size_t>(n)], 1.0 + n);
  EXPECT_GT(frames, 1);
  EXPECT_LT(frames, kPrints / 10);  // batched, not one event a print
  EXPECT_EQ(last_books, (std::map<std::string, double>{{"AAPL", 4999.0}, {"MSFT", 4985.0}, {"TSLA", 4992.0}}));
}

TEST(MarketWatchPrints, ASnapshotSentAgainIsLeftOutButLivePrintsAlikeAreNot) {
  MarketWatch watch;
  const auto seen = [&](std::int64_t time, double price, double size) {
    return watch.seen_before(event::Trade{"AAPL", time, price, size, "NSDQ"});
  };
  // Live: two identical prints in one millisecond are two prints.
  EXPECT_FALSE(seen(100, 10.0, 100));
  EXPECT_FALSE(seen(100, 10.0, 100));
  EXPECT_FALSE(seen(101, 10.01, 50));
  // Resubscribed: the snapshot repeats them (each once), then a print the page never had, then
  // the live tape again.
  watch.expect_replay({"AAPL", "MSFT"});
  EXPECT_TRUE(seen(100, 10.0, 100));
  EXPECT_TRUE(seen(100, 10.0, 100));
  EXPECT_FALSE(seen(100, 10.0, 100));  // a third was never seen: it goes
  EXPECT_FALSE(seen(99, 9.99, 10));    // older, but new to the page
  EXPECT_TRUE(seen(101, 10.01, 50));
  EXPECT_FALSE(seen(102, 10.02, 100));
  EXPECT_FALSE(seen(101, 10.01, 50));  // live again: nothing is taken for a repeat
  const auto sequence = watch.next_print_sequence();
  EXPECT_EQ(watch.next_print_sequence(), sequence + 1);
}

TEST_F(MarketCommandsTest, TheWatchlistIsRememberedInAFileBesideTheJournal) {
  make_gui();
  EXPECT_EQ(to_json_text(*get_watchlist(*gui)), R"({"symbols":[]})");
  ASSERT_TRUE(save_watchlist(*gui, {"msft", "AAPL", "msft"}));
  EXPECT_EQ(to_json_text(*get_watchlist(*gui)), R"({"symbols":["MSFT","AAPL"]})");
  std::ifstream file(home.config_dir() / "watchlist.json");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"symbols\":[\"MSFT\",\"AAPL\"]}\n");

  // More than eight pins, or a bad symbol: refused, and the file keeps the last good list.
  const auto nine = save_watchlist(*gui, {"A", "B", "C", "D", "E", "F", "G", "H", "I"});
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error(), "At most 8 symbols can be watched (9 given)");
  EXPECT_FALSE(save_watchlist(*gui, {"../etc"}));
  EXPECT_EQ(to_json_text(*get_watchlist(*gui)), R"({"symbols":["MSFT","AAPL"]})");

  // A damaged file is left for the trader and read as no pins.
  std::ofstream(home.config_dir() / "watchlist.json") << "{\"symbols\":[1,2";
  EXPECT_EQ(to_json_text(*get_watchlist(*gui)), R"({"symbols":[]})");
}

TEST_F(MarketCommandsTest, TodaysCandlesAreStoredBesideTheJournalAndReadBack) {
  make_gui();
  const auto [start, end] = eastern_day(std::chrono::system_clock::now());
  const std::int64_t minute = start + 10 * 60'000;
  EXPECT_EQ(to_json_text(*get_candles(*gui, "AAPL")), R"({"symbol":"AAPL","candles":[]})");
  const auto candle = [](std::int64_t t, double o, double h, double l, double c, double v) {
    return Json::parse(fmt::format(R"({{"t":{},"o":{},"h":{},"l":{},"c":{},"v":{}}})", t, o, h, l, c, v));
  };
  ASSERT_TRUE(store_candles(*gui, "aapl",
                            Json::array({candle(minute + 60'000, 10.5, 10.6, 10.4, 10.55, 900),
                                         candle(minute, 10.0, 10.5, 9.9, 10.4, 1200)})));
  // The forming candle stored again as it grew: replaced, not doubled.
  ASSERT_TRUE(store_candles(*gui, "AAPL", Json::array({candle(minute + 60'000, 10.5, 10.8, 10.4, 10.7, 1500)})));
  ASSERT_TRUE(store_candles(*gui, "MSFT", Json::array({candle(minute, 400, 401, 399, 400.5, 10)})));
  EXPECT_EQ(to_json_text((*get_candles(*gui, "AAPL"))["candles"]),
            fmt::format(R"([{{"t":{},"o":10.0,"h":10.5,"l":9.9,"c":10.4,"v":1200.0}},)"
                        R"({{"t":{},"o":10.5,"h":10.8,"l":10.4,"c":10.7,"v":1500.0}}])",
                        minute, minute + 60'000));
  EXPECT_EQ((*get_candles(*gui, "MSFT"))["candles"].size(), 1u);

  const std::vector<std::pair<Json, std::string>> refused = {
      {Json::array({candle(minute + 1, 1, 1, 1, 1, 1)}), "Candle 1: t must be the start of a minute (epoch ms)"},
      {Json::array({candle(start - 60'000, 1, 1, 1, 1, 1)}), "Candle 1: t is not today"},
      {Json::array({candle(end, 1, 1, 1, 1, 1)}), "Candle 1: t is not today"},
      {Json::array({candle(minute, 1, 1, 1, 1, 1), candle(minute, 1, 2, 1.5, 1, 1)}), "Candle 2: low and high must hold open and close"},
      {Json::array({candle(minute, 0, 1, 0, 1, 1)}), "Candle 1: prices must be above 0"},
      {Json::array({candle(minute, 1, 1, 1, 1, -1)}), "Candle 1: volume must not be negative"},
      {Json::parse(R"([{"t":0,"o":"1","h":1,"l":1,"c":1,"v":1}])"), "Candle 1: t, o, h, l, c and v must be numbers"},
  };
  for (const auto& [candles, error] : refused) {
    const auto answer = store_candles(*gui, "AAPL", candles);
    ASSERT_FALSE(answer) << candles.dump();
    EXPECT_EQ(answer.error(), error);
  }
  EXPECT_EQ((*get_candles(*gui, "AAPL"))["candles"].size(), 2u);  // nothing of a refused list kept

  // Yesterday's rows (written by an older session) go with the next store.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home.config_dir() / "candles.db").c_str(), &db), SQLITE_OK);
  const std::string old = fmt::format(
      "INSERT INTO candles VALUES ('AAPL', {}, 1, 1, 1, 1, 1)", start - 3'600'000);
  ASSERT_EQ(sqlite3_exec(db, old.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(store_candles(*gui, "AAPL", Json::array()));
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM candles", -1, &count, nullptr);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 3);
  sqlite3_finalize(count);
  sqlite3_close(db);
}

}  // namespace
}  // namespace vantorel::gui::test
