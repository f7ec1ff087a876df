// Curved-surface grids: a patch's control grid of quadratic Bezier pieces subdivided where
// it bends more than r_subdivisions allows, put on its curve, rid of straight columns and
// rows, turned so that it is wider than tall, and given normals; and the insertion of one
// column or row, which the stitching of neighbouring grids uses (the normals of a grid that
// grows are worked out once, after its last insertion).
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "renderer/r_local.h"
#include "renderer/r_world.h"

namespace {

// The working grid, [row][column], and the error tables of its columns (0) and rows (1).
drawvertex_t work[MAX_GRID_SIZE][MAX_GRID_SIZE];
float errorTable[2][MAX_GRID_SIZE];

// Halfway between two vertexes, every float (the normal too, though only the normal pass's
// counts) and every colour byte rounded down; four floats at a time.
inline void MidVertex(const drawvertex_t& a, const drawvertex_t& b, drawvertex_t* out) {
  static_assert(offsetof(drawvertex_t, color) == 10 * sizeof(float), "ten floats, then the colour");
  const float* fa = a.xyz;
  const float* fb = b.xyz;
  float* fo = out->xyz;
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 low = _mm_mul_ps(half, _mm_add_ps(_mm_loadu_ps(fa), _mm_loadu_ps(fb)));
  const __m128 high = _mm_mul_ps(half, _mm_add_ps(_mm_loadu_ps(fa + 4), _mm_loadu_ps(fb + 4)));
  const float last0 = 0.5f * (fa[8] + fb[8]);
  const float last1 = 0.5f * (fa[9] + fb[9]);
  uint32_t ca;
  uint32_t cb;
  memcpy(&ca, a.color, 4);
  memcpy(&cb, b.color, 4);
  // (x + y) >> 1 of each byte, without carries between them.
  const uint32_t color = (ca & cb) + (((ca ^ cb) >> 1) & 0x7f7f7f7fu);
  _mm_storeu_ps(fo, low);
  _mm_storeu_ps(fo + 4, high);
  fo[8] = last0;
  fo[9] = last1;
  memcpy(out->color, &color, 4);
}

// Turns the working grid of width x height into one of height x width. Only the swaps that
// touch a vertex of either are made: with i < j both places lie outside both grids once i
// is past the shorter side.
void Transpose(int width, int height) {
  const int side = width > height ? width : height;
  const int shorter = width < height ? width : height;
  for (int i = 0; i < shorter; i++) {
    for (int j = i + 1; j < side; j++) {
      const drawvertex_t held = work[j][i];
      work[j][i] = work[i][j];
      work[i][j] = held;
    }
  }
}

// The squared distance between the curve's midpoint of c0, c1, c2 and the straight line
// from c0 to c2.
inline float SquaredBend(const float* c0, const float* c1, const float* c2) {
  vec3f_t curve;
  vec3f_t direction;
  for (int k = 0; k < 3; k++) {
    curve[k] = (c0[k] + 2 * c1[k] + c2[k]) * 0.25f;
    direction[k] = c2[k] - c0[k];
  }
  Math_NormalizeVector(direction);
  vec3f_t offset;
  Math_SubtractVectors(curve, c0, offset);
  const float along = Math_DotVectors(offset, direction);
  Math_AddScaled(offset, -along, direction, offset);
  return Math_DotVectors(offset, offset);
}

// The largest distance over all rows between the curve's midpoint of columns j .. j + 2
// and the straight line from column j to column j + 2.
float CurveBend(int height, int j) {
  float worst = 0;
  for (int i = 0; i < height; i++) {
    const float length = SquaredBend(work[i][j].xyz, work[i][j + 1].xyz, work[i][j + 2].xyz);
    if (length > worst) {
      worst = length;
    }
  }
  return std::sqrt(worst);
}

// CurveBend of rows j .. j + 2 over all columns: the bend the pass over the turned grid finds
// for them, in the same order, without turning it.
float CurveBendDown(int width, int j) {
  float worst = 0;
  for (int i = 0; i < width; i++) {
    const float length = SquaredBend(work[j][i].xyz, work[j + 1][i].xyz, work[j + 2][i].xyz);
    if (length > worst) {
      worst = length;
    }
  }
  return std::sqrt(worst);
}

// The errors of the pass over the rows when none of their pieces is split, as the pass over
// the turned grid gives them; false (errors unfinished) when one would be.
bool RowErrorsUnsplit(int width, int height, float* errors) {
  for (int i = 0; i < MAX_GRID_SIZE; i++) {
    errors[i] = 0;
  }
  for (int j = 0; j + 2 < height; j += 2) {
    const float bend = CurveBendDown(width, j);
    if (bend < 0.1f) {
      errors[j + 1] = GRID_STRAIGHT;
      continue;
    }
    if (height + 2 > MAX_GRID_SIZE || bend <= r_subdivisions->valueFloat) {
      errors[j + 1] = 1.0f / bend;
      continue;
    }
    return false;
  }
  return true;
}

// One pass over the columns: splits every pair of Bezier pieces that bends too much.
void SubdivideColumns(int* width, int height, float* errors) {
  for (int i = 0; i < MAX_GRID_SIZE; i++) {
    errors[i] = 0;
  }
  for (int j = 0; j + 2 < *width; j += 2) {
    const float bend = CurveBend(height, j);
    if (bend < 0.1f) {
      errors[j + 1] = GRID_STRAIGHT;
      continue;
    }
    if (*width + 2 > MAX_GRID_SIZE || bend <= r_subdivisions->valueFloat) {
      errors[j + 1] = 1.0f / bend;
      continue;
    }
    errors[j + 2] = 1.0f / bend;
    *width += 2;
    for (int i = 0; i < height; i++) {
      drawvertex_t prev;
      drawvertex_t next;
      drawvertex_t mid;
      MidVertex(work[i][j], work[i][j + 1], &prev);
      MidVertex(work[i][j + 1], work[i][j + 2], &next);
      MidVertex(prev, next, &mid);
      if (*width - j - 4 > 0) {
        memmove(&work[i][j + 4], &work[i][j + 2], static_cast<size_t>(*width - j - 4) * sizeof(drawvertex_t));
      }
      work[i][j + 1] = prev;
      work[i][j + 2] = mid;
      work[i][j + 3] = next;
    }
    j -= 2;  // the first half is looked at again
  }
}

// The approximating (odd) points moved onto the curve, down every column and then along
// every row.
void PutOnCurve(int width, int height) {
  for (int i = 0; i < width; i++) {
    for (int j = 1; j + 1 < height; j += 2) {
      drawvertex_t a;
      drawvertex_t b;
      MidVertex(work[j][i], work[j + 1][i], &a);
      MidVertex(work[j][i], work[j - 1][i], &b);
      MidVertex(a, b, &work[j][i]);
    }
  }
  for (int j = 0; j < height; j++) {
    for (int i = 1; i + 1 < width; i += 2) {
      drawvertex_t a;
      drawvertex_t b;
      MidVertex(work[j][i], work[j][i + 1], &a);
      MidVertex(work[j][i], work[j][i - 1], &b);
      MidVertex(a, b, &work[j][i]);
    }
  }
}

void RemoveStraightColumns(int* width, int height, float* errors) {
  for (int i = 1; i < *width - 1; i++) {
    if (errors[i] != GRID_STRAIGHT) {
      continue;
    }
    for (int j = i + 1; j < *width; j++) {
      for (int row = 0; row < height; row++) {
        work[row][j - 1] = work[row][j];
      }
      errors[j - 1] = errors[j];
    }
    (*width)--;
  }
}

void RemoveStraightRows(int width, int* height, float* errors) {
  for (int i = 1; i < *height - 1; i++) {
    if (errors[i] != GRID_STRAIGHT) {
      continue;
    }
    for (int j = i + 1; j < *height; j++) {
      for (int column = 0; column < width; column++) {
        work[j - 1][column] = work[j][column];
      }
      errors[j - 1] = errors[j];
    }
    (*height)--;
  }
}

// Moves from vertex (i, j) in one of the eight directions until a neighbour at a distinct
// position is found; the unit vector towards it, or false at the grid's edge. *direct tells
// whether it was the next vertex, reached without crossing a seam.
bool NeighbourDirection(const drawvertex_t* rows, int rowStride, int width, int height, bool wrapWidth, bool wrapHeight,
                        int i, int j, int di, int dj, vec3f_t out, bool* direct) {
  *direct = false;
  for (int distance = 1; distance <= 3; distance++) {
    int x = i + di * distance;
    int y = j + dj * distance;
    const bool inside = x >= 0 && x < width && y >= 0 && y < height;
    if (wrapWidth) {
      if (x < 0) {
        x += width - 1;
      } else if (x >= width) {
        x += 1 - width;
      }
    }
    if (wrapHeight) {
      if (y < 0) {
        y += height - 1;
      } else if (y >= height) {
        y += 1 - height;
      }
    }
    if (x < 0 || x >= width || y < 0 || y >= height) {
      return false;
    }
    Math_SubtractVectors(rows[y * rowStride + x].xyz, rows[j * rowStride + i].xyz, out);
    if (Math_NormalizeVector(out) != 0) {
      *direct = distance == 1 && inside;
      return true;
    }
  }
  return false;
}

bool Close(const float* a, const float* b, float withinSquared) {
  vec3f_t d;
  Math_SubtractVectors(a, b, d);
  return Math_DotVectors(d, d) <= withinSquared;
}

// The normal pass works on LANES vertexes at a time, taken in order row after row: positions,
// the unit vectors towards the neighbours in each of the eight directions and whether each
// was found are kept as planes of floats, vertex v at PLANE_MARGIN + v, with a margin before
// and after that a lane one row and one vertex past an edge reads inside.
constexpr int PLANE_MARGIN = 80;  // at least a row, a vertex and a lane
constexpr int PLANE_FLOATS = PLANE_MARGIN + MAX_GRID_SIZE * MAX_GRID_SIZE + PLANE_MARGIN;
struct normalplanes_t {
  alignas(32) float position[3][PLANE_FLOATS];
  alignas(32) float column[PLANE_FLOATS];  // each vertex's column and row
  alignas(32) float row[PLANE_FLOATS];
  alignas(32) float towards[8][3][PLANE_FLOATS];
  alignas(32) int32_t found[8][PLANE_FLOATS];   // all ones when found
  alignas(32) int32_t direct[4][PLANE_FLOATS];  // all ones when the next vertex, no seam
};
normalplanes_t planes;

const int normalSteps[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

void ScalarDirection(const drawvertex_t* rows, int rowStride, int width, int height, bool wrapWidth, bool wrapHeight,
                     int i, int j, int k, int at) {
  vec3f_t out = {0, 0, 0};
  bool direct = false;
  const bool found = NeighbourDirection(rows, rowStride, width, height, wrapWidth, wrapHeight, i, j,
                                        normalSteps[k][0], normalSteps[k][1], out, &direct);
  for (int axis = 0; axis < 3; axis++) {
    planes.towards[k][axis][at] = out[axis];
  }
  planes.found[k][at] = found ? -1 : 0;
  if (k < 4) {
    planes.direct[k][at] = found && direct ? -1 : 0;
  }
}

// Direction k of the lanes in `rest` (a bit mask) of the vertexes from `first` on, the
// scalar way; `at` is the first one's place in the planes.
void ScalarLanes(const drawvertex_t* rows, int rowStride, int rest, int width, int height, bool wrapWidth,
                 bool wrapHeight, int first, int k, int at) {
  for (int lane = 0; rest >> lane; lane++) {
    if (rest & (1 << lane)) {
      const int v = first + lane;
      ScalarDirection(rows, rowStride, width, height, wrapWidth, wrapHeight, v % width, v / width, k, at + lane);
    }
  }
}

// Four lanes: the 16-byte vectors every x86-64 processor has.
#define LANE_TARGET
namespace lanes4 {
using lanef_t = __m128;
constexpr int LANES = 4;
LANE_TARGET inline lanef_t Load(const float* p) { return _mm_loadu_ps(p); }
LANE_TARGET inline void Store(float* p, lanef_t v) { _mm_storeu_ps(p, v); }
LANE_TARGET inline lanef_t Set1(float x) { return _mm_set1_ps(x); }
LANE_TARGET inline lanef_t Zero() { return _mm_setzero_ps(); }
LANE_TARGET inline lanef_t Add(lanef_t a, lanef_t b) { return _mm_add_ps(a, b); }
LANE_TARGET inline lanef_t Sub(lanef_t a, lanef_t b) { return _mm_sub_ps(a, b); }
LANE_TARGET inline lanef_t Mul(lanef_t a, lanef_t b) { return _mm_mul_ps(a, b); }
LANE_TARGET inline lanef_t Div(lanef_t a, lanef_t b) { return _mm_div_ps(a, b); }
LANE_TARGET inline lanef_t Sqrt(lanef_t a) { return _mm_sqrt_ps(a); }
LANE_TARGET inline lanef_t And(lanef_t a, lanef_t b) { return _mm_and_ps(a, b); }
LANE_TARGET inline lanef_t AndNot(lanef_t a, lanef_t b) { return _mm_andnot_ps(a, b); }  // b without a
LANE_TARGET inline lanef_t CmpNeq(lanef_t a, lanef_t b) { return _mm_cmpneq_ps(a, b); }
LANE_TARGET inline lanef_t CmpEq(lanef_t a, lanef_t b) { return _mm_cmpeq_ps(a, b); }
LANE_TARGET inline lanef_t CmpLt(lanef_t a, lanef_t b) { return _mm_cmplt_ps(a, b); }
LANE_TARGET inline lanef_t CmpGt(lanef_t a, lanef_t b) { return _mm_cmpgt_ps(a, b); }
LANE_TARGET inline int MoveMask(lanef_t a) { return _mm_movemask_ps(a); }
LANE_TARGET inline lanef_t FromBits(int bits) {
  return _mm_castsi128_ps(_mm_set_epi32(bits & 8 ? -1 : 0, bits & 4 ? -1 : 0, bits & 2 ? -1 : 0, bits & 1 ? -1 : 0));
}
#include "renderer/r_grid_normal_lanes.inc"
}  // namespace lanes4
#undef LANE_TARGET

// Eight lanes, where the processor has 32-byte vectors: the same operations, so the same bits.
#define LANE_TARGET __attribute__((target("avx")))
namespace lanes8 {
using lanef_t = __m256;
constexpr int LANES = 8;
LANE_TARGET inline lanef_t Load(const float* p) { return _mm256_loadu_ps(p); }
LANE_TARGET inline void Store(float* p, lanef_t v) { _mm256_storeu_ps(p, v); }
LANE_TARGET inline lanef_t Set1(float x) { return _mm256_set1_ps(x); }
LANE_TARGET inline lanef_t Zero() { return _mm256_setzero_ps(); }
LANE_TARGET inline lanef_t Add(lanef_t a, lanef_t b) { return _mm256_add_ps(a, b); }
LANE_TARGET inline lanef_t Sub(lanef_t a, lanef_t b) { return _mm256_sub_ps(a, b); }
LANE_TARGET inline lanef_t Mul(lanef_t a, lanef_t b) { return _mm256_mul_ps(a, b); }
LANE_TARGET inline lanef_t Div(lanef_t a, lanef_t b) { return _mm256_div_ps(a, b); }
LANE_TARGET inline lanef_t Sqrt(lanef_t a) { return _mm256_sqrt_ps(a); }
LANE_TARGET inline lanef_t And(lanef_t a, lanef_t b) { return _mm256_and_ps(a, b); }
LANE_TARGET inline lanef_t AndNot(lanef_t a, lanef_t b) { return _mm256_andnot_ps(a, b); }
// The predicates of the 16-byte compares: not equal is true for a lane not a number.
LANE_TARGET inline lanef_t CmpNeq(lanef_t a, lanef_t b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
LANE_TARGET inline lanef_t CmpEq(lanef_t a, lanef_t b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
LANE_TARGET inline lanef_t CmpLt(lanef_t a, lanef_t b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
LANE_TARGET inline lanef_t CmpGt(lanef_t a, lanef_t b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
LANE_TARGET inline int MoveMask(lanef_t a) { return _mm256_movemask_ps(a); }
LANE_TARGET inline lanef_t FromBits(int bits) {
  return _mm256_castsi256_ps(_mm256_set_epi32(bits & 128 ? -1 : 0, bits & 64 ? -1 : 0, bits & 32 ? -1 : 0,
                                               bits & 16 ? -1 : 0, bits & 8 ? -1 : 0, bits & 4 ? -1 : 0,
                                               bits & 2 ? -1 : 0, bits & 1 ? -1 : 0));
}
#include "renderer/r_grid_normal_lanes.inc"
}  // namespace lanes8
#undef LANE_TARGET

int normalLanes = 0;  // 0: the widest the processor has

bool HasEightLanes() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
  return has;
}

void GridNormals(drawvertex_t* rows, int rowStride, int width, int height) {
  bool wrapWidth = true;
  for (int j = 0; j < height && wrapWidth; j++) {
    wrapWidth = Close(rows[j * rowStride].xyz, rows[j * rowStride + width - 1].xyz, 1.0f);
  }
  bool wrapHeight = true;
  for (int i = 0; i < width && wrapHeight; i++) {
    wrapHeight = Close(rows[i].xyz, rows[(height - 1) * rowStride + i].xyz, 1.0f);
  }
  if (normalLanes != 4 && HasEightLanes()) {
    lanes8::NormalPass(rows, rowStride, width, height, wrapWidth, wrapHeight);
  } else {
    lanes4::NormalPass(rows, rowStride, width, height, wrapWidth, wrapHeight);
  }
}

void* ZoneBlock(size_t bytes) { return ri.zoneAlloc(bytes); }

}  // namespace

namespace {

size_t GridBlockBytes(int width, int height) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  return sizeof(gridmesh_t) + count * sizeof(drawvertex_t) + static_cast<size_t>(width + height) * sizeof(float);
}

// A grid's record in one block with its vertexes, then its column and row errors.
void PlaceGridParts(gridmesh_t* grid) {
  grid->vertexes = reinterpret_cast<drawvertex_t*>(grid + 1);
  grid->columnErrors = reinterpret_cast<float*>(grid->vertexes + grid->width * grid->height);
  grid->rowErrors = grid->columnErrors + grid->width;
}

gridmesh_t* AllocGridMesh(int width, int height) {
  gridmesh_t* grid = static_cast<gridmesh_t*>(ZoneBlock(GridBlockBytes(width, height)));
  memset(grid, 0, sizeof(gridmesh_t));
  grid->surfaceType = STYPE_GRID;
  grid->width = width;
  grid->height = height;
  grid->inZone = 1;
  PlaceGridParts(grid);
  return grid;
}

// The bounds and spheres of a grid whose vertexes are in place.
void FinishGridMesh(gridmesh_t* grid) {
  const size_t count = static_cast<size_t>(grid->width) * static_cast<size_t>(grid->height);
  const drawvertex_t* vertexes = grid->vertexes;
  // From the empty bounds of Math_ResetBounds, as Math_ExtendBounds, which a point that is
  // not a number leaves alone, a vertex at a time: a lane takes x where x < min (x > max),
  // else keeps its own. The fourth lane (the vertex's next float) is not kept.
  __m128 mins = _mm_set1_ps(99999.0f);
  __m128 maxs = _mm_set1_ps(-99999.0f);
  alignas(16) float bounds[2][4];
  for (size_t i = 0; i < count; i++) {
    const __m128 x = _mm_loadu_ps(vertexes[i].xyz);
    mins = _mm_min_ps(x, mins);
    maxs = _mm_max_ps(x, maxs);
  }
  _mm_store_ps(bounds[0], mins);
  _mm_store_ps(bounds[1], maxs);
  for (int k = 0; k < 3; k++) {
    grid->cullBounds[0][k] = bounds[0][k];
    grid->cullBounds[1][k] = bounds[1][k];
  }
  for (int k = 0; k < 3; k++) {
    grid->sphereCenter[k] = (grid->cullBounds[0][k] + grid->cullBounds[1][k]) * 0.5f;
  }
  vec3f_t toCorner;
  Math_SubtractVectors(grid->cullBounds[0], grid->sphereCenter, toCorner);
  grid->sphereRadius = Math_VectorMagnitude(toCorner);
  Math_CopyVector(grid->sphereCenter, grid->lodCenter);
  grid->lodExtent = grid->sphereRadius;
}

}  // namespace

gridmesh_t* R_NewGridMesh(int width, int height, const drawvertex_t* vertexes, const float* columnErrors,
                          const float* rowErrors) {
  gridmesh_t* grid = AllocGridMesh(width, height);
  memcpy(grid->columnErrors, columnErrors, static_cast<size_t>(width) * sizeof(float));
  memcpy(grid->rowErrors, rowErrors, static_cast<size_t>(height) * sizeof(float));
  memcpy(grid->vertexes, vertexes, static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(drawvertex_t));
  FinishGridMesh(grid);
  return grid;
}

void R_ReleaseGridMesh(gridmesh_t* grid) { ri.zoneFree(grid); }

gridmesh_t* R_CopyGridMesh(const gridmesh_t* grid, void* block) {
  const size_t bytes = GridBlockBytes(grid->width, grid->height);
  gridmesh_t* copy = static_cast<gridmesh_t*>(block);
  memcpy(copy, grid, bytes);
  PlaceGridParts(copy);
  return copy;
}

size_t R_GridMeshBytes(const gridmesh_t* grid) { return GridBlockBytes(grid->width, grid->height); }

namespace {

// The working grid, row by row, as a new grid.
gridmesh_t* NewGridFromWork(int width, int height) {
  gridmesh_t* grid = AllocGridMesh(width, height);
  for (int j = 0; j < height; j++) {
    memcpy(&grid->vertexes[j * width], work[j], static_cast<size_t>(width) * sizeof(drawvertex_t));
  }
  memcpy(grid->columnErrors, errorTable[0], static_cast<size_t>(width) * sizeof(float));
  memcpy(grid->rowErrors, errorTable[1], static_cast<size_t>(height) * sizeof(float));
  FinishGridMesh(grid);
  return grid;
}

}  // namespace

gridmesh_t* R_BuildPatchGrid(int width, int height, const drawvertex_t* points, bool normals) {
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i++) {
      work[j][i] = points[j * width + i];
    }
  }
  // The columns, then the rows as columns of the turned grid, turned back; when no row piece
  // is split the turns would undo each other, and are left out.
  SubdivideColumns(&width, height, errorTable[0]);
  if (!RowErrorsUnsplit(width, height, errorTable[1])) {
    Transpose(width, height);
    SubdivideColumns(&height, width, errorTable[1]);
    Transpose(height, width);
  }
  PutOnCurve(width, height);
  RemoveStraightColumns(&width, height, errorTable[0]);
  RemoveStraightRows(width, &height, errorTable[1]);

  if (height > width) {
    Transpose(width, height);
    float columns[MAX_GRID_SIZE];
    for (int i = 0; i < height; i++) {
      columns[i] = errorTable[1][height - 1 - i];
    }
    memcpy(errorTable[1], errorTable[0], sizeof(errorTable[0]));
    memcpy(errorTable[0], columns, static_cast<size_t>(height) * sizeof(float));
    const int held = width;
    width = height;
    height = held;
    for (int j = 0; j < height; j++) {
      for (int i = 0; i < width / 2; i++) {
        const drawvertex_t v = work[j][i];
        work[j][i] = work[j][width - 1 - i];
        work[j][width - 1 - i] = v;
      }
    }
  }
  if (normals) {
    GridNormals(work[0], MAX_GRID_SIZE, width, height);
  }
  return NewGridFromWork(width, height);
}

gridmesh_t* R_GridAddColumn(gridmesh_t* grid, int column, int row, const vec3f_t point, float error) {
  const int width = grid->width + 1;
  const int height = grid->height;
  // The new column lies between two old ones.
  if (width > MAX_GRID_SIZE || column < 1 || column >= grid->width) {
    return nullptr;
  }
  for (int i = 0, old = 0; i < width; i++) {
    if (i == column) {
      for (int j = 0; j < height; j++) {
        MidVertex(grid->vertexes[j * grid->width + i - 1], grid->vertexes[j * grid->width + i], &work[j][i]);
        if (j == row) {
          Math_CopyVector(point, work[j][i].xyz);
        }
      }
      errorTable[0][i] = error;
      continue;
    }
    errorTable[0][i] = grid->columnErrors[old];
    for (int j = 0; j < height; j++) {
      work[j][i] = grid->vertexes[j * grid->width + old];
    }
    old++;
  }
  for (int j = 0; j < height; j++) {
    errorTable[1][j] = grid->rowErrors[j];
  }
  vec3f_t lodCenter;
  Math_CopyVector(grid->lodCenter, lodCenter);
  const float lodExtent = grid->lodExtent;
  R_ReleaseGridMesh(grid);
  gridmesh_t* wider = NewGridFromWork(width, height);
  Math_CopyVector(lodCenter, wider->lodCenter);
  wider->lodExtent = lodExtent;
  return wider;
}

gridmesh_t* R_GridAddRow(gridmesh_t* grid, int row, int column, const vec3f_t point, float error) {
  const int width = grid->width;
  const int height = grid->height + 1;
  if (height > MAX_GRID_SIZE || row < 1 || row >= grid->height) {
    return nullptr;
  }
  for (int j = 0, old = 0; j < height; j++) {
    if (j == row) {
      for (int i = 0; i < width; i++) {
        MidVertex(grid->vertexes[(j - 1) * width + i], grid->vertexes[j * width + i], &work[j][i]);
        if (i == column) {
          Math_CopyVector(point, work[j][i].xyz);
        }
      }
      errorTable[1][j] = error;
      continue;
    }
    errorTable[1][j] = grid->rowErrors[old];
    for (int i = 0; i < width; i++) {
      work[j][i] = grid->vertexes[old * width + i];
    }
    old++;
  }
  for (int i = 0; i < width; i++) {
    errorTable[0][i] = grid->columnErrors[i];
  }
  vec3f_t lodCenter;
  Math_CopyVector(grid->lodCenter, lodCenter);
  const float lodExtent = grid->lodExtent;
  R_ReleaseGridMesh(grid);
  gridmesh_t* taller = NewGridFromWork(width, height);
  Math_CopyVector(lodCenter, taller->lodCenter);
  taller->lodExtent = lodExtent;
  return taller;
}

void R_GridNormalLanes(int lanes) { normalLanes = lanes; }

void R_GridComputeNormals(gridmesh_t* grid) { GridNormals(grid->vertexes, grid->width, grid->width, grid->height); }
