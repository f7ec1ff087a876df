// Loading a level file (BSP version 46) into the collision map. The file comes from outside
// (levels are downloaded), so every count, index and offset is checked against the table it
// names before anything is built from it; a bad file is a drop error that says what is wrong.
#include <cstring>
#include <vector>

#include "collision/cm_local.h"
#include "collision/cm_patch.h"
#include "common/cvar.h"
#include "common/lib/digest.h"
#include "common/lib/endian.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/memory/hunk.h"
#include "common/print.h"
#include "common/lib/text.h"

collmap_t cm;
cvarrec_t* cm_noAreas;
cvarrec_t* cm_noCurves;
cvarrec_t* cm_playerCurveClip;

namespace {

// The checksum of the last file loaded, handed back when a client load reuses the server's.
int lastChecksum;

constexpr int SHADER_BYTES = 72;
constexpr int PLANE_BYTES = 16;
constexpr int NODE_BYTES = 36;
constexpr int LEAF_BYTES = 48;
constexpr int INDEX_BYTES = 4;
constexpr int MODEL_BYTES = 40;
constexpr int BRUSH_BYTES = 12;
constexpr int BRUSHSIDE_BYTES = 8;
constexpr int DRAWVERT_BYTES = 44;
constexpr int SURFACE_BYTES = 104;
constexpr int SURFACE_TYPE_PATCH = 2;

// Longest leaf-brush or leaf-surface table, inline models' lists included.
constexpr int64_t MAX_LIST_REFS = INT32_MAX / INDEX_BYTES;

// The file being loaded, with its lump directory already checked against its length.
struct levelfile_t {
  const char* name;
  const uint8_t* bytes;
  int length;
  int lumpOffset[BSP_LUMPS];
  int lumpLength[BSP_LUMPS];
};

const uint8_t* LumpData(const levelfile_t& file, int lump) { return file.bytes + file.lumpOffset[lump]; }

// Number of records in a lump, after the size check that every loader makes first.
int CountRecords(const levelfile_t& file, int lump, int recordBytes, const char* funnyMessage) {
  if (file.lumpLength[lump] % recordBytes) {
    Com_RaiseError(ERRC_DROP, "%s", funnyMessage);
  }
  return file.lumpLength[lump] / recordBytes;
}

// Records a lump holds, for checking references into a table that loads later (its own
// loader makes the exact size check in its turn).
int RecordsInLump(const levelfile_t& file, int lump, int recordBytes) { return file.lumpLength[lump] / recordBytes; }

bool RangeInside(int first, int count, int tableSize) {
  return first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= tableSize;
}

template <class Record>
Record* AllocTable(int64_t count) {
  return static_cast<Record*>(Hunk_Alloc(static_cast<size_t>(count) * sizeof(Record), HUNKPREF_HIGH));
}

void ReadHeader(levelfile_t* file) {
  if (file->length < BSP_HEADER_BYTES) {
    Com_RaiseError(ERRC_DROP, "CM_LoadMap: %s is too short for a level header (%i bytes)", file->name,
                   file->length);
  }
  const int version = LE_ReadInt32(file->bytes + 4);
  if (version != BSP_VERSION) {
    Com_RaiseError(ERRC_DROP, "CM_LoadMap: %s has wrong version number (%i should be %i)", file->name, version,
                   BSP_VERSION);
  }
  for (int lump = 0; lump < BSP_LUMPS; lump++) {
    const uint8_t* entry = file->bytes + 8 + lump * 8;
    file->lumpOffset[lump] = LE_ReadInt32(entry);
    file->lumpLength[lump] = LE_ReadInt32(entry + 4);
    // The drawing lumps are the renderer's business; an unused lump cannot hurt here.
    const bool used = lump <= LUMP_DRAWVERTS || lump == LUMP_SURFACES || lump == LUMP_VISIBILITY;
    if (!used) {
      file->lumpOffset[lump] = 0;
      file->lumpLength[lump] = 0;
      continue;
    }
    if (!RangeInside(file->lumpOffset[lump], file->lumpLength[lump], file->length)) {
      Com_RaiseError(ERRC_DROP, "CM_LoadMap: lump %i of %s lies outside the file", lump, file->name);
    }
  }
}

void CMod_LoadShaders(const levelfile_t& file) {
  const int count = CountRecords(file, LUMP_SHADERS, SHADER_BYTES, "CMod_LoadShaders: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRC_DROP, "Map with no shaders");
  }
  cm.shaders = AllocTable<cmshader_t>(count);
  cm.numShaders = count;
  const uint8_t* in = LumpData(file, LUMP_SHADERS);
  for (int i = 0; i < count; i++, in += SHADER_BYTES) {
    memcpy(cm.shaders[i].name, in, sizeof(cm.shaders[i].name));
    cm.shaders[i].name[sizeof(cm.shaders[i].name) - 1] = '\0';
    cm.shaders[i].surfaceFlags = LE_ReadInt32(in + 64);
    cm.shaders[i].contentFlags = LE_ReadInt32(in + 68);
  }
}

void CMod_LoadLeafs(const levelfile_t& file) {
  const int count = CountRecords(file, LUMP_LEAFS, LEAF_BYTES, "MOD_LoadBmodel: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRC_DROP, "Map with no leafs");
  }
  const int leafBrushCount = RecordsInLump(file, LUMP_LEAFBRUSHES, INDEX_BYTES);
  const int leafSurfaceCount = RecordsInLump(file, LUMP_LEAFSURFACES, INDEX_BYTES);
  cm.leafs = AllocTable<cmleaf_t>(static_cast<int64_t>(count) + 2);
  cm.numLeafs = count;
  cm.numClusters = 0;
  cm.numAreas = 0;
  const uint8_t* in = LumpData(file, LUMP_LEAFS);
  for (int i = 0; i < count; i++, in += LEAF_BYTES) {
    cmleaf_t* leaf = &cm.leafs[i];
    // Negative numbers all mean "none": nothing may index a table with them.
    leaf->cluster = LE_ReadInt32(in + 0) < 0 ? -1 : LE_ReadInt32(in + 0);
    leaf->area = LE_ReadInt32(in + 4) < 0 ? -1 : LE_ReadInt32(in + 4);
    leaf->firstSurfaceRef = LE_ReadInt32(in + 32);
    leaf->numSurfaceRefs = LE_ReadInt32(in + 36);
    leaf->firstBrushRef = LE_ReadInt32(in + 40);
    leaf->numBrushRefs = LE_ReadInt32(in + 44);
    if (!RangeInside(leaf->firstBrushRef, leaf->numBrushRefs, leafBrushCount)) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadLeafs: bad brush list in leaf %i", i);
    }
    if (!RangeInside(leaf->firstSurfaceRef, leaf->numSurfaceRefs, leafSurfaceCount)) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadLeafs: bad surface list in leaf %i", i);
    }
    // A cluster is a group of leaves, so there are never more clusters than leaves; the
    // limit keeps a visibility row for a made-up cluster number from taking gigabytes.
    if (leaf->cluster >= count) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadLeafs: bad cluster %i in leaf %i", leaf->cluster, i);
    }
    // The server's area masks hold MAX_MAP_AREAS bits.
    if (leaf->area >= MAX_MAP_AREAS) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadLeafs: area %i in leaf %i exceeds MAX_MAP_AREAS (%i)", leaf->area, i,
                     MAX_MAP_AREAS);
    }
    if (leaf->cluster >= cm.numClusters) {
      cm.numClusters = leaf->cluster + 1;
    }
    if (leaf->area >= cm.numAreas) {
      cm.numAreas = leaf->area + 1;
    }
  }
  cm.areas = AllocTable<cmarea_t>(cm.numAreas);
  cm.portalRefs = AllocTable<int>(static_cast<int64_t>(cm.numAreas) * cm.numAreas);
}

