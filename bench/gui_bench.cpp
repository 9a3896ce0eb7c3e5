// Throughput of the application's hot paths on a realistic account: the event pump folding quote
// updates into the state and publishing them (quote deltas at most once a frame), what one full
// publication and one quote delta cost, and the order journal writing order lists to SQLite.
// Figures only; nothing is asserted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <filesystem>

#include "app/gui_state.h"
#include "bridge/bridge_protocol.h"
#include "bridge/payloads.h"
#include "orders/journal_figures.h"
#include "orders/order_logger.h"
#include "realistic_account.h"
#include "connection/pump.h"
#include "support/scripted_broker.h"

namespace vantorel::gui {
namespace {

using namespace vantorel::realistic;

class CountingSink final : public EventSink {
 public:
  void emit(const std::string&, const Json& payload) override {
    ++events;
    benchmark::DoNotOptimize(payload);
  }
  std::atomic<std::int64_t> events{0};
};

// One pump run over `count` quote updates queued on the realistic account: each one is applied;
// they reach the page as quote deltas, one per frame.
void BM_PumpPriceUpdates(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  const AppState initial = make_state();
  CountingSink sink;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto gui = GuiState::create(std::nullopt);
    const auto connection = std::make_shared<Connection>(nullptr, initial);
    gui->connection().set(connection);
    auto stream = std::make_shared<vantorel::test::ScriptedStream>();
    for (int i = 0; i < count; ++i) {
      PriceQuote quote;
      quote.symbol = symbol_of(i % kQuotes);
      quote.bid = 10.0 + i * 0.0001;
      stream->send(event::PriceUpdate{quote});
    }
    stream->close();
    vantorel::test::ScriptedStreamer streamer(stream);
    bench.ResumeTiming();
    run_event_pump(*gui, *connection, sink, streamer);
  }
  bench.SetItemsProcessed(bench.iterations() * count);
  bench.counters["published"] = static_cast<double>(sink.events.load());
}
BENCHMARK(BM_PumpPriceUpdates)->Arg(200)->Unit(benchmark::kMillisecond);

// One full publication of the realistic account, as an order change costs it before the page
// sees it: the state copied, its JSON built, and the event's script text for the webview.
void BM_PublishFullState(benchmark::State& bench) {
  const AppState state = make_state();
  std::size_t bytes = 0;
  for (auto _ : bench) {
    const AppState copy = state;
    const Json payload = state_update_payload(copy);
    const std::string script = event_script("state-update", payload);
    bytes = script.size();
    benchmark::DoNotOptimize(script.data());
  }
  bench.counters["script_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PublishFullState)->Unit(benchmark::kMillisecond);

// A fill among the 300 orders as the pump now publishes it: the incoming list compared with the
// state's, then a state-part with the one changed order and the event's script text.
void BM_PublishFillPart(benchmark::State& bench) {
  const AppState state = make_state();
  std::vector<Order> incoming = state.orders;
  incoming[150].status = "FILLED";
  incoming[150].filled_quantity = incoming[150].quantity;
  std::size_t bytes = 0;
  for (auto _ : bench) {
    StatePart part;
    part.orders = changed_order_keys(state.orders, incoming);
    const std::string script = event_script("state-part", state_part_payload(state, part));
    bytes = script.size();
    benchmark::DoNotOptimize(script.data());
  }
  bench.counters["script_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PublishFillPart)->Unit(benchmark::kMicrosecond);

// The pump end to end on `count` order lists of the realistic account, each with one more order
// filled: journal excluded (no logger), each list applied and published as a state-part.
void BM_PumpOrderFills(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  const AppState initial = make_state();
  CountingSink sink;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto gui = GuiState::create(std::nullopt);
    const auto connection = std::make_shared<Connection>(nullptr, initial);
    gui->connection().set(connection);
    auto stream = std::make_shared<vantorel::test::ScriptedStream>();
    std::vector<Order> orders = initial.orders;
    for (int i = 0; i < count; ++i) {
      Order& order = orders[static_cast<std::size_t>(i % kOrders)];
      order.status = "FILLED";
      order.filled_quantity = order.quantity;
      order.average_price = 10.0 + i * 0.01;
      stream->send(event::Orders{kAccountId, orders});
    }
    stream->close();
    vantorel::test::ScriptedStreamer streamer(stream);
    bench.ResumeTiming();
    run_event_pump(*gui, *connection, sink, streamer);
  }
  bench.SetItemsProcessed(bench.iterations() * count);
}
BENCHMARK(BM_PumpOrderFills)->Arg(100)->Unit(benchmark::kMillisecond);

// One quote-update as a storm's frame sends it: 32 symbols that moved.
void BM_PublishQuoteUpdate(benchmark::State& bench) {
  const AppState state = make_state();
  std::set<std::string> symbols;
  for (int i = 0; i < 32; ++i) symbols.insert(symbol_of(i * 5));
  for (auto _ : bench) {
    const std::string script = event_script("quote-update", quote_update_payload(state, symbols));
    benchmark::DoNotOptimize(script.data());
  }
}
BENCHMARK(BM_PublishQuoteUpdate)->Unit(benchmark::kMicrosecond);

// Heartbeats: what the pump costs when nothing changes.
void BM_PumpHeartbeats(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  CountingSink sink;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto gui = GuiState::create(std::nullopt);
    const auto connection = std::make_shared<Connection>(nullptr, make_state());
    gui->connection().set(connection);
    auto stream = std::make_shared<vantorel::test::ScriptedStream>();
    for (int i = 0; i < count; ++i) stream->send(event::Heartbeat{});
    stream->close();
    vantorel::test::ScriptedStreamer streamer(stream);
    bench.ResumeTiming();
    run_event_pump(*gui, *connection, sink, streamer);
  }
  bench.SetItemsProcessed(bench.iterations() * count);
}
BENCHMARK(BM_PumpHeartbeats)->Arg(10000)->Unit(benchmark::kMillisecond);

// The journal writing `batches` order lists of 300 orders (one list per ORDERS message), from the
// first send until the thread has committed every row.
void BM_JournalOrderLists(benchmark::State& bench) {
  const int batches = static_cast<int>(bench.range(0));
  const std::vector<Order> orders = make_orders();
  char pattern[] = "/tmp/vantorel-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  CommitLagFigures lag;
  for (auto _ : bench) {
    auto logger = OrderLogger::start(dir / "orders.db");
    for (int b = 0; b < batches; ++b) logger->log_orders(kAccountId, orders);
    logger->shutdown();
    logger->wait_until_finished(std::chrono::minutes(5));
    lag = journal_commit_lag(dir / "orders.db");
  }
  bench.SetItemsProcessed(bench.iterations() * batches * kOrders);
  // From log_orders to the commit holding the list, for the last run (all lists sent at once).
  bench.counters["lag_p50_ms"] = lag.p50_ms;
  bench.counters["lag_p99_ms"] = lag.p99_ms;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalOrderLists)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace vantorel::gui

BENCHMARK_MAIN();
