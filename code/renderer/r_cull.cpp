// Culling against the view's frustum (boxes and spheres, in world space or the current
// orientation's), the moves between the current orientation and the world, clip and window
// coordinates of a point, and the fog volume a sprite-like entity is in.
#include <cmath>

#include "renderer/r_local.h"
#include "renderer/r_view.h"
#include "renderer/r_world.h"

// Sorts boxes and spheres into outside, crossing or inside by comparing them with each plane of
// tr.view.frustum, whose normals point into the view. Local shapes first go through
// R_PointToWorld, which depends on the orientation currently in tr.orient, so that must be set for
// the entity before the call. A separate pair of steps takes a point through eye and clip space to
// window coordinates. R_SpriteFog stands apart and tests an entity's sphere against the world's
// fog boxes.
int R_CullLocalBounds(const vec3f_t bounds[2]) {
  if (r_nocull->valueInt) {
    return CULL_CLIP;
  }
  vec3f_t corners[8];
  for (int i = 0; i < 8; i++) {
    // The bits of i choose the low or high bound per axis: i = 5 (binary 101) takes high x, low y,
    // high z.
    const vec3f_t local = {bounds[i & 1][0], bounds[(i >> 1) & 1][1], bounds[(i >> 2) & 1][2]};
    R_PointToWorld(local, corners[i]);
  }
  bool crossing = false;
  for (const planerec_t& plane : tr.view.frustum) {
    bool front = false;
    bool back = false;
    for (const vec3f_t& corner : corners) {
      if (Math_DotVectors(corner, plane.normal) > plane.dist) {
        front = true;
      } else {
        back = true;
      }
    }
    // One plane with all eight corners behind it settles the matter. A box outside the view but
    // not wholly behind a single plane is still reported as CULL_CLIP.
    if (!front) {
      return CULL_OUT;
    }
    crossing = crossing || back;
  }
  return crossing ? CULL_CLIP : CULL_IN;
}

int R_CullSphere(const vec3f_t point, float radius) {
  if (r_nocull->valueInt) {
    return CULL_CLIP;
  }
  bool crossing = false;
  for (const planerec_t& plane : tr.view.frustum) {
    const float d = Math_DotVectors(point, plane.normal) - plane.dist;
    // With radius 10, a distance of -12 is out, -4 or 10 counts as crossing, and 11 is clear of
    // this plane. A crossing does not end the loop, since a later plane may still reject the
    // sphere.
    if (d < -radius) {
      return CULL_OUT;
    }
    if (d <= radius) {
      crossing = true;
    }
  }
  return crossing ? CULL_CLIP : CULL_IN;
}

// The radius is passed on unscaled, so the answer fits orientations with unit-length axes.
int R_CullLocalSphere(const vec3f_t point, float radius) {
  vec3f_t world;
  R_PointToWorld(point, world);
  return R_CullSphere(world, radius);
}

// Sums the axis vectors weighted by the local components, leaving out the origin. The two arrays
// must be distinct, because world[0] is written before local[0] is read again.
void R_LocalDirToWorld(const vec3f_t local, vec3f_t world) {
  const axis3f_t& axis = tr.orient.axis;
  for (int i = 0; i < 3; i++) {
    world[i] = local[0] * axis[0][i] + local[1] * axis[1][i] + local[2] * axis[2][i];
  }
}

void R_PointToWorld(const vec3f_t local, vec3f_t world) {
  R_LocalDirToWorld(local, world);
  for (int i = 0; i < 3; i++) {
    world[i] += tr.orient.origin[i];
  }
}

void R_ToClipSpace(const vec3f_t point, const float* modelMatrix, const float* projection, float eye[4],
                   float clip[4]) {
  // Matrices are column by column, and the point has an implied w of 1, so elements 12 to 14 add
  // the translation in full.
  for (int i = 0; i < 4; i++) {
    eye[i] = point[0] * modelMatrix[i] + point[1] * modelMatrix[4 + i] + point[2] * modelMatrix[8 + i] +
             modelMatrix[12 + i];
  }
  for (int i = 0; i < 4; i++) {
    clip[i] = eye[0] * projection[i] + eye[1] * projection[4 + i] + eye[2] * projection[8 + i] +
              eye[3] * projection[12 + i];
  }
}

void R_ClipToWindow(const float clip[4], const viewdef_t* view, float normalized[4], float window[4]) {
  normalized[0] = clip[0] / clip[3];
  normalized[1] = clip[1] / clip[3];
  // Maps depth from -w..w to 0..1: z = 0 with w = 4 gives 4 / 8 = 0.5. clip[3] must not be zero.
  normalized[2] = (clip[2] + clip[3]) / (2 * clip[3]);
  normalized[3] = 1.0f;
  // Adding 0.5 before truncating rounds to a whole pixel: 0.5 across a width of 640 gives 480.5,
  // hence 480. The result is relative to the viewport's corner.
  window[0] = std::trunc((normalized[0] + 1) * 0.5f * static_cast<float>(view->viewportWidth) + 0.5f);
  window[1] = std::trunc((normalized[1] + 1) * 0.5f * static_cast<float>(view->viewportHeight) + 0.5f);
  window[2] = normalized[2];
  window[3] = 1.0f;
}

int R_SpriteFog(const rentity_t* entity) {
  if ((tr.scene.viewFlags & VIEWF_NO_WORLD) || !rworld.current || worldData.fogCount <= 1) {
    return 0;
  }
  const sceneentity_t& e = entity->entity;
  // Index 0 is the "no fog" answer, so the search starts at 1; where volumes overlap, the lowest
  // index wins.
  for (int fog = 1; fog < worldData.fogCount; fog++) {
    const fogvolume_t& volume = worldData.fogs[fog];
    bool inside = true;
    for (int k = 0; k < 3 && inside; k++) {
      // The sphere need only overlap the box's range on every axis: centre 95 with radius 10
      // reaches a volume starting at 100. Merely touching a bound does not count.
      inside = e.origin[k] - e.radius < volume.bounds[1][k] && e.origin[k] + e.radius > volume.bounds[0][k];
    }
    if (inside) {
      return fog;
    }
  }
  return 0;
}
