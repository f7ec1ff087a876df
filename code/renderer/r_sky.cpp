// The sky: a sky batch's triangles are not drawn themselves but tell which parts of a cube
// around the eye can be seen. Those parts of the far box (six pictures) are drawn at the far
// end of the depth range, and a curved cloud layer, whose texture coordinates come from a
// sphere at the cloud height, is built into the batch and drawn with the shader's own stages.
#include <cmath>
#include <cstring>

#include "common/lib/text.h"
#include "renderer/r_local.h"
#include "renderer/r_sky.h"

rsky_t rsky;

namespace {

// The planes through the eye that cut a polygon into the parts that fall on each face.
constexpr float kClipPlanes[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1}, {0, 1, 1}, {1, 0, 1}, {-1, 0, 1}};
constexpr float kOnPlane = 0.1f;

// Entries k name component k - 1 of a vector, a negative k the negated component -k - 1.
// A direction to a face's (s, t, depth):
constexpr int kDirectionToFace[6][3] = {{-2, 3, 1}, {2, 3, -1}, {1, 3, 2}, {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
// A face's (s x size, t x size, size) to a direction:
constexpr int kFaceToDirection[6][3] = {{3, -1, 2}, {-3, 1, 2}, {1, 3, 2}, {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// The far-box picture of each face (the pictures are listed rt, bk, lf, ft, up, dn).
constexpr int kFarBoxPicture[6] = {0, 2, 1, 3, 4, 5};

// Clouds never cover the bottom face.
constexpr int kCloudFaces = 5;

inline float Entry(const float* v, int k) { return k < 0 ? -v[-k - 1] : v[k - 1]; }

// The face a direction falls on: the axis of its largest component.
int FaceOfDirection(const vec3f_t v) {
  const float ax = std::fabs(v[0]);
  const float ay = std::fabs(v[1]);
  const float az = std::fabs(v[2]);
  if (ax > ay && ax > az) {
    return v[0] < 0 ? 1 : 0;
  }
  if (ay > az && ay > ax) {
    return v[1] < 0 ? 3 : 2;
  }
  return v[2] < 0 ? 5 : 4;
}

void AddSkyPolygon(int count, const vec3f_t* points) {
  vec3f_t sum = {0, 0, 0};
  for (int i = 0; i < count; i++) {
    Math_AddVectors(sum, points[i], sum);
  }
  const int face = FaceOfDirection(sum);
  const int* entries = kDirectionToFace[face];
  for (int i = 0; i < count; i++) {
    const float depth = Entry(points[i], entries[2]);
    if (depth < 0.001f) {
      continue;  // behind the eye or on its plane
    }
    const float st[2] = {Entry(points[i], entries[0]) / depth, Entry(points[i], entries[1]) / depth};
    for (int c = 0; c < 2; c++) {
      if (st[c] < rsky.faceMins[face][c]) rsky.faceMins[face][c] = st[c];
      if (st[c] > rsky.faceMaxs[face][c]) rsky.faceMaxs[face][c] = st[c];
    }
  }
}

// The grid of the face being built: points and texture coordinates, [t][s].
struct skygrid_t {
  vec3f_t points[SKY_GRID][SKY_GRID];
  float texCoords[SKY_GRID][SKY_GRID][2];
  float texMin, texMax;
};
skygrid_t grid;

// A face's visible rectangle snapped outward to the grid; false when it is empty.
struct gridrect_t {
  int sMin, sMax, tMin, tMax;  // -4..4
};
bool SnappedRectangle(int face, gridrect_t* out) {
  float mins[2];
  float maxs[2];
  for (int c = 0; c < 2; c++) {
    mins[c] = std::floor(rsky.faceMins[face][c] * SKY_HALF_SUBDIVISIONS) / SKY_HALF_SUBDIVISIONS;
    maxs[c] = std::ceil(rsky.faceMaxs[face][c] * SKY_HALF_SUBDIVISIONS) / SKY_HALF_SUBDIVISIONS;
  }
  if (mins[0] >= maxs[0] || mins[1] >= maxs[1]) {
    return false;
  }
  int bounds[4];
  const float values[4] = {mins[0], maxs[0], mins[1], maxs[1]};
  for (int i = 0; i < 4; i++) {
    int v = static_cast<int>(std::lrint(values[i] * SKY_HALF_SUBDIVISIONS));
    if (v < -SKY_HALF_SUBDIVISIONS) v = -SKY_HALF_SUBDIVISIONS;
    if (v > SKY_HALF_SUBDIVISIONS) v = SKY_HALF_SUBDIVISIONS;
    bounds[i] = v;
  }
  *out = gridrect_t{bounds[0], bounds[1], bounds[2], bounds[3]};
  return true;
}

float BoxSize() { return backEnd.view.zFar / 1.75f; }

float ClampTexCoord(float v) {
  if (v < grid.texMin) return grid.texMin;
  if (v > grid.texMax) return grid.texMax;
  return v;
}

// The points of the face's rectangle, and for the far box their picture coordinates.
void FillGrid(int face, const gridrect_t& r, bool farBox) {
  const float size = BoxSize();
  for (int t = r.tMin; t <= r.tMax; t++) {
    for (int s = r.sMin; s <= r.sMax; s++) {
      const int gt = t + SKY_HALF_SUBDIVISIONS;
      const int gs = s + SKY_HALF_SUBDIVISIONS;
      const float fs = static_cast<float>(s) / SKY_HALF_SUBDIVISIONS;
      const float ft = static_cast<float>(t) / SKY_HALF_SUBDIVISIONS;
      R_SkyFacePoint(face, fs, ft, size, grid.points[gt][gs]);
      if (farBox) {
        grid.texCoords[gt][gs][0] = ClampTexCoord((fs + 1) * 0.5f);
        grid.texCoords[gt][gs][1] = 1.0f - ClampTexCoord((ft + 1) * 0.5f);
      } else {
        grid.texCoords[gt][gs][0] = rsky.cloudTexCoords[face][gt][gs][0];
        grid.texCoords[gt][gs][1] = rsky.cloudTexCoords[face][gt][gs][1];
      }
    }
  }
}

// The far box is drawn around the eye: its points are offset by the view origin.
void DrawFarBox(const shaderrec_t* shader) {
  grid.texMin = 0.0f;
  grid.texMax = 1.0f;
  memset(grid.texCoords, 0, sizeof(grid.texCoords));
  const float* eye = backEnd.view.orient.origin;
  for (int face = 0; face < 6; face++) {
    gridrect_t r;
    if (!SnappedRectangle(face, &r)) {
      continue;
    }
    FillGrid(face, r, true);
    for (int t = r.tMin; t <= r.tMax; t++) {
      for (int s = r.sMin; s <= r.sMax; s++) {
        float* p = grid.points[t + SKY_HALF_SUBDIVISIONS][s + SKY_HALF_SUBDIVISIONS];
        Math_AddVectors(p, eye, p);
      }
    }
    GL_Bind(shader->sky.farBoxImages[kFarBoxPicture[face]]);
    for (int t = r.tMin + SKY_HALF_SUBDIVISIONS; t < r.tMax + SKY_HALF_SUBDIVISIONS; t++) {
      gl.Begin(GL_TRIANGLE_STRIP);
      for (int s = r.sMin + SKY_HALF_SUBDIVISIONS; s <= r.sMax + SKY_HALF_SUBDIVISIONS; s++) {
        gl.TexCoord2fv(grid.texCoords[t][s]);
        gl.Vertex3fv(grid.points[t][s]);
        gl.TexCoord2fv(grid.texCoords[t + 1][s]);
        gl.Vertex3fv(grid.points[t + 1][s]);
      }
      gl.End();
    }
  }
}

// Appends the rectangle's grid points to the batch, and for the first cloud stage the
// triangles over them.
void FillCloudySkySide(const gridrect_t& r, bool addIndexes) {
  const int first = tess.vertexTotal;
  const float* eye = backEnd.view.orient.origin;
  for (int t = r.tMin + SKY_HALF_SUBDIVISIONS; t <= r.tMax + SKY_HALF_SUBDIVISIONS; t++) {
    for (int s = r.sMin + SKY_HALF_SUBDIVISIONS; s <= r.sMax + SKY_HALF_SUBDIVISIONS; s++) {
      const int v = tess.vertexTotal;
      Math_AddVectors(grid.points[t][s], eye, tess.xyz[v]);
      tess.texCoords[v][0][0] = grid.texCoords[t][s][0];
      tess.texCoords[v][0][1] = grid.texCoords[t][s][1];
      if (++tess.vertexTotal >= SHADER_MAX_VERTEXES) {
        R_Error(ERRC_DROP, "SHADER_MAX_VERTEXES hit in FillCloudySkySide()\n");
      }
    }
  }
  if (!addIndexes) {
    return;
  }
  const int w = r.sMax - r.sMin + 1;
  const int rows = r.tMax - r.tMin;
  for (int t = 0; t < rows; t++) {
    for (int s = 0; s < w - 1; s++) {
      uint32_t* out = &tess.indexes[tess.indexTotal];
      const uint32_t p = static_cast<uint32_t>(first + s + t * w);
      const uint32_t below = p + static_cast<uint32_t>(w);
      out[0] = p;
      out[1] = below;
      out[2] = p + 1;
      out[3] = below;
      out[4] = below + 1;
      out[5] = p + 1;
      tess.indexTotal += 6;
    }
  }
}

void BuildCloudLayer(const shaderrec_t* shader) {
  grid.texMin = 1.0f / 256.0f;
  grid.texMax = 255.0f / 256.0f;
  tess.vertexTotal = 0;
  tess.indexTotal = 0;
  if (shader->sky.cloudLayerHeight == 0.0f) {
    return;
  }
  for (int stage = 0; stage < MAX_SHADER_STAGES && shader->stages[stage]; stage++) {
    for (int face = 0; face < kCloudFaces; face++) {
      gridrect_t r;
      if (!SnappedRectangle(face, &r)) {
        continue;
      }
      FillGrid(face, r, false);
      FillCloudySkySide(r, stage == 0);
    }
  }
}

// Every triangle of the batch, relative to the eye, widens the faces it covers.
void ClipBatchTriangles() {
  R_ClearSkyFaces();
  const float* eye = backEnd.view.orient.origin;
  for (int i = 0; i + 2 < tess.indexTotal; i += 3) {
    vec3f_t points[3];
    for (int j = 0; j < 3; j++) {
      Math_SubtractVectors(tess.xyz[tess.indexes[i + j]], eye, points[j]);
    }
    R_ClipSkyPolygon(3, points, 0);
  }
}

}  // namespace

void R_ClearSkyFaces() {
  for (int face = 0; face < 6; face++) {
    rsky.faceMins[face][0] = rsky.faceMins[face][1] = 9999.0f;
    rsky.faceMaxs[face][0] = rsky.faceMaxs[face][1] = -9999.0f;
  }
}

void R_ClipSkyPolygon(int count, const vec3f_t* points, int stage) {
  if (count > SKY_MAX_CLIP_VERTS - 2) {
    R_Error(ERRC_DROP, "ClipSkyPolygon: MAX_CLIP_VERTS");
  }
  if (stage == 6) {
    AddSkyPolygon(count, points);
    return;
  }
  enum { FRONT, BACK, ON };
  float dists[SKY_MAX_CLIP_VERTS];
  int sides[SKY_MAX_CLIP_VERTS];
  bool front = false;
  bool back = false;
  for (int i = 0; i < count; i++) {
    const float d = Math_DotVectors(points[i], kClipPlanes[stage]);
    dists[i] = d;
    if (d > kOnPlane) {
      front = true;
      sides[i] = FRONT;
    } else if (d < -kOnPlane) {
      back = true;
      sides[i] = BACK;
    } else {
      sides[i] = ON;
    }
  }
  if (!front || !back) {
    R_ClipSkyPolygon(count, points, stage + 1);
    return;
  }
  vec3f_t lists[2][SKY_MAX_CLIP_VERTS];
  int counts[2] = {0, 0};
  for (int i = 0; i < count; i++) {
    const int next = (i + 1) % count;
    const float* p = points[i];
    switch (sides[i]) {
      case FRONT:
        Math_CopyVector(p, lists[0][counts[0]++]);
        break;
      case BACK:
        Math_CopyVector(p, lists[1][counts[1]++]);
        break;
      default:
        Math_CopyVector(p, lists[0][counts[0]++]);
        Math_CopyVector(p, lists[1][counts[1]++]);
        break;
    }
    if (sides[i] == ON || sides[next] == ON || sides[next] == sides[i]) {
      continue;
    }
    const float f = dists[i] / (dists[i] - dists[next]);
    vec3f_t crossing;
    for (int c = 0; c < 3; c++) {
      crossing[c] = p[c] + f * (points[next][c] - p[c]);
    }
    Math_CopyVector(crossing, lists[0][counts[0]++]);
    Math_CopyVector(crossing, lists[1][counts[1]++]);
  }
  R_ClipSkyPolygon(counts[0], lists[0], stage + 1);
  R_ClipSkyPolygon(counts[1], lists[1], stage + 1);
}

void R_SkyFacePoint(int face, float s, float t, float size, vec3f_t out) {
  const float b[3] = {s * size, t * size, size};
  for (int j = 0; j < 3; j++) {
    out[j] = Entry(b, kFaceToDirection[face][j]);
  }
}

void RB_StageIteratorSky() {
  if (r_fastsky->valueInt) {
    return;  // the view's clear stands in for the sky
  }
  const shaderrec_t* shader = tess.shader;
  ClipBatchTriangles();
  if (r_showsky->valueInt) {
    gl.DepthRange(0.0, 0.0);
  } else {
    gl.DepthRange(1.0, 1.0);
  }
  if (shader->sky.farBoxImages[0] && shader->sky.farBoxImages[0] != rimg.defaultImage) {
    const float light = rimg.identityLightScale;
    gl.Color3f(light, light, light);
    GL_State(0);
    DrawFarBox(shader);
  }
  BuildCloudLayer(shader);
  if (tess.indexTotal > 0) {
    RB_StageIteratorGeneric();
  }
  gl.DepthRange(0.0, 1.0);
  backEnd.skyRenderedThisView = 1;
}

void R_BuildCloudTexCoords(float cloudLayerHeight) {
  // The directions only need a length: the box of a 1024-unit far clip.
  const float size = 1024.0f / 1.75f;
  const float R = SKY_CLOUD_RADIUS;
  const float h = cloudLayerHeight;
  for (int face = 0; face < 6; face++) {
    for (int t = 0; t < SKY_GRID; t++) {
      for (int s = 0; s < SKY_GRID; s++) {
        vec3f_t v;
        R_SkyFacePoint(face, static_cast<float>(s - SKY_HALF_SUBDIVISIONS) / SKY_HALF_SUBDIVISIONS,
                       static_cast<float>(t - SKY_HALF_SUBDIVISIONS) / SKY_HALF_SUBDIVISIONS, size, v);
        // The distance along v from the eye to the sphere of radius R + h about (0, 0, -R).
        const float root = std::sqrt(v[2] * v[2] * R * R + 2 * v[0] * v[0] * R * h + v[0] * v[0] * h * h +
                                     2 * v[1] * v[1] * R * h + v[1] * v[1] * h * h + 2 * v[2] * v[2] * R * h +
                                     v[2] * v[2] * h * h);
        const float p = (-2 * v[2] * R + 2 * root) / (2 * Math_DotVectors(v, v));
        vec3f_t w;
        Math_ScaleVector(v, p, w);
        w[2] += R;
        Math_NormalizeVector(w);
        rsky.cloudTexCoords[face][t][s][0] = Com_ArcCosine(w[0]);
        rsky.cloudTexCoords[face][t][s][1] = Com_ArcCosine(w[1]);
      }
    }
  }
}
