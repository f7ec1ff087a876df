// World sector figures: server traces and box queries with 1024 linked entities of random
// size on a generated level of 1000 brushes, against a loop over every entity, and against
// a trace of the world alone. The counters give the entities compared per query.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "collision/trace_oracle.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "server/sv_local.h"
#include "support/services.h"

namespace {

constexpr int MASK = 1 | CONTF_BODY;  // solid and bodies, as a player's move
constexpr int ENTITIES = 1024;
constexpr double EXTENT = 2048;
const float PLAYER_MINS[3] = {-15, -15, -24};
const float PLAYER_MAXS[3] = {15, 15, 32};

// The server is given the raw addresses of both vectors in SetUpWorld, so they must not be resized
// after that.
std::vector<gentityhead_t> entities(ENTITIES);
std::vector<plrstate_t> players(MAX_CLIENTS);

// The level and the entities, made once.
void SetUpWorld() {
  static bool ready = false;
  if (ready) {
    return;
  }
  ready = true;
  test::StartModuleServices();
  test::DiscardPrints();
  com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_timescale = Cvar_Get("timescale", "1", 0);
  SV_InitServer();
  Cbuf_Setup();

  const cmtest::RandomBrushes brushes = cmtest::MakeRandomBrushes(1000, 1, EXTENT, 30);
  // Static, so that the lambda below can use it without a capture.
  static std::vector<uint8_t> bytes = bspgen::WriteLevel(cmtest::BuildRandomLevel(brushes, false).Build());
  Com_WithRecoveryPoint([] {
    int checksum = 0;
    CM_LoadMapFromMemory("maps/bench.bsp", bytes.data(), static_cast<int>(bytes.size()), false, &checksum);
  });
  // The order matters: the map is loaded first, then the tree is cleared and the entity arrays are
  // handed over, and the links come last, since they fill that tree.
  SV_ClearSectorTree();
  sv.state = LEVEL_RUNNING;
  SV_SetGameEntityArrays(reinterpret_cast<intptr_t>(entities.data()), ENTITIES, sizeof(gentityhead_t),
                         reinterpret_cast<intptr_t>(players.data()), sizeof(plrstate_t));

  // A fixed seed gives the same entities on each run, so figures from two runs can be compared.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> across(static_cast<float>(-EXTENT), static_cast<float>(EXTENT));
  std::uniform_real_distribution<float> size(4, 48);
  for (int i = 0; i < ENTITIES; i++) {
    gentityhead_t& e = entities[static_cast<size_t>(i)];
    e.sharedState.entityNum = i;
    e.ownerEntity = ENTNUM_NONE;
    e.contentFlags = 1;
    // The two bounds are drawn apart, each 4 to 48 units from the position, so a box is 8 to 96
    // units wide on an axis and is rarely centred on its position.
    for (int k = 0; k < 3; k++) {
      e.position[k] = across(random);
      e.boundsMin[k] = -size(random);
      e.boundsMax[k] = size(random);
    }
    // Linked once position and bounds are set. The loops over every entity read worldMin and
    // worldMax, which are not written here but left to the link.
    SV_LinkEntity(&e);
  }
}

struct Move {
  std::array<float, 3> start;
  std::array<float, 3> end;
};

// Player moves of up to 32 units (a frame of running) from random places.
const std::vector<Move>& Moves() {
  static std::vector<Move> moves;
  if (moves.empty()) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> across(static_cast<float>(-EXTENT), static_cast<float>(EXTENT));
    // The range holds for each axis by itself, so a move along all three can be about 55 units
    // long.
    std::uniform_real_distribution<float> step(-32, 32);
    moves.resize(4096);
    for (Move& m : moves) {
      for (size_t k = 0; k < 3; k++) {
        m.start[k] = across(random);
        m.end[k] = m.start[k] + step(random);
      }
    }
  }
  return moves;
}

// Writes the box that the player's bounds sweep over the whole move, one unit wider on each side.
// With x going from 100 to 120, mins[0] is 100 - 15 - 1 = 84 and maxs[0] is 120 + 15 + 1 = 136.
// Taking the smaller and larger end first makes it hold for moves in either direction.
void MoveBox(const Move& m, vec3f_t mins, vec3f_t maxs) {
  for (int k = 0; k < 3; k++) {
    mins[k] = std::min(m.start[k], m.end[k]) + PLAYER_MINS[k] - 1;
    maxs[k] = std::max(m.start[k], m.end[k]) + PLAYER_MAXS[k] + 1;
  }
}

// Call it after the timed loop, when the iteration count is final. tests is the sum over all
// queries, so 2048 tests in 2 iterations are reported as 1024 per query.
void ReportTests(benchmark::State& state, int64_t tests) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["compared/query"] = static_cast<double>(tests) / static_cast<double>(state.iterations());
}

