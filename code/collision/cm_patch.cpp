// Patch collision surfaces: refines a patch's control grid into points on the curve, cuts
// the grid into triangles with shared (interned) planes, and makes every grid square one or
// two facets bounded by border planes, with axial and edge bevels that keep swept boxes out
// of the cracks between facets.
#include "collision/cm_patch.h"

#include <cstring>
#include <vector>

#include "collision/cm_winding.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "common/lib/mathlib.h"
#include "common/print.h"

// Builds a hunk-allocated collider from a patch's quadratic control grid. CM_GeneratePatchFacets
// copies the points into the shared build record, then refines the columns, swaps the axes and
// refines again, so one set of column routines serves both directions. CM_BuildFacetsFromGrid
// interns two triangle planes for each grid square before it bounds any square, because borders
// come from neighbouring squares. FinishFacet orients, tests and bevels a candidate and appends it
// to the build lists, which StoreFacets copies out. Planes travel as indices into one table, with
// -1 for no plane.
bool cm_mixedBlockSeen;
// Corners of the first square found with points on both sides of a border. CM_SetBorderInward
// writes them once, and cm_mixedBlockSeen keeps later squares from replacing them.
vec3f_t cm_mixedBlockCorners[4];

namespace {

constexpr float POINT_EPSILON = 0.1f;      // grid points closer than this coincide
constexpr float SUBDIVIDE_DISTANCE = 16;   // a curve further than this off its chord is split
constexpr float NORMAL_EPSILON = 0.0001f;  // plane matching
constexpr float DIST_EPSILON = 0.02f;
constexpr float PLANE_TRI_EPSILON = 0.1f;  // a triangle reuses a plane this close to its corners
constexpr float WRAP_EPSILON = 0.1f;
constexpr float SIDE_EPSILON = 0.1f;

// Every entry one facet can collect: its 3 or 4 edges, 6 axial bevels, up to 6 edge bevels
// per edge of its polygon (which clipping keeps within MAX_POINTS_ON_WINDING points), and
// the reversed surface plane.
constexpr int MAX_BUILD_BORDERS = 4 + 6 + 6 * MAX_POINTS_ON_WINDING + 1;

enum gridedge_t : int {
  GRIDEDGE_TOP = 0,
  GRIDEDGE_RIGHT = 1,
  GRIDEDGE_BOTTOM = 2,
  GRIDEDGE_LEFT = 3,
  GRIDEDGE_DIAG0 = 4,
  GRIDEDGE_DIAG1 = 5,
};

// Which part of a square a facet covers.
enum squarepart_t : int {
  SQUARE_WHOLE = -1,
  SQUARE_TRIANGLE0 = 0,
  SQUARE_TRIANGLE1 = 1,
};

// The working grid, indexed [column][row].
struct patchgrid_t {
  int width;
  int height;
  // Set when the first and last columns coincide, so the square beyond the last one is the square
  // at index 0. wrapHeight says the same of rows.
  int wrapWidth;
  int wrapHeight;
  vec3f_t points[MAX_GRID_SIZE][MAX_GRID_SIZE];
};

// The facet being built.
struct facetbuild_t {
  int surfacePlane;
  int borderCount;
  int borderPlanes[MAX_BUILD_BORDERS];
  // 1 when the facet lies in front of the plane, 0 when behind it. FacingPlane relies on this to
  // choose the side to keep.
  int borderInward[MAX_BUILD_BORDERS];
};

// A finished facet whose borders sit in the build's border lists from firstBorder on.
struct keptfacet_t {
  int surfacePlane;
  int borderCount;
  int firstBorder;
};

// The state of one build (static: far too large for the stack, and builds never overlap).
struct patchbuild_t {
  patchgrid_t grid;
  // Plane numbers by [column][row][triangle]. Triangle 0 holds the square's top and right edges,
  // triangle 1 its bottom and left edges; -1 marks a triangle whose corners give no plane.
  int gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2];
  facetplane_t planes[MAX_PATCH_PLANES];
  int planeCount;
  keptfacet_t facets[MAX_FACETS];
  int facetCount;
  // Borders of the kept facets, end to end. Entry n here belongs with entry n of borderInward, so
  // both lists must grow together.
  std::vector<int> borderPlanes;
  std::vector<int> borderInward;
  facetbuild_t facet;
};

patchbuild_t build;

// The edges must agree within WRAP_EPSILON on each axis in every row; one differing row leaves the
// flag 0.
void CM_DetectWidthWrap(patchgrid_t* grid) {
  grid->wrapWidth = 0;
  for (int j = 0; j < grid->height; j++) {
    for (int k = 0; k < 3; k++) {
      const float d = grid->points[0][j][k] - grid->points[grid->width - 1][j][k];
      if (d < -WRAP_EPSILON || d > WRAP_EPSILON) {
        return;
      }
    }
  }
  grid->wrapWidth = 1;
}

