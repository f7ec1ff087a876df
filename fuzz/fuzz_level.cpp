// Arbitrary bytes loaded as a level; whatever loads is then asked the queries the server and
// the client ask, so that a hostile level that passes the loader cannot crash them either.
#include <cstddef>
#include <cstdint>

#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "support/services.h"

namespace {

void StartServices() {
  test::StartHunk();
  // Every refused input prints an error banner; keep the fuzzer's output readable.
  test::DiscardPrints();
}

// Sweeps and position tests of a point, a box and a capsule through the world and the
// temporary models, short and across the whole level.
void AskTraces() {
  const float player[2][3] = {{-15, -15, -24}, {15, 15, 32}};
  const float moves[][2][3] = {{{0, 0, 64}, {0, 0, -64}},
                               {{-4000, 100, 20}, {4000, -50, 10}},
                               {{37, -12, 5}, {37, -12, 5}},
                               {{1e30f, 0, 0}, {-1e30f, 0, 0}}};
  const float angles[3] = {30, 60, 90};
  traceresult_t tr;
  for (const auto& move : moves) {
    for (int capsule = 0; capsule < 2; capsule++) {
      CM_TraceBox(&tr, move[0], move[1], nullptr, nullptr, 0, -1, capsule);
      CM_TraceBox(&tr, move[0], move[1], player[0], player[1], 0, -1, capsule);
      CM_MakeTempBoxModel(player[0], player[1], capsule);
      CM_TraceBox(&tr, move[0], move[1], player[0], player[1], capsule ? TEMP_CAPSULE_HANDLE : TEMP_BOX_HANDLE, -1,
                  capsule);
      CM_TraceBoxTransformed(&tr, move[0], move[1], player[0], player[1], 0, -1, move[0], angles, capsule);
    }
  }
}

void AskQueries() {
  const float points[][3] = {{0, 0, 0}, {100, -50, 20}, {-1e6f, 3, 7}, {1e30f, -1e30f, 0}};
  for (const auto& point : points) {
    const int leaf = CM_LeafAtPoint(point);
    const int cluster = CM_LeafCluster(leaf);
    const uint8_t* row = CM_GetClusterVis(cluster);
    if (row && cluster >= 0) {
      volatile uint8_t bit = row[cluster >> 3] & (1 << (cluster & 7));
      (void)bit;
    }
    uint8_t mask[MAX_MAP_AREA_BYTES] = {};
    CM_BuildAreaMask(mask, CM_LeafArea(leaf));
    CM_ContentsAtPoint(point, 0);
  }
  const float mins[3] = {-4096, -4096, -4096};
  const float maxs[3] = {4096, 4096, 4096};
  int leafs[64];
  int lastLeaf = 0;
  CM_LeafsTouchingBox(mins, maxs, leafs, 64, &lastLeaf);
  cmbrush_t* brushes[64];
  CM_BrushesTouchingBox(mins, maxs, brushes, 64);
  CM_MakeTempBoxModel(mins, maxs, 0);
  CM_ContentsAtPoint(points[1], TEMP_BOX_HANDLE);
  const float angles[3] = {30, 60, 90};
  CM_TransformedContentsAtPoint(points[1], 0, points[0], angles);
  CM_AdjustAreaPortalState(0, 1, true);
  CM_AreasAreConnected(0, 1);
  AskTraces();
  // Last, since a level without inline models refuses the handle.
  CM_TransformedContentsAtPoint(points[1], 1, points[0], angles);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartServices();
  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([&] {
    int checksum = 0;
    CM_LoadMapFromMemory("maps/fuzz.bsp", data, static_cast<int>(size), false, &checksum);
    AskQueries();
  });
  CM_ResetMap();
  Hunk_Clear();
  return 0;
}
