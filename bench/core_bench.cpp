// Throughput of the trading core on a realistic account: folding PriceUpdate and Orders events
// into the state, and writing the state's JSON for the page. Figures only; nothing is asserted.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "realistic_account.h"
#include "state.h"

namespace vantorel {
namespace {

using namespace vantorel::realistic;

void BM_ApplyPriceUpdate(benchmark::State& bench) {
  AppState state = make_state();
  std::vector<std::string> symbols;
  for (int i = 0; i < kQuotes; ++i) symbols.push_back(symbol_of(i));
  std::size_t next = 0;
  double price = 10.0;
  for (auto _ : bench) {
    price += 0.01;
    PriceQuote quote;
    quote.symbol = symbols[next];
    quote.bid = price;
    quote.ask = price + 0.02;
    next = (next + 1) % symbols.size();
    benchmark::DoNotOptimize(state.apply(event::PriceUpdate{std::move(quote)}));
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_ApplyPriceUpdate);

// The event is built by copying a 300-order list, as a decoder would build it; BM_CopyOrderList
// shows that share of the time.
void BM_ApplyOrders(benchmark::State& bench) {
  AppState state = make_state();
  const std::vector<Order> orders = make_orders();
  for (auto _ : bench) {
    benchmark::DoNotOptimize(state.apply(event::Orders{kAccountId, orders}));
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_ApplyOrders);

void BM_CopyOrderList(benchmark::State& bench) {
  const std::vector<Order> orders = make_orders();
  for (auto _ : bench) {
    std::vector<Order> copy = orders;
    benchmark::DoNotOptimize(copy.data());
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_CopyOrderList);

// The opening burst: 2,000 instruments into a state that has none.
void BM_ApplyInstrumentBurst(benchmark::State& bench) {
  const std::vector<Instrument> instruments = make_instruments();
  for (auto _ : bench) {
    AppState state;
    benchmark::DoNotOptimize(state.apply(event::Instruments{instruments}));
  }
}
BENCHMARK(BM_ApplyInstrumentBurst)->Unit(benchmark::kMillisecond);

// One instrument changed among 2,000.
void BM_ApplyInstrumentUpdate(benchmark::State& bench) {
  AppState state = make_state();
  int next = 0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(state.apply(event::Instruments{{make_instrument(next)}}));
    next = (next + 1) % kInstruments;
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_ApplyInstrumentUpdate);

void BM_StateToJson(benchmark::State& bench) {
  const AppState state = make_state();
  for (auto _ : bench) {
    Json json = to_json(state);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_StateToJson)->Unit(benchmark::kMillisecond);

// What publishing costs: the JSON value and its text.
void BM_StateToJsonText(benchmark::State& bench) {
  const AppState state = make_state();
  std::size_t bytes = 0;
  for (auto _ : bench) {
    const std::string text = to_json_text(to_json(state));
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  bench.counters["json_bytes"] = static_cast<double>(bytes);
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * bytes));
}
BENCHMARK(BM_StateToJsonText)->Unit(benchmark::kMillisecond);

// The pump takes a snapshot under the lock before publishing.
void BM_StateCopy(benchmark::State& bench) {
  const AppState state = make_state();
  for (auto _ : bench) {
    AppState copy = state;
    benchmark::DoNotOptimize(copy.instruments.data());
  }
}
BENCHMARK(BM_StateCopy)->Unit(benchmark::kMillisecond);

// Reading an ORDERS payload: parse + 300 records.
void BM_ReadOrderListJson(benchmark::State& bench) {
  const std::string text = to_json_text(to_json(make_orders()));
  for (auto _ : bench) {
    auto json = parse_json(text);
    auto orders = list_from_json<Order>(*json);
    benchmark::DoNotOptimize(orders);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * text.size()));
}
BENCHMARK(BM_ReadOrderListJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantorel

BENCHMARK_MAIN();