// Compares the curve's midpoint with the chord's. The gap is half the distance from b to the
// chord's midpoint: with a = (0,0,0), b = (64,0,32) and c = (128,0,0) the curve passes z = 16
// against 0, which just reaches SUBDIVIDE_DISTANCE and asks for a split.
bool CM_CurveNeedsSplit(const float* a, const float* b, const float* c) {
  vec3f_t curveMid;
  vec3f_t chordMid;
  for (int i = 0; i < 3; i++) {
    curveMid[i] = ((a[i] + b[i]) * 0.5f + (b[i] + c[i]) * 0.5f) * 0.5f;
    chordMid[i] = (a[i] + c[i]) * 0.5f;
  }
  vec3f_t delta;
  Math_SubtractVectors(curveMid, chordMid, delta);
  return Math_VectorMagnitude(delta) >= SUBDIVIDE_DISTANCE;
}

// Halves a quadratic segment exactly: out[1] is the point on the curve that the halves share,
// while out[0] and out[2] are their new control points. The ends a and c stay as they are.
void CM_SplitCurve(const float* a, const float* b, const float* c, vec3f_t out[3]) {
  for (int i = 0; i < 3; i++) {
    out[0][i] = (a[i] + b[i]) * 0.5f;
    out[2][i] = (b[i] + c[i]) * 0.5f;
    out[1][i] = (out[0][i] + out[2][i]) * 0.5f;
  }
}

void RemoveColumn(patchgrid_t* grid, int column) {
  for (int j = 0; j < grid->height; j++) {
    for (int k = column; k < grid->width - 1; k++) {
      Math_CopyVector(grid->points[k + 1][j], grid->points[k][j]);
    }
  }
  grid->width--;
}

// Even columns hold points on the curve, odd ones control points. A segment that is not
// flat enough is halved (two more columns); one that is, or that can no longer be halved
// because the grid is full, loses its control column and becomes a straight piece.
void CM_RefineGridColumns(patchgrid_t* grid) {
  int c = 0;
  while (c < grid->width - 2) {
    bool needsSplit = false;
    // One row that bends too far splits the segment for every row, since the grid must stay
    // rectangular.
    for (int j = 0; j < grid->height && !needsSplit; j++) {
      needsSplit = CM_CurveNeedsSplit(grid->points[c][j], grid->points[c + 1][j], grid->points[c + 2][j]);
    }
    if (!needsSplit || grid->width + 2 > MAX_GRID_SIZE) {
      RemoveColumn(grid, c + 1);
      // The segment's far end has just moved into c + 1, so one step reaches the next segment. A
      // flat grid of width 3 drops to 2 and the loop ends.
      c++;
      continue;
    }
    for (int j = 0; j < grid->height; j++) {
      // The three points are copied out first because the shift and the writes below overwrite
      // their slots.
      vec3f_t prev;
      vec3f_t mid;
      vec3f_t next;
      Math_CopyVector(grid->points[c][j], prev);
      Math_CopyVector(grid->points[c + 1][j], mid);
      Math_CopyVector(grid->points[c + 2][j], next);
      // Runs from the last column down so that no column is overwritten before it has moved. With
      // c = 0 and width 3, column 2 moves to 4, and columns 1 to 3 take the split points.
      for (int k = grid->width - 1; k >= c + 2; k--) {
        Math_CopyVector(grid->points[k][j], grid->points[k + 2][j]);
      }
      vec3f_t split[3];
      CM_SplitCurve(prev, mid, next, split);
      Math_CopyVector(split[0], grid->points[c + 1][j]);
      Math_CopyVector(split[1], grid->points[c + 2][j]);
      Math_CopyVector(split[2], grid->points[c + 3][j]);
    }
    // c stays put, so the first half is tested again and may be split further before the walk
    // moves on.
    grid->width += 2;
  }
}

bool CM_PointsCoincide(const float* a, const float* b) {
  for (int i = 0; i < 3; i++) {
    const float d = a[i] - b[i];
    if (d < -POINT_EPSILON || d > POINT_EPSILON) {
      return false;
    }
  }
  return true;
}

// Drops a column only when it matches its left neighbour in every row. The index stays after a
// removal, so a run of equal columns shrinks to its first. A grid reduced to one column makes no
// facets, as the square loops stop at width - 1.
void CM_DropDuplicateColumns(patchgrid_t* grid) {
  int i = 0;
  while (i < grid->width - 1) {
    bool same = true;
    for (int j = 0; j < grid->height && same; j++) {
      same = CM_PointsCoincide(grid->points[i][j], grid->points[i + 1][j]);
    }
    if (same) {
      RemoveColumn(grid, i + 1);
    } else {
      i++;
    }
  }
}

