// Our TWS API client's requests, field by field, against the ones the independent client
// @stoqey/ib sent for the same requests (saved by the peer test, tws_peer.test.js, which runs
// first). The peer test sets the reference clients' values for the fields it would otherwise
// leave empty, so any difference here is a field our client writes differently from both.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "ibkr/fetch.h"
#include "ibkr/tws/encode.h"
#include "ibkr/tws/framing.h"
#include "support/paths.h"

namespace vantorel::ibkr::tws {
namespace {

using Fields = std::vector<std::string>;

Fields fields_of(const std::string& body) {
  const auto split = split_fields(body);
  if (!split) {
    ADD_FAILURE() << "our encoder wrote a body that does not split: " << split.error();
    return {};
  }
  return Fields(split->begin(), split->end());
}

// Our encoding of each request the peer test made, with the same ids and values.
std::map<std::string, std::function<std::string(int)>> our_requests() {
  const OrderRequest market{"BUY", 100, "MKT", std::nullopt, std::nullopt, "DAY", "DU1234567"};
  const OrderRequest limit{"SELL", 5, "LMT", 187.25, std::nullopt, "GTC", "DU1234567"};
  return {
      {"start_api", [](int v) { return encode_start_api(v, 7); }},
      {"managed_accounts", [](int) { return encode_request_managed_accounts(); }},
      {"positions", [](int) { return encode_request_positions(); }},
      {"all_open_orders", [](int) { return encode_request_all_open_orders(); }},
      {"account_summary", [](int) { return encode_request_account_summary(9001, "All", account_summary_tags); }},
      {"pnl", [](int) { return encode_request_pnl(9002, "DU1234567", ""); }},
      {"matching_symbols", [](int) { return encode_request_matching_symbols(9003, "AA"); }},
      {"contract_details",
       [](int v) { return encode_request_contract_details(v, 9004, stock_contract("AAPL")); }},
      {"place_order_mkt",
       [market](int v) { return encode_place_order(v, 101, stock_contract("AAPL"), market); }},
      {"place_order_lmt",
       [limit](int v) { return encode_place_order(v, 102, stock_contract("AAPL"), limit); }},
      {"cancel_order", [](int v) { return encode_cancel_order(v, 102); }},
  };
}

TEST(TwsPeerCompare, OurRequestsMatchTheIndependentClientsFieldByField) {
  const char* dir = std::getenv("VANTOREL_TWS_PEER_FIELDS_DIR");
  if (dir == nullptr) GTEST_SKIP() << "VANTOREL_TWS_PEER_FIELDS_DIR not set (node missing?)";
  const auto requests = our_requests();
  for (const int version : {176, 127}) {
    SCOPED_TRACE(version);
    const std::filesystem::path file =
        std::filesystem::path(dir) / ("stoqey_ib_" + std::to_string(version) + ".json");
    ASSERT_TRUE(std::filesystem::exists(file)) << file << " missing: the peer test did not run";
    const auto saved = nlohmann::json::parse(test::read_whole_file(file));
    ASSERT_EQ(saved.at("serverVersion").get<int>(), version);
    const auto& theirs = saved.at("requests");
    for (const auto& [name, encode] : requests) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(theirs.contains(name)) << "the peer test saved no " << name;
      const Fields peer = theirs.at(name).at("fields").get<Fields>();
      const Fields ours = fields_of(encode(version));
      EXPECT_EQ(ours.size(), peer.size());
      for (std::size_t i = 0; i < std::min(ours.size(), peer.size()); ++i) {
        EXPECT_EQ(ours[i], peer[i]) << "field " << i;
      }
    }
    // Every request the peer saved has its counterpart here.
    for (const auto& [name, _] : theirs.items()) EXPECT_TRUE(requests.count(name)) << name;
  }
}

}  // namespace
}  // namespace vantorel::ibkr::tws
