// The handlers of the level's surfaces and of scene polygons: planar faces, curved grids with
// their distance-based level of detail emitted in strips that fit the batch, triangle soups,
// polygon fans, flares, display lists, and the bad and skipped surfaces.
#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "renderer/r_local.h"
#include "renderer/r_surface.h"
#include "renderer/r_world.h"

namespace {

bool WantsNormals() { return tess.shader && tess.shader->wantsNormals; }

// The dynamic-light bits of the frame being drawn.
int32_t FrameMask(const int32_t masks[2]) { return masks[tr.smpFrame & 1]; }

// One vertex into the batch. The stores go through locals and block copies: the
// batch's arrays could otherwise alias the surface's, and every count would be read again.
// Positions and normals go four floats at a time: the fourth of each batch entry is never
// read, and the source's next field fills it.
[[gnu::always_inline]] inline void PutVertex(int at, const drawvertex_t& v, bool normals, int32_t mask) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
  static_assert(offsetof(drawvertex_t, normal) + 4 * sizeof(float) <= sizeof(drawvertex_t), "room for a fourth");
  memcpy(tess.xyz[at], bytes + offsetof(drawvertex_t, xyz), 4 * sizeof(float));
  if (normals) {
    memcpy(tess.normal[at], bytes + offsetof(drawvertex_t, normal), 4 * sizeof(float));
  }
  static_assert(offsetof(drawvertex_t, lightmapST) == offsetof(drawvertex_t, st) + 2 * sizeof(float),
                "both coordinate sets lie together");
  memcpy(tess.texCoords[at], reinterpret_cast<const uint8_t*>(&v) + offsetof(drawvertex_t, st), 4 * sizeof(float));
  memcpy(tess.vertexRGBA[at], v.color, 4);
  tess.vertexLightMasks[at] = mask;
}

// The lines (columns or rows) a grid keeps at the allowed error: the first, the last and
// those between whose error is within it; returns their count. When that is every line,
// `every` is set and `kept` is left alone (line k is then line k). Inline: the grid's rows
// wait on it, and the call cost a few per cent of a grid.
[[gnu::always_inline]] inline int KeptLines(const float* errors, int count, float allowed, int* kept, bool* every) {
  if (count >= 2) {
    int i = 1;
    while (i < count - 1 && errors[i] <= allowed) {
      i++;
    }
    if (i >= count - 1) {
      *every = true;
      return count;
    }
  }
  int n = 0;
  kept[n++] = 0;
  for (int i = 1; i < count - 1; i++) {
    if (errors[i] <= allowed) {
      kept[n++] = i;
    }
  }
  kept[n++] = count - 1;
  return n;
}

// Vertexes that lie side by side in the grid, as whole rows of a grid that keeps every
// column do; the test for normals is made once a run rather than once a vertex.
[[gnu::always_inline]] inline void PutGridRun(int at, const drawvertex_t* v, int count, bool normals, int32_t mask) {
  if (normals) {
    for (int i = 0; i < count; i++) PutVertex(at + i, v[i], true, mask);
  } else {
    for (int i = 0; i < count; i++) PutVertex(at + i, v[i], false, mask);
  }
}

// The two triangles of each cell of a strip, a cell's six indexes stepping by one from cell
// to cell: held in two vectors and stored whole.
void PutGridIndexes(uint32_t* out, uint32_t base, int strip, int columnCount) {
  typedef uint32_t four_t __attribute__((vector_size(16)));
  typedef uint32_t two_t __attribute__((vector_size(8)));
  const uint32_t step = static_cast<uint32_t>(columnCount);
  for (int r = 0; r < strip - 1; r++) {
    const uint32_t p = base + static_cast<uint32_t>(r) * step;
    four_t head = {p, p + step, p + 1, p + 1};
    two_t tail = {p + step, p + step + 1};
    for (int c = 0; c < columnCount - 1; c++) {
      memcpy(out, &head, sizeof(head));
      memcpy(out + 4, &tail, sizeof(tail));
      out += 6;
      head += 1;
      tail += 1;
    }
  }
}

