// IBKR connector figures: connect-to-snapshot time against the loopback fake gateway, decode
// throughput of open-order messages, and the client-side cost of place_order.
#include <benchmark/benchmark.h>

#include "ibkr/connector.h"
#include "ibkr/tws/decode.h"
#include "tws_bench_support.h"

namespace vantorel {
namespace {

using bench::QuietStderr;
using bench::body_of;
using bench::config_for;

// Handshake, managed accounts, positions, every open order (one typed into TWS with all its
// blocks), the account summary, and both subscriptions opened.
void BM_IbkrConnectToSnapshot(benchmark::State& state) {
  test::FakeTwsGateway gateway(test::default_fake_tws_script(), static_cast<int>(state.range(0)));
  QuietStderr quiet;
  for (auto _ : state) {
    auto session = ibkr::connect(config_for(gateway));
    if (!session) {
      state.SkipWithError(session.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(session->state.orders.size());
    state.PauseTiming();
    session->handle->disconnect();
    session->streamer.reset();
    session->handle.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_IbkrConnectToSnapshot)->Arg(176)->Arg(127)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open orders as the fake gateway writes them at 176: a plain limit order, and one typed into TWS
// with every variable block (combo legs, scale, hedge, delta-neutral, algo, six conditions).
std::string order_body(std::size_t index) {
  const auto script = test::default_fake_tws_script();
  return body_of(test::tws::open_order(176, script.open_orders.at(index)));
}

void decode_bench(benchmark::State& state, const std::string& body) {
  std::size_t unread = 0;
  for (auto _ : state) {
    auto message = ibkr::tws::decode_message(body, 176, &unread);
    benchmark::DoNotOptimize(message);
  }
  if (unread != 0) state.SkipWithError("the body does not match the 176 layout");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_IbkrDecodeOpenOrderFromTwsWindow(benchmark::State& state) { decode_bench(state, order_body(4)); }
BENCHMARK(BM_IbkrDecodeOpenOrderFromTwsWindow);

void BM_IbkrDecodePlainOpenOrder(benchmark::State& state) { decode_bench(state, order_body(0)); }
BENCHMARK(BM_IbkrDecodePlainOpenOrder);

// From the call to "Order N submitted": checks, the order id, the 115-field body, the socket write.
void BM_IbkrPlaceOrder(benchmark::State& state) {
  test::FakeTwsGateway gateway;
  QuietStderr quiet;
  auto session = ibkr::connect(config_for(gateway));
  if (!session) {
    state.SkipWithError(session.error().display().c_str());
    return;
  }
  auto& handle = *session->handle;
  for (auto _ : state) {
    auto placed = handle.place_order(OrderRequest{"AAPL", OrderSide::Buy, OrderType::Limit, 100,
                                                  150.25, std::nullopt, TimeInForce::Day,
                                                  std::nullopt, std::nullopt});
    if (!placed) {
      state.SkipWithError(placed.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(placed);
  }
  handle.disconnect();
}
BENCHMARK(BM_IbkrPlaceOrder)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

}  // namespace
}  // namespace vantorel

BENCHMARK_MAIN();
