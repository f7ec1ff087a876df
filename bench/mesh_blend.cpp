// Vertex-animated models between two frames: 256 entities of a 500-vertex model, each blended
// through the tesselator's entry (positions from 1/64ths, normals decoded from their packed
// angles, blended and renormalised, triangles and texture coordinates copied), beside a plain
// loop doing the same work over arrays of its own (the baseline; the goal is at least 0.7 of
// its vertexes a second).
//   build/release/bench/bench_mesh_blend --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mdlgen/mdl_file.h"
#include "mdlgen/mdl_shapes.h"
#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_model_check.h"
#include "renderer/r_surface.h"

namespace {

constexpr int ENTITIES = 256;
constexpr int VERTEXES = 500;
constexpr float WEIGHT = 0.4f;

std::vector<uint8_t> ModelFile(mdlgen::Layout* at) {
  const mdlgen::Shape sheet = mdlgen::SheetShape(25, 20, 64);  // 500 points
  // The second frame bends the sheet, so both positions and normals differ between frames.
  mdlgen::Model model;
  model.name = "sheet";
  model.surfaces.push_back(mdlgen::ShapeSurface("s", {"s"}, sheet, 2, [](int frame, const mdlgen::Vec3& p) {
    return mdlgen::Vec3{p.x, p.y, p.z + static_cast<float>(frame) * 0.01f * p.x * p.y};
  }));
  for (size_t v = 0; v < model.surfaces[0].frames[1].size(); v++) {
    model.surfaces[0].frames[1][v].latitude = static_cast<uint8_t>(v * 7);
    model.surfaces[0].frames[1][v].longitude = static_cast<uint8_t>(v * 13);
  }
  mdlgen::FitFrames(&model);
  return mdlgen::WriteModel(model, at);
}

// The model as the loader keeps it (4-byte aligned) and its first surface.
struct mesh_t {
  std::vector<int32_t> copy;
  meshsurface_t* surface = nullptr;
};

mesh_t& Mesh() {
  static mesh_t* mesh = [] {
    mesh_t* m = new mesh_t;
    mdlgen::Layout at;
    const std::vector<uint8_t> file = ModelFile(&at);
    char why[128];
    if (!R_CheckMeshFile(file.data(), static_cast<int64_t>(file.size()), why, sizeof(why))) abort();
    m->copy.resize((file.size() + 3) / 4);
    memcpy(m->copy.data(), file.data(), file.size());
    m->surface = reinterpret_cast<meshsurface_t*>(m->copy.data() + at.surfaces[0] / 4);
    if (m->surface->vertexCount != VERTEXES) abort();
    R_BuildWaveTables();
    return m;
  }();
  return *mesh;
}

void BM_MeshSurface(benchmark::State& state) {
  mesh_t& mesh = Mesh();
  static rentity_t entities[ENTITIES];
  for (rentity_t& e : entities) {
    e.entity.frame = 1;
    e.entity.prevFrame = 0;
    e.entity.prevFrameWeight = WEIGHT;
  }
  for (auto _ : state) {
    for (rentity_t& e : entities) {
      backEnd.currentEntity = &e;
      tess.vertexTotal = tess.indexTotal = 0;
      RB_SurfaceMesh(reinterpret_cast<int32_t*>(mesh.surface));
      benchmark::DoNotOptimize(tess.xyz[VERTEXES - 1][2]);
    }
  }
  tess.vertexTotal = tess.indexTotal = 0;
  state.counters["vertexes_per_s"] = benchmark::Counter(
      static_cast<double>(ENTITIES) * VERTEXES * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeshSurface);

// The same work over plain arrays: two frames of positions and packed normals, the same sine
// table, one inverse square root a vertex.
void BM_BaselinePlainLoop(benchmark::State& state) {
  const meshsurface_t* mesh = Mesh().surface;
  const meshvertex_t* frames = MeshPart<const meshvertex_t>(mesh, mesh->vertexOffset);
  const std::vector<meshvertex_t> before(frames, frames + VERTEXES), now(frames + VERTEXES, frames + 2 * VERTEXES);
  const int32_t* tri = MeshPart<const int32_t>(mesh, mesh->triangleOffset);
  const std::vector<int32_t> triangles(tri, tri + mesh->triangleCount * 3);
  const float* stIn = MeshPart<const float>(mesh, mesh->stOffset);
  const std::vector<float> st(stIn, stIn + 2 * VERTEXES);
  const float* sine = tr.sinTable;
  static float xyz[VERTEXES][4], normal[VERTEXES][4], tex[VERTEXES][2];
  static uint32_t indexes[6000];
  auto decode = [sine](int16_t packed, float out[3]) {
    const int lat = ((packed >> 8) & 0xff) * 4, lng = (packed & 0xff) * 4;
    out[0] = sine[(lat + 256) & 1023] * sine[lng];
    out[1] = sine[lat] * sine[lng];
    out[2] = sine[(lng + 256) & 1023];
  };
  const float nowScale = (1.0f - WEIGHT) / 64.0f, beforeScale = WEIGHT / 64.0f;
  for (auto _ : state) {
    for (int e = 0; e < ENTITIES; e++) {
      for (int v = 0; v < VERTEXES; v++) {
        float a[3], b[3];
        decode(now[v].normal, a);
        decode(before[v].normal, b);
        float n[3];
        for (int k = 0; k < 3; k++) {
          xyz[v][k] = now[v].xyz[k] * nowScale + before[v].xyz[k] * beforeScale;
          n[k] = b[k] * WEIGHT + a[k] * (1.0f - WEIGHT);
        }
        const float inverse = 1.0f / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; k++) normal[v][k] = n[k] * inverse;
      }
      for (size_t i = 0; i < triangles.size(); i++) indexes[i] = static_cast<uint32_t>(triangles[i]);
      for (int v = 0; v < VERTEXES; v++) tex[v][0] = st[2 * v], tex[v][1] = st[2 * v + 1];
      benchmark::DoNotOptimize(xyz[VERTEXES - 1][2]);
      benchmark::DoNotOptimize(normal[VERTEXES - 1][2]);
      benchmark::DoNotOptimize(tex[VERTEXES - 1][1]);
      benchmark::DoNotOptimize(indexes[0]);
      benchmark::ClobberMemory();
    }
  }
  state.counters["vertexes_per_s"] = benchmark::Counter(
      static_cast<double>(ENTITIES) * VERTEXES * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselinePlainLoop);

}  // namespace
