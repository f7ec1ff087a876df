// Scene and view arithmetic shared by the front and back ends: the scene's start in the
// frame's lists, matrices, entity orientations, the projection with its frustum, and the
// move of dynamic lights into an orientation.
#include <cmath>

#include "renderer/r_local.h"

// Supplies the arithmetic that places entities, lights and the eye in one another's spaces. A
// view's orient and worldOrient must be filled first: entity orientations are built on the world's
// matrix and the eye's position, and the projection step derives the side planes from the eye's
// axes. Matrices are column-major, as OpenGL takes them. Apart from the scene start, which marks
// positions in the shared frame lists, the functions work on the records passed to them.
const float r_flipMatrix[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// The next scene begins at the current ends of the lists. With 12 entities already queued, five
// more make a scene of five starting at index 12.
void RE_ResetScene() {
  tr.firstSceneEntity = tr.entityCount;
  tr.firstSceneDlight = tr.dlightCount;
  tr.firstScenePoly = tr.polyCount;
}

// In column-major terms the result applies a first, then b. The output must not overlap either
// input, which is still being read while it is written.
void R_MatrixMultiply(const float* a, const float* b, float* out) {
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      out[i * 4 + j] = a[i * 4 + 0] * b[0 * 4 + j] + a[i * 4 + 1] * b[1 * 4 + j] + a[i * 4 + 2] * b[2 * 4 + j] +
                       a[i * 4 + 3] * b[3 * 4 + j];
    }
  }
}

void R_EntityOrientation(const rentity_t* entity, const viewdef_t* view, orient_t* out) {
  const sceneentity_t& e = entity->entity;
  // Entities that are not models take the world's orientation whole; their own origin and axes are
  // ignored.
  if (e.reType != RTYPE_MODEL) {
    *out = view->worldOrient;
    return;
  }
  Math_CopyVector(e.origin, out->origin);
  Math_CopyAxis(e.axis, out->axis);
  float matrix[16] = {};
  for (int i = 0; i < 3; i++) {
    matrix[0 + i] = out->axis[0][i];
    matrix[4 + i] = out->axis[1][i];
    matrix[8 + i] = out->axis[2][i];
    matrix[12 + i] = out->origin[i];
  }
  matrix[15] = 1.0f;
  R_MatrixMultiply(matrix, view->worldOrient.modelMatrix, out->modelMatrix);

  vec3f_t delta;
  Math_SubtractVectors(view->orient.origin, out->origin, delta);
  float scale = 1.0f;
  // One length, from the first axis, corrects all three, so scaling is expected to be uniform. A
  // zero-length axis gives scale 0 instead of a division by zero.
  if (e.scaledAxes) {
    const float length = Math_VectorMagnitude(out->axis[0]);
    scale = length ? 1.0f / length : 0.0f;
  }
  for (int i = 0; i < 3; i++) {
    out->viewOrigin[i] = Math_DotVectors(delta, out->axis[i]) * scale;
  }
}

namespace {

// Sign bits derive from the normal, so they are computed last.
void SetFrustumPlane(planerec_t* plane, const vec3f_t normal, const vec3f_t origin) {
  Math_CopyVector(normal, plane->normal);
  plane->dist = Math_DotVectors(origin, plane->normal);
  plane->axisType = 3;
  Math_ComputePlaneSignBits(plane);
}

void BuildFrustum(viewdef_t* view, float xmin, float xmax, float ymax, float zProj, float stereoShift) {
  const axis3f_t& axis = view->orient.axis;
  vec3f_t origin;
  Math_AddScaled(view->orient.origin, stereoShift, axis[1], origin);
  vec3f_t normal;
  const float l0 = std::sqrt((xmax + stereoShift) * (xmax + stereoShift) + zProj * zProj);
  for (int i = 0; i < 3; i++) normal[i] = (xmax + stereoShift) / l0 * axis[0][i] + zProj / l0 * axis[1][i];
  SetFrustumPlane(&view->frustum[0], normal, origin);
  const float l1 = std::sqrt((xmin + stereoShift) * (xmin + stereoShift) + zProj * zProj);
  for (int i = 0; i < 3; i++) normal[i] = -(xmin + stereoShift) / l1 * axis[0][i] - zProj / l1 * axis[1][i];
  SetFrustumPlane(&view->frustum[1], normal, origin);
  const float l2 = std::sqrt(ymax * ymax + zProj * zProj);
  for (int i = 0; i < 3; i++) normal[i] = ymax / l2 * axis[0][i] + zProj / l2 * axis[2][i];
  SetFrustumPlane(&view->frustum[2], normal, origin);
  for (int i = 0; i < 3; i++) normal[i] = ymax / l2 * axis[0][i] - zProj / l2 * axis[2][i];
  SetFrustumPlane(&view->frustum[3], normal, origin);
}

}  // namespace

// Entries 10 and 14, the depth terms, are not written here. A 90 degree fovX gives tan 45 = 1, so
// width is twice zProj and p[0] is 1.
void R_BuildProjection(viewdef_t* view, float zProj, bool withFrustum) {
  float stereoShift = 0.0f;
  if (r_stereoSeparation->valueFloat != 0.0f) {
    if (view->stereoFrame == 1) {
      stereoShift = zProj / r_stereoSeparation->valueFloat;
    } else if (view->stereoFrame == 2) {
      stereoShift = -zProj / r_stereoSeparation->valueFloat;
    }
  }
  const float ymax = zProj * std::tan(view->fovY * static_cast<float>(M_PI) / 360.0f);
  const float ymin = -ymax;
  const float xmax = zProj * std::tan(view->fovX * static_cast<float>(M_PI) / 360.0f);
  const float xmin = -xmax;
  const float width = xmax - xmin;
  const float height = ymax - ymin;
  float* p = view->projection;
  p[0] = 2 * zProj / width;
  p[4] = 0;
  p[8] = (xmax + xmin + 2 * stereoShift) / width;
  p[12] = 2 * zProj * stereoShift / width;
  p[1] = 0;
  p[5] = 2 * zProj / height;
  p[9] = (ymax + ymin) / height;
  p[13] = 0;
  p[3] = 0;
  p[7] = 0;
  p[11] = -1;
  p[15] = 0;
  if (withFrustum) {
    BuildFrustum(view, xmin, xmax, ymax, zProj, stereoShift);
  }
}

// The world origin is kept, so the same lights can be converted again for another entity. A light
// at x 10 seen from an unturned entity at x 4 gets 6.
void R_DlightsToLocal(dynlight_t* lights, int count, const orient_t* orient) {
  for (int i = 0; i < count; i++) {
    vec3f_t delta;
    Math_SubtractVectors(lights[i].origin, orient->origin, delta);
    for (int j = 0; j < 3; j++) {
      lights[i].transformedOrigin[j] = Math_DotVectors(delta, orient->axis[j]);
    }
  }
}
