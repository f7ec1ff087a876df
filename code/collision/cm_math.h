// The few vector and plane operations the collision model needs, kept private to it until
// the shared math library lands; they follow the same rules (single precision, the same
// boundary conventions), so switching to the shared ones changes no result.
#pragma once

#include <cmath>

#include "common/shared.h"

#if __has_include("common/mathlib.h")
#include "common/mathlib.h"
#else
// A plane: the points p with dot(normal, p) = dist. The 20-byte layout is handed to game
// modules inside trace results.
struct planerec_t {
  vec3f_t normal;
  float dist;
  uint8_t axisType;  // 0..2: normal is exactly +1 on that axis; 3 and above otherwise
  uint8_t signBits;  // bit i set when normal[i] < 0
  uint8_t reserved[2];
};
static_assert(sizeof(planerec_t) == 20, "planerec_t is shared with game modules");
#endif

namespace cmmath {

inline float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void Copy(const float* from, float* to) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

inline uint8_t SignBits(const float* normal) {
  uint8_t bits = 0;
  for (int i = 0; i < 3; i++) {
    if (normal[i] < 0) {
      bits |= static_cast<uint8_t>(1 << i);
    }
  }
  return bits;
}

// 1 front, 2 back, 3 both. Front counts a far corner on the plane (>=), back only a near
// corner strictly behind it; every plane is evaluated the same way, axial or not.
inline int BoxPlaneSide(const float* mins, const float* maxs, const planerec_t* plane) {
  const float* n = plane->normal;
  float d1;
  float d2;
  switch (plane->signBits & 7) {
    case 0:
      d1 = n[0] * maxs[0] + n[1] * maxs[1] + n[2] * maxs[2];
      d2 = n[0] * mins[0] + n[1] * mins[1] + n[2] * mins[2];
      break;
    case 1:
      d1 = n[0] * mins[0] + n[1] * maxs[1] + n[2] * maxs[2];
      d2 = n[0] * maxs[0] + n[1] * mins[1] + n[2] * mins[2];
      break;
    case 2:
      d1 = n[0] * maxs[0] + n[1] * mins[1] + n[2] * maxs[2];
      d2 = n[0] * mins[0] + n[1] * maxs[1] + n[2] * mins[2];
      break;
    case 3:
      d1 = n[0] * mins[0] + n[1] * mins[1] + n[2] * maxs[2];
      d2 = n[0] * maxs[0] + n[1] * maxs[1] + n[2] * mins[2];
      break;
    case 4:
      d1 = n[0] * maxs[0] + n[1] * maxs[1] + n[2] * mins[2];
      d2 = n[0] * mins[0] + n[1] * mins[1] + n[2] * maxs[2];
      break;
    case 5:
      d1 = n[0] * mins[0] + n[1] * maxs[1] + n[2] * mins[2];
      d2 = n[0] * maxs[0] + n[1] * mins[1] + n[2] * maxs[2];
      break;
    case 6:
      d1 = n[0] * maxs[0] + n[1] * mins[1] + n[2] * mins[2];
      d2 = n[0] * mins[0] + n[1] * maxs[1] + n[2] * maxs[2];
      break;
    default:
      d1 = n[0] * mins[0] + n[1] * mins[1] + n[2] * mins[2];
      d2 = n[0] * maxs[0] + n[1] * maxs[1] + n[2] * maxs[2];
      break;
  }
  int sides = 0;
  if (d1 >= plane->dist) {
    sides = 1;
  }
  if (d2 < plane->dist) {
    sides |= 2;
  }
  return sides;
}

// Forward, right and up of a pitch/yaw/roll triple in degrees; null outputs are skipped.
inline void AnglesToVectors(const float* angles, float* forward, float* right, float* up) {
  constexpr float DEGREES_TO_RADIANS = 0.017453292f;
  const float yaw = angles[1] * DEGREES_TO_RADIANS;
  const float sy = std::sin(yaw);
  const float cy = std::cos(yaw);
  const float pitch = angles[0] * DEGREES_TO_RADIANS;
  const float sp = std::sin(pitch);
  const float cp = std::cos(pitch);
  const float roll = angles[2] * DEGREES_TO_RADIANS;
  const float sr = std::sin(roll);
  const float cr = std::cos(roll);
  if (forward) {
    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
  }
  if (right) {
    right[0] = -sr * sp * cy + cr * sy;
    right[1] = -sr * sp * sy - cr * cy;
    right[2] = -sr * cp;
  }
  if (up) {
    up[0] = cr * sp * cy + sr * sy;
    up[1] = cr * sp * sy - sr * cy;
    up[2] = cr * cp;
  }
}

}  // namespace cmmath
