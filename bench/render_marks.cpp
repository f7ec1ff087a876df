// Decal mark queries on the demo level: 1,000 marks, each a 16-unit square laid 1 unit off
// a face of the level and projected onto it, as weapon impacts make them. The baseline is a
// plain loop that clips every triangle of every face turned toward the projection by the
// same planes, with no tree walk; the query should be well ahead of it.
//   build/release/bench/bench_render_marks --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "render_bench.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_marks.h"
#include "renderer/r_world.h"

namespace {

// Times the renderer's mark query against a brute-force clip of the same marks and compares the
// two rates. A rig built on first use loads the level and lays the marks; both benchmarks fetch it
// before starting their clocks, so the setup isn't measured. Each benchmark leaves its rate in a
// shared struct, and a static object's destructor prints the comparison when the process exits,
// provided both have run. The two sides count their results separately, and only the rates are
// compared.
constexpr int QUERIES = 1000;

struct mark_t {
  float polygon[4][3];
  float projection[3];
};

struct rig_t {
  bench::renderer_t renderer;
  std::vector<mark_t> marks;
};

// A mark on the face: about its first point, in its plane, wound as marks are given.
mark_t MarkOn(const facesurface_t* face) {
  mark_t m;
  const float* n = face->plane.normal;
  vec3f_t u, v;
  Math_PerpendicularTo(u, n);
  Math_CrossVectors(n, u, v);
  const float* p = FacePoint(face, 0);
  vec3f_t centre;
  // A little inside the face and 1 unit off it.
  for (int k = 0; k < 3; k++) centre[k] = p[k] + n[k];
  // Seen from the side n points to, the corners run clockwise, and LoopOverEveryFace relies on
  // that. The first edge runs along +v, and v x n gives +u, so its plane sits at u = -8 and faces
  // into the square. Reversed corners would turn all four side planes outward.
  const float corners[4][2] = {{-8, -8}, {-8, 8}, {8, 8}, {8, -8}};
  for (int i = 0; i < 4; i++) {
    for (int k = 0; k < 3; k++) m.polygon[i][k] = centre[k] + corners[i][0] * u[k] + corners[i][1] * v[k];
  }
  // Points into the face and is 16 units long for a unit normal, so it reaches well past the
  // surface 1 unit away.
  for (int k = 0; k < 3; k++) m.projection[k] = -16 * n[k];
  return m;
}

rig_t& Rig() {
  static rig_t* rig = [] {
    // The renderer member is constructed here, before the world is loaded. The rig is never
    // deleted, so references to it hold until the process ends.
    rig_t* r = new rig_t;
    std::ifstream file(BENCH_GAMEDATA "/kvdemo/maps/arena1.bsp", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty()) abort();
    R_LoadWorldFromMemory("maps/arena1.bsp", bytes.data(), static_cast<int>(bytes.size()));
    std::vector<const facesurface_t*> faces;
    for (int i = 0; i < worldData.surfaceCount; i++) {
      // The first value of a surface's data is its type, which has to be checked before the cast.
      if (*worldData.surfaces[i].data == STYPE_FACE) {
        faces.push_back(reinterpret_cast<const facesurface_t*>(worldData.surfaces[i].data));
      }
    }
    if (faces.empty()) abort();
    // The stride scatters successive marks over the face list: with 500 faces the first picks are
    // 0, 419 and 338. The check above keeps the modulo from dividing by zero.
    for (int q = 0; q < QUERIES; q++) r->marks.push_back(MarkOn(faces[(static_cast<size_t>(q) * 7919) % faces.size()]));
    return r;
  }();
  return *rig;
}

struct figures_t {
  double query = 0, loop = 0;  // marks a second
  double fragments = 0;
} figures;

// The sizes of these two output buffers are repeated as the limits in the query call, so they must
// change together.
float points[384][3];
decalfragment_t fragments[128];

void BM_MarkQueries(benchmark::State& state) {
  rig_t& rig = Rig();
  int64_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const mark_t& m : rig.marks) {
      found += RE_MarkDecalFragments(4, m.polygon, m.projection, 384, points, 128, fragments);
    }
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The library may call this function several times while it settles the iteration count; each
  // call overwrites the figures and the last one stands.
  figures.query = QUERIES * static_cast<double>(state.iterations()) / seconds;
  figures.fragments = static_cast<double>(found) / static_cast<double>(state.iterations()) / QUERIES;
  state.SetItemsProcessed(QUERIES * state.iterations());
}

