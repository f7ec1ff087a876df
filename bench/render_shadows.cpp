// The cost of stencil shadows in a frame: 64 entities of a closed 400-vertex model, each
// batch tesselated and drawn, against the same with each model's shadow batch added (its
// volume built from the silhouette and drawn twice) and the darkening quad. The GL driver is
// the recorder, counting calls only, so the figures are the renderer's own work.
//   build/release/bench/bench_render_shadows --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/cvar.h"
#include "render_bench.h"
#include "mdlgen/mdl_shapes.h"
#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_model_load.h"
#include "renderer/r_surface.h"

namespace {

// Measures how many frames a second the renderer's back end can prepare with and without stencil
// shadows. A generated ball is written out as a model in memory, prepared as a loaded one would
// be, and shared by all the entities, which are set up once and reused by both benchmarks. Each
// frame feeds that one surface through the start, surface and end calls for every entity. The two
// rates meet in a shared struct, from which a static object's destructor prints the ratio at exit.
constexpr int ENTITIES = 64;
constexpr int RINGS = 19;
constexpr int SEGMENTS = 20;  // (RINGS + 1) x SEGMENTS = 400 vertexes

// A ball of shared vertexes, closed, so that its silhouette is a ring of edges.
mdlgen::Shape Ball() {
  mdlgen::Shape shape;
  // The first and last rings shrink to the poles, where 20 vertexes share practically one
  // position, so one of the two triangles in each pole cell has next to no area.
  for (int r = 0; r <= RINGS; r++) {
    const float polar = 3.14159265f * static_cast<float>(r) / RINGS;
    for (int s = 0; s < SEGMENTS; s++) {
      const float around = 6.2831853f * static_cast<float>(s) / SEGMENTS;
      const mdlgen::Vec3 n = {std::sin(polar) * std::cos(around), std::sin(polar) * std::sin(around), std::cos(polar)};
      shape.points.push_back({16 * n.x, 16 * n.y, 16 * n.z + 16});
      shape.normals.push_back(n);
      shape.st.push_back({static_cast<float>(s) / SEGMENTS, static_cast<float>(r) / RINGS});
    }
  }
  for (int r = 0; r < RINGS; r++) {
    for (int s = 0; s < SEGMENTS; s++) {
      // The modulo joins each ring to its own first vertex instead of a duplicate, so triangles
      // share indexes across the seam. At r = 0 and s = 19, a = 19, b = 0, c = 39 and d = 20.
      const int a = r * SEGMENTS + s, b = r * SEGMENTS + (s + 1) % SEGMENTS;
      const int c = a + SEGMENTS, d = b + SEGMENTS;
      shape.triangles.push_back({a, c, b});
      shape.triangles.push_back({b, c, d});
    }
  }
  return shape;
}

struct rig_t {
  bench::renderer_t renderer;
  std::vector<uint8_t> model;
  int32_t* surface = nullptr;
  rentity_t entities[ENTITIES];
};

rig_t& Rig() {
  static rig_t* rig = [] {
    rig_t* r = new rig_t;
    // Stencil volumes need stencil bits, so the rig sets 8 and selects shadow mode 2 before
    // anything is drawn.
    glConfig.stencilBitCount = 8;
    Cvar_SetForced("cg_shadows", "2");
    mdlgen::Model m;
    m.name = "ball";
    m.surfaces.push_back(mdlgen::ShapeSurface("ball", {"bench/ball"}, Ball(), 2,
                                              [](int f, const mdlgen::Vec3& p) {
                                                return mdlgen::Vec3{p.x, p.y, p.z + 2.0f * static_cast<float>(f)};
                                              }));
    mdlgen::FitFrames(&m);
    r->model = mdlgen::WriteModel(m);
    // Resizing can move the storage, so it comes before the surface pointer is taken. That pointer
    // leads into this vector, which must not be resized afterwards.
    r->model.resize(static_cast<size_t>(R_MeshKeptBytes(r->model.data(), static_cast<int64_t>(r->model.size()), "ball")));
    if (r->model.empty() || !R_PrepareMesh(r->model.data(), "ball")) abort();
    const auto* header = reinterpret_cast<const meshheader_t*>(r->model.data());
    r->surface = &MeshPart<meshsurface_t>(header, header->surfaceOffset)->identifier;
    for (int i = 0; i < ENTITIES; i++) {
      rentity_t& e = r->entities[i];
      e = rentity_t{};
      // Frame 1 at a weight of 0.5, with the other fields zeroed, asks for a pose between two
      // frames that differ by 2 units in height.
      e.entity.frame = 1;
      e.entity.prevFrameWeight = 0.5f;
      const float light[3] = {0.3f, 0.2f, 0.93f};
      Math_NormalizeVectorTo(light, e.lightDirection);
    }
    return r;
  }();
  return *rig;
}

void Frame(rig_t& rig, bool shadows) {
  for (rentity_t& e : rig.entities) {
    // The current entity has to be set before its batches start. With shadows the same mesh goes
    // through a second batch, so 64 entities make 128, and the finishing call comes once, after
    // the last of them.
    backEnd.currentEntity = &e;
    RB_StartSurface(rsh.defaultShader, 0);
    RB_SurfaceMesh(rig.surface);
    RB_EndSurface();
    if (shadows) {
      RB_StartSurface(rsh.shadowShader, 0);
      RB_SurfaceMesh(rig.surface);
      RB_EndSurface();
    }
  }
  if (shadows) RB_ShadowFinish();
}

struct figures_t {
  double plain = 0, shadowed = 0;  // frames a second
} figures;

// The rate is overwritten on each call, so after repeated runs the last one stands.
void Run(benchmark::State& state, bool shadows, double* rate) {
  rig_t& rig = Rig();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Frame(rig, shadows);
    benchmark::ClobberMemory();
  }
  *rate = static_cast<double>(state.iterations()) /
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
}

void BM_FrameWithoutShadows(benchmark::State& state) { Run(state, false, &figures.plain); }
void BM_FrameWithStencilShadows(benchmark::State& state) { Run(state, true, &figures.shadowed); }

BENCHMARK(BM_FrameWithoutShadows)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_FrameWithStencilShadows)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

struct Report {
  ~Report() {
    if (figures.plain > 0 && figures.shadowed > 0) {
      // The time ratio is the inverse of the rate ratio: 3000 frames a second plain and 1500
      // shadowed print 2.00x.
      printf("64 models: %.0f frames/s with stencil shadows against %.0f without: %.2fx the time\n",
             figures.shadowed, figures.plain, figures.plain / figures.shadowed);
    }
  }
} report;

}  // namespace