void CM_SwapGridAxes(patchgrid_t* grid) {
  const int side = grid->width > grid->height ? grid->width : grid->height;
  for (int i = 0; i < side; i++) {
    // Swaps each pair across the diagonal once, over a square as wide as the longer side: a 9 x 5
    // grid swaps all 9 x 9 slots. Slots outside the live part carry leftovers, which the exchanged
    // width and height keep out of use.
    for (int j = 0; j < i; j++) {
      vec3f_t held;
      Math_CopyVector(grid->points[i][j], held);
      Math_CopyVector(grid->points[j][i], grid->points[i][j]);
      Math_CopyVector(held, grid->points[j][i]);
    }
  }
  int held = grid->width;
  grid->width = grid->height;
  grid->height = held;
  // The wrap flags change places with the axes, so the result found for the columns is kept as
  // wrapHeight when the other direction is tested.
  held = grid->wrapWidth;
  grid->wrapWidth = grid->wrapHeight;
  grid->wrapHeight = held;
}

bool CM_TrianglePlane(const float* p1, const float* p2, const float* p3, float plane[4]) {
  return Math_PlaneThroughPoints(plane, p1, p2, p3);
}

// Matches a plane in either direction and tells which through flipped: (0,0,1,16) and (0,0,-1,-16)
// are the same surface, reported with flipped = 1. On no match flipped is left untouched.
bool CM_PlanesMatch(const facetplane_t& tablePlane, const float plane[4], int* flipped) {
  const float* p = tablePlane.plane;
  if (std::fabs(p[0] - plane[0]) < NORMAL_EPSILON && std::fabs(p[1] - plane[1]) < NORMAL_EPSILON &&
      std::fabs(p[2] - plane[2]) < NORMAL_EPSILON && std::fabs(p[3] - plane[3]) < DIST_EPSILON) {
    *flipped = 0;
    return true;
  }
  const float inverted[4] = {-plane[0], -plane[1], -plane[2], -plane[3]};
  if (std::fabs(p[0] - inverted[0]) < NORMAL_EPSILON && std::fabs(p[1] - inverted[1]) < NORMAL_EPSILON &&
      std::fabs(p[2] - inverted[2]) < NORMAL_EPSILON && std::fabs(p[3] - inverted[3]) < DIST_EPSILON) {
    *flipped = 1;
    return true;
  }
  return false;
}

// Makes a nearly axial unit vector exactly axial, so that callers can compare its components with
// 1 and -1 directly.
void CM_SnapAxialNormal(float* v) {
  for (int i = 0; i < 3; i++) {
    if (std::fabs(v[i] - 1) < NORMAL_EPSILON) {
      v[0] = v[1] = v[2] = 0;
      v[i] = 1;
      return;
    }
    if (std::fabs(v[i] - -1) < NORMAL_EPSILON) {
      v[0] = v[1] = v[2] = 0;
      v[i] = -1;
      return;
    }
  }
}

int NormalSignBits(const float* normal) {
  return (normal[0] < 0 ? 1 : 0) | (normal[1] < 0 ? 2 : 0) | (normal[2] < 0 ? 4 : 0);
}

// Adds without looking for a match; the two intern functions search first. A full table raises an
// error instead of dropping the plane.
int AppendPlane(const float plane[4]) {
  if (build.planeCount == MAX_PATCH_PLANES) {
    Com_RaiseError(ERRC_DROP, "MAX_PATCH_PLANES");
  }
  facetplane_t* entry = &build.planes[build.planeCount];
  memcpy(entry->plane, plane, sizeof(entry->plane));
  entry->signBits = NormalSignBits(plane);
  return build.planeCount++;
}

// The returned plane may face the other way from the one asked for, so the caller must take
// flipped into account when it records a side.
int CM_InternPlane(const float plane[4], int* flipped) {
  for (int i = 0; i < build.planeCount; i++) {
    if (CM_PlanesMatch(build.planes[i], plane, flipped)) {
      return i;
    }
  }
  *flipped = 0;
  return AppendPlane(plane);
}

// Whether p lies within the reuse distance of plane c (normal, distance).
inline bool NearPlane(const float* c, const float* p) {
  const float d = p[0] * c[0] + p[1] * c[1] + p[2] * c[2] - c[3];
  return d >= -PLANE_TRI_EPSILON && d <= PLANE_TRI_EPSILON;
}

// This search runs over the whole table for every triangle of a patch, so it is kept to
// plain arithmetic on the table.
int CM_InternTrianglePlane(const float* p1, const float* p2, const float* p3) {
  float plane[4];
  // Corners that span no plane give -1, which later keeps the triangle from becoming a facet.
  if (!CM_TrianglePlane(p1, p2, p3, plane)) {
    return -1;
  }
  const int count = build.planeCount;
  const facetplane_t* table = build.planes;
  for (int i = 0; i < count; i++) {
    const float* c = table[i].plane;
    // Planes facing the other way are passed over, so a triangle's surface plane keeps the
    // direction of its winding. Unlike CM_InternPlane, there is no flipped result to report a
    // reversal.
    if (c[0] * plane[0] + c[1] * plane[1] + c[2] * plane[2] < 0) {
      continue;
    }
    // Reuse depends on the corners' distances and not on the normals matching closely. The first
    // plane that fits wins, so the result depends on the order in which planes were interned.
    if (NearPlane(c, p1) && NearPlane(c, p2) && NearPlane(c, p3)) {
      return i;
    }
  }
  return AppendPlane(plane);
}

