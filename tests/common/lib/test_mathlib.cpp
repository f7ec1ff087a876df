// Vector and plane math against float32 results computed step by step by
// scripts/oracle_mathlib.py (bit patterns, so every rounding must agree), the edge values the
// callers depend on, the exact box-against-plane test and the direction table.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "common/lib/mathlib.h"

namespace {

using bits3 = uint32_t[3];

// A vector written in place in a call.
struct Vec3 {
  // Passed as a temporary, the vector lives until the end of the full expression holding the call.
  // The pointer from the conversion below is good for that long, so a callee's result may depend
  // on it only while the call runs.
  Vec3(float x, float y, float z) : v{x, y, z} {}
  operator const float*() const { return v; }
  vec3f_t v;
};

// Comparing bits is stricter than comparing floats: -0 and +0 differ here, and a result one
// rounding step away fails. The message prints both as decimal floats because the hex patterns are
// hard to read.
void ExpectBits(const vec3f_t actual, const bits3 expected, const char* what) {
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(std::bit_cast<uint32_t>(actual[i]), expected[i])
        << what << "[" << i << "] = " << actual[i] << ", expected " << std::bit_cast<float>(expected[i]);
  }
}

// Builds inputs from exact bits, so no decimal literal can round differently from the value the
// expected results were computed with.
void FromBits(const bits3 b, vec3f_t out) {
  for (int i = 0; i < 3; i++) {
    out[i] = std::bit_cast<float>(b[i]);
  }
}

// Exact float equality without tolerance, but unlike ExpectBits it treats -0 and +0 as equal.
void ExpectVector(const vec3f_t v, float x, float y, float z) {
  EXPECT_EQ(v[0], x);
  EXPECT_EQ(v[1], y);
  EXPECT_EQ(v[2], z);
}

// The sign bits are derived from the normal, so they are computed after it is filled in. The
// normal is stored as given, not scaled to unit length; tests pass ones such as (1, -2, -3).
planerec_t Plane(float x, float y, float z, float dist) {
  planerec_t plane{};
  plane.normal[0] = x;
  plane.normal[1] = y;
  plane.normal[2] = z;
  plane.dist = dist;
  plane.axisType = 3;
  Math_ComputePlaneSignBits(&plane);
  return plane;
}

}  // namespace

TEST(Mathlib, AnglesToVectorsMatchesTheFloat32Oracle) {
  const struct {
    bits3 angles, forward, right, up;
  } cases[] = {
      {{0x41f00000, 0x42340000, 0x42700000}, {0x3f1cc470, 0x3f1cc470, 0xbf000000}, {0x3d420408, 0xbf28e4b2, 0xbf400000}, {0x3f4a05ae, 0xbedf0669, 0x3eddb3d6}},
      {{0xc1480000, 0x43480000, 0x40400000}, {0xbf6adbea, 0xbeaaf6a2, 0x3e5da259}, {0xbeb45304, 0x3f6f3d65, 0xbd514966}, {0x3e3da72c, 0x3dfc1e76, 0x3f7996d9}},
      {{0x42b40000, 0x00000000, 0x00000000}, {0xb33bbd2e, 0x80000000, 0xbf800000}, {0x00000000, 0xbf800000, 0x00000000}, {0x3f800000, 0x00000000, 0xb33bbd2e}},
      {{0x3dcccccd, 0xc4345333, 0x4333e666}, {0x3f7fef08, 0xbcb9da94, 0xbae4c380}, {0x3cb9d431, 0x3f7fef09, 0xbae4c4f2}, {0xbae9e504, 0xbadf8551, 0xbf7fffcc}},
  };
  for (const auto& c : cases) {
    vec3f_t angles;
    FromBits(c.angles, angles);
    vec3f_t forward, right, up;
    // The third case is a pitch of 90 degrees. Its forward x is about -4.4e-8 rather than 0,
    // because a float cannot hold pi/2 exactly. Cleaning up such residues in the function would
    // break these bit comparisons.
    Math_AnglesToVectors(angles, forward, right, up);
    ExpectBits(forward, c.forward, "forward");
    ExpectBits(right, c.right, "right");
    ExpectBits(up, c.up, "up");
    Math_AnglesToVectors(angles, nullptr, nullptr, up);  // outputs may be left out
    ExpectBits(up, c.up, "up alone");

    axis3f_t axis;
    Math_AxisFromAngles(angles, axis);
    ExpectBits(axis[0], c.forward, "axis forward");
    for (int i = 0; i < 3; i++) {
      // The second axis row points left, so it is the negated right vector; code that mixes the
      // two forms has to flip this sign.
      EXPECT_EQ(axis[1][i], 0.0f - right[i]);
    }
  }
}

