// The DXtrade connector against the simulated platform on loopback: how long a connect takes with
// the platform's fixed waits taken out (and with them, once), what one place_order costs on the
// client beyond the platform's answers, and how many push frames per second the streamer turns
// into events, beside a plain JSON parse of the same bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>

#include "config.h"
#include "dxtrade/auth.h"
#include "dxtrade/connector.h"
#include "dxtrade/handle.h"
#include "platform.h"
#include "util/json.h"

namespace {

using namespace std::chrono_literals;
using vantorel::Config;
using vantorel::Credentials;
namespace dxtrade = vantorel::dxtrade;
namespace sim = vantorel::sim;

// The connector writes a line per order step; a benchmark's output is its figures.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(2)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

std::unique_ptr<sim::Platform> platform() {
  auto started = sim::Platform::start(sim::PlatformOptions{});
  if (!started) {
    std::fprintf(stderr, "platform: %s\n", started.error().display().c_str());
    std::abort();
  }
  return std::move(*started);
}

Config config_for(const sim::Platform& p, std::optional<std::string> account = {}) {
  Config config;
  config.broker.base_url = p.base_url();
  config.account.id = std::move(account);
  return config;
}

const Credentials trader{"trader", "secret"};

dxtrade::ConnectOptions no_waits() {
  dxtrade::ConnectOptions options;
  options.handshake.settle = 0ms;
  options.switch_wait = 0ms;
  options.drain = 0ms;
  options.route_wait = 0ms;
  return options;
}

// Login, push channel, switch, stock route: the work of a connect without its fixed waits.
void BM_ConnectWithoutFixedWaits(benchmark::State& state) {
  auto p = platform();
  const bool second_socket = state.range(0) != 0;
  QuietStderr quiet;
  for (auto _ : state) {
    auto session = dxtrade::connect(config_for(*p, second_socket ? std::optional<std::string>("1002")
                                                                  : std::nullopt),
                                    trader, no_waits());
    if (!session) state.SkipWithError(session.error().display().c_str());
  }
  state.counters["fixed_waits_s"] = 3.0 + 2.0 + 2.0 + 0.5;
}
BENCHMARK(BM_ConnectWithoutFixedWaits)->Arg(0)->Arg(1)->ArgNames({"second_socket"})
    ->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The same connect with the platform's waits, once: about the fixed waits plus the figure above.
void BM_ConnectWithFixedWaits(benchmark::State& state) {
  auto p = platform();
  QuietStderr quiet;
  for (auto _ : state) {
    auto session = dxtrade::connect(config_for(*p), trader, dxtrade::ConnectOptions{});
    if (!session) state.SkipWithError(session.error().display().c_str());
  }
}
BENCHMARK(BM_ConnectWithFixedWaits)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One place_order (pre-check and order) through the handle, and the same two requests sent bare
// with a warm client of their own, taken in turns so that both meet the platform in the same state
// (its order list grows with every order). The difference is what the client adds: the body, the
// request id, the headers, the lines.
void BM_PlaceOrderBeyondPlatform(benchmark::State& state) {
  auto p = platform();
  QuietStderr quiet;
  auto session = dxtrade::connect(config_for(*p), trader, no_waits());
  if (!session) {
    state.SkipWithError(session.error().display().c_str());
    return;
  }
  auto* handle = dynamic_cast<dxtrade::DxTradeHandle*>(session->handle.get());
  vantorel::net::HttpClient agent(vantorel::net::HttpClientOptions{std::string(dxtrade::user_agent)});
  const auto headers = handle->auth_headers();
  const std::string body =
      R"({"accountId":"1001","additionalParameters":{"DXBRO_ROUTING":"SMART"},"legs":[{"positionEffect":"OPENING",)"
      R"("ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":1.0,"orderSide":"BUY","orderType":"LIMIT","quantity":1,)"
      R"("requestId":"gwt-uid-1234-)" + handle->tracking_id() + R"(","timeInForce":"DAY"})";
  const std::string base = handle->base_url();
  using Clock = std::chrono::steady_clock;
  Clock::duration bare{}, full{};
  double bare_cpu = 0, full_cpu = 0;  // seconds of this thread's CPU
  const auto thread_cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu();
    auto pre = agent.send({"POST", base + "/api/prospectiveMetrics/orders/single", headers, body});
    auto order = agent.send({"POST", base + "/api/orders/single", headers, body});
    const auto t1 = Clock::now();
    const double c1 = thread_cpu();
    auto answer = session->handle->place_order(vantorel::OrderRequest{
        "AAPL", vantorel::OrderSide::Buy, vantorel::OrderType::Limit, 1, 1.0, std::nullopt,
        vantorel::TimeInForce::Day, std::nullopt, std::nullopt});
    const auto t2 = Clock::now();
    const double c2 = thread_cpu();
    if (!pre || !order || !answer) state.SkipWithError("request failed");
    bare += t1 - t0;
    full += t2 - t1;
    bare_cpu += c1 - c0;
    full_cpu += c2 - c1;
  }
  state.counters["client_side_cpu_us"] =
      (full_cpu - bare_cpu) * 1e6 / static_cast<double>(state.iterations());
  state.counters["place_order_cpu_us"] = full_cpu * 1e6 / static_cast<double>(state.iterations());
  const auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["place_order_us"] = us(full);
  state.counters["platform_only_us"] = us(bare);
  state.counters["client_side_us"] = us(full) - us(bare);
}
BENCHMARK(BM_PlaceOrderBeyondPlatform)->Unit(benchmark::kMicrosecond)->Iterations(300)->UseRealTime();

std::string quote_envelope(int i) {
  return R"({"type":"QUOTE","accountId":null,"body":[{"symbol":"AAPL","bid":)" +
         std::to_string(100 + i % 50) + R"(.25,"ask":)" + std::to_string(100 + i % 50) +
         R"(.27,"markPrice":100.26,"date":1765722662512,"bidSize":300,"askSize":200}]})";
}

// Push frames from the platform's socket to events on the channel.
void BM_PushSocketToEvents(benchmark::State& state) {
  auto p = platform();
  QuietStderr quiet;
  auto session = dxtrade::connect(config_for(*p), trader, no_waits());
  if (!session) {
    state.SkipWithError(session.error().display().c_str());
    return;
  }
  auto stream = session->streamer->start();
  const int frames = static_cast<int>(state.range(0));
  std::vector<std::string> raw;
  for (int i = 0; i < frames; ++i) {
    const std::string envelope = quote_envelope(i);
    raw.push_back(std::to_string(envelope.size()) + "|" + envelope);
  }
  for (auto _ : state) {
    for (const auto& frame : raw) p->push_raw(frame);
    int prices = 0;
    while (prices < frames) {
      vantorel::BrokerEvent event;
      if (stream->events.recv_timeout(10s, event) != vantorel::RecvStatus::Value) {
        state.SkipWithError("the stream stopped");
        break;
      }
      if (std::holds_alternative<vantorel::event::PriceUpdate>(event)) ++prices;
    }
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames) * state.iterations(), benchmark::Counter::kIsRate);
  session->handle->disconnect();
  { auto dropped = std::move(stream->events); }
  stream->producer.join();
}
BENCHMARK(BM_PushSocketToEvents)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes through a plain JSON parse.
void BM_PushPlainJsonParse(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::vector<std::string> raw;
  for (int i = 0; i < frames; ++i) raw.push_back(quote_envelope(i));
  for (auto _ : state) {
    for (const auto& json : raw) benchmark::DoNotOptimize(vantorel::parse_json(json));
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(frames) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PushPlainJsonParse)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