int CM_PointSideOfPlane(const float* p, int planeNum) {
  // A missing plane counts as touching every point, so CM_SetBorderInward sees no front or back
  // points and leaves the border at -1.
  if (planeNum == -1) {
    return SIDE_ON_PLANE;
  }
  const float* plane = build.planes[planeNum].plane;
  const float d = Math_DotVectors(p, plane) - plane[3];
  if (d > SIDE_EPSILON) {
    return SIDE_IN_FRONT;
  }
  if (d < -SIDE_EPSILON) {
    return SIDE_BEHIND;
  }
  return SIDE_ON_PLANE;
}

int CM_GridPlane(int i, int j, int triangle) {
  int p = build.gridPlanes[i][j][triangle];
  if (p != -1) {
    return p;
  }
  // Falls back on the square's other triangle, so an edge of a degenerate triangle can still get
  // an upright plane.
  p = build.gridPlanes[i][j][!triangle];
  if (p != -1) {
    return p;
  }
  Com_Print("WARNING: CM_GridPlane unresolvable\n");
  return -1;
}

// A plane through one edge of a square that stands upright on the square's surface. A
// square with no surface plane at all (it makes no facet) gets -1.
int CM_EdgePlaneNum(const patchgrid_t* grid, int i, int j, int edge) {
  const float* p1;
  const float* p2;
  int triangle;
  bool reversed = false;
  switch (edge) {
    case GRIDEDGE_TOP:
      p1 = grid->points[i][j];
      p2 = grid->points[i + 1][j];
      triangle = 0;
      break;
    case GRIDEDGE_RIGHT:
      p1 = grid->points[i + 1][j];
      p2 = grid->points[i + 1][j + 1];
      triangle = 0;
      break;
    case GRIDEDGE_BOTTOM:
      p1 = grid->points[i][j + 1];
      p2 = grid->points[i + 1][j + 1];
      triangle = 1;
      // Triangle 1 runs through this edge from p2 to p1. Swapping them follows its winding, so the
      // edge planes face the same way relative to their triangles.
      reversed = true;
      break;
    case GRIDEDGE_LEFT:
      p1 = grid->points[i][j];
      p2 = grid->points[i][j + 1];
      triangle = 1;
      reversed = true;
      break;
    case GRIDEDGE_DIAG0:
      p1 = grid->points[i + 1][j + 1];
      p2 = grid->points[i][j];
      triangle = 0;
      break;
    case GRIDEDGE_DIAG1:
      p1 = grid->points[i][j];
      p2 = grid->points[i + 1][j + 1];
      triangle = 1;
      break;
    default:
      Com_RaiseError(ERRC_DROP, "CM_EdgePlaneNum: bad k");
  }
  const int surface = CM_GridPlane(i, j, triangle);
  if (surface == -1) {
    return -1;
  }
  vec3f_t up;
  // A third point 4 units from p1 along the surface normal makes the new plane contain that
  // normal, and so stand at right angles to the surface.
  Math_AddScaled(p1, 4, build.planes[surface].plane, up);
  return reversed ? CM_InternTrianglePlane(p2, p1, up) : CM_InternTrianglePlane(p1, p2, up);
}

void CM_SetBorderInward(facetbuild_t* facet, const patchgrid_t* grid, int i, int j, int which) {
  const float* points[4];
  int pointCount;
  switch (which) {
    case SQUARE_WHOLE:
      points[0] = grid->points[i][j];
      points[1] = grid->points[i + 1][j];
      points[2] = grid->points[i + 1][j + 1];
      points[3] = grid->points[i][j + 1];
      pointCount = 4;
      break;
    case SQUARE_TRIANGLE0:
      points[0] = grid->points[i][j];
      points[1] = grid->points[i + 1][j];
      points[2] = grid->points[i + 1][j + 1];
      pointCount = 3;
      break;
    case SQUARE_TRIANGLE1:
      points[0] = grid->points[i + 1][j + 1];
      points[1] = grid->points[i][j + 1];
      points[2] = grid->points[i][j];
      pointCount = 3;
      break;
    default:
      Com_RaiseError(ERRC_FATAL, "CM_SetBorderInward: bad parameter");
  }

  // Each border is oriented by the facet's own corners. Corner distances of 0, 0, 64 and 64 count
  // as two in front and none behind, giving 1; the two on the plane do not vote.
  for (int k = 0; k < facet->borderCount; k++) {
    int front = 0;
    int back = 0;
    for (int l = 0; l < pointCount; l++) {
      const int side = CM_PointSideOfPlane(points[l], facet->borderPlanes[k]);
      if (side == SIDE_IN_FRONT) {
        front++;
      } else if (side == SIDE_BEHIND) {
        back++;
      }
    }
    if (front && !back) {
      facet->borderInward[k] = 1;
    } else if (back && !front) {
      facet->borderInward[k] = 0;
    } else if (!front && !back) {
      // The whole facet lies in this plane, so it cannot bound it. The -1 makes CM_FacetIsBounded
      // reject the facet.
      facet->borderPlanes[k] = -1;
    } else {
      Com_DevPrint("WARNING: CM_SetBorderInward: mixed plane sides\n");
      facet->borderInward[k] = 0;
      if (!cm_mixedBlockSeen) {
        cm_mixedBlockSeen = true;
        Math_CopyVector(grid->points[i][j], cm_mixedBlockCorners[0]);
        Math_CopyVector(grid->points[i + 1][j], cm_mixedBlockCorners[1]);
        Math_CopyVector(grid->points[i + 1][j + 1], cm_mixedBlockCorners[2]);
        Math_CopyVector(grid->points[i][j + 1], cm_mixedBlockCorners[3]);
      }
    }
  }
}

