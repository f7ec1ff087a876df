// Skinning speed: a 500-vertex skeletal surface with 4 bone weights a vertex, two frames
// blended, through the tesselator entry, beside a plain loop doing the same blend, the same
// weighted sums and the same index copy over arrays of its own (the baseline; the goal is
// at least 0.7 of its vertexes a second).
//   build/release/bench/bench_skeletal_skin --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mdlgen/mdl_shapes.h"
#include "mdlgen/mdl_skeletal.h"
#include "renderer/r_local.h"
#include "renderer/r_model_check.h"
#include "renderer/r_model_load.h"

namespace {

constexpr int BONES = 4;
constexpr int WEIGHTS = 4;

// Builds the input of both benchmarks, so that the tesselator and the plain loop skin the same
// vertexes with the same bones.
mdlgen::SkeletalModel Model() {
  const mdlgen::Shape sheet = mdlgen::SheetShape(25, 20, 64);  // 500 points
  mdlgen::SkeletalModel model = mdlgen::SkeletalShape("sheet", "s", sheet, 2, 4);
  model.boneCount = BONES;
  for (auto& frame : model.frames) {
    frame.bones.resize(BONES);
    for (int b = 0; b < BONES; b++) {
      // Bone b turns about the z axis by 0.1 * (b + 1) radians, from 0.1 for the first to 0.4 for
      // the last.
      const float a = 0.1f * static_cast<float>(b + 1);
      frame.bones[b].rows[0][0] = std::cos(a), frame.bones[b].rows[0][1] = -std::sin(a);
      frame.bones[b].rows[1][0] = std::sin(a), frame.bones[b].rows[1][1] = std::cos(a);
      // The last column is the translation. Bone 0 adds zero to its own height and so keeps it,
      // and the later bones stand 1, 2 and 3 above it.
      frame.bones[b].rows[2][3] = static_cast<float>(b) + frame.bones[0].rows[2][3];
    }
  }
  for (auto& v : model.lods[0][0].vertexes) {
    // The offset is copied out before the weights are cleared, as all four new ones are derived
    // from it. Their shares of 0.25 add up to 1.
    const mdlgen::Vec3 p = v.weights[0].offset;
    v.weights.clear();
    for (int w = 0; w < WEIGHTS; w++) v.weights.push_back({w, 0.25f, {p.x + w, p.y - w, p.z}});
  }
  return model;
}

void BM_SkeletalSurface(benchmark::State& state) {
  mdlgen::SkeletalLayout at;
  std::vector<uint8_t> file = mdlgen::WriteSkeletalModel(Model(), &at);
  char why[128];
  if (!R_CheckSkeletalFile(file.data(), static_cast<int64_t>(file.size()), why, sizeof(why))) abort();
  // Aligned as the hunk's copy would be.
  std::vector<int32_t> copy((file.size() + 3) / 4);
  memcpy(copy.data(), file.data(), file.size());
  // The layout gives the surface's place in bytes, while the pointer steps in 4-byte integers:
  // byte 400 is element 100.
  int32_t* surface = copy.data() + at.surfaces[0][0] / 4;
  rentity_t entity{};
  entity.entity.frame = 1;
  entity.entity.prevFrame = 0;
  // The plain loop has the matching 0.4 and 0.6 written out; changing this weight alone would make
  // the two do different blends.
  entity.entity.prevFrameWeight = 0.4f;
  // The surface handler is passed only the surface, so the frames and their weight reach it
  // through this shared pointer.
  backEnd.currentEntity = &entity;
  for (auto _ : state) {
    // Emptying the batch makes every call write its 500 vertexes from slot 0, so that slot 499
    // below is the last one. Without it the batch would grow from call to call.
    tess.vertexTotal = tess.indexTotal = 0;
    RB_SurfaceSkeletal(surface);
    benchmark::DoNotOptimize(tess.xyz[499][2]);
  }
  tess.vertexTotal = tess.indexTotal = 0;
  state.counters["vertexes_per_s"] = benchmark::Counter(500.0 * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SkeletalSurface);

// The same work over plain arrays: blend 4 bones, then 4 weighted sums a vertex.
void BM_BaselinePlainLoop(benchmark::State& state) {
  const mdlgen::SkeletalModel model = Model();
  // Two frames of bones, each a 3x4 matrix stored row by row: element 4 * r + 3 is the translation
  // of row r.
  float bones[2][BONES][12];
  for (int f = 0; f < 2; f++)
    for (int b = 0; b < BONES; b++) memcpy(bones[f][b], model.frames[f].bones[b].rows, sizeof(bones[f][b]));
  struct weight_t {
    int bone;
    float weight;
    float offset[3];
  };
  std::vector<weight_t> weights;
  std::vector<float> normals, st;
  for (const auto& v : model.lods[0][0].vertexes) {
    // Every vertex adds exactly WEIGHTS entries, so no per-vertex start is stored: those of vertex
    // 10 are entries 40 to 43.
    for (const auto& w : v.weights) weights.push_back({w.bone, w.weight, {w.offset.x, w.offset.y, w.offset.z}});
    normals.insert(normals.end(), {v.normal.x, v.normal.y, v.normal.z});
    st.insert(st.end(), {v.st[0], v.st[1]});
  }
  std::vector<int32_t> triangles;
  for (const auto& t : model.lods[0][0].triangles) triangles.insert(triangles.end(), t.begin(), t.end());
  static uint32_t indexes[6000];
  // The 500 here, in the vertex loop and in both rate counters is the sheet's 25 * 20 points;
  // resizing the sheet means changing them all.
  static float xyz[500][4], normal[500][4], tex[500][2];
  float blended[BONES][12];
  for (auto _ : state) {
    for (size_t i = 0; i < triangles.size(); i++) indexes[i] = static_cast<uint32_t>(triangles[i]);
    // Blending the matrices once per pass costs 48 mixes, and the vertexes then share the result.
    // Entries of 10 in frame 1 and 20 in frame 0 give 6 + 8 = 14.
    for (int b = 0; b < BONES; b++)
      for (int k = 0; k < 12; k++) blended[b][k] = 0.6f * bones[1][b][k] + 0.4f * bones[0][b][k];
    for (int v = 0; v < 500; v++) {
      float p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
      const float* nv = &normals[3 * v];
      for (int w = 0; w < WEIGHTS; w++) {
        const weight_t& wt = weights[WEIGHTS * v + w];
        const float* m = blended[wt.bone];
        for (int r = 0; r < 3; r++) {
          p[r] += wt.weight * (m[4 * r] * wt.offset[0] + m[4 * r + 1] * wt.offset[1] + m[4 * r + 2] * wt.offset[2] +
                               m[4 * r + 3]);
          // A normal is a direction, so it takes the rotation but not the translation that the
          // position adds. The sum is not brought back to unit length.
          n[r] += wt.weight * (m[4 * r] * nv[0] + m[4 * r + 1] * nv[1] + m[4 * r + 2] * nv[2]);
        }
      }
      for (int r = 0; r < 3; r++) xyz[v][r] = p[r], normal[v][r] = n[r];
      tex[v][0] = st[2 * v], tex[v][1] = st[2 * v + 1];
    }
    benchmark::DoNotOptimize(xyz[499][2]);
    benchmark::DoNotOptimize(normal[499][2]);
    benchmark::DoNotOptimize(tex[499][1]);
    benchmark::DoNotOptimize(indexes[0]);
    // Nothing reads the static arrays afterwards, so the compiler could drop or merge the stores;
    // these calls make it treat the results as used in every pass.
    benchmark::ClobberMemory();
  }
  state.counters["vertexes_per_s"] = benchmark::Counter(500.0 * static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselinePlainLoop);

}  // namespace
