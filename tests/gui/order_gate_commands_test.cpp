// The order gate as the page meets it: a refused order never reaches the broker, answers with its
// reason, and is journalled; closes go through size limits; no [risk] table changes nothing.
#include <sqlite3.h>

#include <ctime>

#include <gtest/gtest.h>

#include "gui_fixture.h"
#include "orders/day_loss_record.h"
#include "orders/trading_commands.h"
#include "session/commands.h"

namespace vantorel::gui::test {
namespace {

using namespace std::chrono_literals;

Position held(std::string symbol, double quantity) {
  Position out;
  out.symbol = std::move(symbol);
  out.quantity = quantity;
  return out;
}

class OrderGateCommandsTest : public AppFixture {
 protected:
  vantorel::test::ScriptedHandle& connect_with(RiskConfig risk, std::vector<Position> positions) {
    auto& connection = add_connection();
    connection.handle->positions = std::move(positions);
    Config config = basic_config();
    config.risk = risk;
    make_gui(config);
    EXPECT_TRUE(connect(gui, sink));
    return *connection.handle;
  }

  // Puts a quote and the day's P&L into the trading state, as the stream would.
  void market(const std::string& symbol, double bid, double ask, std::optional<double> day_pl = {}) {
    put_quote(*gui, symbol, bid, ask);
    put_day_pl(*gui, day_pl);
  }

  static OrderRequest order(OrderSide side, double quantity, std::optional<double> price) {
    return {"AAPL",           side,         price ? OrderType::Limit : OrderType::Market,
            quantity,         price,        std::nullopt,
            TimeInForce::Day, std::nullopt, std::nullopt};
  }