// The baseline's own clipper: the polygon's side of the plane the normal points to.
int Clip(const float (*in)[3], int count, const float* normal, float dist, float (*out)[3]) {
  int written = 0;
  // One pass can write two points, a kept corner and a crossing, so stopping at 62 leaves at most
  // 63 in a 64-point buffer. An empty polygon returns 0 without reaching the modulo.
  for (int i = 0; i < count && written < 62; i++) {
    const float* p = in[i];
    const float* q = in[(i + 1) % count];
    const float dp = p[0] * normal[0] + p[1] * normal[1] + p[2] * normal[2] - dist;
    const float dq = q[0] * normal[0] + q[1] * normal[1] + q[2] * normal[2] - dist;
    // Corners up to 0.5 behind the plane are kept unmoved, and an edge is split only when its ends
    // lie more than 0.5 off on opposite sides. The divisor dp - dq is therefore never near zero;
    // dp = 3 and dq = -1 give t = 0.75.
    if (dp >= -0.5f) memcpy(out[written++], p, sizeof(float) * 3);
    if ((dp > 0.5f && dq < -0.5f) || (dp < -0.5f && dq > 0.5f)) {
      const float t = dp / (dp - dq);
      for (int k = 0; k < 3; k++) out[written][k] = p[k] + t * (q[k] - p[k]);
      written++;
    }
  }
  return written;
}

int LoopOverEveryFace(const mark_t& m) {
  vec3f_t dir;
  Math_NormalizeVectorTo(m.projection, dir);
  float planes[6][4];
  for (int i = 0; i < 4; i++) {
    vec3f_t edge, back = {-m.projection[0], -m.projection[1], -m.projection[2]};
    Math_SubtractVectors(m.polygon[(i + 1) % 4], m.polygon[i], edge);
    Math_CrossVectors(edge, back, planes[i]);
    Math_NormalizeVector(planes[i]);
    planes[i][3] = Math_DotVectors(planes[i], m.polygon[i]);
  }
  Math_CopyVector(dir, planes[4]);
  // With the next plane this bounds the depth along the projection, from 32 units before the
  // mark's first corner to 20 beyond it. The mark's own face, 1 unit along, falls inside.
  planes[4][3] = Math_DotVectors(dir, m.polygon[0]) - 32;
  Math_ScaleVector(dir, -1, planes[5]);
  planes[5][3] = -Math_DotVectors(dir, m.polygon[0]) - 20;
  int found = 0;
  for (int s = 0; s < worldData.surfaceCount; s++) {
    if (*worldData.surfaces[s].data != STYPE_FACE) continue;
    const auto* face = reinterpret_cast<const facesurface_t*>(worldData.surfaces[s].data);
    // Keeps faces whose normal is within 60 degrees of pointing straight against the projection;
    // the mark's own face gives -1.
    if (Math_DotVectors(face->plane.normal, dir) > -0.5f) continue;
    const int32_t* indexes = FaceIndexes(face);
    for (int i = 0; i + 2 < face->indexCount; i += 3) {
      float work[2][64][3];
      for (int k = 0; k < 3; k++) memcpy(work[0][k], FacePoint(face, indexes[i + k]), sizeof(float) * 3);
      int count = 3, from = 0;
      // The two buffers swap roles after each plane, and the loop ends early once nothing is left
      // of the triangle.
      for (int p = 0; p < 6 && count; p++, from ^= 1) count = Clip(work[from], count, planes[p], planes[p][3], work[from ^ 1]);
      found += count ? 1 : 0;
    }
  }
  return found;
}

void BM_LoopOverEveryFace(benchmark::State& state) {
  rig_t& rig = Rig();
  int64_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const mark_t& m : rig.marks) found += LoopOverEveryFace(m);
    benchmark::DoNotOptimize(found);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.loop = QUERIES * static_cast<double>(state.iterations()) / seconds;
  state.SetItemsProcessed(QUERIES * state.iterations());
}

BENCHMARK(BM_MarkQueries)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoopOverEveryFace)->Unit(benchmark::kMillisecond)->MinTime(1.0);

struct Report {
  ~Report() {
    if (figures.query > 0 && figures.loop > 0) {
      printf("mark queries: %.0f a second (%.2f fragments each) against a loop over every face %.0f: %.1fx\n",
             figures.query, figures.fragments, figures.loop, figures.query / figures.loop);
    }
  }
} report;

}  // namespace