// A border plane as it bounds the facet: negated when the facet lies behind it, so that
// clipping keeps the facet's side.
void FacingPlane(const facetbuild_t& facet, int k, float plane[4]) {
  memcpy(plane, build.planes[facet.borderPlanes[k]].plane, sizeof(float) * 4);
  if (!facet.borderInward[k]) {
    for (int n = 0; n < 4; n++) {
      plane[n] = -plane[n];
    }
  }
}

// Starts from a huge polygon on the surface plane and cuts it by each border. The facet is refused
// if a border is missing, if nothing is left, or if the remainder spans more than WINDING_EXTENT
// on an axis or lies wholly outside that range, as when the borders fail to close it.
bool CM_FacetIsBounded(const facetbuild_t& facet) {
  if (facet.surfacePlane == -1) {
    return false;
  }
  const float* surface = build.planes[facet.surfacePlane].plane;
  WindingOwner w(BaseWindingForPlane(surface, surface[3]));
  for (int k = 0; k < facet.borderCount && w.get(); k++) {
    if (facet.borderPlanes[k] == -1) {
      return false;
    }
    float plane[4];
    FacingPlane(facet, k, plane);
    ClipWindingInPlace(w.slot(), plane, plane[3], 0.1f);
  }
  if (!w.get()) {
    return false;
  }
  vec3f_t mins;
  vec3f_t maxs;
  BoundsOfWinding(w.get(), mins, maxs);
  for (int k = 0; k < 3; k++) {
    if (maxs[k] - mins[k] > WINDING_EXTENT || mins[k] >= WINDING_EXTENT || maxs[k] <= -WINDING_EXTENT) {
      return false;
    }
  }
  return true;
}

// Either direction counts as a match. The border numbers index the table directly, so none may be
// -1; CM_FacetIsBounded has already turned such facets away.
bool MatchesSurfaceOrBorder(const facetbuild_t& facet, const float plane[4]) {
  int flipped;
  if (CM_PlanesMatch(build.planes[facet.surfacePlane], plane, &flipped)) {
    return true;
  }
  for (int k = 0; k < facet.borderCount; k++) {
    if (CM_PlanesMatch(build.planes[facet.borderPlanes[k]], plane, &flipped)) {
      return true;
    }
  }
  return false;
}

// This only reports. The border is still added, and MAX_BUILD_BORDERS leaves room for it.
void WarnIfManyBevels(const facetbuild_t& facet) {
  if (facet.borderCount > MAX_FACET_BORDERS) {
    Com_Print("ERROR: too many bevels\n");
  }
}

void AddAxialBevels(facetbuild_t* facet, const vec3f_t mins, const vec3f_t maxs) {
  for (int axis = 0; axis < 3; axis++) {
    for (int dir = -1; dir <= 1; dir += 2) {
      float plane[4] = {0, 0, 0, 0};
      plane[axis] = static_cast<float>(dir);
      // Both planes face outward from the bounds. With mins[0] = -32 the low X plane is (-1,0,0)
      // at distance 32, and a point at x = 0 lies 32 behind it.
      plane[3] = dir == 1 ? maxs[axis] : -mins[axis];
      if (MatchesSurfaceOrBorder(*facet, plane)) {
        continue;
      }
      WarnIfManyBevels(*facet);
      int flipped;
      facet->borderPlanes[facet->borderCount] = CM_InternPlane(plane, &flipped);
      // The facet is behind the plane asked for, so the flag is 0 if the table holds it that way
      // round and 1 if it holds the reverse.
      facet->borderInward[facet->borderCount] = flipped;
      facet->borderCount++;
    }
  }
}

