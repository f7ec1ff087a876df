// Vector, angle, orientation, bounds and colour math, the seeded generator and the
// direction encoding. Single precision throughout unless a step says otherwise; sines and
// cosines are taken in double and rounded once.
#include "common/lib/mathlib.h"

#include <bit>
#include <cstring>

// Math_AxisFromAngles subtracts from this to negate a vector, and Math_IndexToDirection hands it
// out for an index outside the table.
const vec3f_t zeroVector = {0.0f, 0.0f, 0.0f};

// The index is not a mask of channel bits: red plus green gives 3 (yellow), but 5 is cyan and 6 is
// magenta, so the order of the rows matters.
const vec4f_t textColorTable[8] = {
    {0.0f, 0.0f, 0.0f, 1.0f},  // black
    {1.0f, 0.0f, 0.0f, 1.0f},  // red
    {0.0f, 1.0f, 0.0f, 1.0f},  // green
    {1.0f, 1.0f, 0.0f, 1.0f},  // yellow
    {0.0f, 0.0f, 1.0f, 1.0f},  // blue
    {0.0f, 1.0f, 1.0f, 1.0f},  // cyan
    {1.0f, 0.0f, 1.0f, 1.0f},  // magenta
    {1.0f, 1.0f, 1.0f, 1.0f},  // white
};

// A direction's position here is its encoded value, shared by Math_DirectionToIndex and
// Math_IndexToDirection, so reordering the entries changes what an already encoded index means.
const vec3f_t unitDirections[NUM_UNIT_DIRECTIONS] = {
#include "common/lib/mathlib_directions.inc"
};

namespace {

constexpr float PI_F = 3.14159274f;           // pi rounded to single precision
constexpr float DEGREES_TO_RADIANS = 0.017453292f;

float Sine(float radians) { return static_cast<float>(std::sin(static_cast<double>(radians))); }
float Cosine(float radians) { return static_cast<float>(std::cos(static_cast<double>(radians))); }

// Truncation toward zero that is defined for every float (out-of-range values and NaN
// have no integer; their low bits are taken as 0).
int64_t TruncateToInteger(double x) {
  // The comparison is negated so that NaN, which fails every ordering test, also returns 0. The
  // limit lies just below 2^63, which keeps the cast defined.
  if (!(std::fabs(x) < 9.2e18)) {
    return 0;
  }
  return static_cast<int64_t>(x);
}

// The mask wraps instead of clamping: 1.0 gives 255 and 0.5 gives 127, but 2.0 gives 510 & 0xFF =
// 254. Callers that want saturation must limit the channel to 0..1 first.
uint32_t ColorByte(float channel) {
  return static_cast<uint32_t>(TruncateToInteger(static_cast<double>(channel * 255.0f)) & 0xFF);
}

}  // namespace

// Returns the length before scaling; a zero vector yields zeros and 0, which
// Math_PlaneThroughPoints relies on to spot degenerate input. out may be v itself.
float Math_NormalizeVectorTo(const vec3f_t v, vec3f_t out) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length == 0.0f) {
    out[0] = out[1] = out[2] = 0.0f;
    return 0.0f;
  }
  const float inverse = 1.0f / length;
  out[0] = v[0] * inverse;
  out[1] = v[1] * inverse;
  out[2] = v[2] * inverse;
  return length;
}

// Approximate, for positive x: shifting the bit pattern halves the exponent, the subtraction
// negates it, and one Newton step refines the guess. For x = 4 the estimate is about 0.4831 and
// the result about 0.4992, not exactly 0.5. Zero gives a large finite number, not infinity.
float Math_InvSqrt(float x) {
  const auto bits = std::bit_cast<int32_t>(x);
  const uint32_t estimate = 0x5f3759dfu - static_cast<uint32_t>(bits >> 1);
  const auto y = std::bit_cast<float>(estimate);
  const float half = 0.5f * x;
  return y * (1.5f - half * y * y);
}

float Math_AbsFloat(float x) { return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7fffffffu); }

