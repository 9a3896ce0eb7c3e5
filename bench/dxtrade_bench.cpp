// Throughput of the DXtrade push path: frames per second through splitting, decoding, events and
// AppState::apply, against the same bytes through a plain JSON parse, on the two loads that
// matter: a QUOTE-heavy stream during market hours and ORDERS lists of 100 orders (the platform
// resends the whole list on every change). Prints the overhead as a ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dxtrade/events.h"
#include "dxtrade/frame.h"
#include "state.h"

namespace {

using vantorel::AppState;
namespace dxtrade = vantorel::dxtrade;

// Counts UTF-16 code units without converting the text: it looks only at the byte that starts each
// UTF-8 character, so the input has to be valid UTF-8. For plain ASCII the result equals the byte
// count.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a character that was already counted at its first byte.
    if ((c & 0xC0) == 0x80) continue;
    // A lead byte of 0xF0 or above starts a four-byte character, which UTF-16 writes as a
    // surrogate pair. So "é" (C3 A9) adds 1 and an emoji (F0 9F 98 80) adds 2.
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// frames and json run in parallel, one entry each per message, so either size can serve as the
// frame count. Fill them through add_frame to keep that true.
struct Load {
  std::vector<std::string> frames;  // as the platform sends them: "length|envelope"
  std::vector<std::string> json;    // the envelope of each frame, for the plain parse
  // Total size of frames, length prefixes included. push_path and plain_parse both report this
  // total, so their byte rates share one basis.
  std::size_t bytes = 0;
};

void add_frame(Load& load, std::string envelope) {
  // The prefix counts the envelope alone, not its own digits or the bar.
  load.frames.push_back(fmt::format("{}|{}", utf16_units(envelope), envelope));
  load.bytes += load.frames.back().size();
  // Moved last, because the frame text above is still built from the envelope.
  load.json.push_back(std::move(envelope));
}

// 1000 frames: 80% QUOTE (1 to 4 symbols), 10% TRADE, 5% TIME_AND_SALE, 5% ACCOUNT_METRICS.
Load quote_mix() {
  static const char* symbols[] = {"AAPL", "MSFT", "NVDA", "TSLA", "AMZN", "META", "SPY",  "QQQ",
                                  "AMD",  "GME",  "AMC",  "PLTR", "SOFI", "NIO",  "BABA", "INTC"};
  // The fixed seed makes the engine yield the same sequence in every run, so runs of one build
  // measure the same load. Adding or reordering draws changes all the frames after that point.
  std::mt19937 random(42);
  // Both bounds are inclusive, so 0 to 15 covers the 16 symbols; change it together with the
  // table.
  std::uniform_int_distribution<int> pick(0, 15);
  std::uniform_real_distribution<double> price(5.0, 900.0);
  std::int64_t time = 1765722662000;
  Load load;
  for (int i = 0; i < 1000; ++i) {
    time += 37;
    // Each block of 20 frames holds kinds 0-15 as QUOTE, 16-17 as TRADE, 18 as TIME_AND_SALE and
    // 19 as ACCOUNT_METRICS, which gives the 80/10/5/5 split and spreads the rare types through
    // the stream.
    const int kind = i % 20;
    if (kind < 16) {
      std::string body;
      // The 16 QUOTE frames of a block run through 1, 2, 3, 4 symbols four times, so the 800 QUOTE
      // frames carry 2000 quotes. A symbol may repeat within a frame, as each is drawn
      // independently.
      const int count = 1 + i % 4;
      for (int q = 0; q < count; ++q) {
        const double mid = price(random);
        body += fmt::format(
            R"({}{{"symbol":"{}","bid":{:.2f},"ask":{:.2f},"markPrice":{:.3f},"date":{},"bidSize":{},"askSize":{}}})",
            q ? "," : "", symbols[pick(random)], mid - 0.01, mid + 0.01, mid, time, 100 * (q + 1),
            200 * (q + 1));
      }
      add_frame(load, fmt::format(R"({{"type":"QUOTE","accountId":null,"body":[{}]}})", body));
    } else if (kind < 18) {
      add_frame(load, fmt::format(
          R"({{"type":"TRADE","accountId":null,"body":[{{"symbol":"{}","last":{:.2f},"volume":{},"quantity":100,"time":{},"lastDirection":1}}]}})",
          symbols[pick(random)], price(random), 38211400 + i, time));
    } else if (kind < 19) {
      add_frame(load, fmt::format(
          R"({{"type":"TIME_AND_SALE","accountId":null,"body":[{{"symbol":"{}","list":[{{"time":{},"exchangeCode":"NSDQ","price":{:.2f},"size":100,"type":"TRADE"}},{{"time":{},"exchangeCode":"ARCA","price":{:.2f},"size":25}}]}}]}})",
          symbols[pick(random)], time, price(random), time + 3, price(random)));
    } else {
      add_frame(load, fmt::format(
          R"({{"type":"ACCOUNT_METRICS","accountId":1001,"body":{{"allMetrics":{{"availableFunds":{:.2f},"openPl":-125.4,"equity":50125.0,"initialMargin":1914.45,"maintenanceMargin":1435.84,"netLiquidation":50125.0,"cashWithoutLoan":50250.4,"stockBuyingPower":192842.2,"settledFunds":50250.4,"dayClosedPl":310.0,"dayNetPl":184.6,"dayOpenPl":-125.4}}}}}})",
          48210.55 + i));
    }
  }
  return load;
}

// 20 frames, each the full list of 100 working and finished orders of account 1001.
Load orders_100() {
  Load load;
  // From one frame to the next only version and modifiedTime change; the ids, statuses and
  // quantities of the 100 orders stay the same.
  for (int frame = 0; frame < 20; ++frame) {
    std::string body;
    for (int i = 0; i < 100; ++i) {
      const int id = 90000 + i;
      // A sell is expressed by the sign of the quantity, -100 against 100, both in the leg and on
      // the order.
      const bool sell = i % 3 == 0;
      body += fmt::format(
          R"({}{{"account":"1001","orderId":{},"orderCode":"OC-{}","version":{},"clientOrderId":"b3f1c2d4-7e51-4f0a-9a55-{:012}","actionCode":"NEW","legCount":1,"type":"LIMIT","status":"{}","finalStatus":{},"legs":[{{"instrument":"AAPL","positionEffect":"OPENING","price":187.25,"legRatio":1,"quantity":{},"filledQuantity":0,"remainingQuantity":100,"averagePrice":"NaN"}}],"orderChainId":{},"quantity":{},"limitPrice":187.25,"averagePrice":"NaN","filledQuantity":0,"remainingQuantity":100,"timeInForce":"DAY","instruments":{{"AAPL":{{"id":2201,"symbol":"AAPL"}}}},"createdTime":{},"modifiedTime":{}}})",
          i ? "," : "", id, id, frame + 1, id, i < 80 ? "COMPLETED" : "WORKING",
          i < 80 ? "true" : "false", sell ? -100 : 100, id, sell ? -100 : 100,
          1765722662000 + i * 1000, 1765722662000 + i * 1000 + frame);
    }
    add_frame(load, fmt::format(R"({{"type":"ORDERS","accountId":1001,"body":[{}]}})", body));
  }
  return load;
}

// Both loads are built on the first call, whichever is asked for, and live until the program ends,
// so the returned reference stays valid. The benchmarks call this before their timed loop, which
// keeps the building out of the figures.
const Load& load_for(int which) {
  static const Load quotes = quote_mix();
  static const Load orders = orders_100();
  return which == 0 ? quotes : orders;
}

AppState state_with_account() {
  vantorel::Account account;
  // The same account id that the ORDERS and ACCOUNT_METRICS frames carry.
  account.id = "1001";
  AppState state;
  state.apply(vantorel::event::Accounts{account, {account}});
  return state;
}

void push_path(benchmark::State& bench) {
  const Load& load = load_for(static_cast<int>(bench.range(0)));
  // One state serves all iterations, so after the first pass the frames update entries that are
  // already there rather than fill an empty state.
  AppState state = state_with_account();
  std::size_t events = 0;
  for (auto _ : bench) {
    for (const auto& frame : load.frames) {
      auto parsed = dxtrade::parse_atmosphere_frame(frame);
      for (auto& message : parsed.messages) {
        // The message is given up to the conversion and each event is moved on into apply; neither
        // may be used afterwards.
        for (auto& event : std::move(message).into_broker_events()) {
          state.apply(std::move(event));
          ++events;
        }
      }
    }
  }
  benchmark::DoNotOptimize(state.prices.size());
  // Items are frames, not events, because the ratios at the end compare frames per second. One
  // iteration is a whole load: 1000 frames for load 0, 20 for load 1.
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * load.frames.size()));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * load.bytes));
  bench.counters["events/frame"] = static_cast<double>(events) /
                                   static_cast<double>(bench.iterations() * load.frames.size());
}

