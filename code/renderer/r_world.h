// The renderer's loaded level: the world record with its BSP tree, leaves and clusters, the
// drawable surface records of every kind (planar faces, curved-surface grids, triangle
// soups, flares), fog volumes, inline brush models, visibility rows, the light grid and the
// entity text; and the operations of the world loader and the grid builder.
#pragma once

#include <vector>

#include <cstddef>
#include <cstdint>

#include "common/lib/mathlib.h"
#include "shared/records.h"

struct shaderrec_t;
struct imagerec_t;

constexpr int MAX_LIGHTMAPS = 256;
constexpr int LIGHTMAP_SIZE = 128;
constexpr int MAX_FACE_POINTS = 64;
constexpr int MAX_PATCH_POINTS = 1024;
constexpr int MAX_GRID_SIZE = 65;
// The draw-surface sort key keeps 5 bits for the fog number.
constexpr int MAX_WORLD_FOGS = 31;
// The scene's area mask has a bit for each of 256 areas.
constexpr int MAX_WORLD_AREAS = 256;
// A column or row on a straight line carries this error and is removed.
constexpr float GRID_STRAIGHT = 999.0f;

// The 44-byte vertex of the level file and of grids.
struct drawvertex_t {
  vec3f_t xyz;
  float st[2];
  float lightmapST[2];
  vec3f_t normal;
  uint8_t color[4];
};
static_assert(sizeof(drawvertex_t) == 44, "drawvertex_t is the file's vertex");

// A planar face: its plane, points of 8 floats (x, y, z, s, t, lightmap s, lightmap t, and
// the colour bytes in the eighth), then its indexes, all in one block.
struct facesurface_t {
  int32_t surfaceType;
  planerec_t plane;
  int32_t dlightMask[2];
  int32_t pointCount;
  int32_t indexCount;
  int32_t indexListOffset;  // bytes from the record's start to its index list
  float points[1][8];       // pointCount entries follow
};
constexpr int FACE_POINT_FLOATS = 8;

inline const int32_t* FaceIndexes(const facesurface_t* face) {
  return reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(face) + face->indexListOffset);
}
inline const float* FacePoint(const facesurface_t* face, int i) {
  return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(face) + offsetof(facesurface_t, points)) +
         i * FACE_POINT_FLOATS;
}

// A triangle soup; its vertexes and indexes follow the record in the same block.
struct trisurface_t {
  int32_t surfaceType;
  int32_t dlightMask[2];
  vec3f_t bounds[2];
  vec3f_t sphereCenter;
  float sphereRadius;
  int32_t indexCount;
  int32_t* indexes;
  int32_t vertexCount;
  drawvertex_t* vertexes;
};

struct flaresurface_t {
  int32_t surfaceType;
  vec3f_t origin;
  vec3f_t normal;
  vec3f_t color;
};

// A curved patch turned into a grid of vertexes on its curve; its vertexes follow the record
// in the same block.
struct gridmesh_t {
  int32_t surfaceType;
  int32_t dlightMask[2];
  vec3f_t cullBounds[2];
  vec3f_t sphereCenter;
  float sphereRadius;
  vec3f_t lodCenter;  // the LoD group's sphere
  float lodExtent;
  int32_t errorsShared;  // 2 once the shared-vertex pass took it
  int32_t stitchDone;
  int32_t width;
  int32_t height;
  float* columnErrors;  // width entries; the first and last are not used
  float* rowErrors;     // height entries
  drawvertex_t* vertexes;
  int32_t inZone;  // still in the renderer's zone, before the move to the hunk
};

struct fogparams_t;

struct fogvolume_t {
  int32_t brushNumber;
  vec3f_t bounds[2];
  uint32_t colorPacked;
  float depthScale;
  float color[3];  // the shader's fog parameters
  float opaqueDepth;
  int32_t hasVisibleSide;
  float visiblePlane[4];  // outward normal and distance
};

// What a view's walk reads of a surface sits here in one small record: the surface type and a
// face's plane are copies (made at load) so that culling a face needs no read of its record.
struct worldsurface_t {
  int32_t passStamp;
  int32_t surfaceType;  // a copy of *data
  shaderrec_t* shader;
  int32_t* data;        // the surface record; its first word is the surface type
  int32_t fogNumber;    // the file's fog number + 1; 0 for none
  vec3f_t cullNormal;   // faces: a copy of the face's plane
  float cullDist;
};

struct bspnode_t {
  int32_t contents;  // -1 for a decision node
  vec3f_t mins;
  vec3f_t maxs;
  bspnode_t* parent;
  planerec_t* plane;
  bspnode_t* children[2];
  int32_t cluster;
  int32_t area;
  worldsurface_t** firstLeafSurface;
  int32_t leafSurfaceCount;
};

// A leaf's cluster and area, side by side for all leaves, so that rebuilding the visible set
// reads a short array rather than every node record.
struct leafkey_t {
  int32_t cluster;
  int32_t area;
};

// What a view's walk reads of a node, in 32 bytes so that two share a cache line: its box, and
// a decision node's two children or a leaf's run of leaf surfaces. Walk node n is node n of
// the tree; numbers from splitNodeCount up are leaves.
struct walknode_t {
  float box[6];     // mins, then maxs
  int32_t link[2];  // a decision node's front and back child; a leaf's first leaf surface and count
};
static_assert(sizeof(walknode_t) == 32, "two walk nodes a cache line");