// With the sign bit masked off, NaN patterns are exactly those above the pattern of infinity, so
// infinity itself returns 0.
int Math_IsNan(float x) { return (std::bit_cast<uint32_t>(x) & 0x7fffffffu) > 0x7f800000u ? 1 : 0; }

// Expects a unit n, for which this subtracts from p its part along n. A zero n would divide by
// zero.
void Math_ProjectOntoPlane(vec3f_t out, const vec3f_t p, const vec3f_t n) {
  const float inverse = 1.0f / Math_DotVectors(n, n);
  const float d = Math_DotVectors(n, p) * inverse;
  for (int i = 0; i < 3; i++) {
    const float unit = n[i] * inverse;
    out[i] = p[i] - d * unit;
  }
}

// For a unit v, projects the coordinate axis least aligned with v, so that the projection stays
// well away from zero length before it is normalized. Ties keep the earlier axis: (0, 0, 1) gives
// (1, 0, 0).
void Math_PerpendicularTo(vec3f_t out, const vec3f_t v) {
  int axis = 0;
  float smallest = 1.0f;
  for (int i = 0; i < 3; i++) {
    if (std::fabs(v[i]) < smallest) {
      axis = i;
      smallest = std::fabs(v[i]);
    }
  }
  vec3f_t unit = {0.0f, 0.0f, 0.0f};
  unit[axis] = 1.0f;
  Math_ProjectOntoPlane(out, unit, v);
  Math_NormalizeVector(out);
}

// Shuffles the components of forward to get a starting vector, removes its part along forward,
// then normalizes. forward should be unit length; (1, 0, 0) gives right (0, -1, 0) and up (0, 0,
// 1).
void Math_BasisFromForward(const vec3f_t forward, vec3f_t right, vec3f_t up) {
  right[0] = forward[2];
  right[1] = -forward[0];
  right[2] = forward[1];
  const float d = Math_DotVectors(right, forward);
  Math_AddScaled(right, -d, forward, right);
  Math_NormalizeVector(right);
  Math_CrossVectors(right, forward, up);
}

// The seed is the whole state, so equal seeds replay equal sequences: 0 leads to 1, then 69070.
// The arithmetic is unsigned because signed overflow would be undefined.
int32_t Math_NextRandom(int32_t* seed) {
  *seed = static_cast<int32_t>(static_cast<uint32_t>(*seed) * 69069u + 1u);
  return *seed;
}

// Uses the low 16 bits, so the result runs from 0 to 65535/65536 and never reaches 1.
float Math_RandomFraction(int32_t* seed) {
  return static_cast<float>(Math_NextRandom(seed) & 0xffff) / 65536.0f;
}

float Math_RandomSignedFraction(int32_t* seed) { return 2.0f * (Math_RandomFraction(seed) - 0.5f); }

int8_t Math_ClampToSignedByte(int n) { return static_cast<int8_t>(n < -128 ? -128 : n > 127 ? 127 : n); }

int Math_ClampToSignedShort(int n) { return n < -32768 ? -32768 : n > 32767 ? 32767 : n; }

// Rounds down: 1000 gives 9. Both 0 and 1 give 0, and any negative number gives 31.
int Math_FloorLog2(int n) {
  // Negative numbers are taken as their unsigned pattern, so the loop always ends.
  auto bits = static_cast<uint32_t>(n);
  int halvings = 0;
  while (bits >>= 1) {
    halvings++;
  }
  return halvings;
}

// Red goes in the lowest byte and the top byte stays 0 for Math_PackColor4 to fill with alpha. (1,
// 0.5, 0) packs to 0x007FFF.
uint32_t Math_PackColor3(float r, float g, float b) {
  return ColorByte(r) | ColorByte(g) << 8 | ColorByte(b) << 16;
}

uint32_t Math_PackColor4(float r, float g, float b, float a) {
  return Math_PackColor3(r, g, b) | ColorByte(a) << 24;
}