// Planes through the slanted edges of the facet's polygon that have the whole polygon behind
// them: they stop a box's corner from slipping past the edge.
void AddEdgeBevels(facetbuild_t* facet, const polywinding_t* w) {
  for (int j = 0; j < w->pointCount; j++) {
    const int k = (j + 1) % w->pointCount;
    vec3f_t edge;
    Math_SubtractVectors(w->points[j], w->points[k], edge);
    // Edges shorter than half a unit are skipped, as their direction is too unreliable to build a
    // plane from.
    if (Math_NormalizeVector(edge) < 0.5f) {
      continue;
    }
    CM_SnapAxialNormal(edge);
    bool axial = false;
    for (int n = 0; n < 3; n++) {
      axial = axial || edge[n] == 1 || edge[n] == -1;
    }
    // An edge along an axis needs no slanted plane; the bounds planes of AddAxialBevels already
    // face its sides.
    if (axial) {
      continue;
    }
    for (int axis = 0; axis < 3; axis++) {
      for (int dir = -1; dir <= 1; dir += 2) {
        vec3f_t flat = {0, 0, 0};
        flat[axis] = static_cast<float>(dir);
        float plane[4];
        Math_CrossVectors(edge, flat, plane);
        // Both inputs are unit vectors, so the length is the sine of the angle between them, and
        // axes within 30 degrees of the edge are skipped. Edge (0.9, 0.436, 0) gives 0.436 against
        // X, which is skipped, and 0.9 against Y, which is used.
        if (Math_NormalizeVector(plane) < 0.5f) {
          continue;
        }
        plane[3] = Math_DotVectors(w->points[j], plane);

        bool facetBehind = true;
        for (int l = 0; l < w->pointCount && facetBehind; l++) {
          facetBehind = Math_DotVectors(w->points[l], plane) - plane[3] <= 0.1f;
        }
        if (!facetBehind || MatchesSurfaceOrBorder(*facet, plane)) {
          continue;
        }

        WarnIfManyBevels(*facet);
        const int n = facet->borderCount;
        int flipped;
        facet->borderPlanes[n] = CM_InternPlane(plane, &flipped);
        for (int earlier = 0; earlier < n; earlier++) {
          // A repeat is only reported and still goes in. It can occur because interning compares
          // with a table plane, which may differ slightly from the plane tested above.
          if (facet->borderPlanes[earlier] == facet->borderPlanes[n]) {
            Com_Print("WARNING: bevel plane already used\n");
          }
        }
        facet->borderInward[n] = flipped;

        // Trial cut on a copy, since w is still needed for the remaining edges. If the bevel would
        // remove the whole polygon, borderCount is not raised and the next bevel overwrites slot
        // n.
        WindingOwner test(DuplicateWinding(w));
        float bevel[4];
        FacingPlane(*facet, n, bevel);
        ClipWindingInPlace(test.slot(), bevel, bevel[3], 0.1f);
        if (!test.get()) {
          Com_DevPrint("WARNING: CM_AddFacetBevels... invalid bevel\n");
          continue;
        }
        facet->borderCount++;
      }
    }
  }
}

void CM_AddFacetBevels(facetbuild_t* facet) {
  const float* surface = build.planes[facet->surfacePlane].plane;
  WindingOwner w(BaseWindingForPlane(surface, surface[3]));
  for (int k = 0; k < facet->borderCount && w.get(); k++) {
    // The polygon lies in this plane, so clipping by it would not trim an edge.
    if (facet->borderPlanes[k] == facet->surfacePlane) {
      continue;
    }
    float plane[4];
    FacingPlane(*facet, k, plane);
    ClipWindingInPlace(w.slot(), plane, plane[3], 0.1f);
  }
  if (!w.get()) {
    return;
  }
  vec3f_t mins;
  vec3f_t maxs;
  BoundsOfWinding(w.get(), mins, maxs);
  // Axial bevels come first so that the edge bevels are compared with them and do not repeat them.
  AddAxialBevels(facet, mins, maxs);
  AddEdgeBevels(facet, w.get());

  // The surface plane also goes in as the last border, which is the final 1 in MAX_BUILD_BORDERS.
  facet->borderPlanes[facet->borderCount] = facet->surfacePlane;
  facet->borderInward[facet->borderCount] = 1;
  facet->borderCount++;
}

facetbuild_t* NextFacetSlot() {
  // Checked before each candidate, even one that may later be dropped, so FinishFacet can append
  // without a test of its own.
  if (build.facetCount == MAX_FACETS) {
    Com_RaiseError(ERRC_DROP, "MAX_FACETS");
  }
  // Every candidate uses this one record, so a facet must be finished before the next slot is
  // requested.
  facetbuild_t* facet = &build.facet;
  facet->surfacePlane = 0;
  facet->borderCount = 0;
  return facet;
}

// Bounds the facet of one square part; a facet that closes gets its bevels and is kept.
void FinishFacet(facetbuild_t* facet, const patchgrid_t* grid, int i, int j, int which) {
  // The sides must be settled first, because the bounding test clips with them. Bevels follow only
  // after that test, as they need a closed polygon and borders without -1.
  CM_SetBorderInward(facet, grid, i, j, which);
  if (!CM_FacetIsBounded(*facet)) {
    return;
  }
  CM_AddFacetBevels(facet);
  keptfacet_t* kept = &build.facets[build.facetCount++];
  kept->surfacePlane = facet->surfacePlane;
  kept->borderCount = facet->borderCount;
  // Taken before the insert, so it is the index of this facet's first entry in both lists.
  kept->firstBorder = static_cast<int>(build.borderPlanes.size());
  build.borderPlanes.insert(build.borderPlanes.end(), facet->borderPlanes, facet->borderPlanes + facet->borderCount);
  build.borderInward.insert(build.borderInward.end(), facet->borderInward, facet->borderInward + facet->borderCount);
}