// A lump of int32 numbers into another table, each checked against that table's size;
// spare slots are left after the numbers.
int* LoadIndexLump(const levelfile_t& file, int lump, int spare, int tableSize, const char* badNumber, int* count) {
  *count = CountRecords(file, lump, INDEX_BYTES, "MOD_LoadBmodel: funny lump size");
  int* numbers = AllocTable<int>(static_cast<int64_t>(*count) + spare);
  const uint8_t* in = LumpData(file, lump);
  for (int i = 0; i < *count; i++, in += INDEX_BYTES) {
    numbers[i] = LE_ReadInt32(in);
    if (numbers[i] < 0 || numbers[i] >= tableSize) {
      Com_RaiseError(ERRC_DROP, badNumber, numbers[i]);
    }
  }
  return numbers;
}

void CMod_LoadLeafBrushes(const levelfile_t& file) {
  // One spare slot for the temporary box hull.
  cm.leafBrushes = LoadIndexLump(file, LUMP_LEAFBRUSHES, 1, RecordsInLump(file, LUMP_BRUSHES, BRUSH_BYTES),
                                 "CMod_LoadLeafBrushes: bad brush number %i", &cm.numLeafBrushes);
}

void CMod_LoadLeafSurfaces(const levelfile_t& file) {
  cm.leafSurfaces = LoadIndexLump(file, LUMP_LEAFSURFACES, 0, RecordsInLump(file, LUMP_SURFACES, SURFACE_BYTES),
                                  "CMod_LoadLeafSurfaces: bad surface number %i", &cm.numLeafSurfaces);
}