TEST(Mathlib, VectorToAngles) {
  const struct {
    bits3 v, angles;
  } cases[] = {
      {{0x40400000, 0x40800000, 0x40a00000}, {0xc2340000, 0x42548539, 0x00000000}},
      {{0xbf800000, 0xc0000000, 0x3f000000}, {0xc149ab8d, 0x43736f59, 0x00000000}},
      {{0x3e99999a, 0xbdcccccd, 0xbf666666}, {0xc390ae09, 0x43aac854, 0x00000000}},
      {{0x1e3ce508, 0x00000000, 0x3f800000}, {0xc2b40000, 0x00000000, 0x00000000}},
  };
  for (const auto& c : cases) {
    vec3f_t v, angles;
    FromBits(c.v, v);
    // In the last of these cases x is about 1e-20 against z = 1. The pitch must still round to
    // exactly -90 and the yaw to 0.
    Math_VectorToAngles(v, angles);
    ExpectBits(angles, c.angles, "angles");
  }
  const struct {
    float v[3];
    float angles[3];
  } edges[] = {
      {{1, 0, 0}, {0, 0, 0}},   {{-1, 0, 0}, {0, 180, 0}}, {{0, 3, 0}, {0, 90, 0}},   {{0, -2, 0}, {0, 270, 0}},
      {{0, 0, 5}, {-90, 0, 0}}, {{0, 0, -5}, {-270, 0, 0}}, {{0, 0, 0}, {-270, 0, 0}}, {{1, 0, -1}, {-315, 0, 0}},
  };
  for (const auto& e : edges) {
    vec3f_t angles;
    // Pitch runs downward from 0: straight up is -90, and straight down is -270 rather than 90.
    // Yaw lies from 0 up to 360, so -y gives 270. Without x and y the yaw is 0, and a zero vector
    // gets the same pitch as straight down.
    Math_VectorToAngles(e.v, angles);
    ExpectVector(angles, e.angles[0], e.angles[1], e.angles[2]);
  }
}

