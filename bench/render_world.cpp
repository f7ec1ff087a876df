// The world loader and the tesselator on a level of the level writer with 20,000 faces and
// 1,000 patches (pairs of neighbours in LoD groups): loading it against reading the file and
// copying its lumps (the loader should take at most 3x), stitching the 1,000 patches' grids
// (under a second), and faces and grids tesselated against a memcpy of the same vertex bytes
// (at least 0.3x the vertexes a second). Lightmaps are left to the vertex-light setting, so
// that no texture is uploaded. Run by hand: build/release/bench/bench_render_world
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bspgen/bsp_builder.h"
#include "bspgen/bsp_presets.h"
#include "render_bench.h"
#include "common/cvar.h"
#include "common/memory/hunk.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_model.h"
#include "renderer/r_surface.h"
#include "support/engine_fixture.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/renderer_host.h"
#include "support/services.h"

namespace {

struct figures_t {
  double load = 0, copy = 0;          // nanoseconds a level
  double stitch = 0;                  // nanoseconds for all grids
  double tessFaces = 0, copyFaces = 0;  // vertexes a second
  double tessGrids = 0, copyGrids = 0;
} figures;

double Nanos(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// The level: boxes of six faces each, and patches side by side in pairs that share an edge.
const std::vector<uint8_t>& LevelBytes() {
  static const std::vector<uint8_t> bytes = [] {
    bspgen::LevelBuilder b = bspgen::GridLevel(3334);
    b.EnableDrawing();
    const int curve = b.Shader("textures/curve");
    for (int p = 0; p < 1000; p++) {
      const float x0 = static_cast<float>((p % 40) * 64);
      const float y0 = static_cast<float>((p / 40) * 64) + 5000.0f;
      std::vector<bspgen::Vec3> points;
      for (int j = 0; j < 3; j++) {
        for (int i = 0; i < 5; i++) {
          const float lift = (p & 1) ? 12.0f * (i % 2) : 6.0f * (j % 2) + 20.0f * (i % 2);
          points.push_back({x0 + i * 16.0f, y0 + j * 32.0f, lift});
        }
      }
      b.SetPatchGroup(b.AddPatch(curve, 5, 3, points), p / 2);
    }
    return bspgen::WriteLevel(b.Build());
  }();
  return bytes;
}

struct rig_t {
  bench::renderer_t renderer{true};
  std::string path;
};

rig_t& Rig() {
  static rig_t* rig = [] {
    rig_t* r = new rig_t;
    static test::TempDir dir;
    const auto& bytes = LevelBytes();
    r->path = dir.Write("level.bsp", std::string(bytes.begin(), bytes.end()));
    return r;
  }();
  return *rig;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  fseek(f, 0, SEEK_END);
  std::vector<uint8_t> bytes(static_cast<size_t>(ftell(f)));
  fseek(f, 0, SEEK_SET);
  const size_t got = fread(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  bytes.resize(got);
  return bytes;
}

// Puts the renderer back to before the level: a level change, with the hunk cleared.
void Forget() {
  rig_t& rig = Rig();
  R_ReleaseZoneGrids(&worldData);
  rig.renderer.host.Exports().shutdown(0);
  Hunk_Clear();
  rig.renderer.host.Exports().prepareRegistration(&rig.renderer.config);
}

void BM_LoadWorld(benchmark::State& state) {
  rig_t& rig = Rig();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> bytes = ReadFile(rig.path);
    R_LoadWorldFromMemory("maps/bench.bsp", bytes.data(), static_cast<int>(bytes.size()));
    total += Nanos(start);
    state.PauseTiming();
    Forget();
    state.ResumeTiming();
  }
  figures.load = total / static_cast<double>(state.iterations());
}

void BM_ReadAndCopyLumps(benchmark::State& state) {
  rig_t& rig = Rig();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> bytes = ReadFile(rig.path);
    std::vector<std::vector<uint8_t>> lumps(BSP_LUMPS);
    for (int i = 0; i < BSP_LUMPS; i++) {
      int32_t at[2];
      memcpy(at, bytes.data() + 8 + 8 * i, sizeof(at));
      lumps[static_cast<size_t>(i)].assign(bytes.data() + at[0], bytes.data() + at[0] + at[1]);
    }
    benchmark::DoNotOptimize(lumps.data());
    total += Nanos(start);
  }
  figures.copy = total / static_cast<double>(state.iterations());
}

void BM_StitchThousandPatches(benchmark::State& state) {
  rig_t& rig = Rig();
  const std::vector<uint8_t> bytes = ReadFile(rig.path);
  R_LoadWorldFromMemory("maps/bench.bsp", bytes.data(), static_cast<int>(bytes.size()));
  // The loaded grids, copied back into the zone so that stitching can grow them again.
  std::vector<int> patches;
  for (int i = 0; i < worldData.surfaceCount; i++) {
    if (*worldData.surfaces[i].data == STYPE_GRID) patches.push_back(i);
  }
  std::vector<gridmesh_t> kept;
  for (int s : patches) kept.push_back(*reinterpret_cast<gridmesh_t*>(worldData.surfaces[s].data));
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t k = 0; k < patches.size(); k++) {
      const gridmesh_t& g = kept[k];
      gridmesh_t* fresh = R_NewGridMesh(g.width, g.height, g.vertexes, g.columnErrors, g.rowErrors);
      Math_CopyVector(g.lodCenter, fresh->lodCenter);
      fresh->lodExtent = g.lodExtent;
      worldData.surfaces[patches[k]].data = &fresh->surfaceType;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    R_StitchPatchGroups(&worldData);
    total += Nanos(start);
    state.PauseTiming();
    R_ReleaseZoneGrids(&worldData);
    state.ResumeTiming();
  }
  figures.stitch = total / static_cast<double>(state.iterations());
  state.counters["patches"] = static_cast<double>(patches.size());
  Forget();
}