void CMod_LoadPlanes(const levelfile_t& file) {
  const int count = CountRecords(file, LUMP_PLANES, PLANE_BYTES, "MOD_LoadBmodel: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRC_DROP, "Map with no planes");
  }
  cm.planes = AllocTable<planerec_t>(static_cast<int64_t>(count) + BOX_SPARE_PLANES);
  cm.numPlanes = count;
  const uint8_t* in = LumpData(file, LUMP_PLANES);
  for (int i = 0; i < count; i++, in += PLANE_BYTES) {
    planerec_t* plane = &cm.planes[i];
    for (int axis = 0; axis < 3; axis++) {
      plane->normal[axis] = LE_ReadFloat(in + axis * 4);
    }
    plane->dist = LE_ReadFloat(in + 12);
    plane->axisType = 3;
    for (uint8_t axis = 0; axis < 3; axis++) {
      if (plane->normal[axis] == 1.0f) {
        plane->axisType = axis;
      }
    }
    Math_ComputePlaneSignBits(plane);
  }
}

void CMod_LoadBrushSides(const levelfile_t& file) {
  const int count = CountRecords(file, LUMP_BRUSHSIDES, BRUSHSIDE_BYTES, "MOD_LoadBmodel: funny lump size");
  cm.brushSides = AllocTable<cmbrushside_t>(static_cast<int64_t>(count) + BOX_SPARE_SIDES);
  cm.numBrushSides = count;
  const uint8_t* in = LumpData(file, LUMP_BRUSHSIDES);
  for (int i = 0; i < count; i++, in += BRUSHSIDE_BYTES) {
    cmbrushside_t* side = &cm.brushSides[i];
    const int planeNum = LE_ReadInt32(in);
    if (planeNum < 0 || planeNum >= cm.numPlanes) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadBrushSides: bad planeNum: %i", planeNum);
    }
    side->plane = &cm.planes[planeNum];
    side->shaderNum = LE_ReadInt32(in + 4);
    if (side->shaderNum < 0 || side->shaderNum >= cm.numShaders) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadBrushSides: bad shaderNum: %i", side->shaderNum);
    }
    side->surfaceFlags = cm.shaders[side->shaderNum].surfaceFlags;
  }
}

