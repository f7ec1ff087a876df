// Zone allocation against glibc malloc on one fixed sequence of a million mixed
// allocations and frees (mostly small texts and nodes, some larger buffers).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/memory/zone.h"

namespace {

struct step_t {
  bool allocate;
  size_t size;  // allocate: bytes; free: index into the live list
};

const std::vector<step_t>& Sequence() {
  static std::vector<step_t> steps = [] {
    std::vector<step_t> s;
    std::mt19937 random(2024);
    size_t live = 0;
    for (int i = 0; i < 1000000; i++) {
      // Keep a working set of a few thousand blocks, as the engine's texts and nodes are.
      const bool allocate = live == 0 || (live < 4000 ? random() % 3 != 0 : random() % 3 == 0);
      if (allocate) {
        const size_t size = random() % 16 == 0 ? 256 + random() % 8192 : 8 + random() % 120;
        s.push_back({true, size});
        live++;
      } else {
        s.push_back({false, random() % live});
        live--;
      }
    }
    return s;
  }();
  return steps;
}

template <class Allocate, class Release>
void Run(benchmark::State& state, Allocate allocate, Release release) {
  const std::vector<step_t>& steps = Sequence();
  std::vector<void*> live;
  live.reserve(8192);
  for (auto _ : state) {
    for (const step_t& step : steps) {
      if (step.allocate) {
        live.push_back(allocate(step.size));
      } else {
        release(live[step.size]);
        live[step.size] = live.back();
        live.pop_back();
      }
    }
    for (void* p : live) {
      release(p);
    }
    live.clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps.size()));
}

void StartZones() {
  static bool started = false;
  if (!started) {
    started = true;
    Z_StartSmallZone();
    Cvar_Setup();
    Z_StartMainZone();
  }
}

void BM_ZoneMixed(benchmark::State& state) {
  StartZones();
  Run(state, [](size_t size) { return Z_TagMalloc(size, MEMTAG_COMMON); }, Z_Free);
}

void BM_MallocMixed(benchmark::State& state) {
  Run(state, [](size_t size) { return malloc(size); }, free);
}

}  // namespace

BENCHMARK(BM_ZoneMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MallocMixed)->Unit(benchmark::kMillisecond);