// A subtree waiting in the walk: its top node and the frustum planes and lights still to test.
struct walkstep_t {
  int32_t node;
  int32_t planeBits;
  int32_t lightBits;
};

// A decision node and its two children, by number.
struct markstep_t {
  int32_t node;
  int32_t children[2];
};

struct brushmodel_t {
  vec3f_t bounds[2];
  worldsurface_t* firstSurface;
  int32_t surfaceCount;
};

struct bspworld_t {
  char name[64];
  char shortName[64];
  int32_t hunkBytes;

  int32_t shaderRecordCount;
  uint8_t* shaderRecords;  // the file's 72-byte records

  int32_t brushModelCount;
  brushmodel_t* brushModels;

  int32_t planeCount;
  planerec_t* planes;

  int32_t nodeCount;
  int32_t splitNodeCount;
  bspnode_t* nodes;
  leafkey_t* leafKeys;  // leaf i is nodes[splitNodeCount + i]
  walknode_t* walkNodes;
  // The visible set: a byte a node, 1 for a visible leaf and every node above one.
  uint8_t* visibleMarks;
  // The decision nodes of the tree, each after every node below it: the order in which a
  // rebuild of the visible set carries the leaves' marks up.
  int32_t markStepCount;
  markstep_t* markSteps;
  walkstep_t* walkStack;  // room for a subtree of every decision node and the whole tree

  int32_t surfaceCount;
  worldsurface_t* surfaces;

  int32_t leafSurfaceCount;
  worldsurface_t** leafSurfaces;

  int32_t fogCount;
  fogvolume_t* fogs;

  vec3f_t gridOrigin;
  vec3f_t gridSpacing;
  vec3f_t gridSpacingInverse;
  int32_t gridPointCounts[3];
  uint8_t* gridSamples;

  int32_t clusterCount;
  int32_t clusterRowBytes;
  const uint8_t* clusterRows;
  uint8_t* allVisibleRow;

  char* entityText;
  const char* entityCursor;
};

// The world-loader state kept across loads: the world being drawn and the lightmaps.
struct rworldstate_t {
  bspworld_t* current;  // none until a load finishes
  int loadBegun;        // set when a load begins; cleared only by a renderer start
  const uint8_t* attachedVis;
  int lightmapCount;
  imagerec_t* lightmaps[MAX_LIGHTMAPS];
};

extern rworldstate_t rworld;
extern bspworld_t worldData;

// The shared record of a patch whose shader draws nothing.
extern int32_t skipSurfaceRecord;

// Loading (the operations of export slots 6, 7 and 27).
void RE_LoadWorldMap(const char* name);
void RE_AttachWorldVis(const uint8_t* rows);
int RE_NextEntityToken(char* buffer, int size);
shaderrec_t* ShaderForShaderNum(int shaderNumber, int lightmapNumber);
void R_ShiftLightingColor(const uint8_t in[4], uint8_t out[4]);
// Forgets the world and the load mark (a renderer start).
void R_ResetWorld();

// Curved-surface grids.
// A patch's grid. Without `normals` the vertex normals are left unfinished: the loader works
// them out once a grid, after stitching has grown the grids.
gridmesh_t* R_BuildPatchGrid(int width, int height, const drawvertex_t* points, bool normals = true);
gridmesh_t* R_NewGridMesh(int width, int height, const drawvertex_t* vertexes, const float* columnErrors,
                          const float* rowErrors);
void R_ReleaseGridMesh(gridmesh_t* grid);
// A grid is one block: its record, vertexes and error tables. The copy in `block` (of
// R_GridMeshBytes) has its parts in its own block.
size_t R_GridMeshBytes(const gridmesh_t* grid);
gridmesh_t* R_CopyGridMesh(const gridmesh_t* grid, void* block);
// The grid with one more column (row), the old one released; the normals are left for
// R_GridComputeNormals once the grid has all its insertions.
gridmesh_t* R_GridAddColumn(gridmesh_t* grid, int column, int row, const vec3f_t point, float error);
gridmesh_t* R_GridAddRow(gridmesh_t* grid, int row, int column, const vec3f_t point, float error);
void R_GridComputeNormals(gridmesh_t* grid);
// The vertexes the normal pass takes at a time: 0 for the most the processor can (8 or 4),
// 4 for four everywhere (tests compare the two, which give the same bits).
void R_GridNormalLanes(int lanes);
// Closes the cracks between the grids of each LoD group, then works out again the normals of
// the grids that grew, or with `allNormals` those of every grid.
void R_StitchPatchGroups(bspworld_t* world, bool allNormals = false);
void R_ShareVertexLodErrors(bspworld_t* world);
void R_MoveGridsToHunk(bspworld_t* world);
// The same passes over the grid surfaces listed (by number, rising), as the loader knows
// them: the forms above look at every surface to find them.
void R_StitchPatchGroups(bspworld_t* world, const std::vector<int>& grids, bool allNormals);
void R_ShareVertexLodErrors(bspworld_t* world, const std::vector<int>& grids);
void R_MoveGridsToHunk(bspworld_t* world, const std::vector<int>& grids);
// A level's grids finished: stitched (with every grid's normals), errors shared, moved to
// the hunk.
void R_FinishPatchGrids(bspworld_t* world, const std::vector<int>& grids);
// Frees the zone grids of a load that did not finish.
void R_ReleaseZoneGrids(bspworld_t* world);
