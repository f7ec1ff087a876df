// The collision map's records, shared by the loader, the queries and the traces.
#pragma once

#include "collision/cm.h"
#include "common/files/level_lumps.h"
#include "common/lib/mathlib.h"
#include "collision/cm_patch.h"

struct cvarrec_t;

// Spare records placed after the level's own for the temporary box hull.
constexpr int BOX_SPARE_PLANES = 12;
constexpr int BOX_SPARE_SIDES = 6;

// Deepest BSP tree a level may have: far beyond what a compiler writes, shallow enough that
// the recursive walks cannot exhaust the stack.
constexpr int MAX_TREE_DEPTH = 2048;

struct cmshader_t {
  char name[64];
  int surfaceFlags;
  int contentFlags;
};

// The split plane is held by value and the record is one aligned half cache line, so that
// a step down the tree touches one line. (The hunk's blocks are 32-byte aligned.)
struct alignas(32) cmnode_t {
  planerec_t plane;
  int children[2];  // front, back; negative: -1 - leaf number
};

struct cmleaf_t {
  int cluster;
  int area;
  int firstBrushRef;
  int numBrushRefs;
  int firstSurfaceRef;
  int numSurfaceRefs;
};

struct cmbrushside_t {
  const planerec_t* plane;
  int surfaceFlags;
  int shaderNum;
};

// What the brush loops test for every brush (seen already? wanted? near?) comes first, in
// the record's first 32 bytes, which lie in one cache line.
struct alignas(32) cmbrush_t {
  int checkStamp;
  int contents;
  vec3f_t mins;
  vec3f_t maxs;
  int shaderNum;
  int numSides;
  cmbrushside_t* sides;
};

// A brush counts as near a move when their boxes come this close.
constexpr float BRUSH_TOUCH_MARGIN = 0.125f;

// A brush's bounds widened by BRUSH_TOUCH_MARGIN, one for each entry of the level's own
// leaf-brush lists and in their order: the tree walk tests a leaf's brushes from these
// (adjacent in memory) and reads a brush's own record only when the move comes near it.
struct leafbrushbounds_t {
  vec3f_t mins;
  vec3f_t maxs;
};

struct cmsubmodel_t {
  vec3f_t mins;
  vec3f_t maxs;
  cmleaf_t leaf;
};

struct cmpatch_t {
  int checkStamp;
  int surfaceFlags;
  int contents;
  patchcollider_t* collide;
};

struct cmarea_t {
  int floodNum;
  int floodStamp;
};

struct collmap_t {
  char name[MAX_YPATH];

  int numShaders;
  cmshader_t* shaders;
  int numBrushSides;
  cmbrushside_t* brushSides;
  int numPlanes;
  planerec_t* planes;
  int numNodes;
  cmnode_t* nodes;
  int numLeafs;
  cmleaf_t* leafs;
  int numLeafBrushes;
  int* leafBrushes;
  leafbrushbounds_t* leafBrushBounds;  // numLeafBrushes records and a spare
  int numLeafSurfaces;
  int* leafSurfaces;
  int numSubmodels;
  cmsubmodel_t* submodels;
  int numBrushes;
  cmbrush_t* brushes;

  int numClusters;
  int clusterBytes;
  uint8_t* visRows;
  int hasVis;

  int numEntityChars;
  char* entityText;

  int numAreas;
  cmarea_t* areas;
  int* portalRefs;  // numAreas x numAreas open-portal counts

  int numSurfaces;
  cmpatch_t** patches;  // one per surface; null for surfaces that are not patches

  int floodStamp;
  int checkStamp;
};

extern collmap_t cm;
extern cvarrec_t* cm_noAreas;
extern cvarrec_t* cm_noCurves;
extern cvarrec_t* cm_playerCurveClip;

// The working record of a box walk over the tree.
struct leafquery_t {
  int count;
  int maxCount;
  int overflowed;
  void* list;  // int leaf numbers or cmbrush_t* references, per callback
  vec3f_t mins;
  vec3f_t maxs;
  int lastLeaf;
  void (*callback)(leafquery_t* query, int node);
};

cmsubmodel_t* CM_ClipHandleToModel(cmhandle_t handle);
void CM_BuildTempBoxHull();
void CM_BoxLeafWalk(leafquery_t* query, int node);
void CM_CollectLeaf(leafquery_t* query, int node);
void CM_CollectBrushes(leafquery_t* query, int node);
void FloodArea_r(int area, int group);

// Checksums of single lumps and of the collision lumps together, over a whole file image.
int32_t CM_LumpChecksum(const uint8_t* file, const uint8_t* lumpEntry);
int32_t CM_MapChecksum(const uint8_t* file, const uint8_t* header);
