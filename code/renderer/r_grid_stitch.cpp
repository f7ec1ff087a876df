// The whole-world grid passes of a level load: stitching, which inserts into a grid the
// edge vertexes that a neighbour of its LoD group has and it lacks, so that no crack opens
// between them; the sharing of LoD errors between the vertexes two grids have in common, so
// that both drop them at the same distance; and the move of every grid from the zone to the
// hunk. Grids of one group are found through a sorted index, so that the passes cost the
// square of a group's size, not of the world's.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/memory/hunk.h"
#include "renderer/r_local.h"
#include "renderer/r_world.h"

namespace {

constexpr float MATCH_DISTANCE = 0.1f;
constexpr float COINCIDE_DISTANCE = 0.01f;

bool Within(const float* a, const float* b, float distance) {
  return std::fabs(a[0] - b[0]) <= distance && std::fabs(a[1] - b[1]) <= distance &&
         std::fabs(a[2] - b[2]) <= distance;
}

gridmesh_t* GridOf(const bspworld_t* world, int surface) {
  int32_t* data = world->surfaces[surface].data;
  return data && *data == STYPE_GRID ? reinterpret_cast<gridmesh_t*>(data) : nullptr;
}

// An edge of a grid: its first or last row (columns run along it) or column.
struct gridedge_t {
  bool isRow;
  int at;
};

int EdgeLength(const gridmesh_t* g, gridedge_t e) { return e.isRow ? g->width : g->height; }

const float* EdgePoint(const gridmesh_t* g, gridedge_t e, int k) {
  return e.isRow ? g->vertexes[e.at * g->width + k].xyz : g->vertexes[k * g->width + e.at].xyz;
}

// The errors of the vertexes along the edge: a row's are its columns' errors.
float* EdgeErrors(gridmesh_t* g, gridedge_t e) { return e.isRow ? g->columnErrors : g->rowErrors; }

gridedge_t Edge(const gridmesh_t* g, bool isRow, int last) {
  return {isRow, last ? (isRow ? g->height - 1 : g->width - 1) : 0};
}

// An edge folded onto itself: two of its inner vertexes in one place.
bool Merged(const gridmesh_t* g, gridedge_t e) {
  const int length = EdgeLength(g, e);
  // The inner points side by side first (a column's lie a row apart in the grid).
  float inner[MAX_GRID_SIZE][3];
  for (int i = 1; i < length - 1; i++) {
    memcpy(inner[i], EdgePoint(g, e, i), sizeof(inner[i]));
  }
  for (int i = 1; i < length - 1; i++) {
    for (int j = i + 1; j < length - 1; j++) {
      if (Within(inner[i], inner[j], MATCH_DISTANCE)) {
        return true;
      }
    }
  }
  return false;
}

// The box around an edge's points, for quick refusals: a point farther than a distance from
// the box (outside it by more than the distance on some axis) is farther than that from
// every point of the edge on that axis too, as rounding never reverses an order.
struct edgebox_t {
  vec3f_t mins;
  vec3f_t maxs;
};

edgebox_t EdgeBox(const gridmesh_t* g, gridedge_t e) {
  // A point at a time as std::min and std::max take them: a lane takes the point's value
  // where it is below (above) the box's, else keeps its own. The fourth lane (the vertex's
  // next float) is not kept.
  __m128 mins = _mm_loadu_ps(EdgePoint(g, e, 0));
  __m128 maxs = mins;
  for (int k = 1; k < EdgeLength(g, e); k++) {
    const __m128 p = _mm_loadu_ps(EdgePoint(g, e, k));
    mins = _mm_min_ps(p, mins);
    maxs = _mm_max_ps(p, maxs);
  }
  alignas(16) float out[2][4];
  _mm_store_ps(out[0], mins);
  _mm_store_ps(out[1], maxs);
  edgebox_t box;
  Math_CopyVector(out[0], box.mins);
  Math_CopyVector(out[1], box.maxs);
  return box;
}

bool NearBox(const float* v, const edgebox_t& box, float distance) {
  for (int k = 0; k < 3; k++) {
    if (v[k] - box.maxs[k] > distance || box.mins[k] - v[k] > distance) {
      return false;
    }
  }
  return true;
}

// The boxes of a grid's four edges, [isRow][last].
struct gridboxes_t {
  edgebox_t edge[2][2];
};

gridboxes_t EdgeBoxes(const gridmesh_t* g) {
  gridboxes_t boxes;
  for (int isRow = 0; isRow < 2; isRow++) {
    for (int last = 0; last < 2; last++) {
      boxes.edge[isRow][last] = EdgeBox(g, Edge(g, isRow != 0, last));
    }
  }
  return boxes;
}

// The places along a grid's four edges as planes of floats, [isRow][last][axis][k], with the
// edge boxes as planes whose lane isRow * 2 + last is that edge's box, for the searches of
// the passes: a point is tested against four boxes, or against four places of an edge, at a
// time. Every lane makes the scalar test's subtractions and comparisons, so the answers are
// the same. The places just past an edge's length are not numbers, which are near nothing.
constexpr int PLACE_ROOM = MAX_GRID_SIZE + 3;  // a lane load at the last place reads inside
struct edgeplaces_t {
  int length[2][2];
  uint64_t apart[2][2];  // bit l: places l and l + 1 farther apart than the coincide distance
  alignas(16) float at[2][2][3][PLACE_ROOM];
  alignas(16) float boxMins[3][4];
  alignas(16) float boxMaxs[3][4];
};

bool WithinPlaces(const float (*at)[PLACE_ROOM], int a, int b, float distance) {
  return std::fabs(at[0][a] - at[0][b]) <= distance && std::fabs(at[1][a] - at[1][b]) <= distance &&
         std::fabs(at[2][a] - at[2][b]) <= distance;
}

void GatherEdgePlaces(const gridmesh_t* g, edgeplaces_t* places) {
  for (int isRow = 0; isRow < 2; isRow++) {
    for (int last = 0; last < 2; last++) {
      const gridedge_t e = Edge(g, isRow != 0, last);
      const int length = EdgeLength(g, e);
      float(*at)[PLACE_ROOM] = places->at[isRow][last];
      places->length[isRow][last] = length;
      for (int k = 0; k < length; k++) {
        const float* p = EdgePoint(g, e, k);
        at[0][k] = p[0];
        at[1][k] = p[1];
        at[2][k] = p[2];
      }
      // A lane load reads at most three places past the last.
      for (int axis = 0; axis < 3; axis++) {
        for (int k = length; k < length + 3; k++) {
          at[axis][k] = std::numeric_limits<float>::quiet_NaN();
        }
      }
      uint64_t apart = 0;
      for (int l = 0; l + 1 < length; l++) {
        apart |= WithinPlaces(at, l, l + 1, COINCIDE_DISTANCE) ? 0 : uint64_t{1} << l;
      }
      places->apart[isRow][last] = apart;
      const edgebox_t box = EdgeBox(g, e);
      for (int axis = 0; axis < 3; axis++) {
        places->boxMins[axis][isRow * 2 + last] = box.mins[axis];
        places->boxMaxs[axis][isRow * 2 + last] = box.maxs[axis];
      }
    }
  }
}

// The edge places of one surface's grid, kept while it stays as it is. Within one stitching
// a surface's grid only grows, so the same surface with a grid at the same place and of the
// same size has the same grid, unchanged.
struct placecache_t {
  int surface = -1;
  const gridmesh_t* grid = nullptr;
  int width = 0;
  int height = 0;
  edgeplaces_t places;
  int merged[2][2] = {{-1, -1}, {-1, -1}};  // Merged of each edge, -1 until known
};

const edgeplaces_t& PlacesOf(placecache_t* cache, int surface, const gridmesh_t* g) {
  if (cache->surface != surface || cache->grid != g || cache->width != g->width || cache->height != g->height) {
    cache->surface = surface;
    cache->grid = g;
    cache->width = g->width;
    cache->height = g->height;
    GatherEdgePlaces(g, &cache->places);
    for (auto& edges : cache->merged) {
      edges[0] = edges[1] = -1;
    }
  }
  return cache->places;
}

// The places of the surfaces met in one stitching, a slot for each surface number's last
// bits, so that a grid's places are gathered once while it stays as it is across the passes
// of its group, not once a pass; a surface whose slot the other grid of a pass holds takes
// the spare.
constexpr int PLACE_SLOTS = 32;
struct placetable_t {
  placecache_t slot[PLACE_SLOTS];
  placecache_t spare;
};
placetable_t placeTable;

void ForgetPlaces() {
  for (placecache_t& cache : placeTable.slot) {
    cache.surface = -1;
  }
  placeTable.spare.surface = -1;
}

placecache_t* PlaceSlot(int surface) { return &placeTable.slot[surface & (PLACE_SLOTS - 1)]; }

// The bit of the second grid's edge [isRow][last] in a mask of the edges whose boxes a
// point is near.
int NearBit(int isRow, int last) { return 1 << (isRow * 2 + last); }

// The edges of `boxes` whose box the point (x, y, z) is near, as NearBox finds them.
int NearEdges(__m128 x, __m128 y, __m128 z, const edgeplaces_t& boxes) {
  const __m128 distance = _mm_set1_ps(MATCH_DISTANCE);
  __m128 far = _mm_cmpgt_ps(_mm_sub_ps(x, _mm_load_ps(boxes.boxMaxs[0])), distance);
  far = _mm_or_ps(far, _mm_cmpgt_ps(_mm_sub_ps(_mm_load_ps(boxes.boxMins[0]), x), distance));
  far = _mm_or_ps(far, _mm_cmpgt_ps(_mm_sub_ps(y, _mm_load_ps(boxes.boxMaxs[1])), distance));
  far = _mm_or_ps(far, _mm_cmpgt_ps(_mm_sub_ps(_mm_load_ps(boxes.boxMins[1]), y), distance));
  far = _mm_or_ps(far, _mm_cmpgt_ps(_mm_sub_ps(z, _mm_load_ps(boxes.boxMaxs[2])), distance));
  far = _mm_or_ps(far, _mm_cmpgt_ps(_mm_sub_ps(_mm_load_ps(boxes.boxMins[2]), z), distance));
  return ~_mm_movemask_ps(far) & 0xf;
}

// The edges of `boxes` whose box is near the box of own's edge [isRow][last]: neither is
// farther than the match distance outside the other on any axis.
int NearBoxes(const edgeplaces_t& own, int isRow, int last, const edgeplaces_t& boxes) {
  const int lane = isRow * 2 + last;
  const __m128 distance = _mm_set1_ps(MATCH_DISTANCE);
  __m128 far = _mm_setzero_ps();
  for (int axis = 0; axis < 3; axis++) {
    const __m128 mins = _mm_set1_ps(own.boxMins[axis][lane]);
    const __m128 maxs = _mm_set1_ps(own.boxMaxs[axis][lane]);
    far = _mm_or_ps(far, _mm_cmpgt_ps(_mm_sub_ps(mins, _mm_load_ps(boxes.boxMaxs[axis])), distance));
    far = _mm_or_ps(far, _mm_cmpgt_ps(_mm_sub_ps(_mm_load_ps(boxes.boxMins[axis]), maxs), distance));
  }
  return ~_mm_movemask_ps(far) & 0xf;
}

// Lanes of places at .. at + 3 within `distance` of v on every axis, as Within finds them.
__m128 WithinLanes(const float (*at)[PLACE_ROOM], int from, const float* v, __m128 distance) {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 inside = _mm_set1_ps(0);
  inside = _mm_cmpeq_ps(inside, inside);
  for (int axis = 0; axis < 3; axis++) {
    const __m128 d = _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(&at[axis][from]), _mm_set1_ps(v[axis])), magnitude);
    inside = _mm_and_ps(inside, _mm_cmple_ps(d, distance));
  }
  return inside;
}

