// Portals and mirrors, one level deep: whether a portal surface of the view can be seen at
// all (its points in the frustum, facing the eye, near enough), the portal entity that gives
// it a camera, the reflection of the eye through it, and the view drawn from there.
#include <cmath>

#include "renderer/r_local.h"
#include "renderer/r_surface.h"
#include "renderer/r_view.h"
#include "renderer/r_world.h"

namespace {

// A portal entity belongs to a surface when it lies this near the surface's plane.
constexpr float PORTAL_ENTITY_RANGE = 64.0f;

// A position with three directions. A portal needs two of these, one on its surface and one at its
// camera; an offset measured along the first's axes and rebuilt along the second's carries the eye
// through.
struct portalorient_t {
  vec3f_t origin;
  axis3f_t axis;
};

// When the three points give no plane, the result stays all zero, normal included.
planerec_t PlaneThrough(const float* a, const float* b, const float* c) {
  planerec_t plane{};
  vec4f_t p;
  if (Math_PlaneThroughPoints(p, a, b, c)) {
    Math_CopyVector(p, plane.normal);
    plane.dist = p[3];
  }
  return plane;
}

// The first word of a surface record is its type, which decides the cast. Triangle soups and
// polygons are judged by their first three points alone, so a portal surface of those kinds has to
// be flat.
planerec_t SurfacePlane(const int32_t* surface) {
  switch (*surface) {
    case STYPE_FACE: return reinterpret_cast<const facesurface_t*>(surface)->plane;
    case STYPE_TRIANGLES: {
      const trisurface_t* soup = reinterpret_cast<const trisurface_t*>(surface);
      if (soup->indexCount >= 3) {
        return PlaneThrough(soup->vertexes[soup->indexes[0]].xyz, soup->vertexes[soup->indexes[1]].xyz,
                            soup->vertexes[soup->indexes[2]].xyz);
      }
      break;
    }
    case STYPE_POLY: {
      const scenepoly_t* poly = reinterpret_cast<const scenepoly_t*>(surface);
      if (poly->vertexCount >= 3) {
        return PlaneThrough(poly->vertices[0].position, poly->vertices[1].position, poly->vertices[2].position);
      }
      break;
    }
    default: break;
  }
  planerec_t plane{};
  plane.normal[0] = 1.0f;
  return plane;
}

// The surface's plane in its entity's space with the distance moved by the entity's
// origin (local), and the plane in world space (world).
void EntitySurfacePlanes(const int32_t* surface, int entityNumber, planerec_t* local, planerec_t* world) {
  *local = SurfacePlane(surface);
  *world = *local;
  // World surfaces are already in world space, so both planes stay equal and tr.currentEntity and
  // tr.orient are left alone. For other entities the call overwrites both.
  if (entityNumber == WORLD_ENTITY || entityNumber >= tr.scene.entityCount) {
    return;
  }
  tr.currentEntity = &tr.scene.entities[entityNumber];
  R_EntityOrientation(tr.currentEntity, &tr.view, &tr.orient);
  R_LocalDirToWorld(local->normal, world->normal);
  // The plane moves by the entity origin's distance along the turned normal: normal (0,0,1) and
  // dist 5 on an entity at height 100 give dist 105.
  world->dist = local->dist + Math_DotVectors(world->normal, tr.orient.origin);
  local->dist += Math_DotVectors(local->normal, tr.orient.origin);
}

// The first portal entity near the plane; null when there is none.
const sceneentity_t* PortalEntityNear(const planerec_t& plane) {
  for (int i = 0; i < tr.scene.entityCount; i++) {
    const sceneentity_t& e = tr.scene.entities[i].entity;
    if (e.reType != RTYPE_PORTAL_SURFACE) {
      continue;
    }
    // Signed distance from the plane: an entity at height 130 over a floor plane of dist 100 gives
    // 30 and matches. Exactly 64 on either side still counts, and list order, not nearness,
    // decides between several.
    const float d = Math_DotVectors(e.origin, plane.normal) - plane.dist;
    if (d > PORTAL_ENTITY_RANGE || d < -PORTAL_ENTITY_RANGE) {
      continue;
    }
    return &e;
  }
  return nullptr;
}

// Exact comparison without tolerance: a portal entity is a mirror when its two origins are
// bit-for-bit equal in value, so a tiny difference makes it a camera portal.
bool SameVector(const vec3f_t a, const vec3f_t b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Fills both orientations and sets visOrigin and mirrorView in the next view. It returns false
// when no portal entity lies near the surface; the caller then draws nothing through it.
bool PortalCameras(const sortedsurf_t* drawSurf, int entityNumber, portalorient_t* surface, portalorient_t* camera,
                   viewdef_t* next) {
  planerec_t local;
  planerec_t world;
  EntitySurfacePlanes(drawSurf->surface, entityNumber, &local, &world);
  Math_CopyVector(world.normal, surface->axis[0]);
  Math_PerpendicularTo(surface->axis[1], surface->axis[0]);
  Math_CrossVectors(surface->axis[0], surface->axis[1], surface->axis[2]);

  const sceneentity_t* e = PortalEntityNear(local);
  if (!e) {
    return false;
  }
  Math_CopyVector(e->prevOrigin, next->visOrigin);
  if (SameVector(e->origin, e->prevOrigin)) {
    // For a mirror both origins are the plane's point nearest the world origin, and just the axis
    // along the normal is reversed. With normal (1,0,0) and dist 10, an eye at (15,2,3) is (5,2,3)
    // from the surface origin and comes out at (5,2,3), as far behind the plane as it was in
    // front.
    Math_ScaleVector(world.normal, world.dist, surface->origin);
    Math_CopyVector(surface->origin, camera->origin);
    Math_ScaleVector(surface->axis[0], -1.0f, camera->axis[0]);
    Math_CopyVector(surface->axis[1], camera->axis[1]);
    Math_CopyVector(surface->axis[2], camera->axis[2]);
    next->mirrorView = 1;
    return true;
  }

  // The surface origin is the entity's origin dropped onto the plane, while the camera stands at
  // prevOrigin. Reversing two camera axes is a half turn about the third, so unlike a mirror it
  // keeps the picture's handedness.
  const float d = Math_DotVectors(e->origin, world.normal) - world.dist;
  Math_AddScaled(e->origin, -d, surface->axis[0], surface->origin);
  Math_CopyVector(e->prevOrigin, camera->origin);
  Math_ScaleVector(e->axis[0], -1.0f, camera->axis[0]);
  Math_ScaleVector(e->axis[1], -1.0f, camera->axis[1]);
  Math_CopyVector(e->axis[2], camera->axis[2]);
  // prevFrame turns the camera's roll on over time: a nonzero frame is a steady rate (30 at 2
  // seconds gives 60), and a zero frame swings by 4 either side of skinIndex. Without prevFrame,
  // skinIndex is a fixed roll.
  if (e->prevFrame || e->skinIndex) {
    float angle = static_cast<float>(e->skinIndex);
    if (e->prevFrame) {
      angle = e->frame ? tr.scene.timeSeconds * static_cast<float>(e->frame)
                       : std::sin(static_cast<float>(tr.scene.time) * 0.003f) * 4.0f + static_cast<float>(e->skinIndex);
    }
    vec3f_t rolled;
    Math_RotatePointAroundDir(rolled, camera->axis[0], camera->axis[1], angle);
    Math_CopyVector(rolled, camera->axis[1]);
    // The third axis is rebuilt from the rolled second one, so the three stay perpendicular.
    Math_CrossVectors(camera->axis[0], camera->axis[1], camera->axis[2]);
  }
  next->mirrorView = 0;
  return true;
}

// Repeats the plane and entity search of PortalCameras, so both agree on which entity owns the
// surface. It may overwrite tr.orient, so PortalOffscreen calls it after its clip tests.
bool SurfaceIsMirror(const sortedsurf_t* drawSurf, int entityNumber) {
  planerec_t local;
  planerec_t world;
  EntitySurfacePlanes(drawSurf->surface, entityNumber, &local, &world);
  const sceneentity_t* e = PortalEntityNear(local);
  return e && SameVector(e->origin, e->prevOrigin);
}

// Tesselates the surface into the batch (used as scratch, not drawn) and says whether none
// of it can be seen: all points outside one frustum side, every triangle facing away, or
// the nearest point past the shader's fade range.
bool PortalOffscreen(const sortedsurf_t* drawSurf) {
  R_ViewerOrientation();
  int entity;
  int fog;
  int dlight;
  shaderrec_t* shader;
  R_SplitSortKey(drawSurf->sortKey, &entity, &shader, &fog, &dlight);
  // Geometry waiting in the batch is drawn first, since the batch is about to be reused as scratch
  // and emptied.
  if (tess.indexTotal) {
    RB_EndSurface();
  }
  RB_StartSurface(shader, fog);
  // The facing test needs the normals whether or not the shader's stages do.
  shaderrec_t* batchShader = tess.shader;
  // The flag belongs to the shader record, not to this call, so its old value is put back once the
  // surface has been tesselated.
  const int32_t wantsNormals = batchShader->wantsNormals;
  batchShader->wantsNormals = 1;
  const int32_t type = *drawSurf->surface;
  // The range check keeps an unknown type from indexing past the table; the batch then stays empty
  // and the surface counts as offscreen.
  if (type >= 0 && type < STYPE_COUNT && rb_surfaceTable[type]) {
    rb_surfaceTable[type](drawSurf->surface);
  }
  batchShader->wantsNormals = wantsNormals;

  bool offscreen = true;
  float shortest = 100000000.0f;
  if (tess.vertexTotal > 0) {
    unsigned andBits = 0xffffffffu;
    for (int i = 0; i < tess.vertexTotal; i++) {
      float eye[4];
      float clip[4];
      R_ToClipSpace(tess.xyz[i], tr.orient.modelMatrix, tr.view.projection, eye, clip);
      unsigned bits = 0;
      // Each axis has two bits, one per side: x beyond +w sets 1, x beyond -w sets 2, y uses 4 and
      // 8, z 16 and 32. ANDed over all points, a bit survives if every point is outside that same
      // side, so points outside different sides do not reject the surface.
      for (int k = 0; k < 3; k++) {
        if (clip[k] >= clip[3]) bits |= 1u << (2 * k);
        if (clip[k] <= -clip[3]) bits |= 2u << (2 * k);
      }
      andBits &= bits;
    }
    if (!andBits) {
      bool facing = false;
      for (int i = 0; i + 2 < tess.indexTotal; i += 3) {
        const float* v = tess.xyz[tess.indexes[i]];
        vec3f_t toVertex;
        Math_SubtractVectors(v, tr.view.orient.origin, toVertex);
        // Distances stay squared to avoid a root, and are measured to the first corner of each
        // triangle, whose normal also decides the facing.
        shortest = std::fmin(shortest, Math_DotVectors(toVertex, toVertex));
        if (Math_DotVectors(tess.normal[tess.indexes[i]], toVertex) < 0) {
          facing = true;
        }
      }
      if (facing) {
        // Mirrors are not dropped for distance. For other portals, a fade range of 256 and a
        // nearest corner 300 away compare 90000 with 65536, so the surface is skipped.
        offscreen = !SurfaceIsMirror(drawSurf, entity) &&
                    shortest > shader->portalFadeRange * shader->portalFadeRange;
      }
    }
  }
  // Emptying the batch keeps the scratch triangles from being drawn by the next flush.
  tess.indexTotal = 0;
  tess.vertexTotal = 0;
  return offscreen;
}

// Measures the point along the surface's axes from its origin, then lays the same amounts along
// the camera's axes from the camera's origin.
void ReflectPoint(const vec3f_t in, const portalorient_t& surface, const portalorient_t& camera, vec3f_t out) {
  vec3f_t local;
  Math_SubtractVectors(in, surface.origin, local);
  Math_CopyVector(camera.origin, out);
  for (int i = 0; i < 3; i++) {
    Math_AddScaled(out, Math_DotVectors(local, surface.axis[i]), camera.axis[i], out);
  }
}

// Same change of axes as for a point, but without the origins, because a direction has no
// position.
void ReflectVector(const vec3f_t in, const portalorient_t& surface, const portalorient_t& camera, vec3f_t out) {
  out[0] = out[1] = out[2] = 0.0f;
  for (int i = 0; i < 3; i++) {
    Math_AddScaled(out, Math_DotVectors(in, surface.axis[i]), camera.axis[i], out);
  }
}

}  // namespace

// Returns true when a view was drawn through the surface. The cheap refusals come first, and each
// false return leaves tr.view as it was.
bool R_ViewThroughPortal(const sortedsurf_t* drawSurf, int entityNumber) {
  if (tr.view.portalView) {
    ri.printMessage(RPRINT_DEVELOPER, "WARNING: recursive mirror/portal found\n");
    return false;
  }
  if (r_noportals->valueInt || r_fastsky->valueInt == 1) {
    return false;
  }
  if (PortalOffscreen(drawSurf)) {
    return false;
  }
  // Drawing the inner view replaces tr.view, so the outer one is saved by value and restored
  // afterwards. The inner view starts as a copy, which keeps the viewport and field of view.
  const viewdef_t outer = tr.view;
  viewdef_t next = tr.view;
  next.portalView = 1;
  portalorient_t surface;
  portalorient_t camera;
  if (!PortalCameras(drawSurf, entityNumber, &surface, &camera, &next)) {
    return false;
  }
  ReflectPoint(outer.orient.origin, surface, camera, next.orient.origin);
  for (int i = 0; i < 3; i++) {
    ReflectVector(outer.orient.axis[i], surface, camera, next.orient.axis[i]);
  }
  // The clip plane passes through the camera and faces the way it looks out, to cut what lies
  // between the moved eye and the portal. For a mirror this is the mirror's own plane.
  Math_ScaleVector(camera.axis[0], -1.0f, next.portalClipPlane.normal);
  next.portalClipPlane.dist = Math_DotVectors(camera.origin, next.portalClipPlane.normal);

  R_DrawView(&next);
  tr.view = outer;
  return true;
}
