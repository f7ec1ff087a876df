// Zone allocation against glibc malloc on one fixed sequence of a million mixed
// allocations and frees (mostly small texts and nodes, some larger buffers). The last
// benchmark runs the two in turn, pass for pass, so that both see the same load.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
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

// One pass over the sequence, freeing what is left at its end.
template <class Allocate, class Release>
void Pass(const std::vector<step_t>& steps, std::vector<void*>& live, Allocate allocate, Release release) {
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

template <class Allocate, class Release>
void Run(benchmark::State& state, Allocate allocate, Release release) {
  const std::vector<step_t>& steps = Sequence();
  std::vector<void*> live;
  live.reserve(8192);
  for (auto _ : state) {
    Pass(steps, live, allocate, release);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps.size()));
}

double ThreadSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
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

// Each iteration is one zone pass and one malloc pass; the counters give each one's
// milliseconds per pass and the zone's time over malloc's.
void BM_ZoneAgainstMallocInTurn(benchmark::State& state) {
  StartZones();
  const std::vector<step_t>& steps = Sequence();
  std::vector<void*> live;
  live.reserve(8192);
  double zoneSeconds = 0;
  double mallocSeconds = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    Pass(steps, live, [](size_t size) { return Z_TagMalloc(size, MEMTAG_COMMON); }, Z_Free);
    const double middle = ThreadSeconds();
    Pass(steps, live, [](size_t size) { return malloc(size); }, free);
    zoneSeconds += middle - start;
    mallocSeconds += ThreadSeconds() - middle;
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["zone_ms"] = zoneSeconds * 1e3 / passes;
  state.counters["malloc_ms"] = mallocSeconds * 1e3 / passes;
  state.counters["zone_per_malloc"] = zoneSeconds / mallocSeconds;
}

}  // namespace

BENCHMARK(BM_ZoneMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MallocMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneAgainstMallocInTurn)->Unit(benchmark::kMillisecond);
