// Throughput of the application's hot paths on a realistic account: the event pump folding quote
// updates into the state and publishing it (a state copy and its JSON per change), and the order
// journal writing order lists to SQLite. Figures only; nothing is asserted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <fmt/format.h>

#include "gui_state.h"
#include "order_logger.h"
#include "pump.h"
#include "support/scripted_broker.h"

namespace vantorel::gui {
namespace {

constexpr int kPositions = 50;
constexpr int kOrders = 300;
constexpr int kInstruments = 2000;
constexpr int kQuotes = 200;

std::string symbol_of(int i) { return fmt::format("SYM{:04}", i); }

Order make_order(int i) {
  Order order;
  order.account = "ACC-1";
  order.order_id = std::to_string(500000 + i);
  order.version = 1 + i % 4;
  order.order_type = "LIMIT";
  order.instrument = symbol_of(i % kInstruments);
  order.status = "WORKING";
  order.final_status = false;
  order.side = i % 2 ? "BUY" : "SELL";
  order.tif = "DAY";
  order.issue_time = "2026-12-15T14:30:00Z";
  order.order_chain_id = std::to_string(900000 + i);
  order.quantity = 100;
  order.limit_price = 10.0 + i * 0.01;
  order.filled_quantity = 0;
  order.remaining_quantity = 100;
  return order;
}

AppState realistic_state() {
  AppState state;
  Account account;
  account.id = "ACC-1";
  account.paper_money = true;
  state.current_account = account;
  state.accounts = {account};
  for (int i = 0; i < kInstruments; ++i) {
    Instrument instrument;
    instrument.id = std::to_string(i);
    instrument.symbol = symbol_of(i);
    instrument.description = fmt::format("Company {} Inc.", i);
    instrument.instrument_type = "STOCK";
    instrument.price_increment = 0.01;
    state.instruments.push_back(instrument);
  }
  for (int i = 0; i < kPositions; ++i) {
    Position position;
    position.account_id = "ACC-1";
    position.symbol = symbol_of(i);
    position.quantity = (i % 2 ? 1 : -1) * 100.0 * (i + 1);
    position.position_key = PositionKey{std::to_string(i), fmt::format("P-{}", i)};
    state.positions.push_back(position);
  }
  for (int i = 0; i < kOrders; ++i) state.orders.push_back(make_order(i));
  for (int i = 0; i < kQuotes; ++i) {
    PriceQuote quote;
    quote.symbol = symbol_of(i);
    quote.bid = 10.0;
    quote.ask = 10.02;
    quote.last = 10.01;
    state.prices[quote.symbol] = quote;
  }
  return state;
}

class CountingSink final : public EventSink {
 public:
  void emit(const std::string&, const Json& payload) override {
    ++events;
    benchmark::DoNotOptimize(payload);
  }
  std::atomic<std::int64_t> events{0};
};

// One pump run over `count` quote updates on the realistic account: each one is applied, the
// state copied and its JSON built for the page.
void BM_PumpPriceUpdates(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  const AppState initial = realistic_state();
  CountingSink sink;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto gui = GuiState::create(std::nullopt);
    gui->state().set({initial, 1});
    gui->stop_stream().set({false, 1});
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
    run_event_pump(*gui, sink, streamer, 1);
  }
  bench.SetItemsProcessed(bench.iterations() * count);
  bench.counters["published"] = static_cast<double>(sink.events.load());
}
BENCHMARK(BM_PumpPriceUpdates)->Arg(200)->Unit(benchmark::kMillisecond);

// Heartbeats: what the pump costs when nothing changes.
void BM_PumpHeartbeats(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  CountingSink sink;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto gui = GuiState::create(std::nullopt);
    gui->state().set({realistic_state(), 1});
    gui->stop_stream().set({false, 1});
    auto stream = std::make_shared<vantorel::test::ScriptedStream>();
    for (int i = 0; i < count; ++i) stream->send(event::Heartbeat{});
    stream->close();
    vantorel::test::ScriptedStreamer streamer(stream);
    bench.ResumeTiming();
    run_event_pump(*gui, sink, streamer, 1);
  }
  bench.SetItemsProcessed(bench.iterations() * count);
}
BENCHMARK(BM_PumpHeartbeats)->Arg(10000)->Unit(benchmark::kMillisecond);

// The journal writing `batches` order lists of 300 orders (one list per ORDERS message), from the
// first send until the thread has committed every row.
void BM_JournalOrderLists(benchmark::State& bench) {
  const int batches = static_cast<int>(bench.range(0));
  std::vector<Order> orders;
  for (int i = 0; i < kOrders; ++i) orders.push_back(make_order(i));
  char pattern[] = "/tmp/vantorel-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  for (auto _ : bench) {
    auto logger = OrderLogger::start(dir / "orders.db");
    for (int b = 0; b < batches; ++b) logger->log_orders("ACC-1", orders);
    logger->shutdown();
    logger->wait_until_finished(std::chrono::minutes(5));
  }
  bench.SetItemsProcessed(bench.iterations() * batches * kOrders);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalOrderLists)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace vantorel::gui

BENCHMARK_MAIN();
