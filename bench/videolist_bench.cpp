// Video list fill: fetch a list page of many rows from the local site, match
// its rows and fill an editable combo box with one item per row, as the
// list picker does when it gets the focus. LZ_BENCH_LIST_URL names the page
// (bench/videolist.sh starts the site and sets it).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <cstdlib>

#include "channels/gui/VideoListPicker.h"
#include "web/PageFetcher.h"
#include "web/RegexHelper.h"

static void BM_VideoListFill(benchmark::State& state) {
  const char* url = std::getenv("LZ_BENCH_LIST_URL");
  if (!url) {
    state.SkipWithError("LZ_BENCH_LIST_URL not set");
    return;
  }
  QComboBox list;
  list.setEditable(true);
  lz::NetworkPageFetcher pages;
  lz::RegexHelper matcher;
  for (auto _ : state) lz::FillVideoListItems(pages, url, matcher, &list);
  state.counters["items"] = list.count();
  if (list.count() == 0) state.SkipWithError("no rows");
}
BENCHMARK(BM_VideoListFill)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
