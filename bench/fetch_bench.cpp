// FetchPageText throughput: one big page from the local site, with a
// QApplication in place so that the event processing between body pieces
// costs what it costs in the box. The address comes from
// LZ_BENCH_FETCH_URL (bench/fetch.sh starts the site and sets it).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "web/PageAccess.h"

static void BM_FetchPageText(benchmark::State& state) {
  const char* url = std::getenv("LZ_BENCH_FETCH_URL");
  if (!url) {
    state.SkipWithError("LZ_BENCH_FETCH_URL not set");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    lz::Text body = lz::FetchPageText(url);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  if (bytes == 0) state.SkipWithError("empty page");
  state.counters["bytes"] = double(bytes);
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}
// Median of seven fetches per run (bench/fetch.sh alternates runs with curl).
BENCHMARK(BM_FetchPageText)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
