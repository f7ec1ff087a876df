// Arbitrary bytes loaded as a level; whatever loads is then asked the queries the server and
// the client ask, so that a hostile level that passes the loader cannot crash them either.
#include <cstddef>
#include <cstdint>

#include "collision/cm.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/hunk.h"
#include "common/print.h"
#include "common/zone.h"
#include "support/services.h"

namespace {

void StartServices() {
  test::StartHunk();
  // Every refused input prints an error banner; keep the fuzzer's output readable.
  test::DiscardPrints();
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
