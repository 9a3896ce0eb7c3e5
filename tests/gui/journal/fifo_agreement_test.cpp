// The journal's FIFO and the orders table's (gui/web/pnl.js) on the same orders: the fixture's
// figures are what both give (tests/web/journal.test.js runs the page's side).
#include <map>

#include <gtest/gtest.h>

#include "journal/executions.h"
#include "journal/round_trips.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace vantorel::gui::trade_journal {
namespace {

// Turns each fixture order into a JournalRow, runs the rows through executions_from_rows and
// match_fifo, and adds up the realised result per order id. The sums must equal the fixture's
// "pnl" object, key for key. text and number read optional fields: an absent key, a null or a
// value of another type becomes nullopt, which the row takes as no value.
std::optional<std::string> text(const Json& order, const char* key) {
  const auto found = order.find(key);
  if (found == order.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<double> number(const Json& order, const char* key) {
  const auto found = order.find(key);
  if (found == order.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

TEST(FifoAgreement, TheJournalRealisesWhatTheOrdersTableShows) {
  const auto fixture = parse_json(vantorel::test::read_file(std::string(VANTOREL_FIXTURES_DIR) + "/fifo/orders.json"));
  ASSERT_TRUE(fixture);
  // Without this an empty fixture would pass, since the loop would check nothing.
  ASSERT_FALSE((*fixture)["cases"].empty());
  for (const auto& c : (*fixture)["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    std::vector<JournalRow> rows;
    for (const auto& order : c["orders"]) {
      JournalRow row;
      row.id = static_cast<std::int64_t>(rows.size()) + 1;
      // The same for each row, so it says nothing about their order; the time order comes from
      // transactionTime.
      row.logged_at = "2026-12-17 16:00:00";
      row.account_id = "ACC";
      row.order_id = text(order, "orderId");
      // Read without a fallback, unlike the fields around it: each fixture order must carry a
      // numeric version.
      row.version = order["version"].get<std::int64_t>();
      row.instrument = text(order, "instrument");
      row.side = text(order, "side");
      row.order_type = text(order, "type");
      row.status = text(order, "status");
      row.filled_quantity = number(order, "filledQuantity");
      row.average_price = number(order, "averagePrice");
      row.transaction_time = text(order, "transactionTime");
      // Only the first leg decides the effect, so each order needs at least one leg. A missing or
      // different text becomes Unknown.
      const auto effect = text(order["legs"][0], "positionEffect");
      row.effect = effect == "OPENING" ? PositionEffect::Opening
                   : effect == "CLOSING" ? PositionEffect::Closing
                                         : PositionEffect::Unknown;
      rows.push_back(row);
    }
    const auto found = executions_from_rows(rows);
    const auto fifo = match_fifo(found.executions);
    std::map<std::string, double> realised;
    for (std::size_t i = 0; i < found.executions.size(); ++i) {
      // realised runs parallel to the executions. One without a figure creates no map entry, so an
      // order that realised nothing must be absent from the fixture's "pnl" too.
      if (fifo.realised[i]) realised[found.executions[i].order_id] += *fifo.realised[i];
    }
    std::map<std::string, double> expected;
    for (const auto& [chain, pnl] : c["pnl"].items()) expected[chain] = pnl.get<double>();
    // Equal sizes plus the presence check below mean that both sides name exactly the same orders.
    ASSERT_EQ(realised.size(), expected.size());
    for (const auto& [chain, pnl] : expected) {
      ASSERT_TRUE(realised.count(chain)) << chain;
      EXPECT_NEAR(realised[chain], pnl, 1e-9) << chain;
    }
  }
}

}  // namespace
}  // namespace vantorel::gui::trade_journal
