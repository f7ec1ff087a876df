// The level file (BSP version 46) as tables of records in file order, written out byte by
// byte from the file format's lump layouts. This is deliberately its own description of the
// format, shared with nothing in the engine, so that a layout mistake on either side shows
// up against the other. Tests may edit any record to make a broken file on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bspgen {

struct Vec3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

// Content bits the fixtures use.
constexpr int32_t CONTENTS_SOLID = 0x1;
constexpr int32_t CONTENTS_LAVA = 0x8;
constexpr int32_t CONTENTS_SLIME = 0x10;
constexpr int32_t CONTENTS_WATER = 0x20;
constexpr int32_t CONTENTS_FOG = 0x40;
constexpr int32_t CONTENTS_AREAPORTAL = 0x8000;
constexpr int32_t CONTENTS_PLAYERCLIP = 0x10000;
constexpr int32_t CONTENTS_BODY = 0x2000000;

// Surface flag of shaders that draw nothing: their box sides get no faces, and the renderer
// skips their patches.
constexpr int32_t SURF_NODRAW = 0x80;

// Surface kinds of the surfaces lump.
constexpr int32_t SURFACE_FACE = 1;
constexpr int32_t SURFACE_PATCH = 2;
constexpr int32_t SURFACE_TRIANGLES = 3;
constexpr int32_t SURFACE_FLARE = 4;

constexpr int32_t LEVEL_VERSION = 46;
constexpr int LUMP_COUNT = 17;
constexpr int HEADER_BYTES = 8 + LUMP_COUNT * 8;

enum Lump : int {
  kEntities = 0,
  kShaders = 1,
  kPlanes = 2,
  kNodes = 3,
  kLeafs = 4,
  kLeafSurfaces = 5,
  kLeafBrushes = 6,
  kModels = 7,
  kBrushes = 8,
  kBrushSides = 9,
  kDrawVerts = 10,
  kDrawIndexes = 11,
  kFogs = 12,
  kSurfaces = 13,
  kLightmaps = 14,
  kLightGrid = 15,
  kVisibility = 16,
};

// Record sizes in the file.
constexpr int SHADER_RECORD = 72;
constexpr int PLANE_RECORD = 16;
constexpr int NODE_RECORD = 36;
constexpr int LEAF_RECORD = 48;
constexpr int INDEX_RECORD = 4;
constexpr int MODEL_RECORD = 40;
constexpr int BRUSH_RECORD = 12;
constexpr int BRUSHSIDE_RECORD = 8;
constexpr int DRAWVERT_RECORD = 44;
constexpr int FOG_RECORD = 72;
constexpr int SURFACE_RECORD = 104;
constexpr int LIGHTMAP_RECORD = 128 * 128 * 3;
constexpr int LIGHTGRID_RECORD = 8;
constexpr int LIGHTMAP_SIDE = 128;

struct ShaderRecord {
  std::string name;  // at most 63 characters; NUL-padded to 64
  int32_t surfaceFlags = 0;
  int32_t contentFlags = 0;
};

struct PlaneRecord {
  Vec3 normal;
  float dist = 0;
};

struct NodeRecord {
  int32_t plane = 0;
  int32_t children[2] = {0, 0};  // front, back; negative: leaf -1 - child
  int32_t mins[3] = {0, 0, 0};
  int32_t maxs[3] = {0, 0, 0};
};

struct LeafRecord {
  int32_t cluster = -1;
  int32_t area = 0;
  int32_t mins[3] = {0, 0, 0};
  int32_t maxs[3] = {0, 0, 0};
  int32_t firstLeafSurface = 0;
  int32_t numLeafSurfaces = 0;
  int32_t firstLeafBrush = 0;
  int32_t numLeafBrushes = 0;
};

struct ModelRecord {
  Vec3 mins;
  Vec3 maxs;
  int32_t firstSurface = 0;
  int32_t numSurfaces = 0;
  int32_t firstBrush = 0;
  int32_t numBrushes = 0;
};

struct BrushRecord {
  int32_t firstSide = 0;
  int32_t numSides = 0;
  int32_t shader = 0;
};

struct BrushSideRecord {
  int32_t plane = 0;
  int32_t shader = 0;
};

struct DrawVertRecord {
  Vec3 xyz;
  float st[2] = {0, 0};
  float lightmapSt[2] = {0, 0};
  Vec3 normal;
  uint8_t color[4] = {255, 255, 255, 255};
};

struct FogRecord {
  std::string shader;
  int32_t brush = 0;
  int32_t visibleSide = -1;
};

struct SurfaceRecord {
  int32_t shader = 0;
  int32_t fog = -1;
  int32_t type = SURFACE_FACE;
  int32_t firstVert = 0;
  int32_t numVerts = 0;
  int32_t firstIndex = 0;
  int32_t numIndexes = 0;
  int32_t lightmapNum = -1;
  int32_t lightmapX = 0;
  int32_t lightmapY = 0;
  int32_t lightmapWidth = 0;
  int32_t lightmapHeight = 0;
  Vec3 lightmapOrigin;
  Vec3 lightmapVecs[3];
  int32_t patchWidth = 0;
  int32_t patchHeight = 0;
};

// The visibility lump: a header and numClusters rows of bytesPerRow bytes, bit c of byte
// c >> 3 set when cluster c may be seen. Absent means an empty lump.
struct Visibility {
  bool present = false;
  int32_t numClusters = 0;
  int32_t bytesPerRow = 0;
  std::vector<uint8_t> rows;
};

struct Level {
  std::array<char, 4> identifier = {'T', 'Z', 'L', 'V'};
  int32_t version = LEVEL_VERSION;
  std::string entities;                  // written with a trailing NUL unless told otherwise
  bool entitiesTerminated = true;
  std::vector<ShaderRecord> shaders;
  std::vector<PlaneRecord> planes;
  std::vector<NodeRecord> nodes;
  std::vector<LeafRecord> leafs;
  std::vector<int32_t> leafSurfaces;
  std::vector<int32_t> leafBrushes;
  std::vector<ModelRecord> models;
  std::vector<BrushRecord> brushes;
  std::vector<BrushSideRecord> brushSides;
  std::vector<DrawVertRecord> drawVerts;
  std::vector<int32_t> drawIndexes;
  std::vector<FogRecord> fogs;
  std::vector<SurfaceRecord> surfaces;
  std::vector<uint8_t> lightmaps;  // LIGHTMAP_RECORD bytes each
  std::vector<uint8_t> lightGrid;  // LIGHTGRID_RECORD bytes a point
  Visibility visibility;

  // Broken files on purpose: a lump's bytes replaced as they stand (any length).
  std::vector<std::pair<int, std::vector<uint8_t>>> lumpOverrides;
};

// The file image, exactly as the records say (no checks).
std::vector<uint8_t> WriteLevel(const Level& level);

// The rules a loadable level keeps (indices inside their tables, axial leading brush sides,
// an acyclic tree, enough clusters in the visibility lump, patch sizes, ...). Returns an
// empty text when the level keeps them all, else the first rule broken.
std::string CheckLevel(const Level& level);

}  // namespace bspgen