// Where the second grid's first or last row or column runs straight from v1 to v2, puts
// the point between them. nearBoth holds the second grid's edges whose boxes both points are
// near (the others cannot have them); places are the second grid's.
bool InsertBetween(bspworld_t* world, int second, int nearBoth, const edgeplaces_t& places, const float* v1,
                   const float* v2, const vec3f_t point, float error, std::vector<int>* grown) {
  const __m128 distance = _mm_set1_ps(MATCH_DISTANCE);
  for (int isRow = 1; isRow >= 0; isRow--) {
    gridmesh_t* g2 = GridOf(world, second);
    if ((isRow ? g2->width : g2->height) >= MAX_GRID_SIZE) {
      continue;
    }
    for (int last = 0; last < 2; last++) {
      if (!(nearBoth & NearBit(isRow, last))) {
        continue;
      }
      const gridedge_t e = Edge(g2, isRow, last);
      const int length = places.length[isRow][last];
      const float(*along)[PLACE_ROOM] = places.at[isRow][last];
      const uint64_t apart = places.apart[isRow][last];
      // Segments l .. l + 3 at a time: place l near v1, place l + 1 near v2, the two apart.
      for (int from = 0; from < length - 1; from += 4) {
        int found = _mm_movemask_ps(
            _mm_and_ps(WithinLanes(along, from, v1, distance), WithinLanes(along, from + 1, v2, distance)));
        found &= static_cast<int>((apart >> from) & 0xf);
        for (; found; found &= found - 1) {
          const int l = from + __builtin_ctz(static_cast<unsigned>(found));
          gridmesh_t* larger = isRow ? R_GridAddColumn(g2, l + 1, e.at, point, error)
                                     : R_GridAddRow(g2, l + 1, e.at, point, error);
          if (!larger) {
            continue;
          }
          larger->stitchDone = 0;
          world->surfaces[second].data = &larger->surfaceType;
          grown->push_back(second);
          return true;
        }
      }
    }
  }
  return false;
}

