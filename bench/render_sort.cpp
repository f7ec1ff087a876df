// The draw-surface sort on a full frame of 65,536 random keys against std::stable_sort of
// the same records (the radix sort should be at least 2x faster). Run by hand:
//   build/release/bench/bench_render_sort
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "renderer/r_sort.h"

namespace {

// Both averages live at file scope because the report's destructor reads them after the benchmarks
// have returned. They start at zero, which the report takes as "not run", so filtering out either
// benchmark leaves its line unprinted.
double radixNanos;
double stableNanos;

std::vector<sortedsurf_t> RandomList() {
  static int32_t surfaces[MAX_FRAME_DRAWSURFS];
  // The fixed seed gives both benchmarks the same keys, although each builds its own list.
  std::mt19937 random(11);
  std::vector<sortedsurf_t> list(MAX_FRAME_DRAWSURFS);
  for (size_t i = 0; i < list.size(); i++) list[i] = {static_cast<uint32_t>(random()), &surfaces[i]};
  return list;
}

template <class Sort>
double Run(benchmark::State& state, Sort sort) {
  const std::vector<sortedsurf_t> source = RandomList();
  std::vector<sortedsurf_t> list(source.size());
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so each pass needs the unsorted records again; otherwise later
    // passes would time sorted input. The copy stays outside both clocks.
    list = source;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    sort(list);
    total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
  return total / static_cast<double>(state.iterations());
}

void BM_RadixSort(benchmark::State& state) {
  radixNanos = Run(state, [](std::vector<sortedsurf_t>& l) { R_RadixSortDrawSurfs(l.data(), static_cast<int>(l.size())); });
}

void BM_StableSort(benchmark::State& state) {
  stableNanos = Run(state, [](std::vector<sortedsurf_t>& l) {
    std::stable_sort(l.begin(), l.end(), [](const sortedsurf_t& a, const sortedsurf_t& b) { return a.sortKey < b.sortKey; });
  });
}

BENCHMARK(BM_RadixSort)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_StableSort)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// A static object's destructor runs at program exit, when both results are in. The ratio is stable
// over radix: 3000 us against 1000 us prints 3.00x.
struct Report {
  ~Report() {
    if (radixNanos > 0 && stableNanos > 0) {
      printf("65536 keys: radix %.1f us, std::stable_sort %.1f us: %.2fx faster (goal: at least 2x)\n",
             radixNanos * 1e-3, stableNanos * 1e-3, stableNanos / radixNanos);
    }
  }
} report;

}  // namespace
