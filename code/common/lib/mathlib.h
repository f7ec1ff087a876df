// The shared math library: single-precision vectors, orientations, planes with their
// axis type and sign bits, angle conventions, bounds, the box-against-plane test of every
// BSP walk, rotations, a seeded random generator, colours and the 162-direction encoding.
// Every function works on caller-owned values and allocates nothing.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/shared.h"
#include "shared/records.h"

using vec4f_t = vec_t[4];
using axis3f_t = vec3f_t[3];  // rows: forward, left, up

enum boxside_t : int {
  BOXSIDE_FRONT = 1,
  BOXSIDE_BACK = 2,
  BOXSIDE_BOTH = 3,
};

constexpr int NUM_UNIT_DIRECTIONS = 162;

extern const vec3f_t zeroVector;
extern const vec4f_t textColorTable[8];
extern const vec3f_t unitDirections[NUM_UNIT_DIRECTIONS];

// Vectors. Sums run left to right in single precision.
inline float Math_DotVectors(const vec3f_t a, const vec3f_t b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float Math_VectorMagnitude(const vec3f_t v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
inline void Math_CrossVectors(const vec3f_t a, const vec3f_t b, vec3f_t out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
inline void Math_AddVectors(const vec3f_t a, const vec3f_t b, vec3f_t out) {
  out[0] = a[0] + b[0];
  out[1] = a[1] + b[1];
  out[2] = a[2] + b[2];
}
inline void Math_SubtractVectors(const vec3f_t a, const vec3f_t b, vec3f_t out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}
inline void Math_AddScaled(const vec3f_t a, float scale, const vec3f_t b, vec3f_t out) {
  out[0] = a[0] + scale * b[0];
  out[1] = a[1] + scale * b[1];
  out[2] = a[2] + scale * b[2];
}
inline void Math_ScaleVector(const vec3f_t v, float scale, vec3f_t out) {
  out[0] = v[0] * scale;
  out[1] = v[1] * scale;
  out[2] = v[2] * scale;
}
inline void Math_ScaleVector4(const vec4f_t v, float scale, vec4f_t out) {
  out[0] = v[0] * scale;
  out[1] = v[1] * scale;
  out[2] = v[2] * scale;
  out[3] = v[3] * scale;
}
inline void Math_CopyVector(const vec3f_t src, vec3f_t dst) {
  dst[0] = src[0];
  dst[1] = src[1];
  dst[2] = src[2];
}
// Inline: hot loops (curved-surface normals) make many independent ones in a row.
inline float Math_NormalizeVector(vec3f_t v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length != 0.0f) {
    const float inverse = 1.0f / length;
    v[0] *= inverse;
    v[1] *= inverse;
    v[2] *= inverse;
  }
  return length;
}
float Math_NormalizeVectorTo(const vec3f_t v, vec3f_t out);
float Math_InvSqrt(float x);
float Math_AbsFloat(float x);
int Math_IsNan(float x);
void Math_ProjectOntoPlane(vec3f_t out, const vec3f_t p, const vec3f_t n);
void Math_PerpendicularTo(vec3f_t out, const vec3f_t v);
void Math_BasisFromForward(const vec3f_t forward, vec3f_t right, vec3f_t up);

// The seeded generator: the same seed gives the same sequence everywhere.
int32_t Math_NextRandom(int32_t* seed);
float Math_RandomFraction(int32_t* seed);        // 0 <= r < 1, in steps of 1/65536
float Math_RandomSignedFraction(int32_t* seed);  // -1 <= r < 1

int8_t Math_ClampToSignedByte(int n);
int Math_ClampToSignedShort(int n);
int Math_FloorLog2(int n);

uint32_t Math_PackColor3(float r, float g, float b);
uint32_t Math_PackColor4(float r, float g, float b, float a);
float Math_ScaleColorToUnit(const vec3f_t in, vec3f_t out);

// Angles in degrees: pitch, yaw, roll at indexes 0, 1, 2.
float Math_QuantizeAngle(float a);
float Math_WrapAngle360(float a);
float Math_WrapAngle180(float a);
float Math_WrappedAngleDelta(float a1, float a2);
float Math_AngleDifference(float a1, float a2);
void Math_AnglesDifference(const vec3f_t a, const vec3f_t b, vec3f_t out);
float Math_BlendAngle(float from, float to, float fraction);
void Math_AnglesToVectors(const vec3f_t angles, vec3f_t forward, vec3f_t right, vec3f_t up);
void Math_VectorToAngles(const vec3f_t v, vec3f_t angles);

// Orientations and 3x3 matrices (three rows of three floats).
void Math_AxisIdentity(axis3f_t axis);
void Math_CopyAxis(const axis3f_t src, axis3f_t dst);
void Math_AxisFromAngles(const vec3f_t angles, axis3f_t axis);
void Math_RotateByAxis(const vec3f_t in, const axis3f_t axis, vec3f_t out);
void Math_MultiplyMatrix3(const float a[3][3], const float b[3][3], float out[3][3]);
void Math_RotatePointAroundDir(vec3f_t out, const vec3f_t dir, const vec3f_t point, float degrees);
void Math_RollAxisAboutForward(axis3f_t axis, float degrees);

// Planes (as four floats: normal then distance, or as planerec_t) and bounds.
int Math_PlaneThroughPoints(vec4f_t plane, const vec3f_t a, const vec3f_t b, const vec3f_t c);
void Math_ComputePlaneSignBits(planerec_t* plane);
int Math_BoxPlaneSide(const vec3f_t mins, const vec3f_t maxs, const planerec_t* plane);
void Math_ResetBounds(vec3f_t mins, vec3f_t maxs);
void Math_ExtendBounds(const vec3f_t p, vec3f_t mins, vec3f_t maxs);
float Math_BoundsRadius(const vec3f_t mins, const vec3f_t maxs);
int Math_BoxesOverlap(const vec3f_t mins1, const vec3f_t maxs1, const vec3f_t mins2, const vec3f_t maxs2);
int Math_BoxOverlapsSphere(const vec3f_t mins, const vec3f_t maxs, const vec3f_t centre, float radius);
int Math_BoxContainsPoint(const vec3f_t mins, const vec3f_t maxs, const vec3f_t p);

// The byte encoding of unit vectors: the index of the nearest table direction.
int Math_DirectionToIndex(const vec3f_t v);
void Math_IndexToDirection(int index, vec3f_t out);
