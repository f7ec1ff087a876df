// One view from start to queue: the eye's orientation, the projection with its frustum, the
// surfaces of the world, the scene's polygons and entities, the far clip from what the world
// walk found visible, the sort by key with the one portal or mirror it may hold, and the
// draw command; and the collision model's debug polygons over it.
#include <cmath>

#include "renderer/r_local.h"
#include "renderer/r_model.h"
#include "renderer/r_model_surfaces.h"
#include "renderer/r_sort.h"
#include "renderer/r_view.h"

namespace {

// The one surface record of sprites, beams and the other procedural entity shapes: the back
// end draws them from the current entity.
int32_t entitySurface = STYPE_ENTITY;

// Passes no dynamic-light flag, so these shapes are queued as unlit by dynamic lights.
void PushEntitySurface(shaderrec_t* shader, int fogIndex) { R_PushDrawSurface(&entitySurface, shader, fogIndex, 0); }

// Sets the current orientation from the entity first, because the culls and transforms of the
// model code work in that space. An entity whose handle finds no model is queued with the default
// shader, so it still shows up as something.
void AddModelEntity(rentity_t* entity, bool portalView) {
  R_EntityOrientation(entity, &tr.view, &tr.orient);
  modelrec_t* model = R_ModelForHandle(entity->entity.modelHandle);
  if (!model) {
    PushEntitySurface(rsh.defaultShader, 0);
    return;
  }
  switch (model->modelType) {
    case MODTYPE_BAD:
      if (!(entity->entity.renderFlags & RFX_MIRROR_ONLY) || portalView) {
        PushEntitySurface(rsh.defaultShader, 0);
      }
      break;
    case MODTYPE_BRUSH: R_AddBrushModel(entity); break;
    case MODTYPE_MESH:
    case MODTYPE_SKELETAL: R_AddModelSurfaces(entity); break;
    default: R_Error(ERRC_DROP, "R_AddEntitySurfaces: Bad modeltype");
  }
}

}  // namespace

void R_ViewerOrientation() {
  orient_t& o = tr.orient;
  // Clears the orientation left by an earlier view or entity before it is filled in.
  o = orient_t{};
  Math_AxisIdentity(o.axis);
  const vec3f_t& eye = tr.view.orient.origin;
  const axis3f_t& axis = tr.view.orient.axis;
  Math_CopyVector(eye, o.viewOrigin);
  float viewer[16] = {};
  // The matrix is stored by columns: each axis fills one row, and the fourth column moves the eye
  // to the origin. With identity axes and the eye at (10, 0, 0), viewer[12] is -10.
  for (int row = 0; row < 3; row++) {
    viewer[row + 0] = axis[row][0];
    viewer[row + 4] = axis[row][1];
    viewer[row + 8] = axis[row][2];
    viewer[row + 12] = -Math_DotVectors(eye, axis[row]);
  }
  viewer[15] = 1.0f;
  R_MatrixMultiply(viewer, r_flipMatrix, o.modelMatrix);
  // Kept apart because tr.orient is overwritten for each model entity, while the world's
  // orientation has to last for the whole view.
  tr.view.worldOrient = o;
}

void R_BuildProjectionDepth(viewdef_t* view) {
  const float n = r_znear->valueFloat;
  const float f = view->zFar;
  const float depth = f - n;
  view->projection[2] = 0;
  view->projection[6] = 0;
  // These two terms send the near plane to depth -1 and the far plane to 1 after the divide by w.
  // With n = 4 and f = 2048 they are about -1.004 and -8.016. The far clip must differ from
  // r_znear, or depth is zero.
  view->projection[10] = -(f + n) / depth;
  view->projection[14] = -2 * f * n / depth;
}