TEST(Mathlib, NormalizeAndInvSqrt) {
  const struct {
    bits3 v, unit;
    uint32_t length;
  } cases[] = {
      {{0x40400000, 0x40800000, 0x41400000}, {0x3e6c4ec6, 0x3e9d89d9, 0x3f6c4ec6}, 0x41500000},
      {{0x3f800000, 0x40000000, 0x40400000}, {0x3e88d677, 0x3f08d677, 0x3f4d41b2}, 0x406f7751},
      {{0x1e3ce508, 0x1f0dabc6, 0x00000000}, {0x3ea1e8a1, 0x3f72dcf1, 0x00000000}, 0x1f155592},
      {{0xc0e80000, 0x3a83126f, 0x40000000}, {0xbf76c839, 0x390b6c64, 0x3e8827d9}, 0x40f0aa6e},
  };
  for (const auto& c : cases) {
    vec3f_t v, out;
    FromBits(c.v, v);
    // Both forms return the length before scaling; (3, 4, 12) gives 13. This one must leave v
    // untouched, since the in-place call below normalizes the same v again. The third case has
    // components near 1e-20 whose squares lie below the smallest normal float, so flushing such
    // values to zero would change its result.
    EXPECT_EQ(std::bit_cast<uint32_t>(Math_NormalizeVectorTo(v, out)), c.length);
    ExpectBits(out, c.unit, "normalized copy");
    EXPECT_EQ(std::bit_cast<uint32_t>(Math_NormalizeVector(v)), c.length);
    ExpectBits(v, c.unit, "normalized");
  }
  vec3f_t zero = {0, 0, 0};
  vec3f_t out = {5, 5, 5};
  EXPECT_EQ(Math_NormalizeVector(zero), 0.0f);
  ExpectVector(zero, 0, 0, 0);
  // A zero vector cannot be scaled, so the length 0 comes back and the output is still written:
  // the preset fives must turn into zeros.
  EXPECT_EQ(Math_NormalizeVectorTo(zero, out), 0.0f);
  ExpectVector(out, 0, 0, 0);

  const struct {
    uint32_t x, result;
  } roots[] = {
      {0x40000000, 0x3f34f95e},
      {0x3e800000, 0x3fff910f},
      {0x501502f9, 0x37278a2c},
      {0x40400000, 0x3f13ac3c},
  };
  for (const auto& r : roots) {
    // The expected roots are approximations. For 0.25 the result is about 1.9966, not 2, so
    // replacing the function with an exact 1/sqrt would fail here and change results for its
    // callers.
    EXPECT_EQ(std::bit_cast<uint32_t>(Math_InvSqrt(std::bit_cast<float>(r.x))), r.result);
  }
  EXPECT_EQ(Math_AbsFloat(-2.5f), 2.5f);
  // -0 equals 0 in a float comparison, so only the sign bit shows whether it was cleared.
  EXPECT_FALSE(std::signbit(Math_AbsFloat(-0.0f)));
  EXPECT_EQ(Math_IsNan(std::nanf("")), 1);
  EXPECT_EQ(Math_IsNan(INFINITY), 0);
  // A NaN with its sign bit set and a payload counts as well. Infinity has the same exponent bits
  // but a zero mantissa, which is what sets it apart.
  EXPECT_EQ(Math_IsNan(std::bit_cast<float>(0xffc00001u)), 1);
  EXPECT_EQ(Math_VectorMagnitude(Vec3(3, 4, 12)), 13.0f);
}

TEST(Mathlib, RotationsAndBases) {
  const struct {
    bits3 dir, point;
    uint32_t degrees;
    bits3 result;
  } cases[] = {
      {{0x3f13cd3a, 0x3f13cd3a, 0x3f13cd3a}, {0x3f800000, 0x40000000, 0x40400000}, 0x42040000, {0x3fbce63f, 0x3faf8060, 0x4049ccb1}},
      {{0x00000000, 0x00000000, 0x3f800000}, {0x3f800000, 0x00000000, 0x00000000}, 0x42b40000, {0xb33bbd2e, 0x3f800000, 0x00000000}},
      {{0x3f19999a, 0xbf4ccccd, 0x00000000}, {0x40a00000, 0x40a00000, 0x40a00000}, 0xc32a8000, {0xc0aed0fb, 0xc0363977, 0xc0c2c6be}},
  };
  for (const auto& c : cases) {
    vec3f_t dir, point, out;
    FromBits(c.dir, dir);
    FromBits(c.point, point);
    Math_RotatePointAroundDir(out, dir, point, std::bit_cast<float>(c.degrees));
    ExpectBits(out, c.result, "rotated");
    // Output and input are the same array here, so the function must finish reading the point
    // before it stores any component.
    Math_RotatePointAroundDir(point, dir, point, std::bit_cast<float>(c.degrees));  // in place
    ExpectBits(point, c.result, "rotated in place");
  }

  vec3f_t perpendicular;
  // The helper axis is the one with the smallest component; x and y tie at 0 and x wins. It is
  // already perpendicular to z, so it comes back unchanged.
  Math_PerpendicularTo(perpendicular, Vec3(0, 0, 1));
  ExpectVector(perpendicular, 1, 0, 0);
  Math_PerpendicularTo(perpendicular, Vec3(1, 0, 0));  // ties keep the earlier axis: y
  ExpectVector(perpendicular, 0, 1, 0);

  vec3f_t right, up;
  // Facing along +x, right is -y and up is +z.
  Math_BasisFromForward(Vec3(1, 0, 0), right, up);
  ExpectVector(right, 0, -1, 0);
  ExpectVector(up, 0, 0, 1);

  axis3f_t axis;
  Math_AxisIdentity(axis);
  Math_RollAxisAboutForward(axis, 0);
  // After a roll of 0 the second row is +y, the opposite of the right vector above, in line with
  // rows that hold forward, left and up.
  ExpectVector(axis[1], 0, 1, 0);
  ExpectVector(axis[2], 0, 0, 1);
  vec3f_t rotated;
  Math_RotateByAxis(Vec3(1, 2, 3), axis, rotated);
  ExpectVector(rotated, 1, 2, 3);

  const float a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const float b[3][3] = {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}};
  float product[3][3];
  Math_MultiplyMatrix3(a, b, product);
  // Rows of a times columns of b: the first entry is 1*9 + 2*6 + 3*3 = 30. With the operands
  // swapped it would be 9*1 + 8*4 + 7*7 = 90.
  ExpectVector(product[0], 30, 24, 18);
  ExpectVector(product[2], 138, 114, 90);
}

