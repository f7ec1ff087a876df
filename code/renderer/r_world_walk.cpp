// The world's part of a view: the leaves the view's cluster can see (rebuilt only when the
// cluster, the area mask or r_showcluster change), the walk of the tree that drops subtrees
// outside the frustum and splits the dynamic lights between children, the culls of each
// surface by its type, the dynamic-light bits of the surfaces, and the inline brush models.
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

// The view's visible bounds take in a corner of each leaf walked (here rather than a call into
// the math library, as it runs for every leaf).
inline void ExtendVisibleBounds(const vec3f_t p) {
  vec3f_t& mins = tr.view.visibleBounds[0];
  vec3f_t& maxs = tr.view.visibleBounds[1];
  for (int i = 0; i < 3; i++) {
    if (p[i] < mins[i]) mins[i] = p[i];
    if (p[i] > maxs[i]) maxs[i] = p[i];
  }
}

void WalkWorldNodes(bspnode_t* node, int planeBits, int lightBits) {
  for (;;) {
    if (node->visStamp != tr.visStamp) {
      return;
    }
    if (!r_nocull->valueInt) {
      for (int i = 0; i < 4; i++) {
        if (!(planeBits & LightBit(i))) continue;
        const int side = Math_BoxPlaneSide(node->mins, node->maxs, &tr.view.frustum[i]);
        if (side == 2) {
          return;
        }
        if (side == 1) {
          planeBits &= ~LightBit(i);
        }
      }
    }
    if (node->contents != -1) {
      break;
    }
    int front = 0;
    int back = 0;
    for (int i = 0; i < tr.scene.dlightCount; i++) {
      if (!(lightBits & LightBit(i))) continue;
      const dynlight_t& light = tr.scene.dlights[i];
      const float d = Math_DotVectors(light.origin, node->plane->normal) - node->plane->dist;
      if (d > -light.radius) front |= LightBit(i);
      if (d < light.radius) back |= LightBit(i);
    }
    WalkWorldNodes(node->children[0], planeBits, front);
    node = node->children[1];
    lightBits = back;
  }
  tr.pc.leafs++;
  ExtendVisibleBounds(node->mins);
  ExtendVisibleBounds(node->maxs);
  for (int i = 0; i < node->leafSurfaceCount; i++) {
    AddWorldSurface(node->firstLeafSurface[i], lightBits);
  }
}

bool AreaHidden(int area) {
  return area >= 0 && area < MAX_WORLD_AREAS && (tr.scene.areamask[area >> 3] & (1 << (area & 7)));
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

  bspnode_t* nodes = worldData.nodes;
  if (r_novis->valueInt || cluster == -1) {
    for (int i = 0; i < worldData.nodeCount; i++) {
      if (nodes[i].contents != CONTENTS_SOLID_LEAF) {
        nodes[i].visStamp = tr.visStamp;
      }
    }
    return;
  }
  // Only leaves are tested: the loader leaves a decision node's cluster and area at 0, and a
  // decision node stamped for that alone has no stamped leaf below it, so the walk would only
  // visit it and turn back. The leaves' keys lie side by side; a leaf's record is touched
  // only when it is seen.
  const uint8_t* row = R_ClusterVis(cluster);
  const leafkey_t* keys = worldData.leafKeys;
  const int leafCount = worldData.nodeCount - worldData.splitNodeCount;
  bspnode_t* leaves = nodes + worldData.splitNodeCount;
  const uint32_t clusterCount = static_cast<uint32_t>(worldData.clusterCount);
  for (int i = 0; i < leafCount; i++) {
    const uint32_t c = static_cast<uint32_t>(keys[i].cluster);
    if (c >= clusterCount || !(row[c >> 3] & (1 << (c & 7)))) {
      continue;
    }
    if (AreaHidden(keys[i].area)) {
      continue;
    }
    for (bspnode_t* up = &leaves[i]; up && up->visStamp != tr.visStamp; up = up->parent) {
      up->visStamp = tr.visStamp;
    }
  }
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
  WalkWorldNodes(&worldData.nodes[0], 15, lights);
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
