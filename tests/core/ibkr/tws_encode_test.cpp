/*
 * Pins the fields that the request encoders write at the current server version and at older ones.
 * Apart from the handshake, an encoder's result goes through tws_fields, which splits it at the
 * NULs, so a missing, extra or shifted field shows up in the comparison. An empty string closing
 * an expected list is a real trailing field.
 */
#include <gtest/gtest.h>

#include "ibkr/tws/encode.h"
#include "tws_fixture.h"

namespace vantorel::ibkr::tws {
namespace {

using test::tws_fields;
using Fields = std::vector<std::string>;

TEST(TwsEncode, HandshakeAndStartApi) {
  // Compared as raw bytes: API and a NUL, a big-endian length of 9, then the nine characters of
  // v100..176. The explicit 17 is needed because a string built from the bare literal would stop
  // at the first NUL.
  EXPECT_EQ(encode_handshake(), std::string("API\0\0\0\0\x09v100..176", 17));
  EXPECT_EQ(tws_fields(encode_start_api(176, 2001)), (Fields{"71", "2", "2001", ""}));
  EXPECT_EQ(tws_fields(encode_start_api(71, 2001)), (Fields{"71", "2", "2001"}));
}

TEST(TwsEncode, SnapshotRequests) {
  EXPECT_EQ(tws_fields(encode_request_managed_accounts()), (Fields{"17", "1"}));
  EXPECT_EQ(tws_fields(encode_request_positions()), (Fields{"61", "1"}));
  EXPECT_EQ(tws_fields(encode_cancel_positions()), (Fields{"64", "1"}));
  EXPECT_EQ(tws_fields(encode_request_all_open_orders()), (Fields{"16", "1"}));
  EXPECT_EQ(tws_fields(encode_request_account_summary(7, "All", "NetLiquidation,$LEDGER:ALL")),
            (Fields{"62", "1", "7", "All", "NetLiquidation,$LEDGER:ALL"}));
  EXPECT_EQ(tws_fields(encode_cancel_account_summary(7)), (Fields{"63", "1", "7"}));
  EXPECT_EQ(tws_fields(encode_request_pnl(9, "DU1", "")), (Fields{"92", "9", "DU1", ""}));
  EXPECT_EQ(tws_fields(encode_cancel_pnl(9)), (Fields{"93", "9"}));
  EXPECT_EQ(tws_fields(encode_request_matching_symbols(3, "AA")), (Fields{"81", "3", "AA"}));
  EXPECT_EQ(tws_fields(encode_cancel_order(176, 15)), (Fields{"4", "1", "15", ""}));
  EXPECT_EQ(tws_fields(encode_cancel_order(127, 15)), (Fields{"4", "1", "15"}));
  EXPECT_EQ(tws_fields(encode_request_contract_details(176, 5, stock_contract("AAPL"))),
            (Fields{"9", "8", "5", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0",
                    "", "", ""}));
  // Checks only the count: one field fewer than the 19 listed for version 176.
  EXPECT_EQ(tws_fields(encode_request_contract_details(127, 5, stock_contract("AAPL"))).size(), 18u);
}

TEST(TwsEncode, PlaceOrderLayoutsAtTheCurrentAndAnOldVersion) {
  OrderRequest order{"BUY", 100, "LMT", 150.25, std::nullopt, "GTC", "DU1"};
  const auto current = tws_fields(encode_place_order(176, 101, stock_contract("AAPL"), order));
  // Stops the test on a mismatch, so the range and indexes below stay inside the vector.
  ASSERT_EQ(current.size(), 115u);
  // The fields a trader sets, where the layout puts them.
  EXPECT_EQ((Fields(current.begin(), current.begin() + 24)),
            (Fields{"3", "101", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "",
                    "", "BUY", "100", "LMT", "150.25", "", "GTC", "", "DU1"}));
  EXPECT_EQ(current[27], "1");  // transmit
  // Below version 145 a message version follows the id.
  const auto old = tws_fields(encode_place_order(127, 101, stock_contract("AAPL"), order));
  EXPECT_EQ(old[1], "45");
  EXPECT_EQ(old[2], "101");
  EXPECT_EQ(old[17], "BUY");
  // Quantities keep their fraction from version 101 on, and are whole below.
  order.total_quantity = 0.5;
  // The quantity sits at 17 here but at 18 for version 100, which has the extra message version.
  EXPECT_EQ(tws_fields(encode_place_order(176, 1, stock_contract("A"), order))[17], "0.5");
  EXPECT_EQ(tws_fields(encode_place_order(100, 1, stock_contract("A"), order))[18], "0");
}

}  // namespace
}  // namespace vantorel::ibkr::tws