TEST(Mathlib, AngleWrapping) {
  const struct {
    uint32_t angle, result;
  } cases[] = {
      {0x42353333, 0x42352fc0},
      {0xc2b40000, 0x43870000},
      {0x43b40000, 0x00000000},
      {0x49742400, 0x438bffb0},
      {0xcb189680, 0x42a00140},
      {0x3b30f27c, 0x00000000},
  };
  // Both functions snap to 65536 steps per turn and drop the fraction. 45.3 degrees is step
  // 8246.6, cut to 8246, which is about 45.2966. Angles below one step come out as 0.
  for (const auto& c : cases) {
    EXPECT_EQ(std::bit_cast<uint32_t>(Math_QuantizeAngle(std::bit_cast<float>(c.angle))), c.result);
    EXPECT_EQ(std::bit_cast<uint32_t>(Math_WrapAngle360(std::bit_cast<float>(c.angle))), c.result);
  }
  EXPECT_EQ(Math_WrapAngle360(360), 0.0f);
  // -90 degrees is step -16384; keeping the low 16 bits gives 49152, which is 270.
  EXPECT_EQ(Math_WrapAngle360(-90), 270.0f);
  EXPECT_EQ(Math_WrapAngle180(270), -90.0f);
  EXPECT_EQ(Math_WrapAngle180(180), 180.0f);
  // The raw difference is -340 degrees, or step -61895.1. Cut to -61895 and wrapped to 16 bits it
  // is 3641, slightly more than 20 degrees. Math_AngleDifference skips the snapping and gives
  // exactly 20.
  EXPECT_EQ(Math_WrappedAngleDelta(10, 350), static_cast<float>(3641 * 360.0 / 65536));  // snapped
  EXPECT_EQ(Math_AngleDifference(10, 350), 20.0f);
  EXPECT_EQ(Math_AngleDifference(350, 10), -20.0f);
  // 900 less two turns is 180, which stays positive.
  EXPECT_EQ(Math_AngleDifference(900, 0), 180.0f);
  // Blending takes the short way round: from 350 to 10 is +20, and half of that gives 360. The
  // result is not wrapped, so a caller that needs less than 360 must wrap it.
  EXPECT_EQ(Math_BlendAngle(350, 10, 0.5f), 360.0f);
  EXPECT_EQ(Math_BlendAngle(10, 350, 0.5f), 0.0f);
  vec3f_t difference;
  Math_AnglesDifference(Vec3(10, 0, 190), Vec3(350, 90, 0), difference);
  ExpectVector(difference, 20, -90, -170);

  // Angles from peers can be huge or not finite: every call must still return.
  EXPECT_EQ(Math_QuantizeAngle(INFINITY), 0.0f);
  EXPECT_EQ(Math_QuantizeAngle(std::nanf("")), 0.0f);
  EXPECT_EQ(Math_QuantizeAngle(3e38f), 0.0f);
  // Taking off 360 in a loop would never finish at 1e30, since neighbouring floats there are much
  // further apart than 360. Infinity has no meaningful remainder and gives NaN.
  EXPECT_LE(std::fabs(Math_AngleDifference(1e30f, 0)), 180.0f);
  EXPECT_TRUE(std::isnan(Math_AngleDifference(INFINITY, 0)));
}