  // Status, side, quantity and reject reason of every journal row, once the journal is closed.
  std::vector<std::string> journal_rows() {
    auto logger = take_journal(*gui);
    if (!logger) return {};
    logger->shutdown();
    EXPECT_TRUE(logger->wait_until_finished(10s));
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    const auto path = home.config_dir() / "orders.db";
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT account_id, status, side, quantity, "
                                 "json_extract(raw_json, '$.rejectReason') FROM orders ORDER BY id",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int column = 0; column < 5; ++column) {
        const auto* text = sqlite3_column_text(statement, column);
        row += (column ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }
};

TEST_F(OrderGateCommandsTest, RefusedOrdersNeverReachTheBroker) {
  auto& handle = connect_with({1000, 50000, 5, std::nullopt}, {held("AAPL", 3000)});
  market("AAPL", 99, 100);

  testing::internal::CaptureStderr();
  const auto too_big = place_order(*gui, order(OrderSide::Buy, 5000, 100));
  const auto too_dear = place_order(*gui, order(OrderSide::Buy, 600, std::nullopt));
  const auto through = place_order(*gui, order(OrderSide::Buy, 10, 120));
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(too_big.error(), "Order refused: 5,000 shares exceeds the 1,000-share limit per order");
  EXPECT_EQ(too_dear.error(),
            "Order refused: order value 60,000.00 (600 x 100) exceeds the 50,000.00 order-value limit");
  EXPECT_EQ(through.error(),
            "Order refused: limit 120 is 20.00% through the ask of 100, beyond the 5% price band");
  EXPECT_TRUE(handle.placed_orders().empty());
  EXPECT_NE(log.find("[risk] AAPL side=BUY type=LIMIT qty=5000 price=Some(100.0): Order refused: 5,000"),
            std::string::npos)
      << log;

  // Selling out of the 3,000 held, or closing it by the position's own command, is not size-limited.
  ASSERT_TRUE(place_order(*gui, order(OrderSide::Sell, 3000, 99)));
  ASSERT_TRUE(close_symbol_position(*gui, "AAPL", 1.0, std::nullopt));
  ASSERT_EQ(handle.placed_orders().size(), 2u);
  EXPECT_EQ(handle.placed_orders()[1].quantity, 3000);
  // A close at a limit through the band is refused like any other order.
  EXPECT_EQ(close_symbol_position(*gui, "AAPL", 1.0, 80.0).error(),
            "Order refused: limit 80 is 19.19% through the bid of 99, beyond the 5% price band");
  EXPECT_EQ(handle.placed_orders().size(), 2u);

  const auto rows = journal_rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "A1|REFUSED|BUY|5000.0|" + too_big.error());
  EXPECT_EQ(rows[3].substr(0, 24), "A1|REFUSED|SELL|3000.0|O");
}

TEST_F(OrderGateCommandsTest, DayLossLeavesOnlyReducingOrdersForTheDay) {
  auto& handle = connect_with({std::nullopt, std::nullopt, std::nullopt, 500}, {held("AAPL", 10)});
  market("AAPL", 99, 100, -650);
  EXPECT_EQ(place_order(*gui, order(OrderSide::Buy, 1, 100)).error(),
            "Order refused: day loss of 650.00 has reached the 500.00 day-loss limit; only orders "
            "that reduce a position are accepted until the next session");
  ASSERT_TRUE(close_symbol_position(*gui, "AAPL", 0.5, std::nullopt));

  // The loss recovers, but the limit holds for the rest of the day.
  market("AAPL", 99, 100, 20);
  EXPECT_FALSE(place_order(*gui, order(OrderSide::Buy, 1, 100)));
  EXPECT_EQ(handle.placed_orders().size(), 1u);
  EXPECT_EQ(handle.placed_orders()[0].side, OrderSide::Sell);
}

// The state outlives the process: a restart later the same trading day still refuses an opening
// order, whatever the P&L now says; a record of another day does not.
TEST_F(OrderGateCommandsTest, DayLossHoldsAcrossARestartForTheTradingDay) {
  const RiskConfig limits{std::nullopt, std::nullopt, std::nullopt, 500};
  connect_with(limits, {held("AAPL", 10)});
  market("AAPL", 99, 100, -650);
  ASSERT_FALSE(place_order(*gui, order(OrderSide::Buy, 1, 100)));
  const auto record = home.config_dir() / "day-loss.json";
  ASSERT_TRUE(std::filesystem::exists(record));
  ASSERT_TRUE(disconnect(*gui, *sink));

  // The app starts again: a new GuiState, the P&L recovered.
  connect_with(limits, {held("AAPL", 10)});
  market("AAPL", 99, 100, 20);
  EXPECT_EQ(place_order(*gui, order(OrderSide::Buy, 1, 100)).error(),
            "Order refused: the day loss has reached the 500.00 day-loss limit; only orders that "
            "reduce a position are accepted until the next session");
  ASSERT_TRUE(close_symbol_position(*gui, "AAPL", 0.5, std::nullopt));
  ASSERT_TRUE(disconnect(*gui, *sink));

  // Yesterday's record (New York's day) blocks nothing today.
  const auto yesterday = trading_day(std::chrono::system_clock::now() - std::chrono::hours(24));
  ASSERT_TRUE(write_day_loss_day(record, yesterday));
  connect_with(limits, {held("AAPL", 10)});
  market("AAPL", 99, 100, 20);
  EXPECT_TRUE(place_order(*gui, order(OrderSide::Buy, 1, 100)));
}

TEST(TradingDay, IsNewYorksDateWhateverTheMachinesZone) {
  const auto at = [](int year, int month, int day, int hour, int minute) {
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    return std::chrono::system_clock::from_time_t(::timegm(&utc));
  };
  // Winter (UTC-5) and summer (UTC-4): the day turns at 05:00 and 04:00 UTC.
  EXPECT_EQ(trading_day(at(2026, 3, 6, 4, 59)), "2026-03-05");
  EXPECT_EQ(trading_day(at(2026, 3, 6, 5, 0)), "2026-03-06");
  EXPECT_EQ(trading_day(at(2026, 7, 1, 3, 59)), "2026-06-30");
  EXPECT_EQ(trading_day(at(2026, 7, 1, 4, 0)), "2026-07-01");
}

TEST_F(OrderGateCommandsTest, WithoutLimitsEveryOrderGoesAsBefore) {
  auto& handle = connect_with({}, {});
  // No quote, no P&L, a huge size: nothing is checked.
  ASSERT_TRUE(place_order(*gui, order(OrderSide::Buy, 1e7, std::nullopt)));
  EXPECT_EQ(handle.placed_orders().size(), 1u);
  EXPECT_TRUE(journal_rows().empty());
}

}  // namespace
}  // namespace vantorel::gui::test