// The planes bounding a square on its four sides: the neighbouring square's plane, unless
// there is none or it lies in the square's own plane, in which case an upright edge plane.
void SquareBorders(const patchgrid_t* grid, int i, int j, int borders[4]) {
  const int lastColumn = grid->width - 2;
  const int lastRow = grid->height - 2;
  const int(*planes)[MAX_GRID_SIZE][2] = build.gridPlanes;

  // Each side takes the neighbour's triangle that touches the shared edge: triangle 1 of the
  // square above, triangle 0 of the one below. On a wrapped grid of width 5, column 0 has column 3
  // on its left.
  borders[GRIDEDGE_TOP] = j > 0 ? planes[i][j - 1][1] : grid->wrapHeight ? planes[i][lastRow][1] : -1;
  borders[GRIDEDGE_BOTTOM] = j < lastRow ? planes[i][j + 1][0] : grid->wrapHeight ? planes[i][0][0] : -1;
  borders[GRIDEDGE_LEFT] = i > 0 ? planes[i - 1][j][0] : grid->wrapWidth ? planes[lastColumn][j][0] : -1;
  borders[GRIDEDGE_RIGHT] = i < lastColumn ? planes[i + 1][j][1] : grid->wrapWidth ? planes[0][j][1] : -1;

  // Edge planes are interned in this order: top, bottom, left, right.
  static const int EDGE_ORDER[4] = {GRIDEDGE_TOP, GRIDEDGE_BOTTOM, GRIDEDGE_LEFT, GRIDEDGE_RIGHT};
  // The triangle owning each edge, in enum order: top and right belong to triangle 0, bottom and
  // left to triangle 1.
  const int own[4] = {planes[i][j][0], planes[i][j][0], planes[i][j][1], planes[i][j][1]};
  for (const int edge : EDGE_ORDER) {
    // A neighbour in the same plane meets this square along no single line, so it cannot mark
    // where the square ends.
    if (borders[edge] == -1 || borders[edge] == own[edge]) {
      borders[edge] = CM_EdgePlaneNum(grid, i, j, edge);
    }
  }
}

// One triangle of a square: its two outer borders, and across the diagonal the other
// triangle's plane, or failing that the square's opposite border, or failing that an upright
// plane through the diagonal.
void BuildTriangleFacet(facetbuild_t* facet, const patchgrid_t* grid, int i, int j, int which, const int borders[4]) {
  const bool first = which == SQUARE_TRIANGLE0;
  facet->surfacePlane = build.gridPlanes[i][j][first ? 0 : 1];
  facet->borderCount = 3;
  facet->borderPlanes[0] = borders[first ? GRIDEDGE_TOP : GRIDEDGE_BOTTOM];
  facet->borderPlanes[1] = borders[first ? GRIDEDGE_RIGHT : GRIDEDGE_LEFT];
  facet->borderPlanes[2] = build.gridPlanes[i][j][first ? 1 : 0];
  if (facet->borderPlanes[2] == -1) {
    facet->borderPlanes[2] = borders[first ? GRIDEDGE_BOTTOM : GRIDEDGE_TOP];
    if (facet->borderPlanes[2] == -1) {
      facet->borderPlanes[2] = CM_EdgePlaneNum(grid, i, j, first ? GRIDEDGE_DIAG0 : GRIDEDGE_DIAG1);
    }
  }
  FinishFacet(facet, grid, i, j, which);
}

void CM_BuildFacetsFromGrid(const patchgrid_t* grid) {
  build.planeCount = 0;
  build.facetCount = 0;
  build.borderPlanes.clear();
  build.borderInward.clear();

  for (int i = 0; i < grid->width - 1; i++) {
    for (int j = 0; j < grid->height - 1; j++) {
      const vec3f_t* column = grid->points[i];
      const vec3f_t* nextColumn = grid->points[i + 1];
      // Both triangles are wound the same way round the square, so a flat square yields the same
      // plane number twice.
      build.gridPlanes[i][j][0] = CM_InternTrianglePlane(column[j], nextColumn[j], nextColumn[j + 1]);
      build.gridPlanes[i][j][1] = CM_InternTrianglePlane(nextColumn[j + 1], column[j + 1], column[j]);
    }
  }

  for (int i = 0; i < grid->width - 1; i++) {
    for (int j = 0; j < grid->height - 1; j++) {
      int borders[4];
      SquareBorders(grid, i, j, borders);
      const int plane0 = build.gridPlanes[i][j][0];
      const int plane1 = build.gridPlanes[i][j][1];

      facetbuild_t* facet = NextFacetSlot();
      // Interning makes this a plain number comparison. Equal planes mean one four-sided facet;
      // different ones mean a crease along the diagonal and two triangles.
      if (plane0 == plane1) {
        if (plane0 == -1) {
          continue;
        }
        facet->surfacePlane = plane0;
        facet->borderCount = 4;
        facet->borderPlanes[0] = borders[GRIDEDGE_TOP];
        facet->borderPlanes[1] = borders[GRIDEDGE_RIGHT];
        facet->borderPlanes[2] = borders[GRIDEDGE_BOTTOM];
        facet->borderPlanes[3] = borders[GRIDEDGE_LEFT];
        FinishFacet(facet, grid, i, j, SQUARE_WHOLE);
        continue;
      }

      BuildTriangleFacet(facet, grid, i, j, SQUARE_TRIANGLE0, borders);
      // The slot is requested only now, after the first triangle has been stored, because it
      // clears the shared record.
      BuildTriangleFacet(NextFacetSlot(), grid, i, j, SQUARE_TRIANGLE1, borders);
    }
  }
}