// The first six sides of every brush are its axial planes -X, +X, -Y, +Y, -Z, +Z.
void CMod_BrushBounds(cmbrush_t* brush) {
  for (int axis = 0; axis < 3; axis++) {
    brush->mins[axis] = -brush->sides[axis * 2].plane->dist;
    brush->maxs[axis] = brush->sides[axis * 2 + 1].plane->dist;
  }
}

void CMod_LoadBrushes(const levelfile_t& file) {
  const int count = CountRecords(file, LUMP_BRUSHES, BRUSH_BYTES, "MOD_LoadBmodel: funny lump size");
  cm.brushes = AllocTable<cmbrush_t>(static_cast<int64_t>(count) + 1);
  cm.numBrushes = count;
  const uint8_t* in = LumpData(file, LUMP_BRUSHES);
  for (int i = 0; i < count; i++, in += BRUSH_BYTES) {
    cmbrush_t* brush = &cm.brushes[i];
    const int firstSide = LE_ReadInt32(in);
    brush->numSides = LE_ReadInt32(in + 4);
    if (!RangeInside(firstSide, brush->numSides, cm.numBrushSides)) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadBrushes: bad sides (first %i, count %i) in brush %i", firstSide, brush->numSides, i);
    }
    // The bounds come from the six axial sides; a brush without them has no shape. (A
    // brush with no sides at all is allowed: traces ignore it.)
    if (brush->numSides > 0 && brush->numSides < 6) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadBrushes: brush %i has %i sides, fewer than its six axial ones", i,
                     brush->numSides);
    }
    brush->sides = &cm.brushSides[firstSide];
    brush->shaderNum = LE_ReadInt32(in + 8);
    if (brush->shaderNum < 0 || brush->shaderNum >= cm.numShaders) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadBrushes: bad shaderNum: %i", brush->shaderNum);
    }
    brush->contents = cm.shaders[brush->shaderNum].contentFlags;
    if (brush->numSides) {
      CMod_BrushBounds(brush);
    }
  }
}

// The widened bounds of the brush behind each entry of the level's leaf-brush lists. The
// spare record after them lets the brush test read whole 16-byte groups.
void CMod_SetLeafBrushBounds() {
  cm.leafBrushBounds = AllocTable<leafbrushbounds_t>(static_cast<int64_t>(cm.numLeafBrushes) + 1);
  for (int k = 0; k < cm.numLeafBrushes; k++) {
    const cmbrush_t* brush = &cm.brushes[cm.leafBrushes[k]];
    for (int axis = 0; axis < 3; axis++) {
      cm.leafBrushBounds[k].mins[axis] = brush->mins[axis] - BRUSH_TOUCH_MARGIN;
      cm.leafBrushBounds[k].maxs[axis] = brush->maxs[axis] + BRUSH_TOUCH_MARGIN;
    }
  }
}

// An inline model lists its own brushes and surfaces through its leaf, in the index space of
// the level's leaf lists: the lists are appended to those tables (after the box hull's
// spare leaf-brush slot).
void AppendModelLists(int extraBrushes, int extraSurfaces) {
  if (extraBrushes) {
    int* table = AllocTable<int>(static_cast<int64_t>(cm.numLeafBrushes) + 1 + extraBrushes);
    memcpy(table, cm.leafBrushes, static_cast<size_t>(cm.numLeafBrushes) * sizeof(int));
    cm.leafBrushes = table;
  }
  if (extraSurfaces) {
    int* table = AllocTable<int>(static_cast<int64_t>(cm.numLeafSurfaces) + extraSurfaces);
    memcpy(table, cm.leafSurfaces, static_cast<size_t>(cm.numLeafSurfaces) * sizeof(int));
    cm.leafSurfaces = table;
  }
}

