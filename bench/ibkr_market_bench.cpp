// IBKR market-data figures: tick messages decoded, folded into quotes and applied to the trading
// state (the realistic account's), per second, for 50 streaming symbols; and level 2 operations
// folded into books.
#include <benchmark/benchmark.h>

#include "ibkr/market_data.h"
#include "ibkr/tws/decode.h"
#include "realistic_account.h"
#include "state.h"
#include "tws_bench_support.h"

namespace vantorel {
namespace {

using bench::QuietStderr;
using bench::body_of;

// 50 symbols with quote lines (and books, for the depth figure) at a fake gateway, and message
// bodies for them as TWS writes them.
struct Fixture {
  test::FakeTwsGateway gateway;
  std::shared_ptr<ibkr::tws::TwsClient> client;
  std::optional<ibkr::tws::Subscription> feed;
  ibkr::MarketData market;
  std::vector<std::string> symbols;

  Fixture() {
    auto connected = ibkr::tws::TwsClient::connect(gateway.address(), 1);
    if (!connected) throw std::runtime_error(connected.error());
    client = *connected;
    feed.emplace(std::move(*client->market_data_feed()));
    // Symbols of the realistic account, so the quotes land among the ones its state holds.
    for (int i = 0; i < 50; ++i) symbols.push_back(realistic::symbol_of(i));
  }
};

// Bid and ask ticks alternating over the 50 symbols (each with its size), as the quote stream of
// a busy session: decoded, folded, and every 64 messages (a batch the market-data thread takes at
// once when busy) the changed quotes applied to the state.
void BM_IbkrTicksDecodedAndApplied(benchmark::State& state) {
  QuietStderr quiet;
  Fixture f;
  if (!f.market.subscribe_quotes(*f.client, f.symbols)) {
    state.SkipWithError("subscribe failed");
    return;
  }
  std::vector<std::string> bodies;
  for (int round = 0; round < 20; ++round) {
    for (const auto& symbol : f.symbols) {
      const auto id = f.market.request_id(ibkr::FeedKind::Quote, symbol);
      const double price = 100 + round * 0.01;
      bodies.push_back(body_of(test::tws::tick_price(176, static_cast<int>(*id), 1 + round % 2, price, 300 + round)));
    }
  }
  AppState app = realistic::make_state();
  std::vector<BrokerEvent> out;
  std::size_t next = 0;
  std::int64_t now_ms = 1'765'000'000'000;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      auto message = ibkr::tws::decode_message(bodies[next], 176);
      next = (next + 1) % bodies.size();
      f.market.handle(*message, ++now_ms, nullptr, out);
    }
    f.market.flush(out);
    for (auto& event : out) app.apply(std::move(event));
    out.clear();
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations() * 64), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IbkrTicksDecodedAndApplied);

// Smart-depth updates over 10 books (rows 0-9 a side), folded, a snapshot per changed book every
// 64 operations.
void BM_IbkrDepthOperationsFolded(benchmark::State& state) {
  QuietStderr quiet;
  Fixture f;
  std::vector<std::string> books(f.symbols.begin(), f.symbols.begin() + 10);
  if (!f.market.subscribe_depth(*f.client, books, {})) {
    state.SkipWithError("subscribe failed");
    return;
  }
  std::vector<BrokerEvent> out;
  std::vector<std::string> bodies;
  for (const auto& symbol : books) {
    const auto id = static_cast<int>(*f.market.request_id(ibkr::FeedKind::Depth, symbol));
    for (int row = 0; row < 10; ++row) {
      for (int side = 0; side < 2; ++side) {
        bodies.push_back(body_of(test::tws::market_depth_l2(176, id, row, "NSDQ", 0, side, 100 - row * 0.01, 100, true)));
      }
    }
  }
  // Fill the books once, then stream updates in place.
  for (const auto& body : bodies) f.market.handle(*ibkr::tws::decode_message(body, 176), 0, nullptr, out);
  bodies.clear();
  for (const auto& symbol : books) {
    const auto id = static_cast<int>(*f.market.request_id(ibkr::FeedKind::Depth, symbol));
    for (int row = 0; row < 10; ++row) {
      bodies.push_back(body_of(test::tws::market_depth_l2(176, id, row, "ARCA", 1, row % 2, 100.5 - row * 0.01, 200 + row, true)));
    }
  }
  out.clear();
  std::size_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      f.market.handle(*ibkr::tws::decode_message(bodies[next], 176), 0, nullptr, out);
      next = (next + 1) % bodies.size();
    }
    f.market.flush(out);
    benchmark::DoNotOptimize(out.size());
    out.clear();
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_IbkrDepthOperationsFolded);

}  // namespace
}  // namespace vantorel

BENCHMARK_MAIN();