void plain_parse(benchmark::State& bench) {
  const Load& load = load_for(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    for (const auto& json : load.json) {
      auto document = nlohmann::json::parse(json);
      benchmark::DoNotOptimize(document);
    }
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * load.frames.size()));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * load.bytes));
}

// Splitting and decoding only, to show what apply costs on top.
void decode_only(benchmark::State& bench) {
  const Load& load = load_for(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    for (const auto& frame : load.frames) {
      auto parsed = dxtrade::parse_atmosphere_frame(frame);
      benchmark::DoNotOptimize(parsed);
    }
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * load.frames.size()));
}

// A malformed frame of nothing but all-digit parts ("999999|" over and over): no prefix leads to
// an envelope, and splitting must stay linear in the frame's size (64 KiB and 1 MiB).
void digit_parts_frame(benchmark::State& bench) {
  // Grows in steps of 7 characters until it reaches the requested size, so 65536 becomes 9363
  // parts or 65541 bytes; the rate below uses the real size. Linear splitting shows as similar
  // byte rates for both sizes.
  std::string frame;
  while (frame.size() < static_cast<std::size_t>(bench.range(0))) frame += "999999|";
  for (auto _ : bench) {
    auto parsed = dxtrade::parse_atmosphere_frame(frame);
    benchmark::DoNotOptimize(parsed);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * frame.size()));
}

