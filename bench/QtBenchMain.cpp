// The main function of a benchmark that needs a QApplication and nothing
// else before its benchmarks run (linked into every *_bench.cpp without a
// main of its own).
#include <benchmark/benchmark.h>

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