void CMod_LoadSubmodels(const levelfile_t& file) {
  const int count = CountRecords(file, LUMP_MODELS, MODEL_BYTES, "CMod_LoadSubmodels: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRC_DROP, "Map with no models");
  }
  if (count > MAX_SUBMODELS) {
    Com_RaiseError(ERRC_DROP, "MAX_SUBMODELS exceeded");
  }
  const int surfaceCount = RecordsInLump(file, LUMP_SURFACES, SURFACE_BYTES);
  const uint8_t* first = LumpData(file, LUMP_MODELS);
  int64_t extraBrushes = 0;
  int64_t extraSurfaces = 0;
  for (int i = 0; i < count; i++) {
    const uint8_t* in = first + i * MODEL_BYTES;
    if (!RangeInside(LE_ReadInt32(in + 24), LE_ReadInt32(in + 28), surfaceCount)) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadSubmodels: bad surfaces in model %i", i);
    }
    if (!RangeInside(LE_ReadInt32(in + 32), LE_ReadInt32(in + 36), cm.numBrushes)) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadSubmodels: bad brushes in model %i", i);
    }
    if (i > 0) {
      extraSurfaces += LE_ReadInt32(in + 28);
      extraBrushes += LE_ReadInt32(in + 36);
    }
  }
  // Each list is in range, but together they may still not fit an index table.
  if (extraBrushes + cm.numLeafBrushes + 1 > MAX_LIST_REFS || extraSurfaces + cm.numLeafSurfaces > MAX_LIST_REFS) {
    Com_RaiseError(ERRC_DROP, "CMod_LoadSubmodels: the models list too many brushes or surfaces");
  }
  AppendModelLists(static_cast<int>(extraBrushes), static_cast<int>(extraSurfaces));

  cm.submodels = AllocTable<cmsubmodel_t>(count);
  cm.numSubmodels = count;
  int nextBrushRef = cm.numLeafBrushes + 1;
  int nextSurfaceRef = cm.numLeafSurfaces;
  for (int i = 0; i < count; i++) {
    const uint8_t* in = first + i * MODEL_BYTES;
    cmsubmodel_t* model = &cm.submodels[i];
    for (int axis = 0; axis < 3; axis++) {
      model->mins[axis] = LE_ReadFloat(in + axis * 4) - 1;
      model->maxs[axis] = LE_ReadFloat(in + 12 + axis * 4) + 1;
    }
    if (i == 0) {
      continue;  // the world is traced through the tree
    }
    const int firstSurface = LE_ReadInt32(in + 24);
    const int numSurfaces = LE_ReadInt32(in + 28);
    const int firstBrush = LE_ReadInt32(in + 32);
    const int numBrushes = LE_ReadInt32(in + 36);
    model->leaf.firstBrushRef = nextBrushRef;
    model->leaf.numBrushRefs = numBrushes;
    for (int j = 0; j < numBrushes; j++) {
      cm.leafBrushes[nextBrushRef++] = firstBrush + j;
    }
    model->leaf.firstSurfaceRef = nextSurfaceRef;
    model->leaf.numSurfaceRefs = numSurfaces;
    for (int j = 0; j < numSurfaces; j++) {
      cm.leafSurfaces[nextSurfaceRef++] = firstSurface + j;
    }
  }
}

// Every node must be reached from the root exactly once, or the walks would loop forever
// (or visit a shared subtree twice); the depth limit keeps the recursive walks on the stack.
void CheckTreeShape() {
  std::vector<uint8_t> reached(static_cast<size_t>(cm.numNodes), 0);
  struct pending_t {
    int node;
    int depth;
  };
  std::vector<pending_t> stack;
  stack.push_back({0, 1});
  while (!stack.empty()) {
    const pending_t next = stack.back();
    stack.pop_back();
    if (reached[static_cast<size_t>(next.node)]) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadNodes: node %i is reached twice from the root", next.node);
    }
    reached[static_cast<size_t>(next.node)] = 1;
    if (next.depth > MAX_TREE_DEPTH) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadNodes: tree deeper than %i nodes", MAX_TREE_DEPTH);
    }
    for (int child : cm.nodes[next.node].children) {
      if (child >= 0) {
        stack.push_back({child, next.depth + 1});
      }
    }
  }
}

