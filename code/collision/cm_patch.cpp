// Patch collision surfaces. (Interim: the size checks and the bounds of the control points
// only; the subdivision into facets comes with the patch tracing code. Until then a patch
// collider holds no facets, so traces pass through curves.)
#include "collision/cm_patch.h"

#include "common/error.h"
#include "common/hunk.h"

patchcollider_t* CM_GeneratePatchFacets(int width, int height, const vec3f_t* points) {
  if (width <= 2 || height <= 2 || !points) {
    Com_RaiseError(ERRC_DROP, "CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
                   static_cast<const void*>(points));
  }
  if (!(width & 1) || !(height & 1)) {
    Com_RaiseError(ERRC_DROP, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
  }
  if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE) {
    Com_RaiseError(ERRC_DROP, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
  }

  auto* collider = static_cast<patchcollider_t*>(Hunk_Alloc(sizeof(patchcollider_t), HUNKPREF_HIGH));
  for (int axis = 0; axis < 3; axis++) {
    collider->bounds[0][axis] = 99999;
    collider->bounds[1][axis] = -99999;
  }
  for (int i = 0; i < width * height; i++) {
    for (int axis = 0; axis < 3; axis++) {
      if (points[i][axis] < collider->bounds[0][axis]) collider->bounds[0][axis] = points[i][axis];
      if (points[i][axis] > collider->bounds[1][axis]) collider->bounds[1][axis] = points[i][axis];
    }
  }
  for (int axis = 0; axis < 3; axis++) {
    collider->bounds[0][axis] -= 1;
    collider->bounds[1][axis] += 1;
  }
  return collider;
}

void CM_ForgetPatchDebug() {}