void R_ComputeFarClip() {
  // Without a world there are no visible bounds to measure, so a fixed distance is used.
  if (tr.scene.viewFlags & VIEWF_NO_WORLD) {
    tr.view.zFar = 2048.0f;
    return;
  }
  float farthest = 0.0f;
  for (int i = 0; i < 8; i++) {
    vec3f_t corner;
    for (int k = 0; k < 3; k++) {
      // The three bits of i choose minimum or maximum per axis: i = 5 takes the maximum x, minimum
      // y and maximum z. Distances are compared squared, leaving one square root at the end.
      corner[k] = tr.view.visibleBounds[(i >> k) & 1][k];
    }
    vec3f_t delta;
    Math_SubtractVectors(corner, tr.view.orient.origin, delta);
    farthest = std::fmax(farthest, Math_DotVectors(delta, delta));
  }
  tr.view.zFar = std::sqrt(farthest);
}

void R_PushDrawSurface(int32_t* surface, const shaderrec_t* shader, int fogIndex, int dlightFlag) {
  if (tr.scene.drawSurfCount >= MAX_FRAME_DRAWSURFS) {
    static int warnedFrame = -1;
    // The static frame number limits the warning to once per frame, however many surfaces are
    // refused.
    if (warnedFrame != tr.frameCount) {
      warnedFrame = tr.frameCount;
      ri.printMessage(RPRINT_DEVELOPER, "WARNING: the frame's %d draw surfaces are used up\n", MAX_FRAME_DRAWSURFS);
    }
    return;
  }
  sortedsurf_t& entry = tr.scene.drawSurfs[tr.scene.drawSurfCount & DRAWSURF_MASK];
  // Packs shader slot, entity, fog and light flag into one integer, so that sorting the keys
  // groups surfaces by the state they need. The entity number arrives already shifted in
  // tr.shiftedEntityNum, which must be set before pushing. Fog keeps 5 bits and the light flag 2;
  // larger values are cut off.
  entry.sortKey = (static_cast<uint32_t>(shader->sortSlot) << SORTKEY_SHADER_SHIFT) |
                  static_cast<uint32_t>(tr.shiftedEntityNum) | (static_cast<uint32_t>(fogIndex & 0x1f) << SORTKEY_FOG_SHIFT) |
                  static_cast<uint32_t>(dlightFlag & 3);
  entry.surface = surface;
  tr.scene.drawSurfCount++;
}

// Undoes the packing of R_PushDrawSurface, so the shifts and widths of both must change together.
// The entity field is 10 bits, 0 to 1023. An empty shader slot yields the default shader, so
// callers need not test for null.
void R_SplitSortKey(uint32_t key, int* entity, shaderrec_t** shader, int* fogIndex, int* dlightFlag) {
  *entity = static_cast<int>((key >> SORTKEY_ENTITY_SHIFT) & 0x3ff);
  shaderrec_t* found = rsh.bySort[(key >> SORTKEY_SHADER_SHIFT) & (MAX_SHADERS - 1)];
  *shader = found ? found : rsh.defaultShader;
  *fogIndex = static_cast<int>((key >> SORTKEY_FOG_SHIFT) & 31);
  *dlightFlag = static_cast<int>(key & 3);
}

void R_SortAndQueueSurfaces(sortedsurf_t* list, int count) {
  if (count > 0) {
    count = R_RadixSortDrawSurfs(list, count);
    for (int i = 0; i < count; i++) {
      int entity;
      int fog;
      int dlight;
      shaderrec_t* shader;
      R_SplitSortKey(list[i].sortKey, &entity, &shader, &fog, &dlight);
      // The list is sorted by now, so the first shader past SS_PORTAL means no portal can follow
      // and the scan ends.
      if (shader->sort > SS_PORTAL) {
        break;
      }
      if (shader->sort == SS_BAD) {
        R_Error(ERRC_DROP, "Shader '%s'with sort == SS_BAD", shader->name);
      }
      // A portal's view is drawn while this one is still unqueued, so it comes first in the
      // command order. The scan stops after one success; with r_portalOnly set, this view is then
      // never queued.
      if (R_ViewThroughPortal(&list[i], entity)) {
        if (r_portalOnly->valueInt) {
          return;
        }
        break;
      }
    }
  }
  // Reached with an empty list too, so a view without surfaces is still queued.
  R_QueueDrawSurfaces(list, count);
}