// Copies the build's planes, facets and border lists into the collider's hunk blocks.
void StoreFacets(patchcollider_t* collider) {
  collider->planeCount = build.planeCount;
  collider->facetCount = build.facetCount;
  if (build.facetCount) {
    const size_t borderTotal = build.borderPlanes.size();
    collider->facets = static_cast<facetrec_t*>(Hunk_Alloc(sizeof(facetrec_t) * build.facetCount, HUNKPREF_HIGH));
    // One block holds both lists, plane numbers first and inward flags after them. With 30 borders
    // in all, a facet whose firstBorder is 11 finds its planes from entry 11 and its flags from
    // entry 41.
    int* borders = static_cast<int*>(Hunk_Alloc(sizeof(int) * 2 * borderTotal, HUNKPREF_HIGH));
    memcpy(borders, build.borderPlanes.data(), sizeof(int) * borderTotal);
    memcpy(borders + borderTotal, build.borderInward.data(), sizeof(int) * borderTotal);
    for (int f = 0; f < build.facetCount; f++) {
      const keptfacet_t& kept = build.facets[f];
      facetrec_t* facet = &collider->facets[f];
      facet->surfacePlane = kept.surfacePlane;
      facet->borderCount = kept.borderCount;
      facet->borderPlanes = borders + kept.firstBorder;
      facet->borderInward = borders + borderTotal + kept.firstBorder;
    }
  }
  if (build.planeCount) {
    collider->planes = static_cast<facetplane_t*>(Hunk_Alloc(sizeof(facetplane_t) * build.planeCount, HUNKPREF_HIGH));
    memcpy(collider->planes, build.planes, sizeof(facetplane_t) * build.planeCount);
  }
}

}  // namespace

patchcollider_t* CM_GeneratePatchFacets(int width, int height, const vec3f_t* points) {
  if (width <= 2 || height <= 2 || !points) {
    Com_RaiseError(ERRC_DROP, "CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
                   static_cast<const void*>(points));
  }
  // Segments share their end points, so n segments take 2n + 1 points: 3 for one, 5 for two. An
  // even count would leave a control point without an end.
  if (!(width & 1) || !(height & 1)) {
    Com_RaiseError(ERRC_DROP, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
  }
  if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE) {
    Com_RaiseError(ERRC_DROP, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
  }

  patchgrid_t* grid = &build.grid;
  grid->width = width;
  grid->height = height;
  grid->wrapWidth = 0;
  grid->wrapHeight = 0;
  for (int i = 0; i < width; i++) {
    for (int j = 0; j < height; j++) {
      // The source runs row by row while the grid is indexed by column first. In a patch 5 wide,
      // column 1 of row 2 comes from points[11].
      Math_CopyVector(points[j * width + i], grid->points[i][j]);
    }
  }

  // Wrap is detected once for each direction, before that direction is refined.
  CM_DetectWidthWrap(grid);
  CM_RefineGridColumns(grid);
  CM_DropDuplicateColumns(grid);
  // The axes are not swapped back, so from here on the grid's columns are the patch's rows.
  CM_SwapGridAxes(grid);
  CM_DetectWidthWrap(grid);
  CM_RefineGridColumns(grid);
  CM_DropDuplicateColumns(grid);

  auto* collider = static_cast<patchcollider_t*>(Hunk_Alloc(sizeof(patchcollider_t), HUNKPREF_HIGH));
  // Bounds come from the refined points, since the original control points can lie well off the
  // curve.
  Math_ResetBounds(collider->bounds[0], collider->bounds[1]);
  for (int i = 0; i < grid->width; i++) {
    for (int j = 0; j < grid->height; j++) {
      Math_ExtendBounds(grid->points[i][j], collider->bounds[0], collider->bounds[1]);
    }
  }

  CM_BuildFacetsFromGrid(grid);
  StoreFacets(collider);

  for (int k = 0; k < 3; k++) {
    // Widened by one unit on each side only after the facets are built; the facets' own bounds
    // planes are not affected.
    collider->bounds[0][k] -= 1;
    collider->bounds[1][k] += 1;
  }
  return collider;
}