TEST(Mathlib, RandomSequence) {
  int32_t seed = 0;
  // From seed 0 the next state is 0 * 69069 + 1 = 1. The one after is 69070, whose low 16 bits are
  // 3534; the fraction is those bits over 65536.
  EXPECT_EQ(Math_RandomFraction(&seed), 1.0f / 65536);
  EXPECT_EQ(Math_RandomFraction(&seed), 3534.0f / 65536);
  uint32_t model = 12345;
  seed = 12345;
  for (int i = 0; i < 1000; i++) {
    // The model is unsigned because its product overflows by design: unsigned arithmetic wraps,
    // while signed overflow is undefined.
    model = model * 69069u + 1u;
    ASSERT_EQ(static_cast<uint32_t>(Math_NextRandom(&seed)), model);
  }
  seed = 0;
  // A fraction in [0, 1) is mapped to [-1, 1), so -1 can occur but 1 cannot, as the loop checks.
  EXPECT_EQ(Math_RandomSignedFraction(&seed), 2.0f * (1.0f / 65536 - 0.5f));
  for (int i = 0; i < 10000; i++) {
    const float r = Math_RandomSignedFraction(&seed);
    ASSERT_GE(r, -1.0f);
    ASSERT_LT(r, 1.0f);
  }
}

TEST(Mathlib, IntegersAndColours) {
  EXPECT_EQ(Math_ClampToSignedByte(200), 127);
  EXPECT_EQ(Math_ClampToSignedByte(-200), -128);
  EXPECT_EQ(Math_ClampToSignedByte(-5), -5);
  EXPECT_EQ(Math_ClampToSignedShort(40000), 32767);
  EXPECT_EQ(Math_ClampToSignedShort(-40000), -32768);
  const int logs[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {1023, 9}, {1024, 10}, {0x7fffffff, 30}};
  for (const auto& l : logs) {
    // 0 has no logarithm; it gives 0, the same as 1.
    EXPECT_EQ(Math_FloorLog2(l[0]), l[1]) << l[0];
  }
  EXPECT_EQ(Math_FloorLog2(-1), 31);  // outside the domain, but it returns

  // Red sits in the lowest byte and alpha in the highest. 0.5 * 255 = 127.5 is cut to 0x7f, not
  // rounded up, and the three-component form leaves alpha at 0.
  EXPECT_EQ(Math_PackColor3(1.0f, 0.5f, 0.0f), 0x00007fffu);
  EXPECT_EQ(Math_PackColor4(0.0f, 0.0f, 1.0f, 1.0f), 0xffff0000u);
  EXPECT_EQ(Math_PackColor4(0.2f, 0.4f, 0.6f, 0.8f), 0xcc996633u);
  Math_PackColor4(1e30f, -1e30f, std::nanf(""), 2.0f);  // defined even out of range

  vec3f_t unit;
  // Every component is divided by the largest, here 0.5, which is also returned. Negative
  // components are scaled but not clamped, so -1 becomes -2.
  EXPECT_EQ(Math_ScaleColorToUnit(Vec3(0.5f, 0.25f, -1), unit), 0.5f);
  ExpectVector(unit, 1, 0.5f, -2);
  // The largest component is 0, so instead of dividing by it the function clears the output and
  // returns 0.
  EXPECT_EQ(Math_ScaleColorToUnit(Vec3(-1, -2, 0), unit), 0.0f);
  ExpectVector(unit, 0, 0, 0);
  EXPECT_EQ(textColorTable[3][0], 1.0f);
  EXPECT_EQ(textColorTable[3][2], 0.0f);
  EXPECT_EQ(textColorTable[7][3], 1.0f);
}

