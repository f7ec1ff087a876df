// Decal marks. The polygon and its projection bound a volume: one plane through each edge
// along the projection, a near plane a little in front of the polygon and a far one behind
// the projection's end. The world's tree is walked with the volume's box to collect the
// faces and grids that can take a mark (at most 64, each once), and each of their triangles
// is clipped by the planes; what remains is handed back as fragments.
#include "renderer/r_marks.h"

#include <cstring>

#include "common/lib/mathlib.h"
#include "renderer/r_local.h"
#include "renderer/r_world.h"

namespace {

constexpr int MARK_POLY_POINTS = 64;
constexpr int MARK_MAX_SURFACES = 64;
constexpr int MARK_WORK_POINTS = 64;
// A polygon this large is not clipped: its pieces could outgrow the work buffers.
constexpr int MARK_CLIP_LIMIT = MARK_WORK_POINTS - 2;
constexpr float MARK_CLIP_EPSILON = 0.5f;
// Surfaces that never take marks: no impact, no marks, fog volumes.
constexpr int32_t SURFACE_NO_MARK_BITS = 0x10 | 0x20;
constexpr int32_t CONTENTS_FOG_VOLUME = 0x40;

enum { SIDE_FRONT, SIDE_BACK, SIDE_ON };

struct markplane_t {
  vec3f_t normal;
  float dist;
};

struct markquery_t {
  vec3f_t mins, maxs;
  vec3f_t dir;
  markplane_t planes[MARK_POLY_POINTS + 2];
  int planeCount;
  int pass;
  worldsurface_t* surfaces[MARK_MAX_SURFACES];
  int surfaceCount;
  // The caller's buffers.
  int maxPoints, maxFragments;
  float (*points)[3];
  decalfragment_t* fragments;
  int pointCount, fragmentCount;
};

void FastNormalize(vec3f_t v) {
  const float scale = Math_InvSqrt(Math_DotVectors(v, v));
  Math_ScaleVector(v, scale, v);
}

// Clips the polygon by one plane, keeping the side its normal points to: the number of
// points written to out (at most MARK_WORK_POINTS).
int ClipToPlane(const vec3f_t* in, int count, const markplane_t& plane, vec3f_t* out) {
  if (count >= MARK_CLIP_LIMIT) {
    return 0;
  }
  float dists[MARK_WORK_POINTS + 1];
  int sides[MARK_WORK_POINTS + 1];
  int fronts = 0, backs = 0;
  for (int i = 0; i < count; i++) {
    dists[i] = Math_DotVectors(in[i], plane.normal) - plane.dist;
    sides[i] = dists[i] > MARK_CLIP_EPSILON ? SIDE_FRONT : dists[i] < -MARK_CLIP_EPSILON ? SIDE_BACK : SIDE_ON;
    fronts += sides[i] == SIDE_FRONT;
    backs += sides[i] == SIDE_BACK;
  }
  if (!fronts) {
    return 0;
  }
  if (!backs) {
    memcpy(out, in, sizeof(vec3f_t) * static_cast<size_t>(count));
    return count;
  }
  dists[count] = dists[0];
  sides[count] = sides[0];
  // A convex polygon gains at most one point; points that are not a convex polygon (not
  // numbers, say) must still not overrun the buffer.
  int written = 0;
  for (int i = 0; i < count; i++) {
    const float* p = in[i];
    if (written + 2 > MARK_WORK_POINTS) {
      return 0;
    }
    if (sides[i] == SIDE_ON) {
      Math_CopyVector(p, out[written++]);
      continue;
    }
    if (sides[i] == SIDE_FRONT) {
      Math_CopyVector(p, out[written++]);
    }
    if (sides[i + 1] == SIDE_ON || sides[i + 1] == sides[i]) {
      continue;
    }
    const float* q = in[(i + 1) % count];
    const float t = dists[i] == dists[i + 1] ? 0.0f : dists[i] / (dists[i] - dists[i + 1]);
    for (int k = 0; k < 3; k++) out[written][k] = p[k] + t * (q[k] - p[k]);
    written++;
  }
  return written;
}

// Clips one triangle by every plane and hands back what is left, when it fits.
void ClipTriangle(markquery_t* q, const float* a, const float* b, const float* c) {
  vec3f_t work[2][MARK_WORK_POINTS];
  Math_CopyVector(a, work[0][0]);
  Math_CopyVector(b, work[0][1]);
  Math_CopyVector(c, work[0][2]);
  int count = 3;
  int from = 0;
  for (int i = 0; i < q->planeCount; i++) {
    count = ClipToPlane(work[from], count, q->planes[i], work[from ^ 1]);
    from ^= 1;
    if (!count) {
      return;
    }
  }
  if (count + q->pointCount > q->maxPoints) {
    return;
  }
  decalfragment_t& fragment = q->fragments[q->fragmentCount++];
  fragment.firstPoint = q->pointCount;
  fragment.pointCount = count;
  memcpy(q->points[q->pointCount], work[from], sizeof(vec3f_t) * static_cast<size_t>(count));
  q->pointCount += count;
}

bool TakesMarks(const worldsurface_t* surface, const markquery_t& q) {
  const shaderrec_t* shader = surface->shader;
  if ((shader->surfaceFlags & SURFACE_NO_MARK_BITS) || (shader->contentFlags & CONTENTS_FOG_VOLUME)) {
    return false;
  }
  const int32_t type = *surface->data;
  if (type == STYPE_FACE) {
    const auto* face = reinterpret_cast<const facesurface_t*>(surface->data);
    return Math_BoxPlaneSide(q.mins, q.maxs, &face->plane) == 3 &&
           Math_DotVectors(face->plane.normal, q.dir) <= -0.5f;
  }
  return type == STYPE_GRID;
}

void CollectSurfaces(const bspnode_t* node, markquery_t* q) {
  while (node->contents == -1) {
    const int side = Math_BoxPlaneSide(q->mins, q->maxs, node->plane);
    if (side == 3) {
      CollectSurfaces(node->children[0], q);
      node = node->children[1];
    } else {
      node = node->children[side == 1 ? 0 : 1];
    }
  }
  for (int i = 0; i < node->leafSurfaceCount && q->surfaceCount < MARK_MAX_SURFACES; i++) {
    worldsurface_t* surface = node->firstLeafSurface[i];
    if (surface->passStamp == q->pass) {
      continue;
    }
    surface->passStamp = q->pass;
    if (TakesMarks(surface, *q)) {
      q->surfaces[q->surfaceCount++] = surface;
    }
  }
}

// The triangle's normal faces against the projection by more than the threshold.
bool Facing(const float* p0, const float* p1, const float* p2, const vec3f_t dir, float threshold) {
  vec3f_t a, b, normal;
  Math_SubtractVectors(p0, p1, a);
  Math_SubtractVectors(p2, p1, b);
  Math_CrossVectors(a, b, normal);
  FastNormalize(normal);
  return Math_DotVectors(normal, dir) < threshold;
}

// False once the fragment buffer is full.
bool MarkGrid(const gridmesh_t* grid, markquery_t* q) {
  const int width = grid->width;
  for (int m = 0; m + 1 < grid->height; m++) {
    for (int c = 0; c + 1 < width; c++) {
      const float* v00 = grid->vertexes[m * width + c].xyz;
      const float* v10 = grid->vertexes[(m + 1) * width + c].xyz;
      const float* v01 = grid->vertexes[m * width + c + 1].xyz;
      const float* v11 = grid->vertexes[(m + 1) * width + c + 1].xyz;
      if (Facing(v00, v10, v01, q->dir, -0.1f)) {
        ClipTriangle(q, v00, v10, v01);
        if (q->fragmentCount >= q->maxFragments) return false;
      }
      if (Facing(v01, v10, v11, q->dir, -0.05f)) {
        ClipTriangle(q, v01, v10, v11);
        if (q->fragmentCount >= q->maxFragments) return false;
      }
    }
  }
  return true;
}

bool MarkFace(const facesurface_t* face, markquery_t* q) {
  if (Math_DotVectors(face->plane.normal, q->dir) > -0.5f) {
    return true;
  }
  const int32_t* indexes = FaceIndexes(face);
  for (int i = 0; i + 2 < face->indexCount; i += 3) {
    const int32_t a = indexes[i], b = indexes[i + 1], c = indexes[i + 2];
    if (a < 0 || b < 0 || c < 0 || a >= face->pointCount || b >= face->pointCount || c >= face->pointCount) {
      continue;
    }
    ClipTriangle(q, FacePoint(face, a), FacePoint(face, b), FacePoint(face, c));
    if (q->fragmentCount >= q->maxFragments) return false;
  }
  return true;
}

}  // namespace

