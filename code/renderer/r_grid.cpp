// Curved-surface grids: a patch's control grid of quadratic Bezier pieces subdivided where
// it bends more than r_subdivisions allows, put on its curve, rid of straight columns and
// rows, turned so that it is wider than tall, and given normals; and the insertion of one
// column or row, which the stitching of neighbouring grids uses (the normals of a grid that
// grows are worked out once, after its last insertion).
#include <emmintrin.h>

#include <cstring>

#include "renderer/r_local.h"
#include "renderer/r_world.h"

namespace {

// The working grid, [row][column], and the error tables of its columns (0) and rows (1).
drawvertex_t work[MAX_GRID_SIZE][MAX_GRID_SIZE];
float errorTable[2][MAX_GRID_SIZE];

// Halfway between two vertexes; the normal is left to the normal pass.
void MidVertex(const drawvertex_t& a, const drawvertex_t& b, drawvertex_t* out) {
  for (int i = 0; i < 3; i++) {
    out->xyz[i] = 0.5f * (a.xyz[i] + b.xyz[i]);
  }
  for (int i = 0; i < 2; i++) {
    out->st[i] = 0.5f * (a.st[i] + b.st[i]);
    out->lightmapST[i] = 0.5f * (a.lightmapST[i] + b.lightmapST[i]);
  }
  for (int i = 0; i < 4; i++) {
    out->color[i] = static_cast<uint8_t>((a.color[i] + b.color[i]) >> 1);
  }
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

// The largest distance over all rows between the curve's midpoint of columns j .. j + 2
// and the straight line from column j to column j + 2.
float CurveBend(int height, int j) {
  float worst = 0;
  for (int i = 0; i < height; i++) {
    const float* c0 = work[i][j].xyz;
    const float* c1 = work[i][j + 1].xyz;
    const float* c2 = work[i][j + 2].xyz;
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
    const float length = Math_DotVectors(offset, offset);
    if (length > worst) {
      worst = length;
    }
  }
  return std::sqrt(worst);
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
      drawvertex_t prev{};
      drawvertex_t next{};
      drawvertex_t mid{};
      MidVertex(work[i][j], work[i][j + 1], &prev);
      MidVertex(work[i][j + 1], work[i][j + 2], &next);
      MidVertex(prev, next, &mid);
      for (int k = *width - 1; k > j + 3; k--) {
        work[i][k] = work[i][k - 2];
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
      drawvertex_t a{};
      drawvertex_t b{};
      MidVertex(work[j][i], work[j + 1][i], &a);
      MidVertex(work[j][i], work[j - 1][i], &b);
      MidVertex(a, b, &work[j][i]);
    }
  }
  for (int j = 0; j < height; j++) {
    for (int i = 1; i + 1 < width; i += 2) {
      drawvertex_t a{};
      drawvertex_t b{};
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

// The normal pass works on four vertexes of a row at a time: positions, the unit vectors
// towards the neighbours in each of the eight directions and whether each was found are kept
// as planes of floats, rows `stride` apart (the width rounded up to whole lanes), with a
// margin before and after that a lane one vertex past an edge reads inside. Every lane does
// the operations the scalar form does in the same order, so the bits are the same; a lane
// whose neighbour is not next to it inside the grid (a seam, an edge, a vertex in the same
// place) takes the scalar way.
constexpr int LANES = 4;
constexpr int PLANE_MARGIN = 80;  // at least a row and a lane
constexpr int PLANE_FLOATS = PLANE_MARGIN + MAX_GRID_SIZE * 68 + PLANE_MARGIN;
struct normalplanes_t {
  alignas(16) float position[3][PLANE_FLOATS];
  alignas(16) float towards[8][3][PLANE_FLOATS];
  alignas(16) int32_t found[8][PLANE_FLOATS];   // all ones when found
  alignas(16) int32_t direct[4][PLANE_FLOATS];  // all ones when the next vertex, no seam
};
normalplanes_t planes;

struct lanes3_t {
  __m128 x, y, z;
};

lanes3_t LoadLanes(float (*plane)[PLANE_FLOATS], int at) {
  return {_mm_loadu_ps(&plane[0][at]), _mm_loadu_ps(&plane[1][at]), _mm_loadu_ps(&plane[2][at])};
}

void StoreLanes(float (*plane)[PLANE_FLOATS], int at, const lanes3_t& v) {
  _mm_storeu_ps(&plane[0][at], v.x);
  _mm_storeu_ps(&plane[1][at], v.y);
  _mm_storeu_ps(&plane[2][at], v.z);
}

// As Math_NormalizeVector lane by lane; lanes of length 0 are left to the caller's mask.
__m128 NormalizeLanes(lanes3_t* v) {
  const __m128 length =
      _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(v->x, v->x), _mm_mul_ps(v->y, v->y)), _mm_mul_ps(v->z, v->z)));
  const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), length);
  v->x = _mm_mul_ps(v->x, inverse);
  v->y = _mm_mul_ps(v->y, inverse);
  v->z = _mm_mul_ps(v->z, inverse);
  return length;
}