void BM_WorldOnlyTrace(benchmark::State& state) {
  SetUpWorld();
  size_t i = 0;
  for (auto _ : state) {
    const Move& m = Moves()[i++ % Moves().size()];
    traceresult_t tr;
    CM_TraceBox(&tr, m.start.data(), m.end.data(), PLAYER_MINS, PLAYER_MAXS, 0, MASK, 0);
    benchmark::DoNotOptimize(tr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_WorldOnlyTrace);

void BM_ServerTrace(benchmark::State& state) {
  SetUpWorld();
  size_t i = 0;
  // The counter is a global shared with BM_EntitiesInBox, and the library may run this function
  // several times, so it starts from zero on each run.
  sv_sectorEntityTests = 0;
  for (auto _ : state) {
    const Move& m = Moves()[i++ % Moves().size()];
    traceresult_t tr;
    // The bounds stand between start and end here, while CM_TraceBox takes both points first.
    SV_Trace(&tr, m.start.data(), PLAYER_MINS, PLAYER_MAXS, m.end.data(), ENTNUM_NONE, MASK, 0);
    benchmark::DoNotOptimize(tr);
  }
  ReportTests(state, sv_sectorEntityTests);
}
BENCHMARK(BM_ServerTrace);

// The same trace with the entity part done over every entity: what the tree saves.
void BM_ServerTraceEveryEntity(benchmark::State& state) {
  SetUpWorld();
  size_t i = 0;
  int64_t tests = 0;
  for (auto _ : state) {
    const Move& m = Moves()[i++ % Moves().size()];
    traceresult_t tr;
    CM_TraceBox(&tr, m.start.data(), m.end.data(), PLAYER_MINS, PLAYER_MAXS, 0, MASK, 0);
    // A trace stopped at its start cannot be beaten by a smaller fraction, so the entities are
    // skipped and add nothing to tests. The average can thus be below 1024.
    if (tr.hitFraction > 0) {
      vec3f_t mins, maxs;
      MoveBox(m, mins, maxs);
      for (const gentityhead_t& e : entities) {
        tests++;
        if (!Math_BoxesOverlap(mins, maxs, e.worldMin, e.worldMax)) {
          continue;
        }
        traceresult_t part;
        const vec3f_t none = {0, 0, 0};
        CM_TraceBoxTransformed(&part, m.start.data(), m.end.data(), PLAYER_MINS, PLAYER_MAXS,
                               SV_EntityClipHandle(&e), MASK, e.position, none, 0);
        // Strictly less, so on a tie the earlier result stays: after a world hit at 0.6, an entity
        // at 0.4 replaces it and a second one at 0.4 does not.
        if (part.hitFraction < tr.hitFraction) {
          tr = part;
        }
      }
    }
    benchmark::DoNotOptimize(tr);
  }
  ReportTests(state, tests);
}
BENCHMARK(BM_ServerTraceEveryEntity);

void BM_EntitiesInBox(benchmark::State& state) {
  SetUpWorld();
  size_t i = 0;
  sv_sectorEntityTests = 0;
  int list[MAX_GENTITIES];
  int64_t listed = 0;
  for (auto _ : state) {
    vec3f_t mins, maxs;
    MoveBox(Moves()[i++ % Moves().size()], mins, maxs);
    // Adds up the number of entities found, for the average under "listed/query".
    listed += SV_EntitiesInBox(mins, maxs, list, MAX_GENTITIES);
  }
  ReportTests(state, sv_sectorEntityTests);
  state.counters["listed/query"] = static_cast<double>(listed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EntitiesInBox);

void BM_EntitiesInBoxEveryEntity(benchmark::State& state) {
  SetUpWorld();
  size_t i = 0;
  int list[MAX_GENTITIES];
  int64_t tests = 0;
  for (auto _ : state) {
    vec3f_t mins, maxs;
    MoveBox(Moves()[i++ % Moves().size()], mins, maxs);
    int count = 0;
    for (int n = 0; n < ENTITIES; n++) {
      const gentityhead_t& e = entities[static_cast<size_t>(n)];
      tests++;
      // Touching boxes count as overlapping, as the comparisons include equality. The list is
      // written without a bounds check, so ENTITIES must not exceed MAX_GENTITIES.
      if (e.worldMin[0] <= maxs[0] && e.worldMin[1] <= maxs[1] && e.worldMin[2] <= maxs[2] &&
          e.worldMax[0] >= mins[0] && e.worldMax[1] >= mins[1] && e.worldMax[2] >= mins[2]) {
        list[count++] = n;
      }
    }
    benchmark::DoNotOptimize(count);
    // The list is passed too, so that the compiler has to keep the stores into it.
    benchmark::DoNotOptimize(list);
  }
  ReportTests(state, tests);
}
BENCHMARK(BM_EntitiesInBoxEveryEntity);

}  // namespace
