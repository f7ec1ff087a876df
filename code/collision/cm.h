// The collision model's public face: loading a level's collision data, clip handles, and the
// leaf, cluster, area and contents queries that the server, the client and the game modules
// ask of it.
#pragma once

#include "common/files/level_lumps.h"
#include "common/shared.h"

// Counters that `com_showtrace` prints and resets each frame.
extern int cm_traceCount;
extern int cm_brushTraceCount;
extern int cm_patchTraceCount;
extern int cm_pointTestCount;

// A clip model: 0 the world, 1 and up the level's inline models, and two fixed handles for
// the temporary capsule and box (inline model numbers win when a level has that many).
using cmhandle_t = int;
constexpr cmhandle_t TEMP_CAPSULE_HANDLE = 254;
constexpr cmhandle_t TEMP_BOX_HANDLE = 255;

constexpr int MAX_SUBMODELS = 256;
// The server's area mask holds one bit per area in 32 bytes.
constexpr int MAX_MAP_AREAS = 256;
constexpr int MAX_MAP_AREA_BYTES = MAX_MAP_AREAS / 8;

// Contents of the temporary box and capsule: a body, as far as traces are concerned.
constexpr int CONTF_BODY = 0x2000000;

struct cmbrush_t;

// Loads the level's collision data (a drop error names whatever is wrong with the file).
// A client load of the level the local server loaded reuses it and its checksum.
void CM_LoadMap(const char* name, bool clientLoad, int* checksum);
// The same from bytes already in memory, for callers that hold the file themselves.
void CM_LoadMapFromMemory(const char* name, const void* bytes, int length, bool clientLoad, int* checksum);
void CM_ResetMap();
// For tests: forgets the level, the counters and the cvars, as before the first load.
void CM_ResetForTests();

cmhandle_t CM_InlineModel(int number);
// How many inline models the level has (the world counts as model 0).
int CM_InlineModelCount();
cmhandle_t CM_MakeTempBoxModel(const vec3f_t mins, const vec3f_t maxs, int capsule);
void CM_GetModelBounds(cmhandle_t handle, vec3f_t mins, vec3f_t maxs);
int CM_ClusterCount();
int CM_LeafCluster(int leaf);
int CM_LeafArea(int leaf);
const char* CM_GetEntityString();

int CM_LeafAtPoint(const vec3f_t point);
int CM_PointLeafInNode(const vec3f_t point, int node);
int CM_LeafsTouchingBox(const vec3f_t mins, const vec3f_t maxs, int* list, int listSize, int* lastLeaf);
int CM_BrushesTouchingBox(const vec3f_t mins, const vec3f_t maxs, cmbrush_t** list, int listSize);

// A row of the potentially visible set: bit c of byte c >> 3 is set when cluster c may be
// seen. Null when no level is loaded.
const uint8_t* CM_GetClusterVis(int cluster);

void CM_AdjustAreaPortalState(int area1, int area2, bool open);
int CM_AreasAreConnected(int area1, int area2);
// Writes (numAreas + 7) >> 3 bytes, at most MAX_MAP_AREA_BYTES, and returns that count.
int CM_BuildAreaMask(uint8_t* bytes, int area);
void CM_RefloodAreas();

int CM_BoxesOverlap(const vec3f_t mins1, const vec3f_t maxs1, const vec3f_t mins2, const vec3f_t maxs2);
int CM_BoxHoldsPoint(const vec3f_t mins, const vec3f_t maxs, const vec3f_t point);

int CM_ContentsAtPoint(const vec3f_t point, cmhandle_t model);
int CM_TransformedContentsAtPoint(const vec3f_t point, cmhandle_t model, const vec3f_t origin, const vec3f_t angles);