void CMod_LoadNodes(const levelfile_t& file) {
  const int count = CountRecords(file, LUMP_NODES, NODE_BYTES, "MOD_LoadBmodel: funny lump size");
  if (count < 1) {
    Com_RaiseError(ERRC_DROP, "Map has no nodes");
  }
  cm.nodes = AllocTable<cmnode_t>(count);
  cm.numNodes = count;
  const uint8_t* in = LumpData(file, LUMP_NODES);
  for (int i = 0; i < count; i++, in += NODE_BYTES) {
    cmnode_t* node = &cm.nodes[i];
    const int planeNum = LE_ReadInt32(in);
    if (planeNum < 0 || planeNum >= cm.numPlanes) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadNodes: bad planeNum %i in node %i", planeNum, i);
    }
    node->plane = cm.planes[planeNum];
    for (int side = 0; side < 2; side++) {
      const int child = LE_ReadInt32(in + 4 + side * 4);
      // A negative child names leaf -1 - child, that is ~child (no overflow at INT_MIN).
      const bool inside = child >= 0 ? child < count : ~child < cm.numLeafs;
      if (!inside) {
        Com_RaiseError(ERRC_DROP, "CMod_LoadNodes: bad child %i in node %i", child, i);
      }
      node->children[side] = child;
    }
  }
  CheckTreeShape();
}

void CMod_LoadEntityText(const levelfile_t& file) {
  const int length = file.lumpLength[LUMP_ENTITIES];
  // One byte more than the lump, zero: the text's readers take it as NUL-terminated.
  cm.entityText = AllocTable<char>(static_cast<int64_t>(length) + 1);
  cm.numEntityChars = length;
  memcpy(cm.entityText, LumpData(file, LUMP_ENTITIES), static_cast<size_t>(length));
}

void CMod_LoadVisibility(const levelfile_t& file) {
  const int length = file.lumpLength[LUMP_VISIBILITY];
  if (!length) {
    cm.clusterBytes = (cm.numClusters + 31) & ~31;
    cm.visRows = AllocTable<uint8_t>(cm.clusterBytes);
    memset(cm.visRows, 0xFF, static_cast<size_t>(cm.clusterBytes));
    cm.hasVis = 0;
    return;
  }
  const uint8_t* in = LumpData(file, LUMP_VISIBILITY);
  const int clusterCount = length >= 8 ? LE_ReadInt32(in) : -1;
  const int rowBytes = length >= 8 ? LE_ReadInt32(in + 4) : -1;
  // The rows must fit the lump and each row must hold a bit for every cluster.
  const bool fits = clusterCount >= 0 && rowBytes >= 0 && rowBytes >= (static_cast<int64_t>(clusterCount) + 7) / 8 &&
                    8 + static_cast<int64_t>(clusterCount) * rowBytes <= length;
  if (!fits) {
    Com_RaiseError(ERRC_DROP, "CMod_LoadVisibility: %i clusters of %i bytes do not fit a lump of %i", clusterCount,
                   rowBytes, length);
  }
  // Callers test the bits of the leafs' own clusters, so every such cluster needs a row.
  if (clusterCount < cm.numClusters) {
    Com_RaiseError(ERRC_DROP, "CMod_LoadVisibility: %i clusters, but the leafs use %i", clusterCount,
                   cm.numClusters);
  }
  cm.hasVis = 1;
  cm.numClusters = clusterCount;
  cm.clusterBytes = rowBytes;
  cm.visRows = AllocTable<uint8_t>(length - 8);
  memcpy(cm.visRows, in + 8, static_cast<size_t>(length - 8));
}