// One insertion into the second grid of a vertex on an edge of the first that the second
// lacks: passes over the first grid's rows and columns, forwards and then backwards. The two
// caches are one when the grids are.
bool StitchGrids(bspworld_t* world, int first, int second, placecache_t* firstPlaces, placecache_t* secondPlaces,
                 std::vector<int>* grown) {
  // Neither grid changes until an insertion, which ends the call.
  const edgeplaces_t& other = PlacesOf(secondPlaces, second, GridOf(world, second));
  const edgeplaces_t& own = PlacesOf(firstPlaces, first, GridOf(world, first));
  // For each point of an edge of the first grid, the second grid's edges it is near; the
  // forward and backward passes over an edge share them.
  bool nearKnown[2][2] = {{false, false}, {false, false}};
  uint8_t nearEdges[2][2][MAX_GRID_SIZE];
  for (int pass = 0; pass < 4; pass++) {
    const bool isRow = (pass & 1) == 0;
    const bool backward = pass >= 2;
    for (int last = 0; last < 2; last++) {
      gridmesh_t* g1 = GridOf(world, first);
      const gridedge_t e = Edge(g1, isRow, last);
      // No vertex of an edge away from every edge of the second grid has a place there.
      if (!NearBoxes(own, isRow, last, other)) {
        continue;
      }
      int& isMerged = firstPlaces->merged[isRow][last];
      if (isMerged < 0) {
        isMerged = Merged(g1, e);
      }
      if (isMerged) {
        continue;
      }
      const int length = EdgeLength(g1, e);
      uint8_t* near = nearEdges[isRow][last];
      if (!nearKnown[isRow][last]) {
        const float(*at)[PLACE_ROOM] = own.at[isRow][last];
        for (int k = 0; k < length; k++) {
          near[k] = static_cast<uint8_t>(
              NearEdges(_mm_set1_ps(at[0][k]), _mm_set1_ps(at[1][k]), _mm_set1_ps(at[2][k]), other));
        }
        nearKnown[isRow][last] = true;
      }
      const int step = backward ? -1 : 1;
      for (int k = backward ? length - 1 : 0; backward ? k > 1 : k < length - 2; k += 2 * step) {
        const int nearBoth = near[k] & near[k + 2 * step];
        if (!nearBoth) {
          continue;
        }
        g1 = GridOf(world, first);
        vec3f_t v1;
        vec3f_t v2;
        vec3f_t point;
        Math_CopyVector(EdgePoint(g1, e, k), v1);
        Math_CopyVector(EdgePoint(g1, e, k + 2 * step), v2);
        Math_CopyVector(EdgePoint(g1, e, k + step), point);
        const float error = EdgeErrors(g1, e)[k + step];
        if (InsertBetween(world, second, nearBoth, other, v1, v2, point, error, grown)) {
          return true;
        }
      }
    }
  }
  return false;
}