void NoStages() {}

// Every surface of one type through its handler, batches ending into a stage iterator that
// draws nothing; the same vertex bytes memcpy'd for the baseline.
void Tesselate(benchmark::State& state, int type, double* tessRate, double* copyRate) {
  rig_t& rig = Rig();
  const std::vector<uint8_t> bytes = ReadFile(rig.path);
  R_LoadWorldFromMemory("maps/bench.bsp", bytes.data(), static_cast<int>(bytes.size()));
  static shaderrec_t shader{};
  shader.wantsNormals = 1;
  shader.stageIterator = NoStages;
  std::vector<int32_t*> surfaces;
  int64_t vertexes = 0;
  size_t vertexBytes = 0;
  for (int i = 0; i < worldData.surfaceCount; i++) {
    int32_t* data = worldData.surfaces[i].data;
    if (*data != type) continue;
    surfaces.push_back(data);
    if (type == STYPE_FACE) {
      const auto* face = reinterpret_cast<const facesurface_t*>(data);
      vertexes += face->pointCount;
      vertexBytes += static_cast<size_t>(face->pointCount) * sizeof(drawvertex_t);
    } else {
      const auto* grid = reinterpret_cast<const gridmesh_t*>(data);
      vertexes += grid->width * grid->height;
      vertexBytes += static_cast<size_t>(grid->width * grid->height) * sizeof(drawvertex_t);
    }
  }
  Math_AxisIdentity(backEnd.view.orient.axis);
  Math_AxisIdentity(backEnd.orient.axis);
  Cvar_SetForced("r_lodCurveError", "1e9");  // grids keep every row and column
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    RB_StartSurface(&shader, 0);
    for (int32_t* s : surfaces) rb_surfaceTable[*s](s);
    RB_EndSurface();
    total += Nanos(start);
  }
  *tessRate = static_cast<double>(vertexes) * static_cast<double>(state.iterations()) / (total * 1e-9);
  state.SetItemsProcessed(vertexes * state.iterations());

  std::vector<uint8_t> source(vertexBytes, 1);
  std::vector<uint8_t> target(SHADER_MAX_VERTEXES * sizeof(drawvertex_t));
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  while (Nanos(start) < 2e8) {
    for (size_t at = 0; at < vertexBytes; at += target.size()) {
      memcpy(target.data(), source.data() + at, std::min(target.size(), vertexBytes - at));
      benchmark::ClobberMemory();
    }
    rounds++;
  }
  *copyRate = static_cast<double>(vertexes) * rounds / (Nanos(start) * 1e-9);
  Cvar_SetForced("r_lodCurveError", "250");
  Forget();
}

void BM_TesselateFaces(benchmark::State& state) { Tesselate(state, STYPE_FACE, &figures.tessFaces, &figures.copyFaces); }
void BM_TesselateGrids(benchmark::State& state) { Tesselate(state, STYPE_GRID, &figures.tessGrids, &figures.copyGrids); }

BENCHMARK(BM_LoadWorld)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadAndCopyLumps)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StitchThousandPatches)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TesselateFaces)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_TesselateGrids)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

struct Report {
  ~Report() {
    if (figures.load > 0 && figures.copy > 0) {
      printf("load %.2f ms against read and copy %.2f ms: %.2fx (goal: at most 3x)\n", figures.load * 1e-6,
             figures.copy * 1e-6, figures.load / figures.copy);
    }
    if (figures.stitch > 0) {
      printf("stitching 1000 patches: %.1f ms (goal: under 1000 ms)\n", figures.stitch * 1e-6);
    }
    if (figures.tessFaces > 0 && figures.copyFaces > 0) {
      printf("faces: %.3g vertexes/s against memcpy %.3g: %.2fx (goal: at least 0.3x)\n", figures.tessFaces,
             figures.copyFaces, figures.tessFaces / figures.copyFaces);
    }
    if (figures.tessGrids > 0 && figures.copyGrids > 0) {
      printf("grids: %.3g vertexes/s against memcpy %.3g: %.2fx (goal: at least 0.3x)\n", figures.tessGrids,
             figures.copyGrids, figures.tessGrids / figures.copyGrids);
    }
  }
} report;

}  // namespace
