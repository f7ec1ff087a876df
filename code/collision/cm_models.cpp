// Clip handles and what they resolve to: the world, the level's inline models and the
// temporary box hull (a brush built on spare records after the level's own, so that an
// arbitrary box is traced by the same brush code), plus the simple level accessors.
#include "collision/cm_local.h"
#include "common/error.h"

namespace {

// The temporary box (and capsule) model, outside the level tables.
cmsubmodel_t boxModel;

// The spare records sit right after the level's own.
planerec_t* BoxPlanes() { return &cm.planes[cm.numPlanes]; }
cmbrush_t* BoxBrush() { return &cm.brushes[cm.numBrushes]; }

}  // namespace

void CM_BuildTempBoxHull() {
  planerec_t* boxPlanes = BoxPlanes();
  cmbrush_t* boxBrush = BoxBrush();
  boxBrush->numSides = BOX_SPARE_SIDES;
  boxBrush->sides = &cm.brushSides[cm.numBrushSides];
  boxBrush->contents = CONTF_BODY;

  boxModel = {};
  boxModel.leaf.numBrushRefs = 1;
  boxModel.leaf.firstBrushRef = cm.numLeafBrushes;
  cm.leafBrushes[cm.numLeafBrushes] = cm.numBrushes;

  // Side i uses spare plane 2i + (i & 1): +X, -X, +Y, -Y, +Z, -Z.
  for (int i = 0; i < BOX_SPARE_SIDES; i++) {
    const int axis = i >> 1;
    cmbrushside_t* side = &cm.brushSides[cm.numBrushSides + i];
    side->plane = &boxPlanes[i * 2 + (i & 1)];
    side->surfaceFlags = 0;
    side->shaderNum = 0;

    planerec_t* positive = &boxPlanes[i * 2];
    *positive = {};
    positive->normal[axis] = 1;
    positive->axisType = static_cast<uint8_t>(axis);
    positive->signBits = 0;

    planerec_t* negative = &boxPlanes[i * 2 + 1];
    *negative = {};
    negative->normal[axis] = -1;
    negative->axisType = static_cast<uint8_t>(3 + axis);
    Math_ComputePlaneSignBits(negative);
  }
}

cmsubmodel_t* CM_ClipHandleToModel(cmhandle_t handle) {
  if (handle < 0) {
    Com_RaiseError(ERRC_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
  }
  if (handle < cm.numSubmodels) {
    return &cm.submodels[handle];
  }
  if (handle == TEMP_BOX_HANDLE || handle == TEMP_CAPSULE_HANDLE) {
    return &boxModel;
  }
  if (handle < MAX_SUBMODELS) {
    Com_RaiseError(ERRC_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cm.numSubmodels, handle,
                   MAX_SUBMODELS);
  }
  Com_RaiseError(ERRC_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
}

cmhandle_t CM_InlineModel(int number) {
  if (number < 0 || number >= cm.numSubmodels) {
    Com_RaiseError(ERRC_DROP, "CM_InlineModel: bad number");
  }
  return number;
}

int CM_InlineModelCount() { return cm.numSubmodels; }

cmhandle_t CM_MakeTempBoxModel(const vec3f_t mins, const vec3f_t maxs, int capsule) {
  Math_CopyVector(mins, boxModel.mins);
  Math_CopyVector(maxs, boxModel.maxs);
  if (capsule) {
    return TEMP_CAPSULE_HANDLE;
  }
  // Without a level there are no spare records to shape; the bounds alone are kept.
  if (!cm.planes || !cm.brushes) {
    return TEMP_BOX_HANDLE;
  }
  planerec_t* boxPlanes = BoxPlanes();
  for (int axis = 0; axis < 3; axis++) {
    boxPlanes[axis * 4 + 0].dist = maxs[axis];
    boxPlanes[axis * 4 + 1].dist = -maxs[axis];
    boxPlanes[axis * 4 + 2].dist = mins[axis];
    boxPlanes[axis * 4 + 3].dist = -mins[axis];
  }
  Math_CopyVector(mins, BoxBrush()->mins);
  Math_CopyVector(maxs, BoxBrush()->maxs);
  return TEMP_BOX_HANDLE;
}

void CM_GetModelBounds(cmhandle_t handle, vec3f_t mins, vec3f_t maxs) {
  const cmsubmodel_t* model = CM_ClipHandleToModel(handle);
  Math_CopyVector(model->mins, mins);
  Math_CopyVector(model->maxs, maxs);
}

int CM_ClusterCount() { return cm.numClusters; }

int CM_LeafCluster(int leaf) {
  if (leaf < 0 || leaf >= cm.numLeafs) {
    Com_RaiseError(ERRC_DROP, "CM_LeafCluster: bad number");
  }
  return cm.leafs[leaf].cluster;
}

int CM_LeafArea(int leaf) {
  if (leaf < 0 || leaf >= cm.numLeafs) {
    Com_RaiseError(ERRC_DROP, "CM_LeafArea: bad number");
  }
  return cm.leafs[leaf].area;
}

const char* CM_GetEntityString() { return cm.entityText ? cm.entityText : ""; }
