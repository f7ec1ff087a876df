// The handlers of the level's surfaces and of scene polygons: planar faces, curved grids with
// their distance-based level of detail emitted in strips that fit the batch, triangle soups,
// polygon fans, flares, display lists, and the bad and skipped surfaces.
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
  for (int i = 0; i < indexCount; i++) {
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

float R_GridAllowedError(const vec3f_t lodCenter, float lodExtent) {
  if (r_lodCurveError->valueFloat < 0) {
    return 0;
  }
  const orient_t& o = backEnd.orient;
  vec3f_t world;
  for (int k = 0; k < 3; k++) {
    world[k] = o.origin[k] + lodCenter[0] * o.axis[0][k] + lodCenter[1] * o.axis[1][k] + lodCenter[2] * o.axis[2][k];
  }
  vec3f_t offset;
  Math_SubtractVectors(world, backEnd.view.orient.origin, offset);
  float distance = std::fabs(Math_DotVectors(offset, backEnd.view.orient.axis[0])) - lodExtent;
  if (distance < 1) {
    distance = 1;
  }
  return r_lodCurveError->valueFloat / distance;
}

void RB_SurfaceGrid(int32_t* surface) {
  const gridmesh_t* grid = reinterpret_cast<const gridmesh_t*>(surface);
  const int32_t mask = FrameMask(grid->dlightMask);
  tess.lightBits |= mask;
  const float allowed = R_GridAllowedError(grid->lodCenter, grid->lodExtent);

  int columns[MAX_GRID_SIZE];
  int rows[MAX_GRID_SIZE];
  int columnCount = 0;
  int rowCount = 0;
  columns[columnCount++] = 0;
  for (int i = 1; i < grid->width - 1; i++) {
    if (grid->columnErrors[i] <= allowed) {
      columns[columnCount++] = i;
    }
  }
  columns[columnCount++] = grid->width - 1;
  rows[rowCount++] = 0;
  for (int j = 1; j < grid->height - 1; j++) {
    if (grid->rowErrors[j] <= allowed) {
      rows[rowCount++] = j;
    }
  }
  rows[rowCount++] = grid->height - 1;

  const bool normals = WantsNormals();
  int done = 0;
  while (done < rowCount - 1) {
    const int vertexRows = (SHADER_MAX_VERTEXES - tess.vertexTotal) / columnCount;
    const int indexRows = (SHADER_MAX_INDEXES - tess.indexTotal) / (columnCount * 6);
    if (vertexRows < 2 || indexRows < 1) {
      RB_EndSurface();
      RB_StartSurface(tess.shader, tess.batchFog);
      continue;
    }
    int strip = indexRows;
    if (vertexRows < indexRows + 1) {
      strip = vertexRows - 1;
    }
    if (done + strip > rowCount) {
      strip = rowCount - done;
    }
    const int base = tess.vertexTotal;
    int at = base;
    const drawvertex_t* vertexes = grid->vertexes;
    const int width = grid->width;
    for (int r = 0; r < strip; r++) {
      const drawvertex_t* row = vertexes + rows[done + r] * width;
      for (int c = 0; c < columnCount; c++) {
        PutVertex(at++, row[columns[c]], normals, mask);
      }
    }
    uint32_t* out = &tess.indexes[tess.indexTotal];
    for (int r = 0; r < strip - 1; r++) {
      for (int c = 0; c < columnCount - 1; c++) {
        const uint32_t p = static_cast<uint32_t>(base + r * columnCount + c);
        const uint32_t below = p + static_cast<uint32_t>(columnCount);
        *out++ = p;
        *out++ = below;
        *out++ = p + 1;
        *out++ = p + 1;
        *out++ = below;
        *out++ = below + 1;
      }
    }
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
