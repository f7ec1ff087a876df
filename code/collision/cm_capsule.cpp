// Traces that involve the temporary capsule model: a box against the capsule (the roles are
// swapped so the box becomes the model), and a capsule against the capsule, swept as two
// spheres and a vertical cylinder.
#include <cmath>
#include <cstring>

#include "collision/cm_tracework.h"
#include "common/lib/mathlib.h"

namespace {

// The capsule model's centre, radius and the height of its sphere centres above the centre.
struct capsulemodel_t {
  vec3f_t mins;
  vec3f_t maxs;
  vec3f_t centre;
  float radius;
  float halfHeight;
};

// Takes the width from the x axis alone, and the smaller half extent becomes the radius. Bounds of
// (-15, -15, -24) to (15, 15, 32) give centre z 4, halfHeight 28 and radius 15, so the sphere
// centres lie 28 - 15 = 13 above and below the centre.
capsulemodel_t ReadCapsuleModel() {
  capsulemodel_t m;
  CM_GetModelBounds(TEMP_CAPSULE_HANDLE, m.mins, m.maxs);
  for (int i = 0; i < 3; i++) {
    m.centre[i] = (m.mins[i] + m.maxs[i]) * 0.5f;
  }
  const float halfWidth = m.maxs[0] - m.centre[0];
  m.halfHeight = m.maxs[2] - m.centre[2];
  // Capping the radius at halfHeight keeps halfHeight - radius from going negative; a model wider
  // than it is tall becomes one sphere.
  m.radius = halfWidth <= m.halfHeight ? halfWidth : m.halfHeight;
  return m;
}

// A box against the capsule: the mover becomes a capsule of the model's shape, moving
// relative to the model's centre, against the temporary box made of the mover's size.
const cmleaf_t* SwapBoxAndCapsule(tracework_t* tw) {
  const capsulemodel_t m = ReadCapsuleModel();
  // The temporary box is built from the mover's own size around zero, so the path must be made
  // relative to the capsule's centre. The trace keeps these changed points and the capsule shape
  // afterwards; nothing here restores them.
  for (int i = 0; i < 3; i++) {
    tw->start[i] -= m.centre[i];
    tw->end[i] -= m.centre[i];
  }
  tw->capsule.use = 1;
  tw->capsule.radius = m.radius;
  tw->capsule.halfHeight = m.halfHeight;
  tw->capsule.offset[0] = 0;
  tw->capsule.offset[1] = 0;
  tw->capsule.offset[2] = m.halfHeight - m.radius;
  const cmhandle_t box = CM_MakeTempBoxModel(tw->size[0], tw->size[1], 0);
  return &CM_ClipHandleToModel(box)->leaf;
}

float DistanceSquared(const float* a, const float* b) {
  vec3f_t d;
  Math_SubtractVectors(a, b, d);
  return Math_DotVectors(d, d);
}

// The squared distance from p to the segment a..b (dir: the unit direction from a to b).
float CM_SegmentDistanceSquared(const vec3f_t p, const vec3f_t a, const vec3f_t b, const vec3f_t dir) {
  vec3f_t offset;
  Math_SubtractVectors(p, a, offset);
  vec3f_t q;
  Math_AddScaled(a, Math_DotVectors(offset, dir), dir, q);
  for (int j = 0; j < 3; j++) {
    // The projected point lies on the line through a and b, so being beyond both ends on one axis
    // puts it off the segment, and the nearer end counts instead. For a segment from x 0 to 10 and
    // p at (13, 4, 0), q is at x 13, b is nearer, and the result is 9 + 16 = 25.
    if ((q[j] > a[j] && q[j] > b[j]) || (q[j] < a[j] && q[j] < b[j])) {
      return std::fabs(q[j] - a[j]) < std::fabs(q[j] - b[j]) ? DistanceSquared(p, a) : DistanceSquared(p, b);
    }
  }
  return DistanceSquared(p, q);
}

// Whether, and at what fraction, the segment from..to first comes within radius + 1 of
// origin (for a cylinder the caller has flattened the points).
struct spherecross_t {
  bool crosses;
  float fraction;
};

spherecross_t CrossSphere(const vec3f_t origin, float radius, const vec3f_t from, const vec3f_t to) {
  vec3f_t dir;
  Math_SubtractVectors(to, from, dir);
  const float length = Math_NormalizeVector(dir);
  const float l1 = CM_SegmentDistanceSquared(origin, from, to, dir);
  const float l2 = DistanceSquared(to, origin);
  const float reach = radius + SURFACE_CLIP_EPSILON;
  // A path that stays outside the radius still counts when its end comes within
  // SURFACE_CLIP_EPSILON of the surface, so a move cannot finish closer than that unnoticed.
  if (l1 >= radius * radius && l2 > reach * reach) {
    return {false, 0};
  }
  vec3f_t v;
  Math_SubtractVectors(from, origin, v);
  // Solves |v + t * dir| = r for the distance t. As dir has unit length the quadratic's leading
  // factor is 1, which is why it is absent from the discriminant and the root. With r = 16, a
  // start 116 units before the origin and a 200 unit move straight through it, b is -232, c is
  // 13200 and d is 1024, so t is about 100 and the fraction about 0.5.
  const float b = 2.0f * Math_DotVectors(dir, v);
  const float r = radius + RADIUS_EPSILON;
  const float c = Math_DotVectors(v, v) - r * r;
  const float d = b * b - 4.0f * c;
  if (d <= 0) {
    return {false, 0};
  }
  float f = (-b - Math_FastSquareRoot(d)) * 0.5f;
  // A negative root means the start is already inside the widened radius, so the move stops at
  // once. This branch also avoids dividing by a zero length.
  if (f < 0) {
    f = 0;
  } else {
    f /= length;
  }
  return {true, f};
}

// Writes the hit without comparing it to the earlier one, so callers must first check that f is
// smaller than the current fraction.
void TakeRoundHit(tracework_t* tw, float f, const vec3f_t from, const vec3f_t to, const vec3f_t origin, float radius,
                  bool flat) {
  traceresult_t* result = &tw->result;
  vec3f_t hit;
  for (int i = 0; i < 3; i++) {
    hit[i] = from[i] + f * (to[i] - from[i]);
  }
  result->hitFraction = f;
  const float r = radius + RADIUS_EPSILON;
  vec3f_t normal;
  Math_SubtractVectors(hit, origin, normal);
  if (flat) {
    // A cylinder's side faces straight outwards, so the height difference to its centre must not
    // tilt the normal.
    normal[2] = 0;
  }
  for (int i = 0; i < 3; i++) {
    // Contact is found at the widened radius, so dividing by that same radius gives a normal of
    // about unit length without a square root.
    normal[i] /= r;
  }
  Math_CopyVector(normal, result->hitPlane.normal);
  vec3f_t worldHit;
  // The sweep runs relative to the model's origin, but the plane distance is reported in world
  // space.
  Math_AddVectors(tw->modelOrigin, hit, worldHit);
  result->hitPlane.dist = Math_DotVectors(normal, worldHit);
  result->hitContents = CONTF_BODY;
}

// A move that starts inside a sphere or cylinder goes nowhere; ending inside too, it lay
// wholly in solid.
void StopInside(tracework_t* tw, bool endInside) {
  tw->result.hitFraction = 0;
  tw->result.beganInSolid = 1;
  if (endInside) {
    tw->result.wholeInSolid = 1;
  }
}

// Treats the mover as a point; the caller passes the sum of both radii. A hit replaces the result
// only when it is strictly earlier, so sweeps can run one after another on the same trace.
void CM_SweepSphere(tracework_t* tw, const vec3f_t origin, float radius, const vec3f_t from, const vec3f_t to) {
  const float r2 = radius * radius;
  if (DistanceSquared(from, origin) < r2) {
    StopInside(tw, DistanceSquared(to, origin) < r2);
    return;
  }
  const spherecross_t cross = CrossSphere(origin, radius, from, to);
  if (cross.crosses && cross.fraction < tw->result.hitFraction) {
    TakeRoundHit(tw, cross.fraction, from, to, origin, radius, false);
  }
}

void CM_SweepVerticalCylinder(tracework_t* tw, const vec3f_t origin, float radius, float halfHeight, const vec3f_t from,
                              const vec3f_t to) {
  // Dropping z turns the cylinder into a circle, which lets CrossSphere do the sideways part of
  // the test.
  const vec3f_t flatFrom = {from[0], from[1], 0};
  const vec3f_t flatTo = {to[0], to[1], 0};
  const vec3f_t flatOrigin = {origin[0], origin[1], 0};
  const float r2 = radius * radius;
  const float top = origin[2] + halfHeight;
  const float bottom = origin[2] - halfHeight;
  if (from[2] <= top && from[2] >= bottom && DistanceSquared(flatFrom, flatOrigin) < r2) {
    StopInside(tw, DistanceSquared(flatTo, flatOrigin) < r2);
    return;
  }
  const spherecross_t cross = CrossSphere(flatOrigin, radius, flatFrom, flatTo);
  if (!cross.crosses || cross.fraction >= tw->result.hitFraction) {
    return;
  }
  const float hitZ = from[2] + cross.fraction * (to[2] - from[2]);
  // The flat test ignores height, so a crossing above or below the side is no hit here; the
  // caller's sphere sweeps cover the rounded ends.
  if (hitZ <= top && hitZ >= bottom) {
    TakeRoundHit(tw, cross.fraction, from, to, origin, radius, true);
  }
}

}  // namespace

