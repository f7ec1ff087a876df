// What the world loader's files share while a level loads: the file's lumps checked to lie
// inside it, record counts, hunk blocks, and the loaders of each group of lumps in the order
// RE_LoadWorldMap runs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/files/level_lumps.h"
#include "renderer/r_local.h"
#include "renderer/r_world.h"

constexpr int SHADER_RECORD_BYTES = 72;
constexpr int PLANE_RECORD_BYTES = 16;
constexpr int NODE_RECORD_BYTES = 36;
constexpr int LEAF_RECORD_BYTES = 48;
constexpr int MODEL_RECORD_BYTES = 40;
constexpr int BRUSH_RECORD_BYTES = 12;
constexpr int BRUSHSIDE_RECORD_BYTES = 8;
constexpr int VERTEX_RECORD_BYTES = 44;
constexpr int FOG_RECORD_BYTES = 72;
constexpr int SURFACE_RECORD_BYTES = 104;
constexpr int LIGHTMAP_RECORD_BYTES = LIGHTMAP_SIZE * LIGHTMAP_SIZE * 3;
constexpr int GRIDPOINT_BYTES = 8;

// Shader surface flag of shaders that draw nothing: their patches are skipped.
constexpr int32_t SURFFLAG_NODRAW = 0x80;

struct bsplump_t {
  const uint8_t* data;
  int32_t length;
};

struct bspload_t {
  bspworld_t* world;
  bsplump_t lumps[BSP_LUMPS];
  int leafClusterCount;  // the largest leaf cluster + 1
};

// The number of whole records in a lump; a drop error naming the world when the length is
// not a whole number of them.
int R_LumpRecords(const bspload_t& load, int lump, int recordBytes);
// A zeroed block of level lifetime.
void* R_LevelBlock(size_t bytes);
// R_ShiftLightingColor by a shift the caller holds (r_mapOverBrightBits less the images'
// overbright shift, R_LightingColorShift): a load shifts every vertex's colour by the same.
inline void R_ShiftLightingColorBy(int shift, const uint8_t in[4], uint8_t out[4]) {
  if (shift == 0) {
    memmove(out, in, 4);
    return;
  }
  int rgb[3];
  for (int k = 0; k < 3; k++) {
    // A negative shift makes the colour darker by the same factor.
    rgb[k] = shift >= 0 ? in[k] << (shift > 23 ? 23 : shift) : in[k] >> (-shift > 8 ? 8 : -shift);
  }
  const int largest = rgb[0] > rgb[1] ? (rgb[0] > rgb[2] ? rgb[0] : rgb[2]) : (rgb[1] > rgb[2] ? rgb[1] : rgb[2]);
  if (largest > 255) {
    for (int k = 0; k < 3; k++) {
      rgb[k] = rgb[k] * 255 / largest;
    }
  }
  for (int k = 0; k < 3; k++) {
    out[k] = static_cast<uint8_t>(rgb[k]);
  }
  out[3] = in[3];
}
int R_LightingColorShift();

// Whether first .. first + count - 1 lie inside 0 .. size - 1.
inline bool R_RangeInside(int64_t first, int64_t count, int64_t size) {
  return first >= 0 && count >= 0 && first + count <= size;
}

void R_LoadShaders(bspload_t* load);
void R_LoadLightmaps(bspload_t* load);
void R_LoadPlanes(bspload_t* load);
void R_LoadFogs(bspload_t* load);
void R_LoadSurfaces(bspload_t* load);
void R_LoadLeafSurfaces(bspload_t* load);
void R_LoadNodesAndLeaves(bspload_t* load);
// The walk's copy of the tree and the parents' numbers, from the loaded nodes and leaves.
void R_BuildWalkNodes(bspworld_t* w);
void R_LoadSubmodels(bspload_t* load);
void R_LoadVisibility(bspload_t* load);
void R_LoadEntities(bspload_t* load);
void R_LoadLightGrid(bspload_t* load);

// Loads the level file's bytes as RE_LoadWorldMap does once it has read them.
void R_LoadWorldFromMemory(const char* name, const uint8_t* bytes, int length);

// Sign bits and axis type of a plane from its normal.
void R_SetPlaneKind(planerec_t* plane);
