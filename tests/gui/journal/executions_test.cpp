// Executions from journalled order versions.
#include "journal/executions.h"

#include <gtest/gtest.h>

#include "journal/trading_days.h"


// The cases' tables leave their trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
namespace vantorel::gui::trade_journal {
namespace {

// Feeds small tables of order versions to executions_from_rows and compares the executions that
// come out. A Version holds just the fields a case varies; rows_of turns a list of them into full
// JournalRows, giving each an id and a journal time from its place in the list. The single test
// then checks each case's executions in order, together with the number of fills left out. Filled
// quantities are running totals per order, so an execution is the difference between one version
// and what came before it.
struct Version {
  std::string order_id;
  std::optional<std::int64_t> version;
  std::string status;
  double filled = 0;
  std::optional<double> average;
  std::string time;  // transaction_time ("" for none)
  std::string side = "BUY";
};

std::vector<JournalRow> rows_of(const std::vector<Version>& versions) {
  std::vector<JournalRow> out;
  std::int64_t id = 0;
  for (const auto& v : versions) {
    JournalRow row;
    row.id = ++id;
    // The seconds equal the row's id, padded to two digits: the second row is logged at 15:00:02,
    // which is the time expected when a row has no broker time. Ids above 59 would no longer give
    // a valid time.
    row.logged_at = "2026-12-17 15:00:" + std::string(id < 10 ? "0" : "") + std::to_string(id);
    row.account_id = "ACC";
    row.order_id = v.order_id;
    row.version = v.version;
    row.instrument = "AAPL";
    row.side = v.side;
    row.order_type = "LIMIT";
    row.status = v.status;
    row.filled_quantity = v.filled;
    row.average_price = v.average;
    // An empty time leaves the field unset, so the row falls back on logged_at.
    if (!v.time.empty()) row.transaction_time = v.time;
    out.push_back(row);
  }
  return out;
}

// Quantities here are unsigned even for a sell; the order of the entries is part of what is
// checked.
struct Expected {
  std::string order_id;
  double quantity;
  double price;
  std::string time;  // ISO
};

struct Case {
  const char* name;
  std::vector<Version> versions;
  std::vector<Expected> executions;
  // Counts fills that have a quantity but no price, which give no execution.
  std::size_t left_out = 0;
};

TEST(ExecutionsFromVersions, EachFillIsTheQuantityThatChanged) {
  // A part's price is the change in total value over the change in quantity: 40 at 10.0, then 100
  // at an average of 10.6, gives (1060 - 400) / 60 = 11.0. The IBKR rows work the same way: (70 -
  // 30) / 10 = 4.0. After an unpriced 40 there is no earlier value to subtract, so the next 60
  // take the average, 10.6. In the correction case 40, 30, 40 yields one fill, because coming back
  // up to a quantity already counted adds nothing.
  const std::vector<Case> cases = {
      {"a new order and its fill",
       {{"1", 1, "WORKING", 0, std::nullopt, "2026-12-17T15:00:00Z"},
        {"1", 2, "COMPLETED", 100, 10.0, "2026-12-17T15:00:05Z"}},
       {{"1", 100, 10.0, "2026-12-17T15:00:05Z"}}},
      {"partial fills price each part so the parts average to the order's price",
       {{"1", 1, "WORKING", 0, std::nullopt, "2026-12-17T15:00:00Z"},
        {"1", 2, "WORKING", 40, 10.0, "2026-12-17T15:00:01Z"},
        {"1", 3, "COMPLETED", 100, 10.6, "2026-12-17T15:00:02Z"}},
       {{"1", 40, 10.0, "2026-12-17T15:00:01Z"}, {"1", 60, 11.0, "2026-12-17T15:00:02Z"}}},
      {"a cancel after a partial fill adds nothing",
       {{"1", 1, "WORKING", 0, std::nullopt, "2026-12-17T15:00:00Z"},
        {"1", 2, "WORKING", 30, 5.0, "2026-12-17T15:00:01Z"},
        {"1", 3, "CANCELED", 30, 5.0, "2026-12-17T15:00:09Z"}},
       {{"1", 30, 5.0, "2026-12-17T15:00:01Z"}}},
      {"a cancel whose version is the first to show the fill still counts the fill",
       {{"1", 1, "WORKING", 0, std::nullopt, "2026-12-17T15:00:00Z"},
        {"1", 3, "CANCELED", 30, 5.0, "2026-12-17T15:00:09Z"}},
       {{"1", 30, 5.0, "2026-12-17T15:00:09Z"}}},
      {"replaced versions (price changes) give nothing; versions are taken in version order",
       {{"1", 3, "COMPLETED", 50, 20.0, "2026-12-17T15:00:09Z"},
        {"1", 1, "WORKING", 0, std::nullopt, "2026-12-17T15:00:00Z"},
        {"1", 2, "WORKING", 0, std::nullopt, "2026-12-17T15:00:04Z"}},
       {{"1", 50, 20.0, "2026-12-17T15:00:09Z"}}},
      {"rows without versions (IBKR) in journal order; repeats of a state add nothing",
       {{"7", std::nullopt, "SUBMITTED", 0, std::nullopt, ""},
        {"7", std::nullopt, "SUBMITTED", 10, 3.0, ""},
        {"7", std::nullopt, "SUBMITTED", 10, 3.0, ""},
        {"7", std::nullopt, "FILLED", 20, 3.5, ""}},
       // No broker time: the time the row was journalled.
       {{"7", 10, 3.0, "2026-12-17T15:00:02Z"}, {"7", 10, 4.0, "2026-12-17T15:00:04Z"}}},
      {"a sell's signed quantity is a quantity; orders interleave by time",
       {{"1", 2, "COMPLETED", -100, 10.0, "2026-12-17T15:00:05Z", "SELL"},
        {"2", 2, "COMPLETED", 5, 9.0, "2026-12-17T15:00:03Z"}},
       {{"2", 5, 9.0, "2026-12-17T15:00:03Z"}, {"1", 100, 10.0, "2026-12-17T15:00:05Z"}}},
      {"a fill without a price is left out, and the next fill is priced at its average",
       {{"1", 1, "WORKING", 40, std::nullopt, "2026-12-17T15:00:01Z"},
        {"1", 2, "COMPLETED", 100, 10.6, "2026-12-17T15:00:02Z"}},
       {{"1", 60, 10.6, "2026-12-17T15:00:02Z"}},
       1},
      {"a filled quantity that goes down (a correction) is not a fill",
       {{"1", 1, "WORKING", 40, 10.0, "2026-12-17T15:00:01Z"},
        {"1", 2, "WORKING", 30, 10.0, "2026-12-17T15:00:02Z"},
        {"1", 3, "COMPLETED", 40, 10.0, "2026-12-17T15:00:03Z"}},
       {{"1", 40, 10.0, "2026-12-17T15:00:01Z"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows go in as the table lists them, so putting versions and executions in order is left to
    // the function under test.
    const auto found = executions_from_rows(rows_of(c.versions));
    EXPECT_EQ(found.fills_left_out, c.left_out);
    // Guards the indexing below. A failed ASSERT returns from the whole test, so the cases after
    // it do not run.
    ASSERT_EQ(found.executions.size(), c.executions.size());
    for (std::size_t i = 0; i < c.executions.size(); ++i) {
      const auto& got = found.executions[i];
      EXPECT_EQ(got.order_id, c.executions[i].order_id);
      // Quantities and prices come from subtraction and division of doubles, so they are compared
      // within a tolerance.
      EXPECT_NEAR(got.quantity, c.executions[i].quantity, 1e-9);
      EXPECT_NEAR(got.price, c.executions[i].price, 1e-9);
      EXPECT_EQ(iso_time_text(got.time_ms), c.executions[i].time);
      EXPECT_EQ(got.account, "ACC");
      EXPECT_EQ(got.symbol, "AAPL");
    }
  }
}

}  // namespace
}  // namespace vantorel::gui::trade_journal