// The function name and ArgName form the run name, such as "push_path/load:0", by which
// print_ratios finds the rate. Options that extend the name, such as UseRealTime, would break that
// lookup.
BENCHMARK(push_path)->Arg(0)->Arg(1)->ArgName("load")->Unit(benchmark::kMicrosecond);
BENCHMARK(decode_only)->Arg(0)->Arg(1)->ArgName("load")->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_parse)->Arg(0)->Arg(1)->ArgName("load")->Unit(benchmark::kMicrosecond);
BENCHMARK(digit_parts_frame)->Arg(64 << 10)->Arg(1 << 20)->ArgName("bytes")->Unit(benchmark::kMicrosecond);

// Keeps frames per second of every run so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The base class prints the usual table; without this call only the ratios would appear.
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const auto it = run.counters.find("items_per_second");
      // The library derives items_per_second from SetItemsProcessed. When a benchmark is repeated,
      // a later run of the same name replaces the earlier rate.
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void print_ratios() const {
    static const char* loads[] = {"QUOTE-heavy mix", "ORDERS of 100"};
    for (int load = 0; load < 2; ++load) {
      const auto get = [&](const char* name) {
        const auto it = rates_.find(fmt::format("{}/load:{}", name, load));
        // A benchmark left out by a command-line filter has no entry and reads as 0.
        return it == rates_.end() ? 0.0 : it->second;
      };
      const double push = get("push_path");
      const double decode = get("decode_only");
      const double plain = get("plain_parse");
      // Without both rates there is no ratio, and a zero push rate would be a divisor. A missing
      // decode rate does not skip the line; it prints as 0.
      if (push <= 0 || plain <= 0) continue;
      // Time per frame is the inverse of the rate, hence plain / push: 100000 frames/s plain
      // against 50000 pushed gives 2.00x.
      std::printf(
          "%-16s push path %10.0f frames/s, decode only %10.0f frames/s, plain JSON parse %10.0f "
          "frames/s: the push path takes %.2fx the time of a plain parse\n",
          loads[load], push, decode, plain, plain / push);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the library's own flags from argv, so whatever is left is unknown and
  // ends the program before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run, since the rates are collected while the benchmarks report.
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