TEST(Mathlib, PlanesAndBounds) {
  vec4f_t plane = {9, 9, 9, 9};
  EXPECT_EQ(Math_PlaneThroughPoints(plane, Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)), 1);
  EXPECT_EQ(plane[0], 0.0f);
  EXPECT_EQ(plane[1], 0.0f);
  // The direction depends on the order of the points: these run counter-clockwise seen from +z,
  // and the normal points to -z. Swapping the last two points flips it.
  EXPECT_EQ(plane[2], -1.0f);
  EXPECT_EQ(plane[3], 0.0f);
  vec4f_t flat = {9, 9, 9, 9};
  EXPECT_EQ(Math_PlaneThroughPoints(flat, Vec3(0, 0, 0), Vec3(1, 1, 1), Vec3(2, 2, 2)), 0);
  // Points on one line span no plane. The call returns 0 and leaves the distance as it was, so
  // callers must check the result before using the plane.
  EXPECT_EQ(flat[3], 9.0f);
  EXPECT_EQ(Math_PlaneThroughPoints(flat, Vec3(1, 2, 3), Vec3(1, 2, 3), Vec3(1, 2, 3)), 0);

  planerec_t signs = Plane(-1, 0.0f, -0.0f, 0);
  // Bit k is set when component k is below zero. -0 does not count, so only x sets a bit here; y
  // and z negative give 2 + 4 = 6 in the next check.
  EXPECT_EQ(signs.signBits, 1);
  signs = Plane(1, -2, -3, 0);
  EXPECT_EQ(signs.signBits, 6);

  vec3f_t mins, maxs;
  Math_ResetBounds(mins, maxs);
  // An empty box starts with huge minimums, so the first point added becomes both corners.
  ExpectVector(mins, 99999, 99999, 99999);
  Math_ExtendBounds(Vec3(1, -2, 3), mins, maxs);
  ExpectVector(mins, 1, -2, 3);
  ExpectVector(maxs, 1, -2, 3);
  Math_ExtendBounds(Vec3(-4, 0, 3), mins, maxs);
  // The box runs from (-4, -2, 3) to (1, 0, 3). The radius uses the larger magnitude on each axis,
  // measured from the origin and not from the middle of the box: 16 + 4 + 9 = 29.
  EXPECT_EQ(Math_BoundsRadius(mins, maxs), std::sqrt(29.0f));  // corner (4, 2, 3)

  const vec3f_t a0 = {0, 0, 0}, a1 = {1, 1, 1}, b0 = {1, 0, 0}, b1 = {2, 1, 1};
  EXPECT_EQ(Math_BoxesOverlap(a0, a1, b0, b1), 1);  // sharing a face counts
  const vec3f_t c0 = {1.5f, 0, 0};
  EXPECT_EQ(Math_BoxesOverlap(a0, a1, c0, b1), 0);
  // The centre is about 1.56 from the corner (1, 1, 1), farther than the radius, yet it counts
  // because each axis is only 0.9 away. This can report overlaps that a true sphere test would
  // not.
  EXPECT_EQ(Math_BoxOverlapsSphere(a0, a1, Vec3(1.9f, 1.9f, 1.9f), 1), 1);  // the cube around it
  EXPECT_EQ(Math_BoxOverlapsSphere(a0, a1, Vec3(2.1f, 0, 0), 1), 0);
  EXPECT_EQ(Math_BoxContainsPoint(a0, a1, Vec3(1, 0, 0.5f)), 1);
  EXPECT_EQ(Math_BoxContainsPoint(a0, a1, Vec3(1, 0, 1.5f)), 0);
}