// Divides by the largest channel and returns it, so a caller can scale back: (2, 1, 0) becomes (1,
// 0.5, 0) and returns 2.
float Math_ScaleColorToUnit(const vec3f_t in, vec3f_t out) {
  float largest = in[0];
  if (in[1] > largest) {
    largest = in[1];
  }
  if (in[2] > largest) {
    largest = in[2];
  }
  if (largest == 0.0f) {
    out[0] = out[1] = out[2] = 0.0f;
  } else {
    out[0] = in[0] / largest;
    out[1] = in[1] / largest;
    out[2] = in[2] / largest;
  }
  return largest;
}

// Truncates to 1/65536 of a turn, and the mask brings negative angles into 0 up to but not
// including 360: -90 becomes -16384, masked to 49152, which is 270.
float Math_QuantizeAngle(float a) {
  const int64_t units = TruncateToInteger(static_cast<double>(a) * 65536.0 / 360.0);
  return static_cast<float>((360.0 / 65536.0) * static_cast<double>(units & 65535));
}

float Math_WrapAngle360(float a) { return Math_QuantizeAngle(a); }

float Math_WrapAngle180(float a) {
  a = Math_WrapAngle360(a);
  if (a > 180.0f) {
    a -= 360.0f;
  }
  return a;
}

// Inherits the 16-bit steps of Math_QuantizeAngle, unlike Math_AngleDifference. A difference of
// -180 comes out as 180 here but stays -180 there.
float Math_WrappedAngleDelta(float a1, float a2) { return Math_WrapAngle180(a1 - a2); }

float Math_AngleDifference(float a1, float a2) {
  float d = a1 - a2;
  // Stepping by whole turns is what keeps ordinary results exact; an angle so large that a
  // step would no longer change it (or take millions of steps) is reduced first.
  if (std::fabs(d) > 360.0f * 65536.0f) {
    // An infinite difference becomes NaN here, which fails both loop conditions and so ends the
    // function.
    d = std::fmod(d, 360.0f);
  }
  while (d > 180.0f) {
    d -= 360.0f;
  }
  while (d < -180.0f) {
    d += 360.0f;
  }
  return d;
}

void Math_AnglesDifference(const vec3f_t a, const vec3f_t b, vec3f_t out) {
  for (int i = 0; i < 3; i++) {
    out[i] = Math_AngleDifference(a[i], b[i]);
  }
}

// Blends the short way round: from 350 to 10 at 0.5, to becomes 370 and the result is 360, which
// is not wrapped. At most one turn is corrected, so both angles should come from the same range.
float Math_BlendAngle(float from, float to, float fraction) {
  if (to - from > 180.0f) {
    to -= 360.0f;
  }
  if (to - from < -180.0f) {
    to += 360.0f;
  }
  return from + fraction * (to - from);
}

// Angles are pitch, yaw and roll in degrees, and positive pitch points forward downward. A null
// output is skipped. Zero angles give forward (1, 0, 0), right (0, -1, 0) and up (0, 0, 1).
void Math_AnglesToVectors(const vec3f_t angles, vec3f_t forward, vec3f_t right, vec3f_t up) {
  float angle = angles[1] * DEGREES_TO_RADIANS;
  const float sy = Sine(angle);
  const float cy = Cosine(angle);
  angle = angles[0] * DEGREES_TO_RADIANS;
  const float sp = Sine(angle);
  const float cp = Cosine(angle);
  angle = angles[2] * DEGREES_TO_RADIANS;
  const float sr = Sine(angle);
  const float cr = Cosine(angle);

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

void Math_VectorToAngles(const vec3f_t v, vec3f_t angles) {
  float yaw;
  float pitch;
  // With no horizontal part the yaw is undefined and set to 0. A zero vector takes the same branch
  // and is treated as pointing straight down.
  if (v[0] == 0.0f && v[1] == 0.0f) {
    yaw = 0.0f;
    pitch = v[2] > 0.0f ? 90.0f : 270.0f;
  } else {
    if (v[0] != 0.0f) {
      yaw = static_cast<float>(std::atan2(static_cast<double>(v[1]), static_cast<double>(v[0])) * 180.0 /
                               static_cast<double>(PI_F));
    } else {
      yaw = v[1] > 0.0f ? 90.0f : 270.0f;
    }
    if (yaw < 0.0f) {
      yaw += 360.0f;
    }
    const float horizontal = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    pitch = static_cast<float>(std::atan2(static_cast<double>(v[2]), static_cast<double>(horizontal)) * 180.0 /
                               static_cast<double>(PI_F));
    if (pitch < 0.0f) {
      pitch += 360.0f;
    }
  }
  // Negated to match Math_AnglesToVectors, where positive pitch looks down: (0, 0, 1) gives -90.
  // Pitch therefore lies between -360 and 0. A direction holds no roll, so that is 0.
  angles[0] = -pitch;
  angles[1] = yaw;
  angles[2] = 0.0f;
}

void Math_AxisIdentity(axis3f_t axis) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      axis[i][j] = i == j ? 1.0f : 0.0f;
    }
  }
}

