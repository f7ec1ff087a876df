// Windings: making, clipping, measuring and checking convex polygons. The patch builder and
// the patch debug drawing use the first few; the rest is the polygon library kept with them.
#include "collision/cm_winding.h"

#include <cstdio>
#include <cstring>

#include "common/error.h"
#include "common/lib/mathlib.h"
#include "common/memory/zone.h"

namespace {

// Used by ClassifyWinding and KeepWindingFront: a point within this distance of the plane counts
// as on it.
constexpr float CLASSIFY_EPSILON = 0.1f;
// CheckWinding uses this as its slack off the plane, its shortest allowed edge and its slack for
// convexity.
constexpr float CHECK_EPSILON = 0.1f;

// Per-point distances and sides of one clip, with the first point repeated at the end so the
// closing edge is handled like the others.
struct clipsides_t {
  float dists[MAX_POINTS_ON_WINDING + 4];
  int sides[MAX_POINTS_ON_WINDING + 4];
  int counts[3];
};

// Sorts each point by its signed distance to the plane. The side constants double as indexes into
// counts, which lets callers see at once whether any point lies in front or behind. The size check
// has to come first, because the arrays in clipsides_t are fixed.
void ClassifyPoints(const polywinding_t* w, const float* normal, float dist, float epsilon, clipsides_t* out) {
  const int n = w->pointCount;
  if (n > MAX_POINTS_ON_WINDING) {
    Com_RaiseError(ERRC_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
  }
  out->counts[0] = out->counts[1] = out->counts[2] = 0;
  for (int i = 0; i < n; i++) {
    const float d = Math_DotVectors(w->points[i], normal) - dist;
    out->dists[i] = d;
    if (d > epsilon) {
      out->sides[i] = SIDE_IN_FRONT;
    } else if (d < -epsilon) {
      out->sides[i] = SIDE_BEHIND;
    } else {
      out->sides[i] = SIDE_ON_PLANE;
    }
    out->counts[out->sides[i]]++;
  }
  out->sides[n] = out->sides[0];
  out->dists[n] = out->dists[0];
}

// The part being built: appends stop with a drop error past the capacity (after freeing the
// parts, which belong to nobody yet).
struct clippart_t {
  polywinding_t* w;
  int capacity;
};

void FreeParts(clippart_t* front, clippart_t* back) {
  FreeWinding(front->w);
  if (back) {
    FreeWinding(back->w);
  }
}

// Takes both parts though it writes to one, so that a full part can release the pair before the
// error is raised.
void Append(clippart_t* part, const float* p, clippart_t* front, clippart_t* back) {
  if (part->w->pointCount >= part->capacity) {
    FreeParts(front, back);
    Com_RaiseError(ERRC_DROP, "ClipWinding: points exceeded estimate");
  }
  Math_CopyVector(p, part->w->points[part->w->pointCount++]);
}

// Splits w along the plane into front (and, when given, back); the split points of an edge
// that crosses the plane are exact on axial normals.
void WalkClip(const polywinding_t* w, const float* normal, float dist, const clipsides_t& cs, clippart_t* front,
              clippart_t* back) {
  const int n = w->pointCount;
  for (int i = 0; i < n; i++) {
    const float* p1 = w->points[i];
    const int side = cs.sides[i];
    // A point on the plane belongs to both parts and is itself the split point, so neither of its
    // edges needs cutting.
    if (side == SIDE_ON_PLANE) {
      Append(front, p1, front, back);
      if (back) {
        Append(back, p1, front, back);
      }
      continue;
    }
    if (side == SIDE_IN_FRONT) {
      Append(front, p1, front, back);
    } else if (back) {
      Append(back, p1, front, back);
    }
    // For the last point this reads the repeated first entry. The points themselves have no such
    // copy, hence the modulo for p2 below.
    const int nextSide = cs.sides[i + 1];
    if (nextSide == SIDE_ON_PLANE || nextSide == side) {
      continue;
    }
    const float* p2 = w->points[(i + 1) % n];
    // The two distances have opposite signs here, so the divisor is not zero and t lies between 0
    // and 1. Distances of 3 and -1 give 3 / (3 + 1) = 0.75, three quarters of the way to p2.
    const float t = cs.dists[i] / (cs.dists[i] - cs.dists[i + 1]);
    vec3f_t mid;
    for (int j = 0; j < 3; j++) {
      // On an axial plane the coordinate is known without interpolating, which would bring in
      // rounding. With normal (0, 0, -1) and dist -64 the plane is z = 64, which is what -dist
      // gives.
      if (normal[j] == 1) {
        mid[j] = dist;
      } else if (normal[j] == -1) {
        mid[j] = -dist;
      } else {
        mid[j] = p1[j] + t * (p2[j] - p1[j]);
      }
    }
    Append(front, mid, front, back);
    if (back) {
      Append(back, mid, front, back);
    }
  }
  // The capacity check in Append is not enough: capacity is the input's count plus 4, which can
  // exceed the limit when the input is already near it.
  const bool tooMany =
      front->w->pointCount > MAX_POINTS_ON_WINDING || (back && back->w->pointCount > MAX_POINTS_ON_WINDING);
  if (tooMany) {
    FreeParts(front, back);
    Com_RaiseError(ERRC_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
  }
}

}  // namespace

// Allocates room for capacity points, a negative capacity counting as zero. pointCount is not set
// here, and the clip functions append to a new winding straight away, so they rely on Z_Malloc
// returning zeroed memory.
polywinding_t* CreateWinding(int capacity) {
  const size_t bytes = sizeof(polywinding_t) + sizeof(vec3f_t) * static_cast<size_t>(capacity < 0 ? 0 : capacity);
  return static_cast<polywinding_t*>(Z_Malloc(bytes));
}

// Marks the winding through its pointCount before releasing it, so a second free is caught for as
// long as the memory still holds the mark.
void FreeWinding(polywinding_t* w) {
  if (static_cast<uint32_t>(w->pointCount) == FREED_WINDING_MARK) {
    Com_RaiseError(ERRC_FATAL, "FreeWinding: freed a freed winding");
  }
  w->pointCount = static_cast<int>(FREED_WINDING_MARK);
  Z_Free(w);
}

// Makes a square on the plane, centred on the plane's point nearest the world origin and reaching
// WINDING_EXTENT each way along two perpendicular directions. The normal must be unit length. The
// caller owns the result.
polywinding_t* BaseWindingForPlane(const vec3f_t normal, float dist) {
  // Starts below any magnitude, so even a zero component is accepted; axis stays -1 only if no
  // comparison succeeds, as with NaN components.
  float best = -WINDING_EXTENT;
  int axis = -1;
  for (int i = 0; i < 3; i++) {
    const float magnitude = std::fabs(normal[i]);
    if (magnitude > best) {
      axis = i;
      best = magnitude;
    }
  }
  if (axis == -1) {
    Com_RaiseError(ERRC_DROP, "BaseWindingForPlane: no axis found");
  }

  // World up serves unless the normal leans mostly along z; then x is used, so that up is never
  // nearly parallel to the normal.
  vec3f_t up = {0, 0, 0};
  if (axis == 2) {
    up[0] = 1;
  } else {
    up[2] = 1;
  }
  // Removes the part of up that runs along the normal, leaving it in the plane. For normal (0.6,
  // 0, 0.8), up starts as (1, 0, 0), becomes (0.64, 0, -0.48), and normalizes to (0.8, 0, -0.6).
  const float along = Math_DotVectors(up, normal);
  Math_AddScaled(up, -along, normal, up);
  Math_NormalizeVectorTo(up, up);

  vec3f_t origin;
  vec3f_t right;
  Math_ScaleVector(normal, dist, origin);
  Math_CrossVectors(up, normal, right);
  Math_ScaleVector(up, WINDING_EXTENT, up);
  Math_ScaleVector(right, WINDING_EXTENT, right);

  polywinding_t* w = CreateWinding(4);
  // The corners run clockwise seen from the front, the order from which PlaneOfWinding recovers
  // this same normal.
  Math_SubtractVectors(origin, right, w->points[0]);
  Math_AddVectors(w->points[0], up, w->points[0]);
  Math_AddVectors(origin, right, w->points[1]);
  Math_AddVectors(w->points[1], up, w->points[1]);
  Math_AddVectors(origin, right, w->points[2]);
  Math_SubtractVectors(w->points[2], up, w->points[2]);
  Math_SubtractVectors(origin, right, w->points[3]);
  Math_SubtractVectors(w->points[3], up, w->points[3]);
  w->pointCount = 4;
  return w;
}

// Leaves the input untouched. Each output is either null or a new winding that the caller must
// free, even when the plane misses the input and the output is a plain copy.
void ClipWinding(const polywinding_t* in, const vec3f_t normal, float dist, float epsilon, polywinding_t** front,
                 polywinding_t** back) {
  clipsides_t cs;
  ClassifyPoints(in, normal, dist, epsilon, &cs);
  *front = *back = nullptr;
  // A winding lying wholly on the plane has no front points either, so it goes to the back.
  if (!cs.counts[SIDE_IN_FRONT]) {
    *back = DuplicateWinding(in);
    return;
  }
  if (!cs.counts[SIDE_BEHIND]) {
    *front = DuplicateWinding(in);
    return;
  }
  // Cutting a convex polygon adds at most two split points to a part, so four spare places are
  // enough; Append catches shapes that need more.
  const int capacity = in->pointCount + 4;
  clippart_t frontPart = {CreateWinding(capacity), capacity};
  clippart_t backPart = {CreateWinding(capacity), capacity};
  WalkClip(in, normal, dist, cs, &frontPart, &backPart);
  *front = frontPart.w;
  *back = backPart.w;
}

// Keeps only the front part. The winding is freed and the pointer set to null when nothing is in
// front, which includes lying on the plane; it stays the same object when nothing is behind.
void ClipWindingInPlace(polywinding_t** w, const vec3f_t normal, float dist, float epsilon) {
  polywinding_t* in = *w;
  clipsides_t cs;
  ClassifyPoints(in, normal, dist, epsilon, &cs);
  if (!cs.counts[SIDE_IN_FRONT]) {
    FreeWinding(in);
    *w = nullptr;
    return;
  }
  if (!cs.counts[SIDE_BEHIND]) {
    return;
  }
  const int capacity = in->pointCount + 4;
  clippart_t frontPart = {CreateWinding(capacity), capacity};
  WalkClip(in, normal, dist, cs, &frontPart, nullptr);
  // Only now can the input go: WalkClip reads its points while building the new part.
  FreeWinding(in);
  *w = frontPart.w;
}

// The bounds start inside out, so an empty winding returns mins above maxs. Points are expected
// within WINDING_EXTENT of zero on each axis.
void BoundsOfWinding(const polywinding_t* w, vec3f_t mins, vec3f_t maxs) {
  mins[0] = mins[1] = mins[2] = WINDING_EXTENT;
  maxs[0] = maxs[1] = maxs[2] = -WINDING_EXTENT;
  for (int i = 0; i < w->pointCount; i++) {
    for (int j = 0; j < 3; j++) {
      const float v = w->points[i][j];
      if (v < mins[j]) {
        mins[j] = v;
      }
      if (v > maxs[j]) {
        maxs[j] = v;
      }
    }
  }
}

// The copy has room for exactly its own points, so nothing can be appended to it.
polywinding_t* DuplicateWinding(const polywinding_t* w) {
  polywinding_t* copy = CreateWinding(w->pointCount);
  copy->pointCount = w->pointCount;
  memcpy(copy->points, w->points, sizeof(vec3f_t) * static_cast<size_t>(w->pointCount));
  return copy;
}

// Consumes its input: the caller must go on with the returned winding, which is null when nothing
// lies in front.
polywinding_t* KeepWindingFront(polywinding_t* in, const vec3f_t normal, float dist) {
  polywinding_t* front;
  polywinding_t* back;
  ClipWinding(in, normal, dist, CLASSIFY_EPSILON, &front, &back);
  FreeWinding(in);
  if (back) {
    FreeWinding(back);
  }
  return front;
}

// Reversing the order of the points turns the facing around, so PlaneOfWinding gives the opposite
// normal. The input stays with the caller.
polywinding_t* FlipWinding(const polywinding_t* w) {
  const int n = w->pointCount;
  polywinding_t* flipped = CreateWinding(n);
  for (int i = 0; i < n; i++) {
    Math_CopyVector(w->points[n - 1 - i], flipped->points[i]);
  }
  flipped->pointCount = n;
  return flipped;
}

// Uses just the first three points, which must exist and not be in line. The normal faces the side
// from which they run clockwise: (0,0,0), (0,1,0), (1,0,0) gives (0, 0, 1).
void PlaneOfWinding(const polywinding_t* w, vec3f_t normal, float* dist) {
  vec3f_t v1;
  vec3f_t v2;
  vec3f_t cross;
  Math_SubtractVectors(w->points[1], w->points[0], v1);
  Math_SubtractVectors(w->points[2], w->points[0], v2);
  Math_CrossVectors(v2, v1, cross);
  Math_NormalizeVectorTo(cross, normal);
  *dist = Math_DotVectors(w->points[0], normal);
}

// Adds up a fan of triangles around the first point, each half the length of a cross product.
// Fewer than three points give 0.
float AreaOfWinding(const polywinding_t* w) {
  float total = 0;
  for (int i = 2; i < w->pointCount; i++) {
    vec3f_t d1;
    vec3f_t d2;
    vec3f_t cross;
    Math_SubtractVectors(w->points[i - 1], w->points[0], d1);
    Math_SubtractVectors(w->points[i], w->points[0], d2);
    Math_CrossVectors(d1, d2, cross);
    total += 0.5f * Math_VectorMagnitude(cross);
  }
  return total;
}

// The mean of the corners, not the centre of area: extra points along one edge pull it that way.
// Needs at least one point.
void CenterOfWinding(const polywinding_t* w, vec3f_t centre) {
  centre[0] = centre[1] = centre[2] = 0;
  for (int i = 0; i < w->pointCount; i++) {
    Math_AddVectors(w->points[i], centre, centre);
  }
  const float scale = 1.0f / static_cast<float>(w->pointCount);
  Math_ScaleVector(centre, scale, centre);
}

void DropCollinearPoints(polywinding_t* w) {
  const int n = w->pointCount;
  if (n > MAX_POINTS_ON_WINDING) {
    return;
  }
  vec3f_t kept[MAX_POINTS_ON_WINDING];
  int keptCount = 0;
  for (int i = 0; i < n; i++) {
    vec3f_t a;
    vec3f_t b;
    Math_SubtractVectors(w->points[(i + 1) % n], w->points[i], a);
    Math_NormalizeVectorTo(a, a);
    Math_SubtractVectors(w->points[i], w->points[(i + n - 1) % n], b);
    Math_NormalizeVectorTo(b, b);
    // Keeps a corner only where the direction turns by more than about 2.6 degrees. Neighbours
    // come from the original list, so a point is judged even against ones that are dropped
    // themselves.
    if (Math_DotVectors(a, b) < 0.999f) {
      Math_CopyVector(w->points[i], kept[keptCount++]);
    }
  }
  if (keptCount != n) {
    w->pointCount = keptCount;
    memcpy(w->points, kept, sizeof(vec3f_t) * static_cast<size_t>(keptCount));
  }
}

void CheckWinding(const polywinding_t* w) {
  const int n = w->pointCount;
  // Must precede the plane computation, which reads three points unconditionally.
  if (n < 3) {
    Com_RaiseError(ERRC_DROP, "CheckWinding: %i points", n);
  }
  const float area = AreaOfWinding(w);
  if (area < 1) {
    Com_RaiseError(ERRC_DROP, "CheckWinding: %f area", static_cast<double>(area));
  }
  vec3f_t faceNormal;
  float faceDist;
  PlaneOfWinding(w, faceNormal, &faceDist);

  for (int i = 0; i < n; i++) {
    const float* p1 = w->points[i];
    for (int j = 0; j < 3; j++) {
      if (p1[j] > WINDING_EXTENT || p1[j] < -WINDING_EXTENT) {
        Com_RaiseError(ERRC_DROP, "CheckFace: BUGUS_RANGE: %f", static_cast<double>(p1[j]));
      }
    }
    const float off = Math_DotVectors(p1, faceNormal) - faceDist;
    if (off < -CHECK_EPSILON || off > CHECK_EPSILON) {
      Com_RaiseError(ERRC_DROP, "CheckWinding: point off plane");
    }
    const float* p2 = w->points[(i + 1) % n];
    vec3f_t dir;
    Math_SubtractVectors(p2, p1, dir);
    if (Math_VectorMagnitude(dir) < CHECK_EPSILON) {
      Com_RaiseError(ERRC_DROP, "CheckWinding: degenerate edge");
    }
    vec3f_t edgeNormal;
    // For a clockwise winding this points out of the polygon, so every other point should lie
    // behind it, give or take the slack added below.
    Math_CrossVectors(faceNormal, dir, edgeNormal);
    Math_NormalizeVectorTo(edgeNormal, edgeNormal);
    const float edgeDist = Math_DotVectors(p1, edgeNormal) + CHECK_EPSILON;
    for (int j = 0; j < n; j++) {
      if (j != i && Math_DotVectors(w->points[j], edgeNormal) > edgeDist) {
        Com_RaiseError(ERRC_DROP, "CheckWinding: non-convex");
      }
    }
  }
}

// Returns as soon as points on both sides have been seen. Points near the plane do not vote:
// distances 0.05, 3 and -0.05 give SIDE_IN_FRONT, and a winding with no votes is SIDE_ON_PLANE.
int ClassifyWinding(const polywinding_t* w, const vec3f_t normal, float dist) {
  bool front = false;
  bool back = false;
  for (int i = 0; i < w->pointCount; i++) {
    const float d = Math_DotVectors(w->points[i], normal) - dist;
    if (d < -CLASSIFY_EPSILON) {
      if (front) {
        return SIDE_SPANNING;
      }
      back = true;
    } else if (d > CLASSIFY_EPSILON) {
      if (back) {
        return SIDE_SPANNING;
      }
      front = true;
    }
  }
  if (back) {
    return SIDE_BEHIND;
  }
  if (front) {
    return SIDE_IN_FRONT;
  }
  return SIDE_ON_PLANE;
}

// Grows a convex hull by the points of w, one at a time. Both must run clockwise around normal.
// The caller keeps w; the hull is replaced by a new winding, so old pointers to it become invalid.
void MergeWindingIntoHull(const polywinding_t* w, polywinding_t** hull, const vec3f_t normal) {
  if (!*hull) {
    *hull = DuplicateWinding(w);
    return;
  }
  // A hull past the working list's size cannot be grown; it is left as it is.
  if ((*hull)->pointCount > MAX_HULL_POINTS) {
    return;
  }
  vec3f_t points[MAX_HULL_POINTS];
  int count = (*hull)->pointCount;
  memcpy(points, (*hull)->points, sizeof(vec3f_t) * static_cast<size_t>(count));

  for (int i = 0; i < w->pointCount; i++) {
    const float* p = w->points[i];
    // Worked out again for each point, since the previous one may have changed the hull.
    vec3f_t edgeNormals[MAX_HULL_POINTS];
    bool facing[MAX_HULL_POINTS];
    for (int j = 0; j < count; j++) {
      vec3f_t dir;
      Math_SubtractVectors(points[(j + 1) % count], points[j], dir);
      Math_NormalizeVectorTo(dir, dir);
      Math_CrossVectors(normal, dir, edgeNormals[j]);
    }
    bool outside = false;
    for (int j = 0; j < count; j++) {
      vec3f_t offset;
      Math_SubtractVectors(p, points[j], offset);
      const float e = Math_DotVectors(offset, edgeNormals[j]);
      // Growing takes an edge that the point clears by 0.1, but edges nearly in line with it also
      // count as facing, so that almost collinear corners are absorbed.
      if (e >= 0.1f) {
        outside = true;
      }
      facing[j] = e >= -0.1f;
    }
    if (!outside) {
      continue;
    }
    // Finds where the run of facing edges begins. Without such a change from hidden to facing
    // there is no place to insert the point, and it is skipped.
    int first = -1;
    for (int j = 0; j < count; j++) {
      if (!facing[j] && facing[(j + 1) % count]) {
        first = j;
        break;
      }
    }
    if (first < 0) {
      continue;
    }
    vec3f_t grown[MAX_HULL_POINTS + 1];
    int grownCount = 0;
    Math_CopyVector(p, grown[grownCount++]);
    const int s = (first + 1) % count;
    // Walks the corners from the end of the first facing edge, dropping those between two facing
    // edges. In a square where edges 1 and 2 face p, s is 1, corner 2 is dropped and the hull
    // becomes p, 3, 0, 1.
    for (int k = 0; k < count; k++) {
      if (facing[(s + k) % count] && facing[(s + k + 1) % count]) {
        continue;
      }
      Math_CopyVector(points[(s + k + 1) % count], grown[grownCount++]);
    }
    // The hull keeps at most MAX_HULL_POINTS points: a point that would pass that is left out.
    if (grownCount > MAX_HULL_POINTS) {
      // The hull is unchanged at this stage, and later points may still fit by replacing several
      // corners at once.
      continue;
    }
    count = grownCount;
    memcpy(points, grown, sizeof(vec3f_t) * static_cast<size_t>(count));
  }

  // The working copy holds all that is needed, so the old hull can be freed before its replacement
  // is made.
  FreeWinding(*hull);
  polywinding_t* merged = CreateWinding(count);
  merged->pointCount = count;
  memcpy(merged->points, points, sizeof(vec3f_t) * static_cast<size_t>(count));
  *hull = merged;
}

void PrintWinding(const polywinding_t* w) {
  for (int i = 0; i < w->pointCount; i++) {
    printf("(%5.1f, %5.1f, %5.1f)\n", static_cast<double>(w->points[i][0]), static_cast<double>(w->points[i][1]),
           static_cast<double>(w->points[i][2]));
  }
}
