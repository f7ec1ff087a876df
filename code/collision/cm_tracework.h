// The working record of one trace, shared by the brush, capsule and patch sweeps.
#pragma once

#include "collision/cm_local.h"
#include "collision/cm_trace.h"

// A hit stops the shape this far in front of the surface.
constexpr float SURFACE_CLIP_EPSILON = 0.125f;
// Spheres and cylinders are hit this much early.
constexpr float RADIUS_EPSILON = 1.0f;

struct tracework_t {
  vec3f_t start;  // centre of the symmetric box at both ends of the move
  vec3f_t end;
  vec3f_t size[2];           // the symmetric half-box: size[0] = -size[1]
  vec3f_t cornerOffsets[8];  // [signBits]: the box corner furthest behind such a plane
  vec3f_t extents;           // size[1], or zero for a point
  vec3f_t sweepMins;         // the box around the whole move
  vec3f_t sweepMaxs;
  vec3f_t modelOrigin;
  int contentMask;
  int isPoint;
  traceresult_t result;
  capsule_t capsule;
};

// The patch sweep: lowers the hit fraction on a nearer facet hit and sets the plane.
void CM_TraceAgainstPatch(tracework_t* tw, const patchcollider_t* pc);
// Whether the shape at the start overlaps a facet of the patch.
int CM_BoxInsidePatch(const tracework_t* tw, const patchcollider_t* pc);

// Capsule shapes and the temporary capsule model.
void CM_BoxInCapsuleTest(tracework_t* tw);
void CM_CapsuleInCapsuleTest(tracework_t* tw);
void CM_SweepBoxCapsule(tracework_t* tw);
void CM_SweepCapsuleCapsule(tracework_t* tw);
float Math_FastSquareRoot(float x);

// The brush and patch work on one leaf's lists (used by the capsule code on the box model).
void CM_SweepLeaf(tracework_t* tw, const cmleaf_t* leaf);
void CM_LeafPositionTest(tracework_t* tw, const cmleaf_t* leaf);
// One plane's effect on a facet sweep: 0 when the move stays in front of it (the facet is
// missed); otherwise 1, with enter raised (hit set) or leave lowered as the plane decides.
int CM_ClipToFacetPlane(const float plane[4], const vec3f_t start, const vec3f_t end, float* enter, float* leave,
                        int* hit);