// The error a grid may keep at its distance from the view. Written out lane by lane (the
// same sums in the same order) so that the centre stays in registers: the grid's rows wait
// on this.
[[gnu::always_inline]] inline float GridAllowedError(const vec3f_t lodCenter, float lodExtent) {
  const float curveError = r_lodCurveError->valueFloat;
  if (curveError < 0) {
    return 0;
  }
  const orient_t& o = backEnd.orient;
  const orient_t& view = backEnd.view.orient;
  const float c0 = lodCenter[0];
  const float c1 = lodCenter[1];
  const float c2 = lodCenter[2];
  const auto offset = [&](int k) {
    return (o.origin[k] + c0 * o.axis[0][k] + c1 * o.axis[1][k] + c2 * o.axis[2][k]) - view.origin[k];
  };
  const float along = offset(0) * view.axis[0][0] + offset(1) * view.axis[0][1] + offset(2) * view.axis[0][2];
  float distance = std::fabs(along) - lodExtent;
  if (distance < 1) {
    distance = 1;
  }
  return curveError / distance;
}

}  // namespace

void RB_SurfaceBad(int32_t*) { ri.printMessage(RPRINT_ALL, "Bad surface tesselated.\n"); }

void RB_SurfaceSkip(int32_t*) {}

void RB_SurfaceFace(int32_t* surface) {
  const facesurface_t* face = reinterpret_cast<const facesurface_t*>(surface);
  const int pointCount = face->pointCount;
  const int indexCount = face->indexCount;
  // The room test inline: it passes for all but one face a batch.
  if (tess.vertexTotal + pointCount >= SHADER_MAX_VERTEXES || tess.indexTotal + indexCount >= SHADER_MAX_INDEXES) {
    RB_CheckOverflow(pointCount, indexCount);
  }
  const int32_t mask = FrameMask(face->dlightMask);
  tess.lightBits |= mask;
  const int base = tess.vertexTotal;
  const int32_t* indexes = FaceIndexes(face);
  uint32_t* out = &tess.indexes[tess.indexTotal];
  // Four indexes at a time: a face has a handful, too few for the compiler's own loop to pay.
  int i = 0;
  const __m128i shift = _mm_set1_epi32(base);
  for (; i + 4 <= indexCount; i += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indexes + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(four, shift));
  }
  for (; i < indexCount; i++) {
    out[i] = static_cast<uint32_t>(indexes[i] + base);
  }
  tess.indexTotal += indexCount;
  const bool normals = WantsNormals();
  float normal[4] = {face->plane.normal[0], face->plane.normal[1], face->plane.normal[2], 0.0f};
  const float* p = FacePoint(face, 0);
  for (int at = base; at < base + pointCount; at++, p += FACE_POINT_FLOATS) {
    memcpy(tess.xyz[at], p, 4 * sizeof(float));  // the fourth is never read
    if (normals) {
      memcpy(tess.normal[at], normal, sizeof(normal));
    }
    memcpy(tess.texCoords[at], &p[3], 4 * sizeof(float));
    memcpy(tess.vertexRGBA[at], &p[7], 4);
    tess.vertexLightMasks[at] = mask;
  }
  tess.vertexTotal += pointCount;
}

void RB_SurfaceTriangles(int32_t* surface) {
  const trisurface_t* soup = reinterpret_cast<const trisurface_t*>(surface);
  const int32_t mask = FrameMask(soup->dlightMask);
  tess.lightBits |= mask;
  RB_CheckOverflow(soup->vertexCount, soup->indexCount);
  const int base = tess.vertexTotal;
  const int indexCount = soup->indexCount;
  const int vertexCount = soup->vertexCount;
  const int32_t* indexes = soup->indexes;
  uint32_t* out = &tess.indexes[tess.indexTotal];
  for (int i = 0; i < indexCount; i++) {
    out[i] = static_cast<uint32_t>(indexes[i] + base);
  }
  tess.indexTotal += indexCount;
  const bool normals = WantsNormals();
  const drawvertex_t* vertexes = soup->vertexes;
  for (int i = 0; i < vertexCount; i++) {
    PutVertex(base + i, vertexes[i], normals, mask);
  }
  tess.vertexTotal += vertexCount;
}