void Math_CopyAxis(const axis3f_t src, axis3f_t dst) { memcpy(dst, src, sizeof(axis3f_t)); }

// The second row points left, not right, so that zero angles produce the identity axis.
void Math_AxisFromAngles(const vec3f_t angles, axis3f_t axis) {
  vec3f_t right;
  Math_AnglesToVectors(angles, axis[0], right, axis[2]);
  Math_SubtractVectors(zeroVector, right, axis[1]);
}

// Gives the components of in along each row of axis. out must not be in, which is still read after
// out[0] is written.
void Math_RotateByAxis(const vec3f_t in, const axis3f_t axis, vec3f_t out) {
  out[0] = Math_DotVectors(in, axis[0]);
  out[1] = Math_DotVectors(in, axis[1]);
  out[2] = Math_DotVectors(in, axis[2]);
}

// out must be separate from a and b, whose elements are read again after the first writes.
void Math_MultiplyMatrix3(const float a[3][3], const float b[3][3], float out[3][3]) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
  }
}

// Builds a frame with dir as its third column, turns about that column and changes back. The
// transpose serves as the inverse only for an orthonormal frame, so dir must be unit length.
// Turning (1, 0, 0) by 90 degrees about (0, 0, 1) gives (0, 1, 0).
void Math_RotatePointAroundDir(vec3f_t out, const vec3f_t dir, const vec3f_t point, float degrees) {
  vec3f_t vr;
  vec3f_t vup;
  Math_PerpendicularTo(vr, dir);
  Math_CrossVectors(vr, dir, vup);

  float m[3][3];
  float mt[3][3];
  for (int i = 0; i < 3; i++) {
    m[i][0] = vr[i];
    m[i][1] = vup[i];
    m[i][2] = dir[i];
  }
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      mt[i][j] = m[j][i];
    }
  }

  const float t = degrees * PI_F / 180.0f;
  const float c = Cosine(t);
  const float s = Sine(t);
  const float z[3][3] = {{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};

  float mz[3][3];
  float r[3][3];
  Math_MultiplyMatrix3(m, z, mz);
  Math_MultiplyMatrix3(mz, mt, r);
  vec3f_t turned;  // out may be point itself
  for (int i = 0; i < 3; i++) {
    turned[i] = r[i][0] * point[0] + r[i][1] * point[1] + r[i][2] * point[2];
  }
  Math_CopyVector(turned, out);
}

// The caller supplies a unit axis[0]; the other two rows are overwritten.
void Math_RollAxisAboutForward(axis3f_t axis, float degrees) {
  Math_PerpendicularTo(axis[1], axis[0]);
  if (degrees != 0.0f) {
    vec3f_t start;
    Math_CopyVector(axis[1], start);
    Math_RotatePointAroundDir(axis[1], axis[0], start, degrees);
  }
  Math_CrossVectors(axis[0], axis[1], axis[2]);
}

// The normal faces the side from which a, b, c run clockwise: (0,0,0), (0,1,0), (1,0,0) give (0,
// 0, 1). Points on one line return 0 and leave plane[3] unset.
int Math_PlaneThroughPoints(vec4f_t plane, const vec3f_t a, const vec3f_t b, const vec3f_t c) {
  vec3f_t ab;
  vec3f_t ac;
  Math_SubtractVectors(b, a, ab);
  Math_SubtractVectors(c, a, ac);
  Math_CrossVectors(ac, ab, plane);
  if (Math_NormalizeVector(plane) == 0.0f) {
    return 0;
  }
  plane[3] = Math_DotVectors(a, plane);
  return 1;
}

