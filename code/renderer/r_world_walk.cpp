// The world's part of a view: the leaves the view's cluster can see (rebuilt only when the
// cluster, the area mask or r_showcluster change), the walk of the tree that drops subtrees
// outside the frustum and splits the dynamic lights between children, the culls of each
// surface by its type, the dynamic-light bits of the surfaces, and the inline brush models.
#include <cmath>
#include <cstring>

#include "renderer/r_light.h"
#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_view.h"
#include "renderer/r_world.h"
#include "renderer/r_world_query.h"

namespace {

// A face this near behind its plane is still drawn, so that the eye on the plane sees it.
constexpr float FACE_CULL_EPSILON = 8.0f;
constexpr int32_t CONTENTS_SOLID_LEAF = 1;

int LightBit(int i) { return static_cast<int>(1u << i); }

int32_t& FrameMaskOf(int32_t masks[2]) { return masks[tr.smpFrame & 1]; }

bool CullPatch(const gridmesh_t* grid) {
  if (r_nocurves->valueInt) {
    return true;
  }
  const int sphere = tr.currentEntityNum != WORLD_ENTITY ? R_CullLocalSphere(grid->sphereCenter, grid->sphereRadius)
                                                         : R_CullSphere(grid->sphereCenter, grid->sphereRadius);
  if (sphere == CULL_OUT) {
    tr.pc.patchSphereOut++;
    return true;
  }
  if (sphere == CULL_IN) {
    tr.pc.patchSphereIn++;
    return false;
  }
  tr.pc.patchSphereClip++;
  switch (R_CullLocalBounds(grid->cullBounds)) {
    case CULL_OUT: tr.pc.patchBoxOut++; return true;
    case CULL_IN: tr.pc.patchBoxIn++; return false;
    default: tr.pc.patchBoxClip++; return false;
  }
}

// Faces are culled from the copy of their plane in the surface list, so the common case reads
// no surface record.
bool CullWorldSurface(const worldsurface_t* surface) {
  if (r_nocull->valueInt) {
    return false;
  }
  const int32_t* data = surface->data;
  switch (surface->surfaceType) {
    case STYPE_GRID: return CullPatch(reinterpret_cast<const gridmesh_t*>(data));
    case STYPE_TRIANGLES: return R_CullLocalBounds(reinterpret_cast<const trisurface_t*>(data)->bounds) == CULL_OUT;
    case STYPE_FACE: {
      const int cullMode = surface->shader->cullMode;
      if (cullMode == CULL_TWOSIDED || !r_facePlaneCull->valueInt) {
        return false;
      }
      const float d = Math_DotVectors(tr.orient.viewOrigin, surface->cullNormal);
      if (cullMode == CULL_FRONT) {
        return d < surface->cullDist - FACE_CULL_EPSILON;
      }
      return d > surface->cullDist + FACE_CULL_EPSILON;
    }
    default: return false;
  }
}

int DlightFaceBits(int bits, facesurface_t* face) {
  for (int i = 0; i < tr.scene.dlightCount; i++) {
    if (!(bits & LightBit(i))) continue;
    const dynlight_t& light = tr.scene.dlights[i];
    const float d = Math_DotVectors(light.origin, face->plane.normal) - face->plane.dist;
    if (d < -light.radius || d > light.radius) {
      bits &= ~LightBit(i);
    }
  }
  if (!bits) {
    tr.pc.dlightSurfacesCulled++;
  }
  FrameMaskOf(face->dlightMask) = bits;
  return bits;
}

int DlightPatchBits(int bits, gridmesh_t* grid) {
  for (int i = 0; i < tr.scene.dlightCount; i++) {
    if (!(bits & LightBit(i))) continue;
    const dynlight_t& light = tr.scene.dlights[i];
    for (int k = 0; k < 3; k++) {
      if (light.origin[k] - light.radius > grid->cullBounds[1][k] ||
          light.origin[k] + light.radius < grid->cullBounds[0][k]) {
        bits &= ~LightBit(i);
        break;
      }
    }
  }
  if (!bits) {
    tr.pc.dlightSurfacesCulled++;
  }
  FrameMaskOf(grid->dlightMask) = bits;
  return bits;
}

int DlightSurfaceBits(int bits, int32_t* data) {
  int result = 0;
  switch (*data) {
    case STYPE_FACE: result = DlightFaceBits(bits, reinterpret_cast<facesurface_t*>(data)); break;
    case STYPE_GRID: result = DlightPatchBits(bits, reinterpret_cast<gridmesh_t*>(data)); break;
    case STYPE_TRIANGLES:
      FrameMaskOf(reinterpret_cast<trisurface_t*>(data)->dlightMask) = bits;
      result = bits;
      break;
    default: break;
  }
  if (result) {
    tr.pc.dlightSurfaces++;
  }
  return result;
}

void AddWorldSurface(worldsurface_t* surface, int lightBits) {
  if (surface->passStamp == tr.viewCount) {
    return;
  }
  surface->passStamp = tr.viewCount;
  if (CullWorldSurface(surface)) {
    return;
  }
  int flag = 0;
  if (lightBits) {
    flag = DlightSurfaceBits(lightBits, surface->data) != 0;
  }
  R_PushDrawSurface(surface->data, surface->shader, surface->fogNumber, flag);
}

// A frustum plane as the walk tests boxes against it: the normal and distance in doubles and,
// for each axis, the box value (0..2 the mins, 3..5 the maxs) of the far and of the near corner.
struct walkplane_t {
  double normal[3];
  double dist;
  int farCorner[3];
  int nearCorner[3];
  const planerec_t* plane;
};

void SetWalkPlane(walkplane_t& out, const planerec_t* plane) {
  for (int k = 0; k < 3; k++) {
    out.normal[k] = plane->normal[k];
    const bool negative = (plane->signBits >> k) & 1;
    out.farCorner[k] = negative ? k : k + 3;
    out.nearCorner[k] = negative ? k + 3 : k;
  }
  out.dist = plane->dist;
  out.plane = plane;
}

enum { SUM_BELOW = -1, SUM_ABOVE = 1, SUM_UNSURE = 0 };

// The corner's distance to the plane, when its sign is certain: the products of floats are
// exact in doubles and the rounded sum is trusted only clear of its error bound (the bound
// and the order of the additions are those of the exact test).
inline int CornerSide(const walkplane_t& p, const float* box, const int corner[3]) {
  const double p0 = p.normal[0] * box[corner[0]];
  const double p1 = p.normal[1] * box[corner[1]];
  const double p2 = p.normal[2] * box[corner[2]];
  const double estimate = ((p0 + p1) + p2) - p.dist;
  const double magnitude = std::fabs(p0) + std::fabs(p1) + std::fabs(p2) + std::fabs(p.dist);
  const double bound = magnitude * 0x1p-50;
  if (!(magnitude < INFINITY)) {
    return SUM_UNSURE;
  }
  return estimate > bound ? SUM_ABOVE : estimate < -bound ? SUM_BELOW : SUM_UNSURE;
}

// Math_BoxPlaneSide's answer, most often without its call: a far corner behind the plane puts
// the near one behind too; only a corner within rounding of the plane needs the exact test.
inline int BoxSide(const walkplane_t& p, const float* box) {
  const int far = CornerSide(p, box, p.farCorner);
  if (far == SUM_BELOW) {
    return BOXSIDE_BACK;
  }
  const int near = far == SUM_ABOVE ? CornerSide(p, box, p.nearCorner) : SUM_UNSURE;
  if (near == SUM_UNSURE) {
    return Math_BoxPlaneSide(box, box + 3, p.plane);
  }
  return near == SUM_ABOVE ? BOXSIDE_FRONT : BOXSIDE_BOTH;
}

// Splits the dynamic lights of a decision node between its two sides.
void SplitLights(int n, int lightBits, int* front, int* back) {
  const planerec_t* plane = worldData.nodes[n].plane;
  *front = 0;
  *back = 0;
  for (int i = 0; i < tr.scene.dlightCount; i++) {
    if (!(lightBits & LightBit(i))) continue;
    const dynlight_t& light = tr.scene.dlights[i];
    const float d = Math_DotVectors(light.origin, plane->normal) - plane->dist;
    if (d > -light.radius) *front |= LightBit(i);
    if (d < light.radius) *back |= LightBit(i);
  }
}

// The walk of the tree from node 0, front children first: subtrees without a visible leaf or
// outside the frustum are dropped at their top, and each leaf walked widens the visible bounds
// and adds its surfaces. The back children wait on a stack of the world's, so that the walk's
// state stays in registers.
void WalkWorldNodes(int planeBits, int lightBits) {
  const walknode_t* nodes = worldData.walkNodes;
  const uint8_t* marks = worldData.visibleMarks;
  const int split = worldData.splitNodeCount;
  worldsurface_t** leafSurfaces = worldData.leafSurfaces;
  walkstep_t* stack = worldData.walkStack;
  walkplane_t frustum[4];
  for (int i = 0; i < 4; i++) {
    SetWalkPlane(frustum[i], &tr.view.frustum[i]);
  }
  // The leaves' bounds are whole numbers, so the order of the comparisons does not matter.
  vec3f_t mins;
  vec3f_t maxs;
  Math_CopyVector(tr.view.visibleBounds[0], mins);
  Math_CopyVector(tr.view.visibleBounds[1], maxs);
  int leaves = 0;
  int top = 0;
  stack[top++] = walkstep_t{0, planeBits, lightBits};
  while (top > 0) {
    const walkstep_t step = stack[--top];
    int n = step.node;
    int planes = step.planeBits;
    int lights = step.lightBits;
    for (;;) {
      if (!marks[n]) {
        break;
      }
      const walknode_t* node = &nodes[n];
      bool outside = false;
      for (int i = 0; i < 4; i++) {
        if (!(planes & LightBit(i))) continue;
        const int side = BoxSide(frustum[i], node->box);
        if (side == BOXSIDE_BACK) {
          outside = true;
          break;
        }
        if (side == BOXSIDE_FRONT) {
          planes &= ~LightBit(i);
        }
      }
      if (outside) {
        break;
      }
      if (n >= split) {
        leaves++;
        for (int k = 0; k < 3; k++) {
          const float low = node->box[k] < node->box[k + 3] ? node->box[k] : node->box[k + 3];
          const float high = node->box[k] < node->box[k + 3] ? node->box[k + 3] : node->box[k];
          mins[k] = low < mins[k] ? low : mins[k];
          maxs[k] = high > maxs[k] ? high : maxs[k];
        }
        worldsurface_t** surfaces = leafSurfaces + node->link[0];
        for (int i = 0; i < node->link[1]; i++) {
          AddWorldSurface(surfaces[i], lights);
        }
        break;
      }
      int front = 0;
      int back = 0;
      if (lights) {
        SplitLights(n, lights, &front, &back);
      }
      stack[top++] = walkstep_t{node->link[1], planes, back};
      n = node->link[0];
      lights = front;
    }
  }
  Math_CopyVector(mins, tr.view.visibleBounds[0]);
  Math_CopyVector(maxs, tr.view.visibleBounds[1]);
  tr.pc.leafs += leaves;
}

}  // namespace