void CMod_LoadPatches(const levelfile_t& file) {
  const int count = CountRecords(file, LUMP_SURFACES, SURFACE_BYTES, "MOD_LoadBmodel: funny lump size");
  const int vertexCount = CountRecords(file, LUMP_DRAWVERTS, DRAWVERT_BYTES, "MOD_LoadBmodel: funny lump size");
  cm.patches = AllocTable<cmpatch_t*>(count);
  cm.numSurfaces = count;
  const uint8_t* vertices = LumpData(file, LUMP_DRAWVERTS);
  const uint8_t* in = LumpData(file, LUMP_SURFACES);
  for (int i = 0; i < count; i++, in += SURFACE_BYTES) {
    if (LE_ReadInt32(in + 8) != SURFACE_TYPE_PATCH) {
      continue;
    }
    cmpatch_t* patch = AllocTable<cmpatch_t>(1);
    cm.patches[i] = patch;
    const int width = LE_ReadInt32(in + 96);
    const int height = LE_ReadInt32(in + 100);
    const int64_t pointCount = static_cast<int64_t>(width) * height;
    if (pointCount > MAX_PATCH_VERTS) {
      Com_RaiseError(ERRC_DROP, "ParseMesh: MAX_PATCH_VERTS");
    }
    const int firstVertex = LE_ReadInt32(in + 12);
    const int copied = pointCount > 0 ? static_cast<int>(pointCount) : 0;
    if (!RangeInside(firstVertex, copied, vertexCount)) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadPatches: bad vertices in surface %i", i);
    }
    const int shaderNum = LE_ReadInt32(in);
    if (shaderNum < 0 || shaderNum >= cm.numShaders) {
      Com_RaiseError(ERRC_DROP, "CMod_LoadPatches: bad shaderNum %i in surface %i", shaderNum, i);
    }
    patch->contents = cm.shaders[shaderNum].contentFlags;
    patch->surfaceFlags = cm.shaders[shaderNum].surfaceFlags;

    static vec3f_t points[MAX_PATCH_VERTS];
    const uint8_t* vertex = vertices + static_cast<int64_t>(firstVertex) * DRAWVERT_BYTES;
    for (int j = 0; j < copied; j++, vertex += DRAWVERT_BYTES) {
      for (int axis = 0; axis < 3; axis++) {
        points[j][axis] = LE_ReadFloat(vertex + axis * 4);
      }
    }
    patch->collide = CM_GeneratePatchFacets(width, height, points);
  }
}

void RegisterCvars() {
  cm_noAreas = Cvar_Get("cm_noAreas", "0", CVF_CHEAT);
  cm_noCurves = Cvar_Get("cm_noCurves", "0", CVF_CHEAT);
  cm_playerCurveClip = Cvar_Get("cm_playerCurveClip", "1", CVF_CONFIG | CVF_CHEAT);
}

// The steps before the file is read; true when a client load can reuse the server's.
bool BeginLoad(const char* name, bool clientLoad, int* checksum) {
  if (!name || !name[0]) {
    Com_RaiseError(ERRC_DROP, "CM_LoadMap: NULL name");
  }
  RegisterCvars();
  Com_DevPrint("CM_LoadMap( %s, %i )\n", name, clientLoad ? 1 : 0);
  if (clientLoad && !strcmp(cm.name, name)) {
    *checksum = lastChecksum;
    return true;
  }
  CM_ResetMap();
  return false;
}

// A load that a drop error abandons must not leave half a level behind for the queries.
struct resetunlessloaded_t {
  bool loaded = false;
  resetunlessloaded_t() = default;
  resetunlessloaded_t(const resetunlessloaded_t&) = delete;
  resetunlessloaded_t& operator=(const resetunlessloaded_t&) = delete;
  ~resetunlessloaded_t() {
    if (!loaded) {
      CM_ResetMap();
    }
  }
};