// Lanes of the vertexes i .. i + 3 of row j whose vertex is in the grid and whose neighbour
// one step (di, dj) away is too, as a bit mask.
int InsideLanes(int width, int height, int i, int j, int di, int dj) {
  if (j + dj < 0 || j + dj >= height) {
    return 0;
  }
  const int room = width - i - (di > 0 ? di : 0);  // lanes whose vertex and neighbour fit
  int mask = room >= LANES ? (1 << LANES) - 1 : room > 0 ? (1 << room) - 1 : 0;
  if (di < 0 && i == 0) {
    mask &= ~1;
  }
  return mask;
}

// The bit mask of lanes as a vector of all ones or zeros.
__m128 LaneMask(int bits) {
  return _mm_castsi128_ps(_mm_set_epi32(bits & 8 ? -1 : 0, bits & 4 ? -1 : 0, bits & 2 ? -1 : 0, bits & 1 ? -1 : 0));
}

void ScalarDirection(const drawvertex_t* rows, int rowStride, int width, int height, bool wrapWidth, bool wrapHeight,
                     int i, int j, int k, int at, const int (*steps)[2]) {
  vec3f_t out = {0, 0, 0};
  bool direct = false;
  const bool found = NeighbourDirection(rows, rowStride, width, height, wrapWidth, wrapHeight, i, j, steps[k][0],
                                        steps[k][1], out, &direct);
  for (int axis = 0; axis < 3; axis++) {
    planes.towards[k][axis][at] = out[axis];
  }
  planes.found[k][at] = found ? -1 : 0;
  if (k < 4) {
    planes.direct[k][at] = found && direct ? -1 : 0;
  }
}

// The lanes of vertexes i .. i + 3 of row j that lie in a grid of this width, as a bit mask.
int ValidLanes(int width, int i) { return width - i >= LANES ? (1 << LANES) - 1 : (1 << (width - i)) - 1; }

// Direction k of the lanes in `rest` (a bit mask) the scalar way.
void ScalarLanes(const drawvertex_t* rows, int rowStride, int rest, int width, int height, bool wrapWidth,
                 bool wrapHeight, int i, int j, int k, int at, const int (*steps)[2]) {
  for (int lane = 0; rest >> lane; lane++) {
    if (rest & (1 << lane)) {
      ScalarDirection(rows, rowStride, width, height, wrapWidth, wrapHeight, i + lane, j, k, at + lane, steps);
    }
  }
}