int RE_MarkDecalFragments(int pointCount, const float (*polygon)[3], const float projection[3], int maxPoints,
                          float (*points)[3], int maxFragments, decalfragment_t* fragments) {
  const bspworld_t* world = rworld.current;
  if (!world || !world->nodes || pointCount < 3 || maxFragments <= 0 || maxPoints <= 0) {
    return 0;
  }
  markquery_t q{};
  q.pass = ++tr.viewCount;
  q.maxPoints = maxPoints;
  q.maxFragments = maxFragments;
  q.points = points;
  q.fragments = fragments;
  Math_NormalizeVectorTo(projection, q.dir);

  Math_ResetBounds(q.mins, q.maxs);
  for (int i = 0; i < pointCount; i++) {
    vec3f_t p;
    Math_ExtendBounds(polygon[i], q.mins, q.maxs);
    Math_AddVectors(polygon[i], projection, p);
    Math_ExtendBounds(p, q.mins, q.maxs);
    Math_AddScaled(polygon[i], -20, q.dir, p);
    Math_ExtendBounds(p, q.mins, q.maxs);
  }

  const int n = pointCount < MARK_POLY_POINTS ? pointCount : MARK_POLY_POINTS;
  const vec3f_t back = {-projection[0], -projection[1], -projection[2]};
  for (int i = 0; i < n; i++) {
    vec3f_t edge;
    Math_SubtractVectors(polygon[(i + 1) % n], polygon[i], edge);
    markplane_t& plane = q.planes[i];
    Math_CrossVectors(edge, back, plane.normal);
    FastNormalize(plane.normal);
    plane.dist = Math_DotVectors(plane.normal, polygon[i]);
  }
  Math_CopyVector(q.dir, q.planes[n].normal);
  q.planes[n].dist = Math_DotVectors(q.dir, polygon[0]) - 32;
  Math_ScaleVector(q.dir, -1, q.planes[n + 1].normal);
  q.planes[n + 1].dist = -Math_DotVectors(q.dir, polygon[0]) - 20;
  q.planeCount = n + 2;

  CollectSurfaces(&world->nodes[0], &q);
  for (int i = 0; i < q.surfaceCount; i++) {
    const int32_t* data = q.surfaces[i]->data;
    const bool room = *data == STYPE_GRID ? MarkGrid(reinterpret_cast<const gridmesh_t*>(data), &q)
                                          : MarkFace(reinterpret_cast<const facesurface_t*>(data), &q);
    if (!room) break;
  }
  return q.fragmentCount;
}
