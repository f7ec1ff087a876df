// The world's part of a view on a level of the level writer with about 20,000 leaves (a grid
// of boxes, one or two a leaf): rebuilding the visible set of the view's cluster, and walking
// the tree with the frustum, the surface culls and the queueing of what is seen; and the same
// walk of the tree alone, its leaves' surface lists emptied. Marking and walking the tree should
// together stay under 0.2 ms. Run by hand: build/release/bench/bench_render_world_walk
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bspgen/bsp_builder.h"
#include "bspgen/bsp_presets.h"
#include "render_bench.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_view.h"

namespace {

double markNanos;
double walkNanos;
double treeNanos;
int leafCount;
int surfacesQueued;

bench::renderer_t& Rig() {
  static bench::renderer_t* rig = [] {
    bench::renderer_t* r = new bench::renderer_t(true);
    bspgen::LevelBuilder b = bspgen::GridLevel(16000);
    b.EnableDrawing();
    b.SetAutoTree(1);
    const std::vector<uint8_t> bytes = bspgen::WriteLevel(b.Build());
    R_LoadWorldFromMemory("maps/bench.bsp", bytes.data(), static_cast<int>(bytes.size()));
    leafCount = worldData.nodeCount - worldData.splitNodeCount;
    // A view over the middle of the grid, looking along its diagonal and down.
    viewdef_t view{};
    view.viewportWidth = 640;
    view.viewportHeight = 480;
    view.fovX = 90;
    view.fovY = 73.74f;
    const float middle = 0.5f * (worldData.nodes[0].mins[0] + worldData.nodes[0].maxs[0]);
    view.orient.origin[0] = view.orient.origin[1] = middle;
    view.orient.origin[2] = 300;
    const vec3f_t angles = {30, 45, 0};
    Math_AxisFromAngles(angles, view.orient.axis);
    Math_CopyVector(view.orient.origin, view.visOrigin);
    tr.view = view;
    R_ViewerOrientation();
    R_BuildProjection(&tr.view, 4, true);
    tr.scene = rscene_t{};
    tr.scene.drawSurfs = tr.frameData[tr.smpFrame]->drawSurfs;
    return r;
  }();
  return *rig;
}

double Nanos(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_MarkVisibleLeaves(benchmark::State& state) {
  Rig();
  double total = 0;
  for (auto _ : state) {
    tr.visMarksValid = 0;  // as when the view enters another cluster
    const auto start = std::chrono::steady_clock::now();
    R_MarkVisibleLeaves();
    total += Nanos(start);
  }
  markNanos = total / static_cast<double>(state.iterations());
}

// Nanoseconds a walk of the world for the view, each walk a new view.
double TimeWalks(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    tr.viewCount++;
    tr.scene.drawSurfCount = 0;
    const auto start = std::chrono::steady_clock::now();
    R_AddWorld();
    total += Nanos(start);
  }
  return total / static_cast<double>(state.iterations());
}

void BM_WalkWorld(benchmark::State& state) {
  Rig();
  walkNanos = TimeWalks(state);
  surfacesQueued = tr.scene.drawSurfCount;
}

// The same walk with every leaf's surface list emptied: the tree alone (visibility stamps,
// frustum planes, leaf counting and visible bounds).
void BM_WalkTreeOnly(benchmark::State& state) {
  Rig();
  std::vector<int32_t> counts(static_cast<size_t>(worldData.nodeCount));
  for (int i = worldData.splitNodeCount; i < worldData.nodeCount; i++) {
    counts[static_cast<size_t>(i)] = worldData.walkNodes[i].link[1];
    worldData.walkNodes[i].link[1] = 0;
  }
  treeNanos = TimeWalks(state);
  for (int i = worldData.splitNodeCount; i < worldData.nodeCount; i++) {
    worldData.walkNodes[i].link[1] = counts[static_cast<size_t>(i)];
  }
}

BENCHMARK(BM_MarkVisibleLeaves)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_WalkTreeOnly)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_WalkWorld)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

struct Report {
  ~Report() {
    if (markNanos > 0 && walkNanos > 0) {
      printf("%d leaves: marking %.3f ms, walking the tree alone %.3f ms (together %.3f ms, goal: under 0.2 ms)\n",
             leafCount, markNanos * 1e-6, treeNanos * 1e-6, (markNanos + treeNanos) * 1e-6);
      printf("walking with the surface culls and adds %.3f ms (%d surfaces queued)\n", walkNanos * 1e-6,
             surfacesQueued);
    }
  }
} report;

}  // namespace
