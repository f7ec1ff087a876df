/* Vector helpers of the game-like frame (cpu_frame.c), in their own file as a game keeps
   them, so that every use is a call. */
#include "cpu_programs.h"

void VecAdd(const vec3* a, const vec3* b, vec3* out) {
  out->x = a->x + b->x;
  out->y = a->y + b->y;
  out->z = a->z + b->z;
}

void VecSub(const vec3* a, const vec3* b, vec3* out) {
  out->x = a->x - b->x;
  out->y = a->y - b->y;
  out->z = a->z - b->z;
}

void VecScaleAdd(const vec3* a, float scale, const vec3* b, vec3* out) {
  out->x = a->x + scale * b->x;
  out->y = a->y + scale * b->y;
  out->z = a->z + scale * b->z;
}

float VecDot(const vec3* a, const vec3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

float VecLength(const vec3* v) { return sqrtf(VecDot(v, v)); }

float VecNormalize(vec3* v) {
  const float length = VecLength(v);
  if (length > 0.0f) {
    const float inverse = 1.0f / length;
    v->x *= inverse;
    v->y *= inverse;
    v->z *= inverse;
  }
  return length;
}

float Clamp(float value, float low, float high) { return value < low ? low : value > high ? high : value; }
