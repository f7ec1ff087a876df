// Zone allocation against glibc malloc on one fixed sequence of a million mixed
// allocations and frees (mostly small texts and nodes, some larger buffers). The third
// benchmark runs the two in turn, pass for pass, so that both see the same load, and the
// fourth does so for other working sets; the last counts the cache lines each one's
// bookkeeping spreads over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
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

// The engine's texts and nodes keep a working set of a few thousand blocks.
constexpr size_t ENGINE_WORKING_SET = 4000;

// The sequence that keeps about workingSet blocks alive. All start from the same seed, so two
// of them agree step for step until the smaller working set is first reached.
const std::vector<step_t>& Sequence(size_t workingSet = ENGINE_WORKING_SET) {
  static std::map<size_t, std::vector<step_t>> made;
  std::vector<step_t>& s = made[workingSet];
  if (s.empty()) {
    std::mt19937 random(2024);
    size_t live = 0;
    for (int i = 0; i < 1000000; i++) {
      const bool allocate = live == 0 || (live < workingSet ? random() % 3 != 0 : random() % 3 == 0);
      if (allocate) {
        const size_t size = random() % 16 == 0 ? 256 + random() % 8192 : 8 + random() % 120;
        s.push_back({true, size});
        live++;
      } else {
        s.push_back({false, random() % live});
        live--;
      }
    }
  }
  return s;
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
void InTurn(benchmark::State& state, const std::vector<step_t>& steps) {
  StartZones();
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

void BM_ZoneAgainstMallocInTurn(benchmark::State& state) { InTurn(state, Sequence()); }

// The same with fewer or more blocks alive (the argument): how the zone's time over malloc's
// grows as its blocks spread over more cache lines.
void BM_ZoneAgainstMallocInTurnByWorkingSet(benchmark::State& state) {
  InTurn(state, Sequence(static_cast<size_t>(state.range(0))));
}

// How many distinct cache lines and pages the bookkeeping of one pass falls on: the zone's
// header in front of each block handed out, and the word in front of each block from malloc
// (where it keeps the chunk's size, which free reads). A free reads that line first; when a
// pass spreads its blocks over more lines than the second-level cache holds, that read
// seldom finds its line there. The figures depend only on the addresses handed out, not on
// the machine's load.
void BM_ZoneAgainstMallocFootprint(benchmark::State& state) {
  StartZones();
  const std::vector<step_t>& steps = Sequence();
  std::vector<void*> live;
  live.reserve(8192);
  std::vector<uintptr_t> zoneWords;
  std::vector<uintptr_t> mallocWords;
  auto recorded = [](std::vector<uintptr_t>& words, size_t before, auto allocate) {
    return [&words, before, allocate](size_t size) {
      void* block = allocate(size);
      words.push_back(reinterpret_cast<uintptr_t>(block) - before);
      return block;
    };
  };
  // Each iteration counts its own passes; the last one's figures are given, from a heap that
  // earlier passes have already been through.
  for (auto _ : state) {
    zoneWords.clear();
    mallocWords.clear();
    Pass(steps, live,
         recorded(zoneWords, sizeof(zoneblock_t), [](size_t size) { return Z_TagMalloc(size, MEMTAG_COMMON); }),
         Z_Free);
    Pass(steps, live, recorded(mallocWords, sizeof(size_t), [](size_t size) { return malloc(size); }), free);
  }
  auto distinct = [](const std::vector<uintptr_t>& words, uintptr_t unit) {
    std::vector<uintptr_t> units;
    units.reserve(words.size());
    for (uintptr_t word : words) {
      units.push_back(word / unit);
    }
    std::sort(units.begin(), units.end());
    return static_cast<double>(std::unique(units.begin(), units.end()) - units.begin());
  };
  const double zoneLines = distinct(zoneWords, 64);
  const double mallocLines = distinct(mallocWords, 64);
  state.counters["zone_lines"] = zoneLines;
  state.counters["malloc_lines"] = mallocLines;
  state.counters["zone_pages"] = distinct(zoneWords, 4096);
  state.counters["malloc_pages"] = distinct(mallocWords, 4096);
  state.counters["lines_per_malloc"] = zoneLines / mallocLines;
}

}  // namespace

BENCHMARK(BM_ZoneMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MallocMixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneAgainstMallocInTurn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneAgainstMallocInTurnByWorkingSet)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneAgainstMallocFootprint)->Iterations(3)->Unit(benchmark::kMillisecond);
