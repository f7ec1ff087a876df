// Linking entities with arbitrary boxes, positions, angles and flags (infinities and NaNs
// included), unlinking and relinking them, then asking the box queries, traces and point
// contents about them. Every box query (whose box has no NaN corner) must list exactly the
// linked entities whose world box is not outside the query box, each once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "bspgen/bsp_presets.h"
#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "fuzz_support.h"
#include "server/sv_local.h"

namespace {

// Replays the input as a series of operations on 64 entities and compares the server's box queries
// with a plain scan over all of them. Each operation byte carries the entity number in its low six
// bits and the action in its top two: 0x45 links entity 5, 0x83 unlinks entity 3, and 0xC0 and
// above query. The level and server are set up once, while the entities and sector tree start
// afresh for each input. Within an input, links persist from one operation to the next.
constexpr int kEntities = 64;
std::vector<gentityhead_t> entities(kEntities);
std::vector<plrstate_t> players(MAX_CLIENTS);

void StartEngine() {
  test::StartModuleServices();
  test::DiscardPrints();
  com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  SV_InitServer();
  Cbuf_Setup();
  Com_WithRecoveryPoint([] {
    bspgen::LevelBuilder b = bspgen::RoomsLevel(6, {0, 0, 1, 1, 2, 2}, true);
    // Adds a second model after the rooms, a box 16 units a side, for the entities linked as brush
    // models with modelindex 1.
    b.BeginModel();
    b.AddBox({-8, -8, 0}, {8, 8, 16}, 0);
    static const std::vector<uint8_t> bytes = bspgen::WriteCheckedLevel(b.Build());
    int checksum = 0;
    CM_LoadMapFromMemory("maps/fuzz.bsp", bytes.data(), static_cast<int>(bytes.size()), false, &checksum);
  });
}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Float() {
    uint32_t bits = 0;
    for (int i = 0; i < 4; i++) bits |= static_cast<uint32_t>(Byte()) << (8 * i);
    // Mostly sensible coordinates, sometimes the raw bits (infinities, NaNs, huge values).
    if (bits & 0x80000000u && (bits & 0xF) == 0xF) {
      // Taken when the top bit is set and the low four bits are all ones; 0xFF80000F, for one, is
      // a NaN.
      float raw;
      memcpy(&raw, &bits, 4);
      return raw;
    }
    // Gives quarter steps from -256 to 255.75: bits of 1024 give 0. Past the end of the input the
    // bits are 0, so the result is -256, not 0.
    return static_cast<float>(static_cast<int32_t>(bits % 2048) - 1024) / 4.0f;
  }
};

// Boxes that only touch count as not outside. The negated comparisons matter: a comparison with
// NaN is false, so a NaN bound excludes nothing, whereas the same test written with <= and >=
// would reject it.
bool NotOutside(const gentityhead_t& e, const float* mins, const float* maxs) {
  return !(e.worldMin[0] > maxs[0]) && !(e.worldMin[1] > maxs[1]) && !(e.worldMin[2] > maxs[2]) &&
         !(e.worldMax[0] < mins[0]) && !(e.worldMax[1] < mins[1]) && !(e.worldMax[2] < mins[2]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    StartEngine();
  }
  // The per-entity server records and the sector tree are cleared together, before any new link,
  // so neither keeps links from the previous input.
  memset(&sv.serverEntities, 0, sizeof(sv.serverEntities));
  SV_ClearSectorTree();
  sv.state = LEVEL_RUNNING;
  entities.assign(kEntities, gentityhead_t{});
  // The numbers must equal the array positions, because the query check looks up listed numbers by
  // index.
  for (int i = 0; i < kEntities; i++) entities[static_cast<size_t>(i)].sharedState.entityNum = i;
  SV_SetGameEntityArrays(reinterpret_cast<intptr_t>(entities.data()), kEntities, sizeof(gentityhead_t),
                         reinterpret_cast<intptr_t>(players.data()), sizeof(plrstate_t));

  Reader in{data, size};
  while (in.More()) {
    const uint8_t op = in.Byte();
    gentityhead_t& e = entities[op % kEntities];
    Com_ResetErrorHistory();
    // An engine error ends only this operation; the loop goes on with the state it left.
    Com_WithRecoveryPoint([&] {
      switch (op >> 6) {
        case 0:
        case 1:
          for (int k = 0; k < 3; k++) {
            e.boundsMin[k] = in.Float();
            e.boundsMax[k] = in.Float();
            e.position[k] = in.Float();
            // The angle's four bytes are read only when the flag bit is set; otherwise the angle
            // is 0.
            e.orientation[k] = in.Byte() & 1 ? in.Float() : 0;
          }
          e.isBrushModel = in.Byte() % 5 == 0;
          e.sharedState.modelindex = 1;
          e.contentFlags = in.Byte() & 1 ? 1 : CONTF_BODY;
          e.serverFlags = in.Byte() & 1 ? SVF_USE_CAPSULE : 0;
          // The entity may still be linked from an earlier operation, which makes this a relink
          // with a new box.
          SV_LinkEntity(&e);
          break;
        case 2:
          SV_UnlinkEntity(&e);
          break;
        default: {
          const float mins[3] = {in.Float(), in.Float(), in.Float()};
          const float maxs[3] = {in.Float(), in.Float(), in.Float()};
          int list[MAX_GENTITIES];
          const int count = SV_EntitiesInBox(mins, maxs, list, MAX_GENTITIES);
          const std::set<int> listed(list, list + count);
          // The set drops repeats, so equal sizes prove that no entity was listed twice.
          fuzz::Check(static_cast<int>(listed.size()) == count);
          // A query box with a NaN corner walks the root alone, as the tree's tests read it.
          bool queryHasNan = false;
          // Only NaN differs from itself. Such a query skips the comparison but still runs the
          // trace below.
          for (int k = 0; k < 3; k++) queryHasNan |= mins[k] != mins[k] || maxs[k] != maxs[k];
          for (int i = 0; i < kEntities && !queryHasNan; i++) {
            const gentityhead_t& check = entities[static_cast<size_t>(i)];
            const bool expected = check.isLinked && NotOutside(check, mins, maxs);
            fuzz::Check(expected == (listed.count(i) == 1));
          }
          traceresult_t trace;
          // The query's corners serve as the two ends of the trace; the result is not compared
          // with anything.
          SV_Trace(&trace, mins, nullptr, nullptr, maxs, op % kEntities, -1, op & 1);
          SV_PointContents(mins, -1);
          break;
        }
      }
    });
  }
  return 0;
}