void LoadFileImage(const char* name, const uint8_t* bytes, int length, int* checksum) {
  lastChecksum = Com_Md4Checksum(bytes, static_cast<size_t>(length));
  *checksum = lastChecksum;

  levelfile_t file = {};
  file.name = name;
  file.bytes = bytes;
  file.length = length;
  ReadHeader(&file);

  CMod_LoadShaders(file);
  CMod_LoadLeafs(file);
  CMod_LoadLeafBrushes(file);
  CMod_LoadLeafSurfaces(file);
  CMod_LoadPlanes(file);
  CMod_LoadBrushSides(file);
  CMod_LoadBrushes(file);
  CMod_SetLeafBrushBounds();
  CMod_LoadSubmodels(file);
  CMod_LoadNodes(file);
  CMod_LoadEntityText(file);
  CMod_LoadVisibility(file);
  CMod_LoadPatches(file);
}

void FinishLoad(const char* name, bool clientLoad) {
  CM_BuildTempBoxHull();
  CM_RefloodAreas();
  if (!clientLoad) {
    Y_strncpyz(cm.name, name, sizeof(cm.name));
  }
}

}  // namespace

void CM_LoadMap(const char* name, bool clientLoad, int* checksum) {
  if (BeginLoad(name, clientLoad, checksum)) {
    return;
  }
  resetunlessloaded_t guard;
  void* buffer = nullptr;
  const int length = FS_ReadFile(name, &buffer);
  if (!buffer) {
    Com_RaiseError(ERRC_DROP, "Couldn't load %s", name);
  }
  LoadFileImage(name, static_cast<const uint8_t*>(buffer), length, checksum);
  FS_FreeFile(buffer);
  FinishLoad(name, clientLoad);
  guard.loaded = true;
}

void CM_LoadMapFromMemory(const char* name, const void* bytes, int length, bool clientLoad, int* checksum) {
  if (BeginLoad(name, clientLoad, checksum)) {
    return;
  }
  resetunlessloaded_t guard;
  if (!bytes || length < 0) {
    Com_RaiseError(ERRC_DROP, "Couldn't load %s", name);
  }
  LoadFileImage(name, static_cast<const uint8_t*>(bytes), length, checksum);
  FinishLoad(name, clientLoad);
  guard.loaded = true;
}

void CM_ResetMap() {
  memset(&cm, 0, sizeof(cm));
  CM_ForgetPatchDebug();
}

void CM_ResetForTests() {
  CM_ResetMap();
  cm_noAreas = cm_noCurves = cm_playerCurveClip = nullptr;
  CM_ResetPatchDebugForTests();
  cm_traceCount = cm_brushTraceCount = cm_patchTraceCount = cm_pointTestCount = 0;
}

int32_t CM_LumpChecksum(const uint8_t* file, const uint8_t* lumpEntry) {
  return Com_Md4Checksum(file + LE_ReadInt32(lumpEntry), static_cast<size_t>(LE_ReadInt32(lumpEntry + 4)));
}

int32_t CM_MapChecksum(const uint8_t* file, const uint8_t* header) {
  static const int order[] = {LUMP_SHADERS,    LUMP_LEAFS,   LUMP_LEAFBRUSHES, LUMP_LEAFSURFACES,
                              LUMP_PLANES,     LUMP_BRUSHSIDES, LUMP_BRUSHES,   LUMP_MODELS,
                              LUMP_NODES,      LUMP_SURFACES, LUMP_DRAWVERTS};
  uint8_t sums[sizeof(order) / sizeof(order[0]) * 4];
  int n = 0;
  for (int lump : order) {
    const uint32_t sum = static_cast<uint32_t>(CM_LumpChecksum(file, header + 8 + lump * 8));
    for (int b = 0; b < 4; b++) {
      sums[n++] = static_cast<uint8_t>(sum >> (8 * b));
    }
  }
  return Com_Md4Checksum(sums, sizeof(sums));
}