// Bit i is set when component i is negative, so (-1, 0, -0.5) gives 5. Call it again whenever the
// normal changes.
void Math_ComputePlaneSignBits(planerec_t* plane) {
  uint8_t bits = 0;
  for (int i = 0; i < 3; i++) {
    if (plane->normal[i] < 0.0f) {
      bits = static_cast<uint8_t>(bits | 1 << i);
    }
  }
  plane->signBits = bits;
}

// Starts the box inside out so that the first Math_ExtendBounds call sets both corners;
// coordinates must stay within 99999 of zero for that to hold.
void Math_ResetBounds(vec3f_t mins, vec3f_t maxs) {
  mins[0] = mins[1] = mins[2] = 99999.0f;
  maxs[0] = maxs[1] = maxs[2] = -99999.0f;
}

void Math_ExtendBounds(const vec3f_t p, vec3f_t mins, vec3f_t maxs) {
  for (int i = 0; i < 3; i++) {
    if (p[i] < mins[i]) {
      mins[i] = p[i];
    }
    // Not an else branch: the first point after a reset has to update both mins and maxs.
    if (p[i] > maxs[i]) {
      maxs[i] = p[i];
    }
  }
}

// Radius about the origin, not the box centre: mins (-3, -1, 0) and maxs (1, 4, 0) give the corner
// (3, 4, 0) and the radius 5.
float Math_BoundsRadius(const vec3f_t mins, const vec3f_t maxs) {
  vec3f_t corner;
  for (int i = 0; i < 3; i++) {
    const float a = std::fabs(mins[i]);
    const float b = std::fabs(maxs[i]);
    corner[i] = a > b ? a : b;
  }
  return Math_VectorMagnitude(corner);
}

// Boxes that merely touch count as overlapping.
int Math_BoxesOverlap(const vec3f_t mins1, const vec3f_t maxs1, const vec3f_t mins2, const vec3f_t maxs2) {
  for (int i = 0; i < 3; i++) {
    if (maxs1[i] < mins2[i] || mins1[i] > maxs2[i]) {
      return 0;
    }
  }
  return 1;
}

// Compares the box with the cube around the sphere, so 0 means they are apart, but 1 near a corner
// does not prove contact.
int Math_BoxOverlapsSphere(const vec3f_t mins, const vec3f_t maxs, const vec3f_t centre, float radius) {
  for (int i = 0; i < 3; i++) {
    if (maxs[i] < centre[i] - radius || mins[i] > centre[i] + radius) {
      return 0;
    }
  }
  return 1;
}

int Math_BoxContainsPoint(const vec3f_t mins, const vec3f_t maxs, const vec3f_t p) {
  for (int i = 0; i < 3; i++) {
    if (p[i] < mins[i] || p[i] > maxs[i]) {
      return 0;
    }
  }
  return 1;
}

// The largest dot product wins, so v need not be unit length. A null or zero vector gives 0, and
// ties keep the lower index.
int Math_DirectionToIndex(const vec3f_t v) {
  if (!v) {
    return 0;
  }
  int best = 0;
  float bestDot = 0.0f;
  for (int i = 0; i < NUM_UNIT_DIRECTIONS; i++) {
    const float d = Math_DotVectors(v, unitDirections[i]);
    if (d > bestDot) {
      bestDot = d;
      best = i;
    }
  }
  return best;
}

void Math_IndexToDirection(int index, vec3f_t out) {
  // The unsigned cast turns a negative index into a huge one, so a single comparison rejects both
  // ends.
  if (static_cast<unsigned>(index) >= static_cast<unsigned>(NUM_UNIT_DIRECTIONS)) {
    Math_CopyVector(zeroVector, out);
    return;
  }
  Math_CopyVector(unitDirections[index], out);
}