// Vertex normals from the neighbours in eight directions, across the seams of a grid that
// closes on itself. Directions 4..7 are 0..3 reversed: the way back from a vertex's next
// neighbour is the way there negated (0 - x keeps a zero positive, as a subtraction of two
// equal places gives it), so it is taken from the neighbour where that one found it directly.
// Row j of the grid starts at rows[j * rowStride]: the working grid or a grid's own vertexes.
void GridNormals(drawvertex_t* rows, int rowStride, int width, int height) {
  static const int steps[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
  bool wrapWidth = true;
  for (int j = 0; j < height && wrapWidth; j++) {
    wrapWidth = Close(rows[j * rowStride].xyz, rows[j * rowStride + width - 1].xyz, 1.0f);
  }
  bool wrapHeight = true;
  for (int i = 0; i < width && wrapHeight; i++) {
    wrapHeight = Close(rows[i].xyz, rows[(height - 1) * rowStride + i].xyz, 1.0f);
  }
  const int stride = (width + LANES - 1) / LANES * LANES;
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i++) {
      for (int axis = 0; axis < 3; axis++) {
        planes.position[axis][PLANE_MARGIN + j * stride + i] = rows[j * rowStride + i].xyz[axis];
      }
    }
  }
  const __m128 zero = _mm_setzero_ps();
  // Directions 0..3: the next vertex, when it is inside and elsewhere.
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i += LANES) {
      const int at = PLANE_MARGIN + j * stride + i;
      const int valid = ValidLanes(width, i);
      const lanes3_t here = LoadLanes(planes.position, at);
      for (int k = 0; k < 4; k++) {
        const int inside = InsideLanes(width, height, i, j, steps[k][0], steps[k][1]);
        const lanes3_t there = LoadLanes(planes.position, at + steps[k][1] * stride + steps[k][0]);
        lanes3_t d = {_mm_sub_ps(there.x, here.x), _mm_sub_ps(there.y, here.y), _mm_sub_ps(there.z, here.z)};
        const __m128 moved = _mm_cmpneq_ps(NormalizeLanes(&d), zero);
        const __m128 taken = _mm_and_ps(moved, LaneMask(inside));
        StoreLanes(planes.towards[k], at, d);
        _mm_storeu_ps(reinterpret_cast<float*>(&planes.found[k][at]), taken);
        _mm_storeu_ps(reinterpret_cast<float*>(&planes.direct[k][at]), taken);
        // Without a seam a neighbour outside the grid is none; otherwise the scalar way.
        const int rest = (wrapWidth || wrapHeight ? valid : inside) & ~_mm_movemask_ps(taken);
        ScalarLanes(rows, rowStride, rest, width, height, wrapWidth, wrapHeight, i, j, k, at, steps);
      }
    }
  }
  // Directions 4..7: the neighbour's way here reversed where it found it directly.
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i += LANES) {
      const int at = PLANE_MARGIN + j * stride + i;
      const int valid = ValidLanes(width, i);
      for (int k = 4; k < 8; k++) {
        const int inside = InsideLanes(width, height, i, j, steps[k][0], steps[k][1]);
        const int from = at + steps[k][1] * stride + steps[k][0];
        const lanes3_t back = LoadLanes(planes.towards[k - 4], from);
        const int direct =
            _mm_movemask_ps(_mm_loadu_ps(reinterpret_cast<const float*>(&planes.direct[k - 4][from])));
        const int taken = inside & direct;
        StoreLanes(planes.towards[k], at, {_mm_sub_ps(zero, back.x), _mm_sub_ps(zero, back.y), _mm_sub_ps(zero, back.z)});
        _mm_storeu_ps(reinterpret_cast<float*>(&planes.found[k][at]), LaneMask(taken));
        const int rest = (wrapWidth || wrapHeight ? valid : inside) & ~taken;
        ScalarLanes(rows, rowStride, rest, width, height, wrapWidth, wrapHeight, i, j, k, at, steps);
      }
    }
  }
  // The sum of the unit normals of the eight corners between neighbours, in order, then
  // made a unit vector (0 where it comes to nothing), as Math_NormalizeVectorTo does. A
  // corner left out adds +0, which changes no sum: a sum from +0 is never -0.
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i += LANES) {
      const int at = PLANE_MARGIN + j * stride + i;
      lanes3_t sum = {zero, zero, zero};
      for (int k = 0; k < 8; k++) {
        const int next = (k + 1) & 7;
        const lanes3_t a = LoadLanes(planes.towards[next], at);
        const lanes3_t b = LoadLanes(planes.towards[k], at);
        lanes3_t normal = {_mm_sub_ps(_mm_mul_ps(a.y, b.z), _mm_mul_ps(a.z, b.y)),
                           _mm_sub_ps(_mm_mul_ps(a.z, b.x), _mm_mul_ps(a.x, b.z)),
                           _mm_sub_ps(_mm_mul_ps(a.x, b.y), _mm_mul_ps(a.y, b.x))};
        const __m128 both = _mm_and_ps(_mm_loadu_ps(reinterpret_cast<const float*>(&planes.found[k][at])),
                                       _mm_loadu_ps(reinterpret_cast<const float*>(&planes.found[next][at])));
        const __m128 keep = _mm_and_ps(both, _mm_cmpneq_ps(NormalizeLanes(&normal), zero));
        sum.x = _mm_add_ps(sum.x, _mm_and_ps(normal.x, keep));
        sum.y = _mm_add_ps(sum.y, _mm_and_ps(normal.y, keep));
        sum.z = _mm_add_ps(sum.z, _mm_and_ps(normal.z, keep));
      }
      const __m128 none = _mm_cmpeq_ps(NormalizeLanes(&sum), zero);
      alignas(16) float out[3][LANES];
      _mm_store_ps(out[0], _mm_andnot_ps(none, sum.x));
      _mm_store_ps(out[1], _mm_andnot_ps(none, sum.y));
      _mm_store_ps(out[2], _mm_andnot_ps(none, sum.z));
      for (int lane = 0; lane < LANES && i + lane < width; lane++) {
        for (int axis = 0; axis < 3; axis++) {
          rows[j * rowStride + i + lane].normal[axis] = out[axis][lane];
        }
      }
    }
  }
}