// The grid surfaces sorted by LoD group (centre, extent), then by surface number. A grid
// whose LoD sphere is not a number joins no group, not even with itself.
struct groupindex_t {
  std::vector<int> grids;     // every grid surface, by number (a grid stays a grid)
  std::vector<int> order;     // grid surfaces, group by group
  std::vector<int> groupOf;   // surface -> its group's first place in `order`, or -1
  std::vector<int> groupEnd;  // surface -> one past its group's last place
};

bool LodKeyLess(const gridmesh_t* a, const gridmesh_t* b) {
  for (int k = 0; k < 3; k++) {
    if (a->lodCenter[k] != b->lodCenter[k]) {
      return a->lodCenter[k] < b->lodCenter[k];
    }
  }
  return a->lodExtent < b->lodExtent;
}

bool SameGroup(const gridmesh_t* a, const gridmesh_t* b) {
  return a->lodExtent == b->lodExtent && a->lodCenter[0] == b->lodCenter[0] && a->lodCenter[1] == b->lodCenter[1] &&
         a->lodCenter[2] == b->lodCenter[2];
}

groupindex_t IndexGroups(const bspworld_t* world, const std::vector<int>& grids) {
  groupindex_t index;
  index.groupOf.assign(static_cast<size_t>(world->surfaceCount), -1);
  index.groupEnd.assign(static_cast<size_t>(world->surfaceCount), -1);
  index.grids = grids;
  for (int i : grids) {
    const gridmesh_t* g = GridOf(world, i);
    if (SameGroup(g, g)) {
      index.order.push_back(i);
    }
  }
  std::stable_sort(index.order.begin(), index.order.end(),
                   [world](int a, int b) { return LodKeyLess(GridOf(world, a), GridOf(world, b)); });
  for (size_t first = 0; first < index.order.size();) {
    size_t end = first + 1;
    while (end < index.order.size() &&
           SameGroup(GridOf(world, index.order[first]), GridOf(world, index.order[end]))) {
      end++;
    }
    for (size_t k = first; k < end; k++) {
      index.groupOf[static_cast<size_t>(index.order[k])] = static_cast<int>(first);
      index.groupEnd[static_cast<size_t>(index.order[k])] = static_cast<int>(end);
    }
    first = end;
  }
  return index;
}

