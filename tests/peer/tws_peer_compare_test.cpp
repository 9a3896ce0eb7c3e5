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
#include "ibkr/tws/decode.h"
#include "ibkr/tws/encode.h"
#include "ibkr/tws/framing.h"
#include "support/fake_tws_messages.h"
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

// Our encoding of each request the peer test made at that version, with the same ids and values.
std::map<std::string, std::function<std::string(int)>> our_requests(int version) {
  const OrderRequest market{"BUY", 100, "MKT", std::nullopt, std::nullopt, "DAY", "DU1234567"};
  const OrderRequest limit{"SELL", 5, "LMT", 187.25, std::nullopt, "GTC", "DU1234567"};
  std::map<std::string, std::function<std::string(int)>> requests = {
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
      {"market_data_type", [](int) { return encode_request_market_data_type(3); }},
      {"market_data", [](int v) { return encode_request_market_data(v, 9010, stock_contract("AAPL")); }},
      {"cancel_market_data", [](int) { return encode_cancel_market_data(9010); }},
      // Smart depth where the server has it; the old server's request is the plain one.
      {"market_depth",
       [](int v) { return encode_request_market_depth(v, 9011, stock_contract("AAPL"), 10, v >= 146); }},
      {"cancel_market_depth", [](int v) { return encode_cancel_market_depth(v, 9011, v >= 146); }},
  };
  if (version >= server_version::tick_by_tick) {
    requests["tick_by_tick"] = [](int v) {
      return encode_request_tick_by_tick(v, 9012, stock_contract("AAPL"), "AllLast");
    };
    requests["cancel_tick_by_tick"] = [](int) { return encode_cancel_tick_by_tick(9012); };
  }
  return requests;
}

// What our decoder reads from the messages the fake wrote in the peer test's market-data
// exchange, in @stoqey/ib's event shapes: a price tick with a size is a price and a size event.
nlohmann::json our_decoded(int v) {
  namespace fake = test::tws;
  auto decode = [v](const fake::Fields& fields) {
    std::string body;
    for (const auto& f : fields) body += f + '\0';
    auto message = decode_message(body, v);
    EXPECT_TRUE(message.has_value()) << (message ? "" : message.error());
    return message ? *message : Message{Unhandled{}};
  };
  nlohmann::json ticks = nlohmann::json::array();
  auto tick = [&](const fake::Fields& fields) {
    const auto m = decode(fields);
    if (auto* p = std::get_if<TickPrice>(&m)) {
      ticks.push_back({"price", p->tick_type, p->price.value_or(-1)});
      const int size_kind = p->tick_type == 1 ? 0 : p->tick_type == 2 ? 3 : 5;
      if (p->size) ticks.push_back({"size", size_kind, *p->size});
    } else if (auto* z = std::get_if<TickSize>(&m)) {
      ticks.push_back({"size", z->tick_type, z->size.value_or(-1)});
    }
  };
  const int quote = 9010, depth = 9011;
  const auto type = std::get<MarketDataType>(decode(fake::market_data_type(quote, 1)));
  tick(fake::tick_price(v, quote, 1, 187.25, 300));
  tick(fake::tick_price(v, quote, 2, 187.27, 200));
  tick(fake::tick_price(v, quote, 4, 187.26, 100));
  tick(fake::tick_size(v, quote, 8, 125000));
  tick(fake::tick_price(v, quote, 1, 187.3, 300));
  nlohmann::json rows = nlohmann::json::array();
  auto row = [&](const fake::Fields& fields) {
    const auto d = std::get<DepthOperation>(decode(fields));
    rows.push_back({d.position, d.market_maker, d.operation, d.side, d.price, d.size.value_or(-1), d.smart_depth});
  };
  const bool smart = v >= 146;
  row(fake::market_depth_l2(v, depth, 0, "NSDQ", 0, 1, 187.3, 100, smart));
  row(fake::market_depth_l2(v, depth, 0, "ARCA", 0, 0, 187.27, 200, smart));
  row(fake::market_depth_l2(v, depth, 1, "ARCA", 0, 1, 187.29, 200, smart));
  row(fake::market_depth_l2(v, depth, 1, "BATS", 0, 0, 187.28, 300, smart));
  row(fake::market_depth_l2(v, depth, 2, "BATS", 0, 1, 187.28, 300, smart));
  row(fake::market_depth_l2(v, depth, 2, "NSDQ", 0, 0, 187.29, 400, smart));
  row(fake::market_depth_l2(v, depth, 0, "EDGX", 1, 1, 187.29, 700, smart));
  nlohmann::json prints = nlohmann::json::array();
  if (v >= server_version::tick_by_tick) {
    const auto p = std::get<TickByTickTrade>(decode(fake::tick_by_tick_last(v, 9012, 2, 0, 187.31, 200, 0, "ARCA", "")));
    prints.push_back({p.price, p.size.value_or(-1), p.attributes, p.exchange, p.special_conditions});
  }
  return {{"types", {type.type}}, {"ticks", ticks}, {"depth", rows}, {"prints", prints}};
}

TEST(TwsPeerCompare, OurRequestsMatchTheIndependentClientsFieldByField) {
  const char* dir = std::getenv("VANTOREL_TWS_PEER_FIELDS_DIR");
  if (dir == nullptr) GTEST_SKIP() << "VANTOREL_TWS_PEER_FIELDS_DIR not set (node missing?)";
  for (const int version : {176, 127}) {
    SCOPED_TRACE(version);
    const auto requests = our_requests(version);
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

TEST(TwsPeerCompare, OurDecoderReadsTheFakesMarketDataAsTheIndependentClientDoes) {
  const char* dir = std::getenv("VANTOREL_TWS_PEER_FIELDS_DIR");
  if (dir == nullptr) GTEST_SKIP() << "VANTOREL_TWS_PEER_FIELDS_DIR not set (node missing?)";
  for (const int version : {176, 127}) {
    SCOPED_TRACE(version);
    const std::filesystem::path file =
        std::filesystem::path(dir) / ("stoqey_ib_" + std::to_string(version) + ".json");
    ASSERT_TRUE(std::filesystem::exists(file)) << file << " missing: the peer test did not run";
    const auto saved = nlohmann::json::parse(test::read_whole_file(file));
    ASSERT_TRUE(saved.contains("decoded") && saved.at("decoded").is_object())
        << "the peer test saved no decoded market data";
    auto theirs = saved.at("decoded");
    // The print's time is the fake's clock when it was sent; the rest must agree.
    for (auto& print : theirs.at("prints")) print.erase(print.begin(), print.begin() + 2);
    auto ours = our_decoded(version);
    // The independent client derives a size tick from each price tick but tests the size kind for
    // truth, so it never reports the bid size (kind 0) that rides on the bid; ours does.
    auto& our_ticks = ours.at("ticks");
    for (auto tick = our_ticks.begin(); tick != our_ticks.end();) {
      const bool bid_size = tick->at(0) == "size" && tick->at(1) == 0;
      tick = bid_size ? our_ticks.erase(tick) : tick + 1;
    }
    for (const char* part : {"types", "ticks", "depth", "prints"}) {
      SCOPED_TRACE(part);
      EXPECT_EQ(ours.at(part), theirs.at(part));
    }
  }
}

}  // namespace
}  // namespace vantorel::ibkr::tws
