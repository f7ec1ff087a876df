// Shared set-up of the scene and view tests: a started renderer over shader scripts for
// walls, mirrors and sprites, a level of three rooms in a row with known clusters, areas and
// visibility, views of the 320x240 window, and the draw commands a scene queued.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "renderer/r_scene_lists.h"
#include "renderer/r_view.h"
#include "renderer/world_fixture.h"

namespace rtest {

// Rooms 0, 1 and 2 lie along x (-128..0, 0..128, 128..256), each in its own cluster and
// area, split by the planes x = 0 and x = 128; cluster 0 sees 1, 1 sees 2, 0 does not see 2.
// Each has a floor slab and a wall across its far (+x) end.
inline const std::string kRoomsLevel =
    "entity classname=worldspawn\n"
    "shader textures/wall contents=1\n"
    "draw\n"
    "box -120 -64 -16  -8 64 0  shader=textures/wall light=40,20,10\n"
    "box -16 -64 0  -8 64 96  shader=textures/wall light=40,20,10\n"
    "box 8 -64 -16  120 64 0  shader=textures/wall light=40,20,10\n"
    "box 112 -64 0  120 64 96  shader=textures/wall light=40,20,10\n"
    "box 136 -64 -16  248 64 0  shader=textures/wall light=40,20,10\n"
    "box 240 -64 0  248 64 96  shader=textures/wall light=40,20,10\n"
    "node root x 0 east r0\n"
    "node east x 128 r2 r1\n"
    "leaf r0 cluster=0 area=0\n"
    "leaf r1 cluster=1 area=1\n"
    "leaf r2 cluster=2 area=2\n"
    "vis clusters=3\n"
    "vis 0 1\n"
    "vis 1 2\n";

inline const char* const kSceneShaders =
    "textures/wall\n{\n{\nmap $whiteimage\n}\n}\n"
    "textures/twosided\n{\ncull none\n{\nmap $whiteimage\n}\n}\n"
    "textures/mirror\n{\nportal\n{\nmap $whiteimage\nblendfunc GL_ONE GL_ONE_MINUS_SRC_ALPHA\nalphaGen portal 512\n}\n}\n"
    "textures/portal\n{\nportal\n{\nmap $whiteimage\nblendfunc GL_ONE GL_ONE_MINUS_SRC_ALPHA\nalphaGen portal 112\n}\n}\n"
    "sprites/dot\n{\n{\nmap $whiteimage\n}\n}\n";

// A sprite entity at the point.
inline sceneentity_t Sprite(float x, float y, float z, float radius = 4.0f, int flags = 0) {
  sceneentity_t e{};
  e.reType = RTYPE_SPRITE;
  e.renderFlags = flags;
  e.origin[0] = x;
  e.origin[1] = y;
  e.origin[2] = z;
  e.radius = radius;
  Math_AxisIdentity(e.axis);
  return e;
}

class SceneTest : public WorldTest {
 protected:
  void SetUp() override {
    dir_.Write("base/basekv/scripts/scene.shader", kSceneShaders);
    WorldTest::SetUp();
  }

  // A view of the whole window from the point, level, looking along the yaw (degrees).
  sceneview_t View(float x, float y, float z, float yaw = 0.0f, float fovX = 90.0f) const {
    sceneview_t v{};
    v.width = config.videoWidth;
    v.height = config.videoHeight;
    v.fovX = fovX;
    v.fovY = static_cast<float>(std::atan(std::tan(fovX * M_PI / 360.0) * v.height / v.width) * 360.0 / M_PI);
    v.viewOrigin[0] = x;
    v.viewOrigin[1] = y;
    v.viewOrigin[2] = z;
    const float a = static_cast<float>(yaw * M_PI / 180.0);
    v.viewAxis[0][0] = std::cos(a);
    v.viewAxis[0][1] = std::sin(a);
    v.viewAxis[1][0] = -std::sin(a);
    v.viewAxis[1][1] = std::cos(a);
    v.viewAxis[2][2] = 1.0f;
    v.time = 1000;
    return v;
  }

  // The draw commands queued in the frame's list so far, in order.
  static std::vector<const drawsurfscmd_t*> QueuedViews() {
    std::vector<const drawsurfscmd_t*> views;
    const cmdlist_t& list = tr.frameData[tr.smpFrame]->commands;
    for (int at = 0; at < list.used;) {
      const int32_t id = *reinterpret_cast<const int32_t*>(list.cmds + at);
      if (id != RC_DRAW_SURFS) break;
      views.push_back(reinterpret_cast<const drawsurfscmd_t*>(list.cmds + at));
      at += RenderCommandBytes<drawsurfscmd_t>();
    }
    return views;
  }

  // The surface records of a queued view, in its sorted order.
  static std::vector<const int32_t*> Surfaces(const drawsurfscmd_t* view) {
    std::vector<const int32_t*> out;
    for (int i = 0; i < view->drawSurfCount; i++) out.push_back(view->drawSurfs[i].surface);
    return out;
  }

  // Ends the frame: the back end draws the list on the recording driver.
  void Finish() { re->finishFrame(nullptr, nullptr); }

  void Render(const sceneview_t& v) { re->renderScene(&v); }
};

}  // namespace rtest
