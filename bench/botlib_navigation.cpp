// The navigation's queries on a generated 5,000-area world (50 x 100 rooms of 64 units,
// written by the navigation-file writer): point areas and box traces through the tree,
// beside brute force over the area boxes; and relinking 1,024 moving entities a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "botlib/aas_local.h"
#include "support/botlib_host.h"
#include "support/engine_fixture.h"

namespace {

// 50 columns along x and 100 rows along y give 5,000 rooms over 3,200 by 6,400 units. The world
// description writes 64 as a literal and RandomPoints has the height range 1 to 63 written out, so
// a change to kRoom has to be made in those places too.
constexpr int kColumns = 50;
constexpr int kRows = 100;
constexpr float kRoom = 64;

// Generates the level, loads it and starts the library in one constructor. It aborts on failure
// because it has no benchmark state through which to report an error.
struct World {
  test::TempDir dir;
  test::FakeBotHost host;
  botlib_api_t* api = nullptr;

  World() {
    std::string description;
    for (int i = 0; i < kColumns; i++) {
      for (int j = 0; j < kRows; j++) {
        // Neighbouring rooms share a wall plane and leave no gap: a2_3 spans x 128 to 192, y 192
        // to 256 and z 0 to 64.
        description += "area a" + std::to_string(i) + "_" + std::to_string(j) + " " + std::to_string(i * 64) + " " +
                       std::to_string(j * 64) + " 0  " + std::to_string(i * 64 + 64) + " " +
                       std::to_string(j * 64 + 64) + " 64\n";
      }
    }
    const std::string path = dir.Write("grid.desc", description + "entity classname=worldspawn\n");
    const std::string command =
        "python3 " TAZU_SOURCE_DIR "/tools/aasgen/aasgen.py " + path + " " + dir.Path() + "/grid";
    if (system(command.c_str()) != 0 || !host.LoadLevel(dir.Path() + "/grid", "grid")) {
      abort();
    }
    api = host.Bind();
    // Set before BotLibInitialize and the map load. For the 1,024 entities of the relink
    // benchmark, 32768 comes to 32 links each.
    api->BotLibSetVariable("max_aaslinks", "32768");
    // The calls depend on their order, and the first one that returns non-zero stops the chain.
    // BM_Relink1024Entities continues from this frame time of 1.
    if (api->BotLibInitialize() != 0 || api->BotLoadMap("grid") != 0 || api->BotStartFrame(1) != 0) {
      abort();
    }
  }
};

// Built on the first call, so each benchmark calls it ahead of its timed loop to keep generation
// and loading out of the measurement. The world is shared by all of them and is never deleted.
World& TheWorld() {
  static World* world = new World;
  return *world;
}

// The same seed gives the same points, which lets a query and its brute-force counterpart run on
// equal input. The ranges keep points at least 1 unit inside the outer walls.
std::vector<std::array<float, 3>> RandomPoints(int n, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> x(1, kColumns * kRoom - 1);
  std::uniform_real_distribution<float> y(1, kRows * kRoom - 1);
  std::uniform_real_distribution<float> z(1, 63);
  std::vector<std::array<float, 3>> points(static_cast<size_t>(n));
  for (auto& p : points) {
    p = {x(random), y(random), z(random)};
  }
  return points;
}

// Scans the areas in number order from 1, and returns 0 when no box holds the point.
int BruteForceArea(const float p[3]) {
  for (int i = 1; i < aasworld.numAreas; i++) {
    const aas_area_t& a = aasworld.areas[i];
    // The lower face is excluded and the upper one included, so a point on a shared wall has one
    // owner: x = 64 belongs to the room from 0 to 64 and not to the one from 64 to 128.
    if (p[0] > a.mins[0] && p[0] <= a.maxs[0] && p[1] > a.mins[1] && p[1] <= a.maxs[1] && p[2] > a.mins[2] &&
        p[2] <= a.maxs[2]) {
      return i;
    }
  }
  return 0;
}

// How far a segment stays inside the union of the area boxes: every box's stretch of the
// segment, merged from the start.
float BruteForceTrace(const float s[3], const float e[3]) {
  std::vector<std::pair<float, float>> spans;
  for (int i = 1; i < aasworld.numAreas; i++) {
    const aas_area_t& a = aasworld.areas[i];
    float t0 = 0;
    float t1 = 1;
    bool hit = true;
    for (int k = 0; k < 3 && hit; k++) {
      const float d = e[k] - s[k];
      // A segment that does not move along this axis would divide by zero below, so it only has to
      // lie between the two faces.
      if (d == 0) {
        hit = s[k] >= a.mins[k] && s[k] <= a.maxs[k];
        continue;
      }
      // Fractions of the segment at which it meets the two faces. From 32 to 160 against a box
      // from 64 to 128, they are 32 / 128 = 0.25 and 96 / 128 = 0.75.
      float ta = (a.mins[k] - s[k]) / d;
      float tb = (a.maxs[k] - s[k]) / d;
      // Travel toward lower coordinates meets the upper face first.
      if (ta > tb) {
        std::swap(ta, tb);
      }
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
      hit = t0 <= t1;
    }
    if (hit) {
      spans.push_back({t0, t1});
    }
  }
  std::sort(spans.begin(), spans.end());
  float reach = 0;
  // With the spans sorted by start, the first one that begins beyond the reach marks a gap. Spans
  // 0 to 0.4, 0.4 to 0.7 and 0.8 to 1 give 0.7, and a start outside every box gives 0.
  for (const auto& [t0, t1] : spans) {
    if (t0 > reach) {
      break;
    }
    reach = std::max(reach, t1);
  }
  return reach;
}

// Segments of up to 256 units toward a random point, the size of a bot's look ahead.
void SegmentEnd(const std::array<float, 3>& start, const std::array<float, 3>& toward, float end[3]) {
  for (int a = 0; a < 3; a++) {
    // Takes 4 percent of the way on each axis, so a difference of 6,400 units becomes 256.
    end[a] = start[a] + (toward[a] - start[a]) * 256 / 6400;
  }
}

void BM_PointAreaNum(benchmark::State& state) {
  TheWorld();
  const auto points = RandomPoints(4096, 1);
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division and needs the number of points to be a power of
    // two.
    benchmark::DoNotOptimize(AAS_PointAreaNum(points[i++ & 4095].data()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_PointAreaBruteForce(benchmark::State& state) {
  TheWorld();
  // The same count and seed as in BM_PointAreaNum, so both answer the same points.
  const auto points = RandomPoints(4096, 1);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BruteForceArea(points[i++ & 4095].data()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BoxTrace(benchmark::State& state) {
  TheWorld();
  const auto starts = RandomPoints(4096, 2);
  const auto ends = RandomPoints(4096, 3);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 4095;
    float end[3];
    // Computed inside the timed loop here and in the brute-force version, so both carry its cost.
    SegmentEnd(starts[k], ends[k], end);
    benchmark::DoNotOptimize(AAS_TraceBoundingBox(starts[k].data(), end, PRESENCE_NORMAL, -1));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BoxTraceBruteForce(benchmark::State& state) {
  TheWorld();
  const auto starts = RandomPoints(4096, 2);
  const auto ends = RandomPoints(4096, 3);
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ & 4095;
    float end[3];
    SegmentEnd(starts[k], ends[k], end);
    benchmark::DoNotOptimize(BruteForceTrace(starts[k].data(), end));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Relink1024Entities(benchmark::State& state) {
  World& world = TheWorld();
  const auto points = RandomPoints(1024, 4);
  std::vector<bot_entupdate_t> updates(1024);
  for (size_t n = 0; n < updates.size(); n++) {
    bot_entupdate_t& u = updates[n];
    u = {};
    u.solid = 2;
    for (int a = 0; a < 3; a++) {
      u.origin[a] = points[n][a];
      u.mins[a] = -16;
      u.maxs[a] = 16;
    }
  }
  float time = 2;
  for (auto _ : state) {
    world.api->BotStartFrame(time += 0.05f);
    for (size_t n = 0; n < updates.size(); n++) {
      // Odd entities move up the x axis and even ones down it, 3 units a frame, so each update
      // brings a changed origin.
      updates[n].origin[0] += (n & 1) ? 3.0f : -3.0f;
      // The margin of 20 exceeds the half width of 16, which keeps the box inside the world along
      // x. An entity that leaves the range restarts at the middle, 1,600.
      if (updates[n].origin[0] < 20 || updates[n].origin[0] > kColumns * kRoom - 20) {
        updates[n].origin[0] = kColumns * kRoom / 2;
      }
      world.api->BotUpdateEntity(static_cast<int>(n), &updates[n]);
    }
  }
  // Items are entity updates, 1,024 for each frame, while the counter below gives whole frames.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1024);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_PointAreaNum);
BENCHMARK(BM_PointAreaBruteForce);
BENCHMARK(BM_BoxTrace);
BENCHMARK(BM_BoxTraceBruteForce);
BENCHMARK(BM_Relink1024Entities)->Unit(benchmark::kMicrosecond);
