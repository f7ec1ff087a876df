// The modules' scene calls: entities, polygons and dynamic lights copied into the frame's
// lists within the frame's limits, each polygon given the fog volume its box touches; and
// the scene's polygons handed to the view as draw surfaces.
#include <cstring>

#include "renderer/r_local.h"
#include "renderer/r_scene_lists.h"
#include "renderer/r_view.h"
#include "renderer/r_world.h"

namespace {

rframedata_t* Frame() { return tr.frameData[tr.smpFrame]; }

// The first fog volume (from 1) whose box overlaps the polygon's; 0 for none.
int PolyFog(const polyvertex_t* vertices, int count) {
  if (!rworld.current || worldData.fogCount <= 1) {
    return 0;
  }
  vec3f_t mins;
  vec3f_t maxs;
  Math_ResetBounds(mins, maxs);
  for (int i = 0; i < count; i++) {
    Math_ExtendBounds(vertices[i].position, mins, maxs);
  }
  for (int fog = 1; fog < worldData.fogCount; fog++) {
    const fogvolume_t& volume = worldData.fogs[fog];
    if (Math_BoxesOverlap(volume.bounds[0], volume.bounds[1], mins, maxs)) {
      return fog;
    }
  }
  return 0;
}

void AppendDynamicLight(const float origin[3], float intensity, float red, float green, float blue, int additive) {
  if (!tr.registered || tr.dlightCount >= MAX_DYNLIGHTS || !(intensity > 0.0f)) {
    return;
  }
  // Those kinds of hardware cannot draw the light passes.
  if (glConfig.hardwareKind == 2 || glConfig.hardwareKind == 4) {
    return;
  }
  dynlight_t& light = Frame()->dlights[tr.dlightCount++];
  light = dynlight_t{};
  Math_CopyVector(origin, light.origin);
  light.radius = intensity;
  light.color[0] = red;
  light.color[1] = green;
  light.color[2] = blue;
  light.additive = additive;
}

}  // namespace

void RE_AddRefEntityToScene(const sceneentity_t* entity) {
  if (!tr.registered || !entity) {
    return;
  }
  if (tr.entityCount >= WORLD_ENTITY) {
    return;
  }
  if (entity->reType < RTYPE_MODEL || entity->reType > RTYPE_PORTAL_SURFACE) {
    R_Error(ERRC_DROP, "RE_AddRefEntityToScene: bad reType %i", entity->reType);
  }
  rentity_t& copy = Frame()->entities[tr.entityCount++];
  copy = rentity_t{};
  copy.entity = *entity;
  copy.lightingDone = 0;
}

void RE_AddPolyToScene(rhandle_t shader, int vertexCount, const polyvertex_t* vertices, int polyCount) {
  if (!tr.registered) {
    return;
  }
  if (!shader) {
    ri.printMessage(RPRINT_WARNING, "WARNING: RE_AddPolyToScene: NULL poly shader\n");
    return;
  }
  // A fan needs three points, and the tesselator takes at most this many at once; a bad
  // count would otherwise end the level when the frame is drawn.
  if (vertexCount < 3 || vertexCount > MAX_POLY_VERTEXES || polyCount < 1 || !vertices) {
    ri.printMessage(RPRINT_DEVELOPER, "WARNING: RE_AddPolyToScene: %i polygons of %i vertexes refused\n", polyCount,
                    vertexCount);
    return;
  }
  for (int p = 0; p < polyCount; p++) {
    if (tr.polyVertCount + vertexCount > tr.maxScenePolyVerts || tr.polyCount >= tr.maxScenePolys) {
      ri.printMessage(RPRINT_DEVELOPER, "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
      return;
    }
    const polyvertex_t* in = vertices + static_cast<size_t>(p) * vertexCount;
    scenepoly_t& poly = Frame()->polys[tr.polyCount];
    poly.surfaceType = STYPE_POLY;
    poly.shaderHandle = shader;
    poly.vertexCount = vertexCount;
    poly.vertices = Frame()->polyVerts + tr.polyVertCount;
    memcpy(poly.vertices, in, static_cast<size_t>(vertexCount) * sizeof(polyvertex_t));
    if (glConfig.hardwareKind == 3) {
      memset(poly.vertices[0].colorRGBA, 255, 4);
    }
    tr.polyCount++;
    tr.polyVertCount += vertexCount;
    poly.fogIndex = PolyFog(in, vertexCount);
  }
}

void RE_AddDynamicLight(const float origin[3], float intensity, float red, float green, float blue) {
  AppendDynamicLight(origin, intensity, red, green, blue, 0);
}

void RE_AddAdditiveDynamicLight(const float origin[3], float intensity, float red, float green, float blue) {
  AppendDynamicLight(origin, intensity, red, green, blue, 1);
}

void R_AddScenePolys() {
  tr.currentEntityNum = WORLD_ENTITY;
  tr.shiftedEntityNum = WORLD_ENTITY << SORTKEY_ENTITY_SHIFT;
  for (int i = 0; i < tr.scene.polyCount; i++) {
    scenepoly_t& poly = tr.scene.polys[i];
    R_PushDrawSurface(&poly.surfaceType, R_GetShaderByHandle(poly.shaderHandle), poly.fogIndex, 0);
  }
}