// Estimates 1 / sqrt(x) from the float's bits, sharpens it with two Newton steps and multiplies by
// x to get the root. The result is approximate, and x must not be negative.
float Math_FastSquareRoot(float x) {
  const float half = x * 0.5f;
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  bits = 0x5f3759df - (bits >> 1);
  float y;
  memcpy(&y, &bits, sizeof(y));
  y = y * (1.5f - (half * y * y));
  y = y * (1.5f - (half * y * y));
  return x * y;
}

void CM_BoxInCapsuleTest(tracework_t* tw) { CM_LeafPositionTest(tw, SwapBoxAndCapsule(tw)); }

void CM_SweepBoxCapsule(tracework_t* tw) { CM_SweepLeaf(tw, SwapBoxAndCapsule(tw)); }

void CM_CapsuleInCapsuleTest(tracework_t* tw) {
  const capsulemodel_t m = ReadCapsuleModel();
  const float offs = m.halfHeight - m.radius;
  const vec3f_t p1 = {m.centre[0], m.centre[1], m.centre[2] + offs};
  const vec3f_t p2 = {m.centre[0], m.centre[1], m.centre[2] - offs};
  vec3f_t top;
  vec3f_t bottom;
  Math_AddVectors(tw->start, tw->capsule.offset, top);
  Math_SubtractVectors(tw->start, tw->capsule.offset, bottom);
  const float reach = tw->capsule.radius + m.radius;
  const float r2 = reach * reach;

  // Touching exactly does not count as overlap. The result is only ever set, never cleared, so the
  // order of the calls does not matter.
  auto touches = [&](const float* a, const float* b) {
    if (DistanceSquared(a, b) < r2) {
      tw->result.beganInSolid = 1;
      tw->result.wholeInSolid = 1;
      tw->result.hitFraction = 0;
    }
  };
  touches(top, p1);
  touches(bottom, p1);
  touches(top, p2);
  touches(bottom, p2);

  // The end spheres may lie beside the other capsule's cylinder.
  const bool topBeside = top[2] >= p2[2] && top[2] <= p1[2];
  const bool bottomBeside = bottom[2] >= p2[2] && bottom[2] <= p1[2];
  if (topBeside || bottomBeside) {
    const vec3f_t flatTop = {top[0], top[1], 0};
    const vec3f_t flatAxis = {p1[0], p1[1], 0};
    touches(flatTop, flatAxis);
  }
}