// Whether no two vertexes of a grid's edges are within the match distance of each other.
// Then a grid cannot stitch into itself: a place matches only its own vertex, and an
// insertion wants two vertexes two apart along one edge and next to each other along
// another, while one line of a grid shares at most one vertex with another line and none
// at another spacing with itself. Points are taken in order of x, so that only those near
// in x are compared.
bool EdgeVertexesApart(const gridmesh_t* g) {
  struct point_t {
    float x;
    const float* at;
  };
  static point_t points[4 * MAX_GRID_SIZE];
  int count = 0;
  auto add = [&](int i, int j) {
    const float* p = g->vertexes[j * g->width + i].xyz;
    if (p[0] == p[0]) {  // a place whose x is not a number is near nothing
      points[count++] = {p[0], p};
    }
  };
  for (int i = 0; i < g->width; i++) {
    add(i, 0);
    if (g->height > 1) {
      add(i, g->height - 1);
    }
  }
  for (int j = 1; j + 1 < g->height; j++) {
    add(0, j);
    if (g->width > 1) {
      add(g->width - 1, j);
    }
  }
  std::sort(points, points + count, [](const point_t& a, const point_t& b) { return a.x < b.x; });
  for (int i = 0; i < count; i++) {
    // Past a point farther than the distance in x, all are (rounding keeps the order).
    for (int j = i + 1; j < count && points[j].x - points[i].x <= MATCH_DISTANCE; j++) {
      if (Within(points[i].at, points[j].at, MATCH_DISTANCE)) {
        return false;
      }
    }
  }
  return true;
}

