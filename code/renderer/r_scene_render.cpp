// A module's view of its scene: the scene record filled from the view definition (with the
// area mask's change noted), the scene's slices of the frame's lists, and the view drawn
// with its viewport counted from the window's bottom as OpenGL does.
#include <algorithm>
#include <cstring>

#include "renderer/r_local.h"
#include "renderer/r_scene_lists.h"
#include "renderer/r_view.h"
#include "renderer/r_world.h"
#include "sdl/sdl_glimp.h"

namespace {

// The view's rectangle comes from the game module: each of its numbers is held within a
// range no window reaches, so the sums the viewport, scissor and flares make of them stay
// in the int range and exact as floats.
constexpr int MAX_VIEW_COORD = 1 << 24;

int HeldCoord(int value) { return std::clamp(value, -MAX_VIEW_COORD, MAX_VIEW_COORD); }

}  // namespace

void RE_RenderScene(const sceneview_t* in) {
  if (!tr.registered || !in) {
    return;
  }
  GLimp_LogNote("====== RE_RenderScene =====\n");
  if (r_norefresh->valueInt) {
    return;
  }
  const int start = ri.milliseconds();
  if (!rworld.current && !(in->viewFlags & VIEWF_NO_WORLD)) {
    R_Error(ERRC_DROP, "R_RenderScene: NULL worldmodel");
  }

  rscene_t& scene = tr.scene;
  memcpy(scene.textLines, in->textLines, sizeof(scene.textLines));
  scene.x = HeldCoord(in->x);
  scene.y = HeldCoord(in->y);
  scene.width = HeldCoord(in->width);
  scene.height = HeldCoord(in->height);
  scene.fovX = in->fovX;
  scene.fovY = in->fovY;
  Math_CopyVector(in->viewOrigin, scene.viewOrigin);
  Math_CopyAxis(in->viewAxis, scene.viewAxis);
  scene.time = in->time;
  scene.viewFlags = in->viewFlags;
  scene.areamaskChanged = 0;
  if (!(in->viewFlags & VIEWF_NO_WORLD)) {
    if (memcmp(scene.areamask, in->areamask, sizeof(scene.areamask)) != 0) {
      scene.areamaskChanged = 1;
      memcpy(scene.areamask, in->areamask, sizeof(scene.areamask));
    }
  }
  scene.timeSeconds = static_cast<float>(scene.time) * 0.001f;

  rframedata_t* frame = tr.frameData[tr.smpFrame];
  scene.drawSurfCount = tr.firstSceneDrawSurf;
  scene.drawSurfs = frame->drawSurfs;
  scene.entityCount = tr.entityCount - tr.firstSceneEntity;
  scene.entities = frame->entities + tr.firstSceneEntity;
  scene.dlightCount = tr.dlightCount - tr.firstSceneDlight;
  scene.dlights = frame->dlights + tr.firstSceneDlight;
  scene.polyCount = tr.polyCount - tr.firstScenePoly;
  scene.polys = frame->polys + tr.firstScenePoly;
  if (r_dynamiclight->valueInt == 0 || r_vertexLight->valueInt == 1 || glConfig.hardwareKind == 4) {
    scene.dlightCount = 0;
  }
  tr.frameSceneNum++;
  tr.sceneCount++;

  viewdef_t view{};
  view.viewportX = scene.x;
  view.viewportY = glConfig.videoHeight - (scene.y + scene.height);
  view.viewportWidth = scene.width;
  view.viewportHeight = scene.height;
  view.portalView = 0;
  view.fovX = in->fovX;
  view.fovY = in->fovY;
  view.stereoFrame = scene.stereoFrame;
  Math_CopyVector(in->viewOrigin, view.orient.origin);
  Math_CopyAxis(in->viewAxis, view.orient.axis);
  Math_CopyVector(in->viewOrigin, view.visOrigin);
  R_DrawView(&view);

  tr.firstSceneDrawSurf = scene.drawSurfCount;
  tr.firstSceneEntity = tr.entityCount;
  tr.firstSceneDlight = tr.dlightCount;
  tr.firstScenePoly = tr.polyCount;
  tr.frontEndMsec += ri.milliseconds() - start;
}