TEST(Mathlib, BoxPlaneSide) {
  const planerec_t floor = Plane(0, 0, 1, 0);
  const struct {
    float zMin, zMax;
    int side;
  } cases[] = {{1, 2, BOXSIDE_FRONT}, {-2, -1, BOXSIDE_BACK}, {-1, 1, BOXSIDE_BOTH}, {0, 1, BOXSIDE_FRONT},
               {-1, 0, BOXSIDE_BOTH}, {1, -1, 0}};
  // Touching the plane counts as front: 0..1 is front only, while -1..0 is both, since its top
  // reaches the plane and its bottom lies behind. The inverted box 1..-1 meets neither condition
  // and gives 0.
  for (const auto& c : cases) {
    const vec3f_t mins = {-5, -5, c.zMin}, maxs = {5, 5, c.zMax};
    EXPECT_EQ(Math_BoxPlaneSide(mins, maxs, &floor), c.side) << c.zMin << ".." << c.zMax;
  }

  // Terms that cancel: 2^30 + 2^-30 - 2^30 is exactly dist, though a double sum loses the
  // small term. The box's nearest corner lies on the plane, so it is in front.
  const planerec_t tilted = Plane(1, 0x1p-15f, -1, 0x1p-30f);
  const vec3f_t mins = {0x1p30f, 0x1p-15f, 0x1p30f}, maxs = {0x1p31f, 0x1p-15f, 0x1p30f};
  // Only z is negative, so the nearest corner takes the minimum of x and y and the maximum of z.
  EXPECT_EQ(tilted.signBits, 4);
  EXPECT_EQ(Math_BoxPlaneSide(mins, maxs, &tilted), BOXSIDE_FRONT);

  // Every sign pattern against a per-axis evaluation on values whose sums are exact.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> small(-64, 64);
  for (int i = 0; i < 20000; i++) {
    // Products are multiples of 1/16 no larger than 256, so sums stay within 768, which is 12288
    // such steps and fits a float's 24 bits. The plain float sums below are therefore exact; wider
    // ranges or finer steps could make the model itself round.
    const planerec_t p = Plane(small(random) / 8.0f, small(random) / 8.0f, small(random) / 8.0f, small(random) / 4.0f);
    vec3f_t lo, hi;
    for (int k = 0; k < 3; k++) {
      const float a = small(random) / 2.0f, b = small(random) / 2.0f;
      lo[k] = a < b ? a : b;
      hi[k] = a < b ? b : a;
    }
    float nearest = 0, farthest = 0;
    for (int k = 0; k < 3; k++) {
      // For a negative component the low side of the box lies farther along the normal, so the two
      // corners swap roles on that axis.
      const bool negative = p.normal[k] < 0;
      farthest += p.normal[k] * (negative ? lo[k] : hi[k]);
      nearest += p.normal[k] * (negative ? hi[k] : lo[k]);
    }
    // The comparisons are deliberately uneven: a farthest corner on the plane is still front,
    // while a nearest corner on it is not back.
    const int expected = (farthest >= p.dist ? BOXSIDE_FRONT : 0) | (nearest < p.dist ? BOXSIDE_BACK : 0);
    ASSERT_EQ(Math_BoxPlaneSide(lo, hi, &p), expected) << i;
  }
}

TEST(Mathlib, DirectionTable) {
  ExpectVector(unitDirections[0], -0.525731f, 0.0f, 0.850651f);
  ExpectVector(unitDirections[4], -0.162460f, 0.262866f, 0.951056f);
  ExpectVector(unitDirections[5], 0, 0, 1);
  ExpectVector(unitDirections[6], 0.0f, 0.850651f, 0.525731f);
  ExpectVector(unitDirections[161], -0.688191f, -0.587785f, -0.425325f);
  for (int i = 0; i < NUM_UNIT_DIRECTIONS; i++) {
    // The entries have six decimals, so their lengths are only close to 1.
    EXPECT_NEAR(Math_VectorMagnitude(unitDirections[i]), 1.0f, 2e-6f) << i;
    EXPECT_EQ(Math_DirectionToIndex(unitDirections[i]), i);
    for (int j = 0; j < i; j++) {
      // No two entries lie closer than about 8 degrees, so each one matches itself best and the
      // lookup above returns its own index.
      ASSERT_LT(Math_DotVectors(unitDirections[i], unitDirections[j]), 0.99f) << i << " " << j;
    }
  }
  EXPECT_EQ(Math_DirectionToIndex(Vec3(0, 0, 1)), 5);
  // Every dot product with a zero vector is 0, so no entry beats the first and the index stays 0.
  EXPECT_EQ(Math_DirectionToIndex(Vec3(0, 0, 0)), 0);
  EXPECT_EQ(Math_DirectionToIndex(nullptr), 0);
  vec3f_t out = {1, 1, 1};
  Math_IndexToDirection(162, out);
  ExpectVector(out, 0, 0, 0);
  // The output is made nonzero again; otherwise the zeros from the previous call would hide a call
  // that wrote nothing.
  out[0] = 1;
  Math_IndexToDirection(-1, out);
  ExpectVector(out, 0, 0, 0);
  Math_IndexToDirection(5, out);
  ExpectVector(out, 0, 0, 1);
}
