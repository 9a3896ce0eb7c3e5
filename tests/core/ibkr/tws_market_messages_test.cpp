// The market-data messages at the current and an old server version: what the fake gateway writes
// decodes to the values it wrote with no field left over, and our requests have the layout of
// their version (the peer test checks the same layouts against an independent client).
#include <gtest/gtest.h>

#include "ibkr/tws/decode.h"
#include "ibkr/tws/encode.h"
#include "support/fake_tws_messages.h"
#include "tws_fixture.h"

namespace vantorel::ibkr::tws {
namespace {

using test::tws_body;
using test::tws_fields;
namespace fake = test::tws;

template <class M>
M decoded(const fake::Fields& fields, int version) {
  std::size_t unread = 99;
  auto message = decode_message(tws_body(fields), version, &unread);
  EXPECT_TRUE(message.has_value()) << (message ? "" : message.error());
  EXPECT_EQ(unread, 0u);
  if (!message || !std::holds_alternative<M>(*message)) {
    ADD_FAILURE() << "not the message kind expected";
    return M{};
  }
  return std::get<M>(*message);
}

TEST(TwsMarketMessages, TheFakesMarketDataDecodesToWhatItWroteAtBothVersions) {
  for (const int v : {176, 127}) {
    SCOPED_TRACE(v);
    const auto price = decoded<TickPrice>(fake::tick_price(v, 7, 1, 187.25, 300), v);
    EXPECT_EQ(price.request_id, 7);
    EXPECT_EQ(price.tick_type, 1);
    EXPECT_EQ(price.price, 187.25);
    EXPECT_EQ(price.size, 300.0);

    const auto size = decoded<TickSize>(fake::tick_size(v, 7, 74, 125000), v);
    EXPECT_EQ(size.tick_type, 74);
    EXPECT_EQ(size.size, 125000.0);

    const auto type = decoded<MarketDataType>(fake::market_data_type(7, 3), v);
    EXPECT_EQ(type.request_id, 7);
    EXPECT_EQ(type.type, 3);

    const auto depth = decoded<DepthOperation>(fake::market_depth_l2(v, 8, 2, "ARCA", 1, 0, 187.3, 400, true), v);
    EXPECT_EQ(depth.request_id, 8);
    EXPECT_EQ(depth.position, 2);
    EXPECT_EQ(depth.market_maker, "ARCA");
    EXPECT_EQ(depth.operation, 1);
    EXPECT_EQ(depth.side, 0);
    EXPECT_EQ(depth.price, 187.3);
    EXPECT_EQ(depth.size, 400.0);
    EXPECT_EQ(depth.smart_depth, v >= 146);  // the old layout has no such field

    const auto print = decoded<TickByTickTrade>(
        fake::tick_by_tick_last(v, 9, 2, 1765000000, 187.26, 100, 2, "EDGX", "@ I"), v);
    EXPECT_EQ(print.request_id, 9);
    EXPECT_EQ(print.tick_type, 2);
    EXPECT_EQ(print.time, 1765000000);
    EXPECT_EQ(print.price, 187.26);
    EXPECT_EQ(print.size, 100.0);
    EXPECT_EQ(print.attributes, 2);
    EXPECT_EQ(print.exchange, "EDGX");
    EXPECT_EQ(print.special_conditions, "@ I");
  }
}

TEST(TwsMarketMessages, UnsetPricesLevelOneDepthAndOtherTickByTickKinds) {
  // TWS's unset price and an empty size are unset, not numbers.
  const auto unset = decoded<TickPrice>({"1", "3", "7", "2", fake::kUnsetDouble, "", "0"}, 176);
  EXPECT_EQ(unset.price, std::nullopt);
  EXPECT_EQ(unset.size, std::nullopt);
  // Message version 1 has no size and no attributes.
  const auto v1 = decoded<TickPrice>({"1", "1", "7", "4", "10.5"}, 176);
  EXPECT_EQ(v1.price, 10.5);
  // updateMktDepth (one exchange's book) has no venue.
  const auto level1 = decoded<DepthOperation>({"12", "1", "8", "0", "0", "1", "10.25", "300"}, 176);
  EXPECT_EQ(level1.market_maker, "");
  EXPECT_EQ(level1.side, 1);
  EXPECT_EQ(level1.size, 300.0);
  // Bid/ask and midpoint ticks are walked whole and not used.
  for (const auto& fields : {fake::Fields{"99", "9", "3", "1765000000", "1.5", "1.6", "100", "200", "0"},
                             fake::Fields{"99", "9", "4", "1765000000", "1.55"}}) {
    std::size_t unread = 99;
    auto message = decode_message(tws_body(fields), 176, &unread);
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(std::holds_alternative<Unhandled>(*message));
  }
  // A print cut short is dropped with the reason, not misread.
  auto cut = decode_message(tws_body({"99", "9", "2", "1765000000", "1.5"}), 176);
  EXPECT_FALSE(cut.has_value());
}

TEST(TwsMarketMessages, RequestsHaveTheLayoutOfTheirVersion) {
  const Contract aapl = stock_contract("AAPL");
  using F = std::vector<std::string>;
  const F contract = {"0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", ""};
  auto with = [](F head, const F& middle, const F& tail) {
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  EXPECT_EQ(tws_fields(encode_request_market_data_type(3)), (F{"59", "1", "3"}));
  EXPECT_EQ(tws_fields(encode_request_market_data(176, 5, aapl)), with({"1", "11", "5"}, contract, {"0", "", "0", "0", ""}));
  EXPECT_EQ(tws_fields(encode_request_market_data(110, 5, aapl)), with({"1", "11", "5"}, contract, {"0", "", "0", ""}));
  EXPECT_EQ(tws_fields(encode_cancel_market_data(5)), (F{"2", "1", "5"}));
  EXPECT_EQ(tws_fields(encode_request_market_depth(176, 6, aapl, 10, true)), with({"10", "5", "6"}, contract, {"10", "1", ""}));
  F old_contract = contract;
  old_contract.erase(old_contract.begin() + 8);  // no primary exchange before 149
  EXPECT_EQ(tws_fields(encode_request_market_depth(127, 6, aapl, 10, false)), with({"10", "5", "6"}, old_contract, {"10", ""}));
  EXPECT_EQ(tws_fields(encode_cancel_market_depth(176, 6, true)), (F{"11", "1", "6", "1"}));
  EXPECT_EQ(tws_fields(encode_cancel_market_depth(127, 6, false)), (F{"11", "1", "6"}));
  EXPECT_EQ(tws_fields(encode_request_tick_by_tick(176, 7, aapl, "AllLast")), with({"97", "7"}, contract, {"AllLast", "0", "0"}));
  EXPECT_EQ(tws_fields(encode_request_tick_by_tick(138, 7, aapl, "Last")), with({"97", "7"}, contract, {"Last"}));
  EXPECT_EQ(tws_fields(encode_cancel_tick_by_tick(7)), (F{"98", "7"}));
}

}  // namespace
}  // namespace vantorel::ibkr::tws
