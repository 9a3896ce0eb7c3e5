// The market view's share of the event pump: what one second of the benchmark's market costs the
// pump (500 quotes over 200 symbols, the watched symbol's book 20 times with 10 levels a side, 100
// prints, or a burst of 1,000), published at the real frame, with the events and bytes it sends the
// page; and what one frame's "depth-update" and "prints" cost to build and turn into the page's
// script. Figures only; nothing is asserted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bridge/bridge_protocol.h"
#include "app/gui_state.h"
#include "market/market_feed.h"
#include "market/market_watch.h"
#include "connection/pump.h"
#include "realistic_account.h"
#include "support/scripted_broker.h"

namespace vantorel::gui {
namespace {

using namespace vantorel::realistic;

// Counts the events and the bytes of the scripts that would carry them into the page.
class ScriptSink final : public EventSink {
 public:
  void emit(const std::string& name, const Json& payload) override {
    const auto script = event_script(name, payload);
    bytes += static_cast<std::int64_t>(script.size());
    ++events;
    if (name == "prints") ++prints_events;
    if (name == "depth-update") ++depth_events;
  }
  std::atomic<std::int64_t> events{0}, bytes{0}, prints_events{0}, depth_events{0};
};

event::DepthUpdate ten_levels(double bid, int version) {
  event::DepthUpdate out;
  out.symbol = "AAPL";
  static const char* venues[] = {"NSDQ", "ARCA", "NYSE", "BATS", "EDGX", "IEX"};
  for (int n = 0; n < 10; ++n) {
    event::DepthLevel level{bid - 0.01 * n, 100 * (n + 1) + version % 7, {}};
    for (int v = 0; v <= n % 3; ++v) level.exchanges.push_back({venues[(n + v) % 6], 100});
    out.bids.push_back(level);
    level.price = bid + 0.02 + 0.01 * n;
    out.asks.push_back(level);
  }
  return out;
}

// One second of the market, sent into the pump as the broker would over that second (paced in
// 10 ms slices), published at the real frame. Arg: prints in the second (100, or a 1,000 burst).
void BM_PumpMarketSecond(benchmark::State& bench) {
  const int prints = static_cast<int>(bench.range(0));
  const AppState initial = make_state();
  ScriptSink sink;
  std::int64_t sent = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    auto gui = GuiState::create(std::nullopt);
    const auto connection = std::make_shared<Connection>(nullptr, initial);
    gui->connection().set(connection);
    auto stream = std::make_shared<vantorel::test::ScriptedStream>();
    vantorel::test::ScriptedStreamer streamer(stream);
    bench.ResumeTiming();
    std::thread pump([&] { run_event_pump(*gui, *connection, sink, streamer); });
    for (int slice = 0; slice < 100; ++slice) {
      for (int q = 0; q < 5; ++q) {
        PriceQuote quote;
        quote.symbol = symbol_of((slice * 5 + q) % 200);
        quote.bid = 10.0 + slice * 0.01;
        quote.ask = 10.02 + slice * 0.01;
        stream->send(event::PriceUpdate{quote});
      }
      if (slice % 5 == 0) stream->send(ten_levels(187.25 + slice * 0.01, slice));
      for (int p = 0; p < prints / 100; ++p) {
        stream->send(event::Trade{"AAPL", 1'765'000'000'000 + slice * 10, 187.26, 100.0 + p, "ARCA"});
      }
      sent += 5 + (slice % 5 == 0) + prints / 100;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stream->close();
    pump.join();
  }
  bench.SetItemsProcessed(sent);
  const double seconds = static_cast<double>(bench.iterations());
  bench.counters["events_per_s"] = static_cast<double>(sink.events.load()) / seconds;
  bench.counters["prints_events_per_s"] = static_cast<double>(sink.prints_events.load()) / seconds;
  bench.counters["depth_events_per_s"] = static_cast<double>(sink.depth_events.load()) / seconds;
  bench.counters["kB_per_s"] = static_cast<double>(sink.bytes.load()) / 1024.0 / seconds;
}
BENCHMARK(BM_PumpMarketSecond)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

// One frame's market payloads, built and turned into the page's script: the watched book (10
// levels a side) and the frame's prints. Arg: prints in the frame (1 at 100/s, 8 in a burst).
void BM_MarketFrame(benchmark::State& bench) {
  const int prints = static_cast<int>(bench.range(0));
  MarketWatch watch;
  MarketFeed feed(watch);
  std::int64_t bytes = 0;
  int version = 0;
  for (auto _ : bench) {
    feed.book(ten_levels(187.25, ++version), 1'765'000'000'000);
    for (int p = 0; p < prints; ++p) {
      feed.print(event::Trade{"AAPL", 1'765'000'000'000 + version, 187.26, 100.0 + p, "ARCA"}, 187.25, 187.27);
    }
    auto frame = feed.take();
    const auto depth = event_script("depth-update", *frame.depth);
    const auto list = event_script("prints", *frame.prints);
    bytes += static_cast<std::int64_t>(depth.size() + list.size());
  }
  bench.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(bench.iterations());
}
BENCHMARK(BM_MarketFrame)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantorel::gui

BENCHMARK_MAIN();