void R_MarkVisibleLeaves() {
  if (r_lockpvs->valueInt) {
    return;
  }
  const bspnode_t* leaf = R_PointInLeaf(tr.view.visOrigin);
  const int cluster = leaf->cluster;
  if (cluster == tr.viewCluster && !tr.scene.areamaskChanged && !r_showcluster->changed && tr.visMarksValid) {
    return;
  }
  if (r_showcluster->changed || r_showcluster->valueInt) {
    r_showcluster->changed = 0;
    if (r_showcluster->valueInt) {
      ri.printMessage(RPRINT_ALL, "cluster:%i  area:%i\n", cluster, leaf->area);
    }
  }
  tr.visStamp++;
  tr.viewCluster = cluster;
  tr.visMarksValid = 1;

  const bspnode_t* nodes = worldData.nodes;
  uint8_t* marks = worldData.visibleMarks;
  const size_t nodeCount = static_cast<size_t>(worldData.nodeCount);
  if (r_novis->valueInt || cluster == -1) {
    for (size_t i = 0; i < nodeCount; i++) {
      marks[i] = nodes[i].contents != CONTENTS_SOLID_LEAF;
    }
    return;
  }
  // Only leaves are tested: the loader leaves a decision node's cluster and area at 0, and a
  // decision node marked for that alone has no marked leaf below it, so the walk would only
  // visit it and turn back. The leaves' keys and the marks lie in short arrays of their own,
  // and the marks are carried up the tree in one pass that visits each node below its
  // parent; no node record is read.
  memset(marks, 0, nodeCount);
  const uint8_t* row = R_ClusterVis(cluster);
  const leafkey_t* keys = worldData.leafKeys;
  uint8_t* leafMarks = marks + worldData.splitNodeCount;
  const int leafCount = worldData.nodeCount - worldData.splitNodeCount;
  const uint32_t clusterCount = static_cast<uint32_t>(worldData.clusterCount);
  // A copy of the mask: the byte stores below would otherwise have it read again each time.
  uint8_t areaMask[AREAMASK_BYTES];
  memcpy(areaMask, tr.scene.areamask, sizeof(areaMask));
  for (int i = 0; i < leafCount; i++) {
    const uint32_t c = static_cast<uint32_t>(keys[i].cluster);
    const uint32_t area = static_cast<uint32_t>(keys[i].area);
    const bool hidden = area < MAX_WORLD_AREAS && (areaMask[area >> 3] & (1 << (area & 7)));
    leafMarks[i] = c < clusterCount && (row[c >> 3] & (1 << (c & 7))) && !hidden;
  }
  const markstep_t* steps = worldData.markSteps;
  const int stepCount = worldData.markStepCount;
  for (int i = 0; i < stepCount; i++) {
    marks[steps[i].node] = marks[steps[i].children[0]] | marks[steps[i].children[1]];
  }
}

