// Trace figures: box and point traces per second through the world's tree on generated
// levels of 1000 and 10000 brushes, against a loop over every brush (the same brushes as an
// inline model, which is swept without a tree); position tests; building a large curved
// patch and tracing boxes against one.
#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <random>
#include <vector>

#include "collision/cm.h"
#include "collision/cm_local.h"
#include "collision/cm_patch.h"
#include "collision/cm_trace.h"
#include "collision/patch_grids.h"
#include "collision/trace_oracle.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "support/services.h"

namespace {

constexpr int MASK = bspgen::CONTENTS_SOLID | bspgen::CONTENTS_WATER;
constexpr cmhandle_t WORLD = 0;
constexpr cmhandle_t EVERY_BRUSH = 1;
const float PLAYER_MINS[3] = {-15, -15, -24};
const float PLAYER_MAXS[3] = {15, 15, 32};

// Random brushes at the same density for every count, in the world and again as model 1.
double ExtentFor(int brushes) { return 2048 * std::sqrt(brushes / 1000.0); }

// A fresh load of a level file image made here.
void LoadLevel(const std::vector<uint8_t>& bytes) {
  test::StartHunk();
  CM_ResetMap();
  Hunk_Clear();
  Com_WithRecoveryPoint([&] {
    int checksum = 0;
    CM_LoadMapFromMemory("maps/bench.bsp", bytes.data(), static_cast<int>(bytes.size()), false, &checksum);
  });
}

void LoadBrushLevel(int brushes) {
  static std::map<int, std::vector<uint8_t>> files;
  std::vector<uint8_t>& bytes = files[brushes];
  if (bytes.empty()) {
    const cmtest::RandomBrushes level = cmtest::MakeRandomBrushes(brushes, 1, ExtentFor(brushes), 30);
    bytes = bspgen::WriteLevel(cmtest::BuildRandomLevel(level, true).Build());
  }
  LoadLevel(bytes);
}

struct Move {
  std::array<float, 3> start;
  std::array<float, 3> end;
};

// Moves from random places: up to `reach` units in each direction. The same every run.
std::vector<Move> SampleMoves(double extent, float reach) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> across(static_cast<float>(-extent), static_cast<float>(extent));
  std::uniform_real_distribution<float> step(-reach, reach);
  std::vector<Move> moves(4096);
  for (Move& m : moves) {
    for (size_t k = 0; k < 3; k++) {
      m.start[k] = across(random);
      m.end[k] = m.start[k] + step(random);
    }
  }
  return moves;
}

// Traces the moves over and over, counting traces per second and the share that hit.
void RunTraces(benchmark::State& state, const std::vector<Move>& moves, const float* mins, const float* maxs,
               cmhandle_t model) {
  size_t i = 0;
  int hits = 0;
  for (auto _ : state) {
    const Move& m = moves[i++ % moves.size()];
    traceresult_t tr;
    CM_TraceBox(&tr, m.start.data(), m.end.data(), mins, maxs, model, MASK, 0);
    hits += tr.hitFraction < 1 || tr.beganInSolid;
    benchmark::DoNotOptimize(tr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["hit%"] = 100.0 * hits / static_cast<double>(state.iterations());
}

// Player-sized boxes moving up to 32 units (a frame of running), or points moving up to 1024
// (a shot), against the world's tree or every brush; a reach of 0 makes position tests.
void TraceMoves(benchmark::State& state, cmhandle_t model, bool box, float reach) {
  const int brushes = static_cast<int>(state.range(0));
  LoadBrushLevel(brushes);
  std::vector<Move> moves = SampleMoves(ExtentFor(brushes), reach);
  if (reach == 0) {
    for (Move& m : moves) {
      m.end = m.start;
    }
  }
  RunTraces(state, moves, box ? PLAYER_MINS : nullptr, box ? PLAYER_MAXS : nullptr, model);
}

void BM_BoxTraceTree(benchmark::State& state) { TraceMoves(state, WORLD, true, 32); }
void BM_BoxTraceEveryBrush(benchmark::State& state) { TraceMoves(state, EVERY_BRUSH, true, 32); }
void BM_PointTraceTree(benchmark::State& state) { TraceMoves(state, WORLD, false, 1024); }
void BM_PointTraceEveryBrush(benchmark::State& state) { TraceMoves(state, EVERY_BRUSH, false, 1024); }
void BM_BoxPositionTest(benchmark::State& state) { TraceMoves(state, WORLD, true, 0); }
BENCHMARK(BM_BoxTraceTree)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BoxTraceEveryBrush)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PointTraceTree)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PointTraceEveryBrush)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BoxPositionTest)->Arg(1000)->Arg(10000);

// A 129 x 9 patch, strongly curved along its length.
void BM_BuildLargeCurvedPatch(benchmark::State& state) {
  test::StartHunk();
  const cmtest::ControlGrid grid = cmtest::WaveGrid(MAX_GRID_SIZE, 9, 32, 48);
  int facets = 0;
  for (auto _ : state) {
    const patchcollider_t* pc = CM_GeneratePatchFacets(grid.width, grid.height, grid.Points());
    facets = pc->facetCount;
    Hunk_Clear();
  }
  state.counters["facets"] = facets;
}
BENCHMARK(BM_BuildLargeCurvedPatch)->Unit(benchmark::kMillisecond);

// Player boxes falling onto a curved patch (a wavy 1024-unit sheet in a level of its own).
void BM_BoxTraceAgainstPatch(benchmark::State& state) {
  static std::vector<uint8_t> bytes;
  if (bytes.empty()) {
    bspgen::LevelBuilder b;
    const int curve = b.Shader("textures/curve");
    const cmtest::ControlGrid wave = cmtest::WaveGrid(9, 9, 128, 96);
    std::vector<bspgen::Vec3> points;
    for (size_t n = 0; n < wave.coords.size(); n += 3) {
      points.push_back({wave.coords[n], wave.coords[n + 1], wave.coords[n + 2]});
    }
    b.AddPatch(curve, 9, 9, points);
    b.SetTree(bspgen::Split(bspgen::AxialPlane(2, -1000), bspgen::Leaf(0, 0), bspgen::Leaf(-1, 0)));
    bytes = bspgen::WriteLevel(b.Build());
  }
  LoadLevel(bytes);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> across(0, 1024);
  std::vector<Move> moves(4096);
  for (Move& m : moves) {
    m.start = {across(random), across(random), 200};
    m.end = {m.start[0], m.start[1], -200};
  }
  RunTraces(state, moves, PLAYER_MINS, PLAYER_MAXS, WORLD);
  state.counters["facets"] = cm.patches[0]->collide->facetCount;
}
BENCHMARK(BM_BoxTraceAgainstPatch);

}  // namespace