void* ZoneBlock(size_t bytes) { return ri.zoneAlloc(bytes); }

}  // namespace

gridmesh_t* R_NewGridMesh(int width, int height, const drawvertex_t* vertexes, const float* columnErrors,
                          const float* rowErrors) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t bytes = sizeof(gridmesh_t) + count * sizeof(drawvertex_t);
  gridmesh_t* grid = static_cast<gridmesh_t*>(ZoneBlock(bytes));
  memset(grid, 0, sizeof(gridmesh_t));
  grid->vertexes = reinterpret_cast<drawvertex_t*>(grid + 1);
  grid->columnErrors = static_cast<float*>(ZoneBlock(static_cast<size_t>(width) * sizeof(float)));
  memcpy(grid->columnErrors, columnErrors, static_cast<size_t>(width) * sizeof(float));
  grid->rowErrors = static_cast<float*>(ZoneBlock(static_cast<size_t>(height) * sizeof(float)));
  memcpy(grid->rowErrors, rowErrors, static_cast<size_t>(height) * sizeof(float));
  grid->surfaceType = STYPE_GRID;
  grid->width = width;
  grid->height = height;
  grid->inZone = 1;
  memcpy(grid->vertexes, vertexes, count * sizeof(drawvertex_t));
  Math_ResetBounds(grid->cullBounds[0], grid->cullBounds[1]);
  for (size_t i = 0; i < count; i++) {
    for (int k = 0; k < 3; k++) {
      // As Math_ExtendBounds, which a point that is not a number leaves alone.
      const float x = vertexes[i].xyz[k];
      if (x < grid->cullBounds[0][k]) {
        grid->cullBounds[0][k] = x;
      }
      if (x > grid->cullBounds[1][k]) {
        grid->cullBounds[1][k] = x;
      }
    }
  }
  for (int k = 0; k < 3; k++) {
    grid->sphereCenter[k] = (grid->cullBounds[0][k] + grid->cullBounds[1][k]) * 0.5f;
  }
  vec3f_t toCorner;
  Math_SubtractVectors(grid->cullBounds[0], grid->sphereCenter, toCorner);
  grid->sphereRadius = Math_VectorMagnitude(toCorner);
  Math_CopyVector(grid->sphereCenter, grid->lodCenter);
  grid->lodExtent = grid->sphereRadius;
  return grid;
}

void R_ReleaseGridMesh(gridmesh_t* grid) {
  ri.zoneFree(grid->columnErrors);
  ri.zoneFree(grid->rowErrors);
  ri.zoneFree(grid);
}

namespace {

// The working grid, row by row, as one array for R_NewGridMesh.
gridmesh_t* NewGridFromWork(int width, int height) {
  static drawvertex_t rows[MAX_GRID_SIZE * MAX_GRID_SIZE];
  for (int j = 0; j < height; j++) {
    memcpy(&rows[j * width], work[j], static_cast<size_t>(width) * sizeof(drawvertex_t));
  }
  return R_NewGridMesh(width, height, rows, errorTable[0], errorTable[1]);
}

}  // namespace

gridmesh_t* R_BuildPatchGrid(int width, int height, const drawvertex_t* points, bool normals) {
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i++) {
      work[j][i] = points[j * width + i];
    }
  }
  for (int pass = 0; pass < 2; pass++) {
    SubdivideColumns(&width, height, errorTable[pass]);
    Transpose(width, height);
    const int held = width;
    width = height;
    height = held;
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

void R_GridComputeNormals(gridmesh_t* grid) { GridNormals(grid->vertexes, grid->width, grid->width, grid->height); }