void RB_SurfacePolygon(int32_t* surface) {
  const scenepoly_t* poly = reinterpret_cast<const scenepoly_t*>(surface);
  const int n = poly->vertexCount;
  if (n < 3) {
    return;
  }
  RB_CheckOverflow(n, 3 * (n - 2));
  const int base = tess.vertexTotal;
  for (int i = 0; i < n; i++) {
    const polyvertex_t& v = poly->vertices[i];
    const int at = base + i;
    tess.xyz[at][0] = v.position[0];
    tess.xyz[at][1] = v.position[1];
    tess.xyz[at][2] = v.position[2];
    tess.texCoords[at][0][0] = v.texCoord[0];
    tess.texCoords[at][0][1] = v.texCoord[1];
    memcpy(tess.vertexRGBA[at], v.colorRGBA, 4);
  }
  for (int i = 0; i < n - 2; i++) {
    uint32_t* out = &tess.indexes[tess.indexTotal + 3 * i];
    out[0] = static_cast<uint32_t>(base);
    out[1] = static_cast<uint32_t>(base + i + 1);
    out[2] = static_cast<uint32_t>(base + i + 2);
  }
  tess.indexTotal += 3 * (n - 2);
  tess.vertexTotal += n;
}

float R_GridAllowedError(const vec3f_t lodCenter, float lodExtent) { return GridAllowedError(lodCenter, lodExtent); }

void RB_SurfaceGrid(int32_t* surface) {
  const gridmesh_t* grid = reinterpret_cast<const gridmesh_t*>(surface);
  const int32_t mask = FrameMask(grid->dlightMask);
  tess.lightBits |= mask;
  const float allowed = GridAllowedError(grid->lodCenter, grid->lodExtent);

  int columns[MAX_GRID_SIZE];
  int rows[MAX_GRID_SIZE];
  bool everyColumn = false;
  bool everyRow = false;
  const int columnCount = KeptLines(grid->columnErrors, grid->width, allowed, columns, &everyColumn);
  const int rowCount = KeptLines(grid->rowErrors, grid->height, allowed, rows, &everyRow);
  if (everyRow && !everyColumn) {
    for (int j = 0; j < rowCount; j++) {
      rows[j] = j;
    }
  }
  const bool normals = WantsNormals();
  int done = 0;
  while (done < rowCount - 1) {
    const int rest = rowCount - done;
    const int vertexRoom = SHADER_MAX_VERTEXES - tess.vertexTotal;
    const int indexRoom = SHADER_MAX_INDEXES - tess.indexTotal;
    int strip = rest;
    // The rest of the grid fits in most batches; the divisions below are for the strip
    // that does not (the same strip as they give when the rest fits).
    if ((rest + 1) * columnCount > vertexRoom || rest * columnCount * 6 > indexRoom) {
      const int vertexRows = vertexRoom / columnCount;
      const int indexRows = indexRoom / (columnCount * 6);
      if (vertexRows < 2 || indexRows < 1) {
        RB_EndSurface();
        RB_StartSurface(tess.shader, tess.batchFog);
        continue;
      }
      strip = indexRows;
      if (vertexRows < indexRows + 1) {
        strip = vertexRows - 1;
      }
      if (strip > rest) {
        strip = rest;
      }
    }
    const int base = tess.vertexTotal;
    const drawvertex_t* vertexes = grid->vertexes;
    const int width = grid->width;
    if (everyColumn && everyRow) {
      PutGridRun(base, vertexes + done * width, strip * width, normals, mask);
    } else if (everyColumn) {
      for (int r = 0; r < strip; r++) {
        PutGridRun(base + r * width, vertexes + rows[done + r] * width, width, normals, mask);
      }
    } else {
      int at = base;
      for (int r = 0; r < strip; r++) {
        const drawvertex_t* row = vertexes + rows[done + r] * width;
        for (int c = 0; c < columnCount; c++) {
          PutVertex(at++, row[columns[c]], normals, mask);
        }
      }
    }
    PutGridIndexes(&tess.indexes[tess.indexTotal], static_cast<uint32_t>(base), strip, columnCount);
    tess.indexTotal += (strip - 1) * (columnCount - 1) * 6;
    tess.vertexTotal += strip * columnCount;
    done += strip - 1;
  }
}

void RB_SurfaceFlare(int32_t* surface) {
  if (!r_flares->valueInt) {
    return;
  }
  flaresurface_t* flare = reinterpret_cast<flaresurface_t*>(surface);
  RB_QueueFlare(flare, tess.batchFog, flare->origin, flare->color, flare->normal);
}

void RB_SurfaceDisplayList(int32_t* surface) { gl.CallList(static_cast<GLuint>(surface[1])); }
