// Curved-patch collision surfaces: the facet builder the loader hands every patch to.
#pragma once

#include "collision/cm_math.h"

constexpr int MAX_PATCH_VERTS = 1024;
constexpr int MAX_GRID_SIZE = 129;

// One plane a facet refers to: normal and distance, and the sign bits that pick the box
// corner a swept box leads with.
struct facetplane_t {
  float plane[4];
  int signBits;
};

constexpr int MAX_FACET_BORDERS = 26;

struct facetrec_t {
  int surfacePlane;
  int borderCount;
  int borderPlanes[MAX_FACET_BORDERS];
  int borderInward[MAX_FACET_BORDERS];
};

// The collision form of one patch, kept in the hunk for the life of the level.
struct patchcollider_t {
  vec3f_t bounds[2];
  int planeCount;
  facetplane_t* planes;
  int facetCount;
  facetrec_t* facets;
};

// Turns a width x height grid of control points (row after row) into facets. Bad sizes are
// drop errors.
patchcollider_t* CM_GeneratePatchFacets(int width, int height, const vec3f_t* points);

// Forgets the patch and facet that the last trace hit (kept for debug drawing).
void CM_ForgetPatchDebug();
