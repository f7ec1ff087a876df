// The world loader and the tesselator on a level of the level writer with 20,000 faces and
// 1,000 patches (pairs of neighbours in LoD groups): loading it against reading the file and
// copying its lumps (the loader should take at most 3x), stitching the 1,000 patches' grids
// (under a second), and faces and grids tesselated against a memcpy of the same vertex bytes
// (at least 0.3x the vertexes a second). Candidate and baseline run in turn and the figures
// are medians; digests of the loaded level and of the batches are printed for comparing
// builds. Lightmaps are left to the vertex-light setting, so that no texture is uploaded.
// Run by hand: build/release/bench/bench_render_world
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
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

// Every figure is the median of many timed passes, the candidate's and its baseline's taken
// in turn (the order swapped every pair), so that a machine shared with other work slows
// both alike; a pair's ratio scatters less than either time.
struct samples_t {
  std::vector<double> a, b;
  void Add(double first, double second) {
    a.push_back(first);
    b.push_back(second);
  }
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
  double MedianA() const { return Median(a); }
  double MedianB() const { return Median(b); }
  double MinA() const { return a.empty() ? 0 : *std::min_element(a.begin(), a.end()); }
  double MinB() const { return b.empty() ? 0 : *std::min_element(b.begin(), b.end()); }
  double MedianRatio() const {
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); i++) r.push_back(a[i] / b[i]);
    return Median(r);
  }
};

struct figures_t {
  samples_t load;      // nanoseconds: the load, reading and copying into vectors
  samples_t hunkCopy;  // nanoseconds: the load, reading and copying into hunk blocks
  double stitch = 0;   // nanoseconds for all grids
  samples_t faces;     // nanoseconds a pass: tesselation, memcpy of the same vertex bytes
  samples_t grids;
  int64_t faceVertexes = 0, gridVertexes = 0;
  uint64_t levelDigest = 0, facesDigest = 0, gridsDigest = 0;
} figures;

double Nanos(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// FNV-1a over the loaded level and the batches handed on, printed at the end: speed work on
// the loader or the tesselator must leave these as they were.
struct digest_t {
  uint64_t h = 1469598103934665603ull;
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <typename T>
  void Value(const T& v) {
    Bytes(&v, sizeof(v));
  }
};

uint64_t LevelDigest() {
  digest_t d;
  for (int i = 0; i < worldData.surfaceCount; i++) {
    const worldsurface_t& s = worldData.surfaces[i];
    d.Value(s.surfaceType);
    d.Value(*s.data);
    d.Value(s.fogNumber);
    d.Bytes(s.shader->name, strlen(s.shader->name));
    if (*s.data == STYPE_FACE) {
      const auto* face = reinterpret_cast<const facesurface_t*>(s.data);
      d.Value(s.cullNormal);
      d.Value(s.cullDist);
      d.Value(face->plane);
      d.Value(face->pointCount);
      d.Value(face->indexCount);
      d.Bytes(FacePoint(face, 0), static_cast<size_t>(face->pointCount) * FACE_POINT_FLOATS * sizeof(float));
      d.Bytes(FaceIndexes(face), static_cast<size_t>(face->indexCount) * sizeof(int32_t));
    } else if (*s.data == STYPE_GRID) {
      const auto* g = reinterpret_cast<const gridmesh_t*>(s.data);
      d.Value(g->cullBounds);
      d.Value(g->sphereCenter);
      d.Value(g->sphereRadius);
      d.Value(g->lodCenter);
      d.Value(g->lodExtent);
      d.Value(g->errorsShared);
      d.Value(g->width);
      d.Value(g->height);
      d.Bytes(g->columnErrors, static_cast<size_t>(g->width) * sizeof(float));
      d.Bytes(g->rowErrors, static_cast<size_t>(g->height) * sizeof(float));
      d.Bytes(g->vertexes, static_cast<size_t>(g->width * g->height) * sizeof(drawvertex_t));
    }
  }
  return d.h;
}

// What a batch hands its stage iterator (a position's and a normal's fourth float is never
// read and so is left out).
digest_t batchDigest;
void DigestBatch() {
  digest_t& d = batchDigest;
  d.Value(tess.vertexTotal);
  d.Value(tess.indexTotal);
  d.Bytes(tess.indexes, static_cast<size_t>(tess.indexTotal) * sizeof(uint32_t));
  for (int i = 0; i < tess.vertexTotal; i++) {
    d.Bytes(tess.xyz[i], 3 * sizeof(float));
    d.Bytes(tess.normal[i], 3 * sizeof(float));
    d.Bytes(tess.texCoords[i], sizeof(tess.texCoords[i]));
    d.Value(tess.vertexRGBA[i]);
    d.Value(tess.vertexLightMasks[i]);
  }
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

double TimeLoad(const rig_t& rig) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t> bytes = ReadFile(rig.path);
  R_LoadWorldFromMemory("maps/bench.bsp", bytes.data(), static_cast<int>(bytes.size()));
  return Nanos(start);
}

// The baseline: the file read as the load reads it, and every lump copied into a vector of
// its own.
double TimeReadAndCopy(const rig_t& rig) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t> bytes = ReadFile(rig.path);
  std::vector<std::vector<uint8_t>> lumps(BSP_LUMPS);
  for (int i = 0; i < BSP_LUMPS; i++) {
    int32_t at[2];
    memcpy(at, bytes.data() + 8 + 8 * i, sizeof(at));
    lumps[static_cast<size_t>(i)].assign(bytes.data() + at[0], bytes.data() + at[0] + at[1]);
  }
  benchmark::DoNotOptimize(lumps.data());
  return Nanos(start);
}

