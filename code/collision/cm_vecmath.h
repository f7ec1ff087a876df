// More vector operations for the winding, patch and trace code, beside those of cm_math.h
// and under the same rules: single precision, rounding where the shared math library
// rounds, so that switching to it changes no result.
#pragma once

#include <cmath>

#include "collision/cm_math.h"

namespace cmmath {

inline void Subtract(const float* a, const float* b, float* out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}

inline void Add(const float* a, const float* b, float* out) {
  out[0] = a[0] + b[0];
  out[1] = a[1] + b[1];
  out[2] = a[2] + b[2];
}

inline void Scale(const float* v, float scale, float* out) {
  out[0] = v[0] * scale;
  out[1] = v[1] * scale;
  out[2] = v[2] * scale;
}

// out = a + scale * b
inline void AddScaled(const float* a, float scale, const float* b, float* out) {
  out[0] = a[0] + scale * b[0];
  out[1] = a[1] + scale * b[1];
  out[2] = a[2] + scale * b[2];
}

inline void Cross(const float* a, const float* b, float* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

inline float Length(const float* v) { return std::sqrt(Dot(v, v)); }

// Makes v unit length and returns its old length; a zero vector is left as it is.
inline float Normalize(float* v) {
  const float squared = Dot(v, v);
  const float length = std::sqrt(squared);
  if (length != 0) {
    const float inverse = 1.0f / length;
    v[0] *= inverse;
    v[1] *= inverse;
    v[2] *= inverse;
  }
  return length;
}

// As Normalize, into out; a zero vector gives (0, 0, 0).
inline float NormalizeTo(const float* v, float* out) {
  const float squared = Dot(v, v);
  const float length = std::sqrt(squared);
  if (length == 0) {
    out[0] = out[1] = out[2] = 0;
    return 0;
  }
  const float inverse = 1.0f / length;
  out[0] = v[0] * inverse;
  out[1] = v[1] * inverse;
  out[2] = v[2] * inverse;
  return length;
}

inline int NormalSignBits(const float* normal) {
  int bits = 0;
  for (int i = 0; i < 3; i++) {
    if (normal[i] < 0) {
      bits |= 1 << i;
    }
  }
  return bits;
}

inline void ResetBounds(float* mins, float* maxs) {
  mins[0] = mins[1] = mins[2] = 99999;
  maxs[0] = maxs[1] = maxs[2] = -99999;
}

inline void ExtendBounds(const float* p, float* mins, float* maxs) {
  for (int i = 0; i < 3; i++) {
    if (p[i] < mins[i]) {
      mins[i] = p[i];
    }
    if (p[i] > maxs[i]) {
      maxs[i] = p[i];
    }
  }
}

// The plane through three points, normal (c - a) x (b - a): facing the side from which
// a, b, c run clockwise. Fails (returns false, distance untouched) for collinear points.
inline bool PlaneThroughPoints(float* plane, const float* a, const float* b, const float* c) {
  vec3f_t ab;
  vec3f_t ac;
  Subtract(b, a, ab);
  Subtract(c, a, ac);
  Cross(ac, ab, plane);
  if (Normalize(plane) == 0) {
    return false;
  }
  plane[3] = Dot(a, plane);
  return true;
}

}  // namespace cmmath