void R_AddEntitySurfaces() {
  if (!r_drawentities->valueInt) {
    return;
  }
  const bool portalView = tr.view.portalView != 0;
  for (int i = 0; i < tr.scene.entityCount; i++) {
    rentity_t* entity = &tr.scene.entities[i];
    tr.currentEntityNum = i;
    // Every surface pushed for this entity takes its number from here, so it is set before any of
    // the pushes below.
    tr.shiftedEntityNum = i << SORTKEY_ENTITY_SHIFT;
    tr.currentEntity = entity;
    entity->needsDlights = 0;
    const sceneentity_t& e = entity->entity;
    // Skips the entity before its type is looked at; the opposite flag, mirror-only, is tested
    // further down by type.
    if ((e.renderFlags & RFX_HIDE_IN_MIRROR) && portalView) {
      continue;
    }
    switch (e.reType) {
      // Draws nothing itself.
      case RTYPE_PORTAL_SURFACE: break;
      case RTYPE_SPRITE:
      case RTYPE_BEAM:
      case RTYPE_RAIL_CORE:
      case RTYPE_RAIL_RINGS:
      case RTYPE_LIGHTNING:
        if ((e.renderFlags & RFX_MIRROR_ONLY) && !portalView) {
          break;
        }
        PushEntitySurface(R_GetShaderByHandle(e.shaderHandle), R_SpriteFog(entity));
        break;
      case RTYPE_MODEL: AddModelEntity(entity, portalView); break;
      default: R_Error(ERRC_DROP, "R_AddEntitySurfaces: Bad reType");
    }
  }
}

void R_DrawView(const viewdef_t* view) {
  if (view->viewportWidth <= 0 || view->viewportHeight <= 0) {
    return;
  }
  tr.viewCount++;
  tr.view = *view;
  tr.view.frameCount = tr.frameCount;
  tr.view.sceneCounter = tr.frameSceneNum;
  // The frame's views share one list, so this view's surfaces are the slice from here on. A portal
  // view drawn during the sort appends behind that slice.
  const int first = tr.scene.drawSurfCount;

  R_ViewerOrientation();
  R_BuildProjection(&tr.view, r_zproj->valueFloat, true);

  R_AddWorld();
  R_AddScenePolys();
  // The far clip needs the bounds gathered by the world walk, so the projection's depth terms can
  // be filled in only now, before the entities are added and the view is queued.
  R_ComputeFarClip();
  R_BuildProjectionDepth(&tr.view);
  R_AddEntitySurfaces();

  R_SortAndQueueSurfaces(tr.scene.drawSurfs + first, tr.scene.drawSurfCount - first);

  if (r_debugSurface->valueInt) {
    // The debug polygons are drawn by direct GL calls, so the queued commands have to be carried
    // out first or they would paint over them.
    R_FlushCommandList();
    GL_Bind(rimg.whiteImage);
    GL_SetCulling(CULL_FRONT);
    ri.drawCollisionDebug(R_DebugPolygonCallback);
  }
}

void R_DebugPolygonCallback(int colour, int pointCount, float* points) {
  if (pointCount <= 0 || !points) {
    return;
  }
  // Additive, so that overlapping polygons show; then a white outline in front of all.
  GL_State(GLSTATE_SRC_ONE | GLSTATE_DST_ONE | GLSTATE_DEPTH_WRITE);
  // The low three bits of the colour are red, green and blue: 5 gives red and blue, magenta.
  gl.Color3f(static_cast<float>(colour & 1), static_cast<float>((colour >> 1) & 1),
             static_cast<float>((colour >> 2) & 1));
  gl.Begin(GL_POLYGON);
  for (int i = 0; i < pointCount; i++) {
    gl.Vertex3fv(points + 3 * i);
  }
  gl.End();

  GL_State(GLSTATE_SRC_ONE | GLSTATE_DST_ONE | GLSTATE_DEPTH_WRITE | GLSTATE_LINES);
  gl.DepthRange(0, 0);
  gl.Color3f(1, 1, 1);
  gl.Begin(GL_POLYGON);
  for (int i = 0; i < pointCount; i++) {
    gl.Vertex3fv(points + 3 * i);
  }
  gl.End();
  // Restores the full range, without which later drawing would also land in front of everything.
  gl.DepthRange(0, 1);
}