bool R_NodeMarked(int nodeNumber) {
  return nodeNumber >= 0 && nodeNumber < worldData.nodeCount && worldData.visibleMarks[nodeNumber];
}

void R_AddWorld() {
  if (!r_drawworld->valueInt || (tr.scene.viewFlags & VIEWF_NO_WORLD) || !rworld.current) {
    return;
  }
  tr.currentEntityNum = WORLD_ENTITY;
  tr.shiftedEntityNum = WORLD_ENTITY << SORTKEY_ENTITY_SHIFT;
  tr.currentEntity = &tr.worldEntity;
  tr.orient = tr.view.worldOrient;
  R_MarkVisibleLeaves();
  Math_ResetBounds(tr.view.visibleBounds[0], tr.view.visibleBounds[1]);
  if (tr.scene.dlightCount > MAX_DYNLIGHTS) {
    tr.scene.dlightCount = MAX_DYNLIGHTS;
  }
  const int lights = tr.scene.dlightCount >= 32 ? -1 : (1 << tr.scene.dlightCount) - 1;
  WalkWorldNodes(r_nocull->valueInt ? 0 : 15, lights);
}

void R_AddBrushModel(rentity_t* entity) {
  const modelrec_t* model = R_ModelForHandle(entity->entity.modelHandle);
  brushmodel_t* brush = model ? model->brushModel : nullptr;
  if (!brush || R_CullLocalBounds(brush->bounds) == CULL_OUT) {
    return;
  }
  R_DlightBrushModel(brush, entity, tr.scene.dlights, tr.scene.dlightCount, &tr.orient);
  for (int i = 0; i < brush->surfaceCount; i++) {
    AddWorldSurface(&brush->firstSurface[i], entity->needsDlights);
  }
}