void CM_SweepCapsuleCapsule(tracework_t* tw) {
  const capsulemodel_t m = ReadCapsuleModel();
  for (int i = 0; i < 3; i++) {
    // The model's bounds are widened by RADIUS_EPSILON because contact is taken that much before
    // the real surface.
    if (tw->sweepMins[i] > m.maxs[i] + RADIUS_EPSILON || tw->sweepMaxs[i] < m.mins[i] - RADIUS_EPSILON) {
      return;
    }
  }
  vec3f_t startTop;
  vec3f_t startBottom;
  vec3f_t endTop;
  vec3f_t endBottom;
  Math_AddVectors(tw->start, tw->capsule.offset, startTop);
  Math_SubtractVectors(tw->start, tw->capsule.offset, startBottom);
  Math_AddVectors(tw->end, tw->capsule.offset, endTop);
  Math_SubtractVectors(tw->end, tw->capsule.offset, endBottom);

  const float offs = m.halfHeight - m.radius;
  const vec3f_t p1 = {m.centre[0], m.centre[1], m.centre[2] + offs};
  const vec3f_t p2 = {m.centre[0], m.centre[1], m.centre[2] - offs};
  const float radius = m.radius + tw->capsule.radius;

  // A purely vertical move has no length once flattened, so only the sphere sweeps can handle it.
  if (tw->start[0] != tw->end[0] || tw->start[1] != tw->end[1]) {
    // The mover shrinks to a point and the model grows by its shape. Two capsules of halfHeight 28
    // and radius 15 give radius 30 and h = 28 + 28 - 30 = 26, which is 13 + 13, the sphere offsets
    // added together.
    const float h = tw->capsule.halfHeight + m.halfHeight - radius;
    if (h > 0) {
      CM_SweepVerticalCylinder(tw, m.centre, radius, h, tw->start, tw->end);
    }
  }
  // Opposite ends are paired: a mover coming from above meets the model's upper sphere with its
  // lower one, and the reverse from below.
  CM_SweepSphere(tw, p1, radius, startBottom, endBottom);
  CM_SweepSphere(tw, p2, radius, startTop, endTop);
}
