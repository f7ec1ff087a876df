// Arbitrary bytes loaded as a level; whatever loads is then asked the queries the server and
// the client ask, so that a hostile level that passes the loader cannot crash them either.
//
// Each input must stay cheap: the engine services start once, inputs past 64 KB are passed
// over, and the patches are bounded before the load as fuzz_patch_build bounds its own (at
// most 16 patch surfaces build, one of more than 25 control points is cut to its first
// 3 x 3, and control point coordinates are folded into +-24 units). A far-flung patch
// refines its grid to the limit, and a full grid costs a second; big and wild patches are
// the unit tests' and fuzz_patch_build's business. Patch sizes past the loader's own limit
// are left alone: it refuses them before building anything.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "support/services.h"

namespace {

constexpr size_t MAX_INPUT_BYTES = 65536;
constexpr int MAX_BUILT_PATCHES = 16;
constexpr int64_t MAX_PATCH_POINTS = 25;
constexpr int64_t LOADER_PATCH_LIMIT = 1024;
constexpr float POINT_REACH = 24;

int32_t GetInt(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  memcpy(&v, b.data() + at, sizeof(v));
  return v;
}

void PutInt(std::vector<uint8_t>* b, size_t at, int32_t v) { memcpy(b->data() + at, &v, sizeof(v)); }

// The byte range of a lump, or false when the directory entry points outside the file.
bool LumpRange(const std::vector<uint8_t>& b, int lump, size_t* offset, size_t* length) {
  const int32_t o = GetInt(b, 8 + static_cast<size_t>(lump) * 8);
  const int32_t l = GetInt(b, 12 + static_cast<size_t>(lump) * 8);
  if (o < 0 || l < 0 || static_cast<uint64_t>(o) + static_cast<uint64_t>(l) > b.size()) {
    return false;
  }
  *offset = static_cast<size_t>(o);
  *length = static_cast<size_t>(l);
  return true;
}

void BoundPatches(std::vector<uint8_t>* level) {
  constexpr int LUMP_DRAWVERTS_ = 10;
  constexpr int LUMP_SURFACES_ = 13;
  constexpr size_t SURFACE_BYTES = 104;
  constexpr size_t VERTEX_BYTES = 44;
  size_t surfaces, surfacesLength, vertices, verticesLength;
  if (level->size() < 144 || !LumpRange(*level, LUMP_SURFACES_, &surfaces, &surfacesLength) ||
      !LumpRange(*level, LUMP_DRAWVERTS_, &vertices, &verticesLength)) {
    return;
  }
  int built = 0;
  for (size_t at = surfaces; at + SURFACE_BYTES <= surfaces + surfacesLength; at += SURFACE_BYTES) {
    if (GetInt(*level, at + 8) != 2) {
      continue;
    }
    const int64_t width = GetInt(*level, at + 96);
    const int64_t height = GetInt(*level, at + 100);
    if (width * height > LOADER_PATCH_LIMIT) {
      continue;
    }
    if (++built > MAX_BUILT_PATCHES) {
      PutInt(level, at + 8, 0);  // no longer a patch
      continue;
    }
    if (width * height > MAX_PATCH_POINTS) {
      PutInt(level, at + 96, 3);
      PutInt(level, at + 100, 3);
    }
    const int32_t first = GetInt(*level, at + 12);
    for (int64_t v = 0; v < MAX_PATCH_POINTS && first >= 0; v++) {
      const uint64_t vertex = vertices + (static_cast<uint64_t>(first) + static_cast<uint64_t>(v)) * VERTEX_BYTES;
      if (vertex + 12 > vertices + verticesLength) {
        break;
      }
      for (size_t axis = 0; axis < 3; axis++) {
        float c;
        memcpy(&c, level->data() + vertex + axis * 4, sizeof(c));
        c = std::isfinite(c) ? std::fmod(c, POINT_REACH) : c;
        memcpy(level->data() + vertex + axis * 4, &c, sizeof(c));
      }
    }
  }
}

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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartServices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > MAX_INPUT_BYTES) {
    return 0;
  }
  std::vector<uint8_t> level(data, data + size);
  BoundPatches(&level);
  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([&] {
    int checksum = 0;
    CM_LoadMapFromMemory("maps/fuzz.bsp", level.data(), static_cast<int>(level.size()), false, &checksum);
    AskQueries();
  });
  CM_ResetMap();
  Hunk_Clear();
  return 0;
}
