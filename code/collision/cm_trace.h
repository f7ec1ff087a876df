// Traces and position tests: sweeping a box, point or upright capsule through a clip model,
// and the result record that the game modules read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collision/cm.h"
#include "common/lib/mathlib.h"
#include "shared/records.h"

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
