// The reachability computation on generated grids of 1,000, 4,000 and 10,000 rooms of 64
// units (written by the navigation-file writer without reachabilities), run to its end one
// library frame at a time as the server runs it: the total time, the longest single call
// (the driver's budget is 1000 ms a call), the ordered pairs that pass the creators' box
// refusals, and how the time grows from one size to the next beside the growth of the
// number of pairs (the quadratic baseline the pair loop is bound by); and the time the
// clustering of the computed reachabilities takes after it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "botlib/aas_reach.h"
#include "support/botlib_host.h"
#include "support/engine_fixture.h"

namespace {

struct Result {
  double totalMs;
  double longestMs;
  int calls;
  int64_t nearPairs;  // pass the 10-unit margin of the walking creators
  int64_t jumpPairs;  // pass the jump creator's reach and apex
  int links;
  double clusterMs;  // clustering the computed reachabilities afterwards
};

std::map<int, Result>& Results() {
  static std::map<int, Result> results;
  return results;
}

// Pairs whose boxes pass the refusal tests, counted from the area boxes themselves.
void CountPairs(Result* r) {
  const float reach = 2 * AAS_JumpReachDistance(aassettings.jumpVel);
  const float apex = AAS_JumpApexHeight(aassettings.jumpVel);
  r->nearPairs = r->jumpPairs = 0;
  for (int i = 1; i < aasworld.numAreas; i++) {
    const aas_area_t& a = aasworld.areas[i];
    for (int j = 1; j < aasworld.numAreas; j++) {
      const aas_area_t& b = aasworld.areas[j];
      if (i == j) {
        continue;
      }
      bool near = true, jump = b.mins[2] <= a.maxs[2] + apex;
      for (int k = 0; k < 2; k++) {
        near = near && !(b.maxs[k] + 10 < a.mins[k] || b.mins[k] - 10 > a.maxs[k]);
        jump = jump && !(b.maxs[k] + reach < a.mins[k] || b.mins[k] - reach > a.maxs[k]);
      }
      r->nearPairs += near;
      r->jumpPairs += jump;
    }
  }
}

void BM_ComputeReachability(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  test::TempDir dir;
  std::string description = "reaches none\n";
  for (int i = 0; i < side; i++) {
    for (int j = 0; j < rows; j++) {
      description += "area a" + std::to_string(i) + "_" + std::to_string(j) + " " + std::to_string(i * 64) + " " +
                     std::to_string(j * 64) + " 0  " + std::to_string(i * 64 + 64) + " " +
                     std::to_string(j * 64 + 64) + " 64\n";
    }
  }
  const std::string path = dir.Write("grid.desc", description + "entity classname=worldspawn\n");
  const std::string command = "python3 " TAZU_SOURCE_DIR "/tools/aasgen/aasgen.py " + path + " " + dir.Path() + "/grid";
  test::FakeBotHost host;
  if (system(command.c_str()) != 0 || !host.LoadLevel(dir.Path() + "/grid", "grid")) {
    state.SkipWithError("the grid was not written");
    return;
  }
  botlib_api_t* api = host.Bind();
  if (api->BotLibInitialize() != 0) {
    state.SkipWithError("set-up failed");
    return;
  }
  Result r = {};
  for (auto _ : state) {
    if (api->BotLoadMap("grid") != 0) {
      state.SkipWithError("the grid did not load");
      break;
    }
    r = {};
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
      const auto callStart = std::chrono::steady_clock::now();
      const int more = AAS_ContinueReachabilityCalc();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - callStart).count();
      r.longestMs = std::max(r.longestMs, ms);
      if (!more) {
        break;
      }
      r.calls++;
    }
    r.totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    const auto clustering = std::chrono::steady_clock::now();
    AAS_BuildClusters();
    r.clusterMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clustering).count();
  }
  r.links = aasworld.reachabilitySize - 1;
  CountPairs(&r);
  const int areas = aasworld.numAreas - 1;
  std::printf(
      "%6d areas: %9.1f ms in %4d calls, longest call %7.1f ms, %lld near pairs, %lld jump pairs, %d links, "
      "clustered in %.1f ms",
      areas, r.totalMs, r.calls, r.longestMs, static_cast<long long>(r.nearPairs), static_cast<long long>(r.jumpPairs),
      r.links, r.clusterMs);
  if (!Results().empty()) {
    // The growth from the size before, beside the growth of the pairs (n^2).
    const auto& [before, p] = *Results().rbegin();
    std::printf("; time x%.2f for areas x%.2f (pairs x%.2f)", r.totalMs / p.totalMs,
                static_cast<double>(areas) / before, static_cast<double>(areas) * areas / (double(before) * before));
  }
  std::printf("\n");
  Results()[areas] = r;
  state.counters["areas"] = aasworld.numAreas - 1;
  state.counters["calls"] = r.calls;
  state.counters["longest_ms"] = r.longestMs;
  state.counters["near_pairs"] = static_cast<double>(r.nearPairs);
  state.counters["jump_pairs"] = static_cast<double>(r.jumpPairs);
  state.counters["links"] = r.links;
  state.counters["cluster_ms"] = r.clusterMs;
  api->BotLibShutdown();
}

BENCHMARK(BM_ComputeReachability)->Args({25, 40})->Args({50, 80})->Args({100, 100})->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
