// Collision map figures: loading a generated level of 10000 brushes, and the point-contents,
// point-leaf and box-leaf queries that run for every entity link, on that level.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "support/services.h"
#include "bspgen/bsp_presets.h"
#include "collision/cm.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "common/memory/zone.h"

namespace {

// Built on the first call and kept for the program's life, so every load and query here works from
// the same level image.
const std::vector<uint8_t>& TenThousandBrushes() {
  static const std::vector<uint8_t> bytes = bspgen::WriteLevel(bspgen::GridLevel(10000).Build());
  return bytes;
}

void StartServices() { test::StartHunk(); }

// Loads the kept image as a map; the checksum is only there because the loader wants somewhere to
// write it.
void LoadLevel() {
  const std::vector<uint8_t>& bytes = TenThousandBrushes();
  Com_WithRecoveryPoint([&] {
    int checksum = 0;
    CM_LoadMapFromMemory("maps/grid10k.bsp", bytes.data(), static_cast<int>(bytes.size()), false, &checksum);
  });
}

// Points spread over the grid and a little above it, the same every run.
std::vector<std::array<float, 3>> SamplePoints(int count) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> across(-16, 3216);
  std::uniform_real_distribution<float> height(-8, 56);
  std::vector<std::array<float, 3>> points(static_cast<size_t>(count));
  // A braced list is evaluated left to right, so x, y and z take their random draws in a fixed
  // order and the points repeat exactly.
  for (auto& p : points) p = {across(random), across(random), height(random)};
  return points;
}

void BM_LoadTenThousandBrushes(benchmark::State& state) {
  StartServices();
  for (auto _ : state) {
    // Resetting the map and then clearing the hunk makes each pass a full load into an empty hunk,
    // not one on top of the last.
    CM_ResetMap();
    Hunk_Clear();
    LoadLevel();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TenThousandBrushes().size()));
}
// The pass count is fixed at 50, so the library does not search for one itself.
BENCHMARK(BM_LoadTenThousandBrushes)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ContentsAtPoint(benchmark::State& state) {
  StartServices();
  LoadLevel();
  const auto points = SamplePoints(4096);
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index because 4096 is a power of two: 4095 is the last point and 4096
    // goes back to point 0.
    benchmark::DoNotOptimize(CM_ContentsAtPoint(points[i++ & 4095].data(), 0));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ContentsAtPoint);

void BM_LeafAtPoint(benchmark::State& state) {
  StartServices();
  LoadLevel();
  // The generator's seed is fixed, so these are the same points the contents benchmark uses and
  // the two rates compare directly.
  const auto points = SamplePoints(4096);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CM_LeafAtPoint(points[i++ & 4095].data()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LeafAtPoint);

// An entity-sized box (a player's 30 x 30 x 56), as the server's linking asks.
void BM_LeafsTouchingBox(benchmark::State& state) {
  StartServices();
  LoadLevel();
  const auto points = SamplePoints(4096);
  size_t i = 0;
  int leafs[128];
  int lastLeaf = 0;
  for (auto _ : state) {
    const auto& p = points[i++ & 4095];
    // The origin sits 24 above the box's floor: a point at height 10 gives a box from -14 to 42.
    const float mins[3] = {p[0] - 15, p[1] - 15, p[2] - 24};
    const float maxs[3] = {p[0] + 15, p[1] + 15, p[2] + 32};
    benchmark::DoNotOptimize(CM_LeafsTouchingBox(mins, maxs, leafs, 128, &lastLeaf));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LeafsTouchingBox);

}  // namespace