int StitchGridWithGroup(bspworld_t* world, const groupindex_t& index, int s, std::vector<int>* grown) {
  const int first = index.groupOf[static_cast<size_t>(s)];
  if (first < 0) {
    return 0;
  }
  int count = 0;
  placecache_t* own = PlaceSlot(s);
  for (int k = first; k < index.groupEnd[static_cast<size_t>(s)]; k++) {
    const int other = index.order[static_cast<size_t>(k)];
    placecache_t* theirs = PlaceSlot(other);
    if (other == s) {
      if (EdgeVertexesApart(GridOf(world, s))) {
        continue;
      }
      theirs = own;
    } else if (theirs == own) {
      theirs = &placeTable.spare;
    }
    while (StitchGrids(world, s, other, own, theirs, grown)) {
      count++;
    }
  }
  return count;
}

// Gives the second grid's edge vertexes that lie on an edge vertex of the first the first's
// error; true when anything was copied.
bool ShareErrors(gridmesh_t* g1, gridmesh_t* g2) {
  bool touched = false;
  // Only errors change here, never places.
  const gridboxes_t boxes = EdgeBoxes(g2);
  // Whether an edge is folded, worked out when first needed (-1 until then): a point near
  // no box of the other's edges has nothing to give there, folded or not.
  int merged2[2][2] = {{-1, -1}, {-1, -1}};
  auto shareEdge = [&](gridedge_t e1) {
    int merged1 = -1;
    for (int k = 1; k < EdgeLength(g1, e1) - 1; k++) {
      const float* v1 = EdgePoint(g1, e1, k);
      for (int isRow2 = 1; isRow2 >= 0; isRow2--) {
        for (int last2 = 0; last2 < 2; last2++) {
          if (!NearBox(v1, boxes.edge[isRow2][last2], MATCH_DISTANCE)) {
            continue;
          }
          if (merged1 < 0) {
            merged1 = Merged(g1, e1);
          }
          if (merged1) {
            return;
          }
          const gridedge_t e2 = Edge(g2, isRow2, last2);
          int& folded = merged2[isRow2][last2];
          if (folded < 0) {
            folded = Merged(g2, e2);
          }
          if (folded) {
            continue;
          }
          for (int l = 1; l < EdgeLength(g2, e2) - 1; l++) {
            if (Within(v1, EdgePoint(g2, e2, l), MATCH_DISTANCE)) {
              EdgeErrors(g2, e2)[l] = EdgeErrors(g1, e1)[k];
              touched = true;
            }
          }
        }
      }
    }
  };
  for (int isRow1 = 1; isRow1 >= 0; isRow1--) {
    for (int last1 = 0; last1 < 2; last1++) {
      shareEdge(Edge(g1, isRow1, last1));
    }
  }
  return touched;
}

// The first place at or after `start` (a surface number) in the group of surface s.
int GroupPlaceFrom(const bspworld_t* world, const groupindex_t& index, int s, int start) {
  int k = index.groupOf[static_cast<size_t>(s)];
  const int end = index.groupEnd[static_cast<size_t>(s)];
  (void)world;
  while (k < end && index.order[static_cast<size_t>(k)] < start) {
    k++;
  }
  return k;
}

std::vector<int> GridSurfaces(const bspworld_t* world) {
  std::vector<int> grids;
  for (int i = 0; i < world->surfaceCount; i++) {
    if (GridOf(world, i)) {
      grids.push_back(i);
    }
  }
  return grids;
}

}  // namespace

void R_StitchPatchGroups(bspworld_t* world, bool allNormals) {
  R_StitchPatchGroups(world, GridSurfaces(world), allNormals);
}

void R_ShareVertexLodErrors(bspworld_t* world) { R_ShareVertexLodErrors(world, GridSurfaces(world)); }

