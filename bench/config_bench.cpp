// Figures for config.toml: mapping the shipped example, writing a record as TOML, and a whole save
// (temporary file, fsync, rename) and load on the local disk.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "config.h"
#include "support/temp_dir.h"

namespace {

const std::filesystem::path kExample = std::filesystem::path(VANTOREL_SOURCE_DIR) / "config.example.toml";

void BM_ParseExample(benchmark::State& state) {
  const std::string text = vantorel::test::read_file(kExample);
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::Config::parse(text));
}
BENCHMARK(BM_ParseExample);

void BM_ToToml(benchmark::State& state) {
  const vantorel::Config record = *vantorel::Config::load(kExample);
  for (auto _ : state) benchmark::DoNotOptimize(record.to_toml());
}
BENCHMARK(BM_ToToml);

void BM_SaveAndLoad(benchmark::State& state) {
  vantorel::test::TempDir dir;
  const auto path = dir / "config.toml";
  const vantorel::Config record = *vantorel::Config::load(kExample);
  for (auto _ : state) {
    if (!record.save(path)) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(vantorel::Config::load(path));
  }
}
BENCHMARK(BM_SaveAndLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
