// Curved-patch collision surfaces: a grid of quadratic Bezier control points becomes, once at
// level load, a set of convex facets (a surface plane bounded by border and bevel planes)
// that traces sweep against.
#pragma once

#include "common/shared.h"

constexpr int MAX_PATCH_VERTS = 1024;
constexpr int MAX_GRID_SIZE = 129;
constexpr int MAX_PATCH_PLANES = 2048;
constexpr int MAX_FACETS = 1024;
// The nominal size of a facet's border list (3 or 4 edges, 6 axial and 16 edge bevels); a
// list past it draws a warning but still holds every entry.
constexpr int MAX_FACET_BORDERS = 4 + 6 + 16;

// One plane a facet refers to: normal and distance, and the sign bits that pick the box
// corner a swept box leads with.
struct facetplane_t {
  float plane[4];
  int signBits;
};

// A facet's volume: behind its surface plane and behind every border (each taken negated
// when borderInward is 1, so that it faces away from the facet). The last border is the
// surface plane reversed. The lists point into the collider's own border block.
struct facetrec_t {
  int surfacePlane;
  int borderCount;
  int* borderPlanes;
  int* borderInward;
};

// The collision form of one patch, kept in the hunk for the life of the level.
struct patchcollider_t {
  vec3f_t bounds[2];
  int planeCount;
  facetplane_t* planes;
  int facetCount;
  facetrec_t* facets;
};

// Turns a width x height grid of control points (row after row: column i of row j at
// j * width + i) into facets. Bad sizes are drop errors.
patchcollider_t* CM_GeneratePatchFacets(int width, int height, const vec3f_t* points);

// Forgets the patch and facet that the last trace hit (kept for debug drawing).
void CM_ForgetPatchDebug();

// The first square whose corners lay on both sides of one of its borders, kept for the
// debug drawing (all zero until one is seen; never replaced afterwards).
extern bool cm_mixedBlockSeen;
extern vec3f_t cm_mixedBlockCorners[4];

// Debug drawing of the last patch a trace hit: every plane of every facet as a polygon,
// drawn through the renderer's polygon callback (colour bits 1 red, 2 green, 4 blue).
using debugpolyfn_t = void (*)(int colour, int pointCount, float* points);
void CM_DrawDebugGeometry(debugpolyfn_t drawPoly);

// The patch and facet the last hitting trace stopped on (while r_debugSurfaceUpdate is set).
extern const patchcollider_t* cm_lastHitPatch;
extern const facetrec_t* cm_lastHitFacet;

// Where the debug drawing hands over when r_debugSurface is not 1: the server's bot debug
// polygons. Null (nothing drawn) until the server installs its drawer.
using botdebugdrawfn_t = void (*)(debugpolyfn_t drawPoly, int value);
extern botdebugdrawfn_t cm_drawBotDebugPolygons;

// For tests: forget the last hit and the debug cvars (as before the first trace).
void CM_ResetPatchDebugForTests();
void CM_ResetPatchTraceForTests();