void R_MoveGridsToHunk(bspworld_t* world) { R_MoveGridsToHunk(world, GridSurfaces(world)); }

namespace {

void StitchGroups(bspworld_t* world, const groupindex_t& index, bool allNormals) {
  ForgetPlaces();  // grids of another stitching may have been where these are
  std::vector<int> grown;  // surfaces whose grids took insertions
  int total = 0;
  bool taken = true;
  while (taken) {
    taken = false;
    for (int i : index.grids) {
      gridmesh_t* g = GridOf(world, i);
      if (g->stitchDone) {
        continue;
      }
      g->stitchDone = 1;
      taken = true;
      total += StitchGridWithGroup(world, index, i, &grown);
    }
  }
  if (allNormals) {
    for (int surface : index.grids) {
      R_GridComputeNormals(GridOf(world, surface));
    }
  } else {
    std::sort(grown.begin(), grown.end());
    grown.erase(std::unique(grown.begin(), grown.end()), grown.end());
    for (int surface : grown) {
      R_GridComputeNormals(GridOf(world, surface));
    }
  }
  ri.printMessage(RPRINT_ALL, "stitched %d LoD cracks\n", total);
}

void ShareGroupErrors(bspworld_t* world, const groupindex_t& index) {
  struct sharestep_t {
    int surface;  // the grid whose errors are handed on
    int place;    // the next place in its group to look at
  };
  std::vector<sharestep_t> stack;
  for (int i : index.grids) {
    gridmesh_t* g = GridOf(world, i);
    if (g->errorsShared) {
      continue;
    }
    g->errorsShared = 2;
    if (index.groupOf[static_cast<size_t>(i)] < 0) {
      continue;
    }
    const int start = i + 1;
    stack.push_back({i, GroupPlaceFrom(world, index, i, start)});
    // Each grid that took errors hands them on to the later grids before its giver goes on.
    while (!stack.empty()) {
      sharestep_t& step = stack.back();
      if (step.place >= index.groupEnd[static_cast<size_t>(step.surface)]) {
        stack.pop_back();
        continue;
      }
      const int other = index.order[static_cast<size_t>(step.place++)];
      gridmesh_t* g2 = GridOf(world, other);
      if (g2->errorsShared == 2) {
        continue;
      }
      if (ShareErrors(GridOf(world, step.surface), g2)) {
        g2->errorsShared = 2;
        stack.push_back({other, GroupPlaceFrom(world, index, other, start)});
      }
    }
  }
}

}  // namespace

void R_StitchPatchGroups(bspworld_t* world, const std::vector<int>& grids, bool allNormals) {
  StitchGroups(world, IndexGroups(world, grids), allNormals);
}

void R_ShareVertexLodErrors(bspworld_t* world, const std::vector<int>& grids) {
  ShareGroupErrors(world, IndexGroups(world, grids));
}

void R_FinishPatchGrids(bspworld_t* world, const std::vector<int>& grids) {
  // Stitching changes no grid's group, so both passes use one index.
  const groupindex_t index = IndexGroups(world, grids);
  StitchGroups(world, index, true);
  ShareGroupErrors(world, index);
  R_MoveGridsToHunk(world, grids);
}

void R_MoveGridsToHunk(bspworld_t* world, const std::vector<int>& grids) {
  for (int i : grids) {
    gridmesh_t* g = GridOf(world, i);
    if (!g || !g->inZone) {
      continue;
    }
    gridmesh_t* kept = R_CopyGridMesh(g, ri.hunkAlloc(R_GridMeshBytes(g), HUNKPREF_LOW));
    kept->inZone = 0;
    world->surfaces[i].data = &kept->surfaceType;
    R_ReleaseGridMesh(g);
  }
}

void R_ReleaseZoneGrids(bspworld_t* world) {
  if (!world->surfaces) {
    return;
  }
  for (int i = 0; i < world->surfaceCount; i++) {
    gridmesh_t* g = GridOf(world, i);
    if (g && g->inZone) {
      R_ReleaseGridMesh(g);
      world->surfaces[i].data = nullptr;
    }
  }
}
