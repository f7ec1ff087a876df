// Traces and position tests: sweeping a box, point or upright capsule through a clip model,
// and the result record that the game modules read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collision/cm.h"
#include "common/lib/mathlib.h"

// What a trace found. Handed to the game modules as is, so its layout is fixed.
struct traceresult_t {
  int32_t wholeInSolid;  // the whole move lay inside solid
  int32_t beganInSolid;  // the start lay inside solid
  float hitFraction;     // part of the move completed; 1 when nothing was hit
  vec3f_t stopPoint;     // where the shape stopped
  planerec_t hitPlane;   // the plane hit
  int32_t hitSurfaceFlags;
  int32_t hitContents;  // CONTF_BODY for capsule and sphere hits
  int32_t hitEntity;    // left 0 here; the server fills it in
};
static_assert(sizeof(traceresult_t) == 56, "traceresult_t is shared with game modules");
static_assert(offsetof(traceresult_t, hitFraction) == 8);
static_assert(offsetof(traceresult_t, stopPoint) == 12);
static_assert(offsetof(traceresult_t, hitPlane) == 24);
static_assert(offsetof(traceresult_t, hitSurfaceFlags) == 44);
static_assert(offsetof(traceresult_t, hitContents) == 48);
static_assert(offsetof(traceresult_t, hitEntity) == 52);

// An upright capsule: two end spheres joined by a cylinder.
struct capsule_t {
  int use;
  float radius;
  float halfHeight;
  vec3f_t offset;  // from the centre to the upper sphere's centre; the lower one is -offset
};

// A trace against a model at the origin, unturned. Null mins or maxs count as (0, 0, 0);
// start == end is a position test.
void CM_TraceBox(traceresult_t* results, const vec3f_t start, const vec3f_t end, const vec3f_t mins, const vec3f_t maxs,
                 cmhandle_t model, int contentMask, int capsule);

// A trace against a model placed at origin and turned by pitch, yaw and roll (the temporary
// box is never turned). A hit on a turned brush reports a world-space normal with the
// model's own plane distance.
void CM_TraceBoxTransformed(traceresult_t* results, const vec3f_t start, const vec3f_t end, const vec3f_t mins,
                            const vec3f_t maxs, cmhandle_t model, int contentMask, const vec3f_t origin,
                            const vec3f_t angles, int capsule);

// The common body of both: the move in model space, the model's world origin.
void CM_TraceCore(traceresult_t* results, const vec3f_t start, const vec3f_t end, const vec3f_t mins,
                  const vec3f_t maxs, cmhandle_t model, const vec3f_t origin, int contentMask, int capsule,
                  const capsule_t* givenCapsule);