// The same, with the lumps copied into blocks of the level's hunk as the loader's records
// are (handed out zeroed, memory the last level used), then the hunk cleared again.
double TimeReadAndCopyToHunk(const rig_t& rig) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<uint8_t> bytes = ReadFile(rig.path);
  for (int i = 0; i < BSP_LUMPS; i++) {
    int32_t at[2];
    memcpy(at, bytes.data() + 8 + 8 * i, sizeof(at));
    void* block = Hunk_Alloc(static_cast<size_t>(at[1]), HUNKPREF_LOW);
    memcpy(block, bytes.data() + at[0], static_cast<size_t>(at[1]));
    benchmark::DoNotOptimize(block);
  }
  const double nanos = Nanos(start);
  Forget();
  return nanos;
}

// Loads and both baselines in turn, the load first in one pair and last in the next.
void BM_LoadAgainstCopy(benchmark::State& state) {
  rig_t& rig = Rig();
  bool loadFirst = true;
  for (auto _ : state) {
    double load = 0, copy = 0, hunk = 0;
    if (!loadFirst) {
      copy = TimeReadAndCopy(rig);
      hunk = TimeReadAndCopyToHunk(rig);
    }
    load = TimeLoad(rig);
    if (figures.levelDigest == 0) figures.levelDigest = LevelDigest();
    Forget();
    if (loadFirst) {
      hunk = TimeReadAndCopyToHunk(rig);
      copy = TimeReadAndCopy(rig);
    }
    loadFirst = !loadFirst;
    figures.load.Add(load, copy);
    figures.hunkCopy.Add(load, hunk);
    state.SetIterationTime(load * 1e-9);
  }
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
// draws nothing, in turn with a memcpy of the same vertex bytes into a batch-sized buffer.
void Tesselate(benchmark::State& state, int type, samples_t* samples, int64_t* vertexTotal, uint64_t* digest) {
  rig_t& rig = Rig();
  const std::vector<uint8_t> bytes = ReadFile(rig.path);
  R_LoadWorldFromMemory("maps/bench.bsp", bytes.data(), static_cast<int>(bytes.size()));
  static shaderrec_t shader{};
  shader.wantsNormals = 1;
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
  *vertexTotal = vertexes;
  Math_AxisIdentity(backEnd.view.orient.axis);
  Math_AxisIdentity(backEnd.orient.axis);
  Cvar_SetForced("r_lodCurveError", "1e9");  // grids keep every row and column
  auto pass = [&] {
    RB_StartSurface(&shader, 0);
    for (int32_t* s : surfaces) rb_surfaceTable[*s](s);
    RB_EndSurface();
  };
  shader.stageIterator = DigestBatch;
  batchDigest = digest_t{};
  pass();
  *digest = batchDigest.h;
  shader.stageIterator = NoStages;

  std::vector<uint8_t> source(vertexBytes, 1);
  std::vector<uint8_t> target(SHADER_MAX_VERTEXES * sizeof(drawvertex_t));
  auto copy = [&] {
    for (size_t at = 0; at < vertexBytes; at += target.size()) {
      memcpy(target.data(), source.data() + at, std::min(target.size(), vertexBytes - at));
      benchmark::ClobberMemory();
    }
  };
  bool tessFirst = true;
  for (auto _ : state) {
    double tessTime = 0, copyTime = 0;
    for (int k = 0; k < 2; k++) {
      const auto start = std::chrono::steady_clock::now();
      if ((k == 0) == tessFirst) {
        pass();
        tessTime = Nanos(start);
      } else {
        copy();
        copyTime = Nanos(start);
      }
    }
    tessFirst = !tessFirst;
    samples->Add(tessTime, copyTime);
    state.SetIterationTime(tessTime * 1e-9);
  }
  state.SetItemsProcessed(vertexes * state.iterations());
  Cvar_SetForced("r_lodCurveError", "250");
  Forget();
}

void BM_TesselateFaces(benchmark::State& state) {
  Tesselate(state, STYPE_FACE, &figures.faces, &figures.faceVertexes, &figures.facesDigest);
}
void BM_TesselateGrids(benchmark::State& state) {
  Tesselate(state, STYPE_GRID, &figures.grids, &figures.gridVertexes, &figures.gridsDigest);
}

BENCHMARK(BM_LoadAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(201)->UseManualTime();
BENCHMARK(BM_StitchThousandPatches)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TesselateFaces)->Unit(benchmark::kMicrosecond)->Iterations(4001)->UseManualTime();
BENCHMARK(BM_TesselateGrids)->Unit(benchmark::kMicrosecond)->Iterations(8001)->UseManualTime();

// Vertexes a second of the tesselator against the copy, from the median pass times.
void PrintRate(const char* what, const samples_t& s, int64_t vertexes) {
  const double tess = static_cast<double>(vertexes) / (s.MedianA() * 1e-9);
  const double copy = static_cast<double>(vertexes) / (s.MedianB() * 1e-9);
  printf("%s: %.3g vertexes/s against memcpy %.3g: %.2fx, pair by pair %.2fx (goal: at least 0.3x; %zu pairs)\n",
         what, tess, copy, tess / copy, 1.0 / s.MedianRatio(), s.a.size());
}

struct Report {
  ~Report() {
    if (!figures.load.a.empty()) {
      printf("load %.2f ms against read and copy %.2f ms: %.2fx, pair by pair %.2fx (goal: at most 3x; medians of %zu pairs)\n",
             figures.load.MedianA() * 1e-6, figures.load.MedianB() * 1e-6,
             figures.load.MedianA() / figures.load.MedianB(), figures.load.MedianRatio(), figures.load.a.size());
      printf("  fastest of each: load %.2f ms, read and copy %.2f ms\n", figures.load.MinA() * 1e-6,
             figures.load.MinB() * 1e-6);
      printf("  the copies into hunk blocks instead: %.2f ms: %.2fx, pair by pair %.2fx\n",
             figures.hunkCopy.MedianB() * 1e-6, figures.hunkCopy.MedianA() / figures.hunkCopy.MedianB(),
             figures.hunkCopy.MedianRatio());
    }
    if (figures.stitch > 0) {
      printf("stitching 1000 patches: %.1f ms (goal: under 1000 ms)\n", figures.stitch * 1e-6);
    }
    if (!figures.faces.a.empty()) PrintRate("faces", figures.faces, figures.faceVertexes);
    if (!figures.grids.a.empty()) PrintRate("grids", figures.grids, figures.gridVertexes);
    if (figures.levelDigest || figures.facesDigest || figures.gridsDigest) {
      printf("output digests: level %016llx, face batches %016llx, grid batches %016llx\n",
             static_cast<unsigned long long>(figures.levelDigest), static_cast<unsigned long long>(figures.facesDigest),
             static_cast<unsigned long long>(figures.gridsDigest));
    }
  }
} report;

}  // namespace
