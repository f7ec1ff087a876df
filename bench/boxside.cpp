// The box-against-plane test per call: the exact evaluation against a plain per-axis one
// in single precision, over random boxes and planes of every sign pattern.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/lib/mathlib.h"

namespace {

struct boxcase_t {
  vec3f_t mins, maxs;
  planerec_t plane;
};

const std::vector<boxcase_t>& Cases() {
  static const std::vector<boxcase_t> cases = [] {
    std::vector<boxcase_t> c(4096);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-4096, 4096), component(-1, 1);
    for (boxcase_t& b : c) {
      for (int i = 0; i < 3; i++) {
        const float centre = coordinate(random);
        // The division keeps half extents within 64 units, small beside the coordinate range of
        // 4096. The sign is removed below so that mins never exceeds maxs.
        const float half = coordinate(random) / 64;
        b.mins[i] = centre - (half < 0 ? -half : half);
        b.maxs[i] = centre + (half < 0 ? -half : half);
        b.plane.normal[i] = component(random);
      }
      Math_NormalizeVector(b.plane.normal);
      b.plane.dist = coordinate(random);
      // Derived from the normal's signs, so it comes after the normal is final.
      Math_ComputePlaneSignBits(&b.plane);
    }
    return c;
  }();
  return cases;
}

// Bit 1 means that the box reaches the plane or its front, bit 2 that part of it lies behind. For
// a normal of (1, 0, 0) and x from 0 to 10, dist 5 gives 3, dist 0 gives 1 and dist 11 gives 2.
int NaiveSide(const vec3f_t mins, const vec3f_t maxs, const planerec_t* p) {
  float farthest = 0;
  float nearest = 0;
  for (int i = 0; i < 3; i++) {
    if (p->normal[i] < 0) {
      farthest += p->normal[i] * mins[i];
      nearest += p->normal[i] * maxs[i];
    } else {
      farthest += p->normal[i] * maxs[i];
      nearest += p->normal[i] * mins[i];
    }
  }
  return (farthest >= p->dist ? 1 : 0) | (nearest < p->dist ? 2 : 0);
}

// The tested function is a template argument, so each version gets its own loop with a direct
// call.
template <int (*Side)(const vec3f_t, const vec3f_t, const planerec_t*)>
void BM_BoxPlaneSide(benchmark::State& state) {
  const std::vector<boxcase_t>& cases = Cases();
  int sum = 0;
  for (auto _ : state) {
    for (const boxcase_t& b : cases) {
      // The sum uses every result, which keeps the calls from being removed.
      sum += Side(b.mins, b.maxs, &b.plane);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cases.size()));
}

}  // namespace

BENCHMARK(BM_BoxPlaneSide<Math_BoxPlaneSide>);
BENCHMARK(BM_BoxPlaneSide<NaiveSide>);
