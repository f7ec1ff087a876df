// Views: the projection with its stereo shift and depth terms, the frustum and the culls of
// spheres and boxes, the far clip, the cap on the frame's draw surfaces, the entity loop in
// and out of portal views, a mirror one level deep with its reflected eye, and the
// collision model's debug polygons.
#include "renderer/scene_fixture.h"

using rtest::LevelFromText;
using rtest::SceneTest;
using rtest::Sprite;

namespace {

int CountOfType(const drawsurfscmd_t* view, int32_t type) {
  int n = 0;
  for (int i = 0; i < view->drawSurfCount; i++) n += *view->drawSurfs[i].surface == type;
  return n;
}

}  // namespace

TEST_F(SceneTest, ProjectionWithStereoShiftAndDepth) {
  Set("r_stereoSeparation", "64");
  Set("r_znear", "4");
  const float zProj = 8.0f;
  struct Case {
    int stereoFrame;
    float shift;
  } cases[] = {{0, 0.0f}, {1, zProj / 64}, {2, -zProj / 64}};
  for (const Case& c : cases) {
    viewdef_t v{};
    v.fovX = 90;
    v.fovY = 60;
    v.stereoFrame = c.stereoFrame;
    Math_AxisIdentity(v.orient.axis);
    R_BuildProjection(&v, zProj, true);
    v.zFar = 1000;
    R_BuildProjectionDepth(&v);
    const float xmax = zProj * std::tan(45 * M_PI / 180);
    const float ymax = zProj * std::tan(30 * M_PI / 180);
    EXPECT_NEAR(v.projection[0], 2 * zProj / (2 * xmax), 1e-5) << c.stereoFrame;
    EXPECT_NEAR(v.projection[5], 2 * zProj / (2 * ymax), 1e-5);
    EXPECT_NEAR(v.projection[8], 2 * c.shift / (2 * xmax), 1e-6);
    EXPECT_NEAR(v.projection[12], 2 * zProj * c.shift / (2 * xmax), 1e-6);
    EXPECT_EQ(v.projection[11], -1);
    EXPECT_EQ(v.projection[15], 0);
    EXPECT_NEAR(v.projection[10], -(1000.0 + 4) / (1000 - 4), 1e-6);
    EXPECT_NEAR(v.projection[14], -2 * 1000.0 * 4 / (1000 - 4), 1e-4);
    // The side planes pass through the eye moved along its left axis by the shift.
    EXPECT_NEAR(v.frustum[0].dist, c.shift * v.frustum[0].normal[1], 1e-6);
  }
}

TEST_F(SceneTest, FrustumCullsSpheresAndBoxes) {
  sceneview_t v = View(0, 0, 0, 0, 90);
  v.viewFlags = VIEWF_NO_WORLD;
  Render(v);
  // The eye at the origin looks along +x with 45 degrees to each side.
  struct Sphere {
    vec3f_t centre;
    float radius;
    int result;
  } spheres[] = {
      {{100, 0, 0}, 10, CULL_IN},     {{100, 98, 0}, 0, CULL_IN}, {{100, 102, 0}, 0, CULL_OUT},
      {{100, 100, 0}, 10, CULL_CLIP}, {{-50, 0, 0}, 10, CULL_OUT}, {{100, 110, 0}, 7, CULL_OUT}, {{100, 110, 0}, 7.2f, CULL_CLIP},
  };
  for (const Sphere& s : spheres) {
    EXPECT_EQ(R_CullSphere(s.centre, s.radius), s.result) << s.centre[0] << " " << s.centre[1];
  }
  struct Box {
    vec3f_t bounds[2];
    int result;
  } boxes[] = {
      {{{90, -10, -10}, {110, 10, 10}}, CULL_IN},
      {{{90, 80, -10}, {110, 120, 10}}, CULL_CLIP},
      {{{-60, -10, -10}, {-40, 10, 10}}, CULL_OUT},
      {{{10, 200, -10}, {20, 300, 10}}, CULL_OUT},
  };
  for (const Box& b : boxes) EXPECT_EQ(R_CullLocalBounds(b.bounds), b.result) << b.bounds[0][0];

  // An entity's orientation moves its local box: 200 units along +x is in front.
  rentity_t moved{};
  moved.entity.reType = RTYPE_MODEL;
  Math_AxisIdentity(moved.entity.axis);
  moved.entity.origin[0] = 150;
  R_EntityOrientation(&moved, &tr.view, &tr.orient);
  EXPECT_EQ(R_CullLocalBounds(boxes[2].bounds), CULL_IN);
  const vec3f_t local = {-200, 0, 0};
  EXPECT_EQ(R_CullLocalSphere(local, 1), CULL_OUT);

  Set("r_nocull", "1");
  EXPECT_EQ(R_CullSphere(spheres[4].centre, 1), CULL_CLIP);
  EXPECT_EQ(R_CullLocalBounds(boxes[3].bounds), CULL_CLIP);
}

TEST_F(SceneTest, ClipAndWindowCoordinatesOfAPoint) {
  sceneview_t v = View(0, 0, 0, 0, 90);
  v.viewFlags = VIEWF_NO_WORLD;
  Render(v);
  // Straight ahead is the window's centre; 45 degrees to the left its left edge.
  const float w = static_cast<float>(tr.view.viewportWidth);
  const float h = static_cast<float>(tr.view.viewportHeight);
  struct Case {
    vec3f_t point;
    float x, y;
  } cases[] = {{{100, 0, 0}, w / 2, h / 2}, {{100, 100, 0}, 0, h / 2}, {{100, -50, 0}, w * 3 / 4, h / 2}};
  for (const Case& c : cases) {
    float eye[4];
    float clip[4];
    float normalized[4];
    float window[4];
    R_ToClipSpace(c.point, tr.view.worldOrient.modelMatrix, tr.view.projection, eye, clip);
    EXPECT_NEAR(eye[2], -100, 1e-3);  // GL's eye looks down -z
    R_ClipToWindow(clip, &tr.view, normalized, window);
    EXPECT_EQ(window[0], c.x) << c.point[1];
    EXPECT_EQ(window[1], c.y) << c.point[1];
    EXPECT_GT(window[2], 0.0f);
    EXPECT_LT(window[2], 1.0f);
  }
}

TEST_F(SceneTest, FarClipReachesTheFarthestVisibleCorner) {
  Load(LevelFromText(rtest::kRoomsLevel));
  Render(View(-64, 0, 48));
  // Rooms 0 and 1 are visible: their leaves span the level's bounds up to x = 128.
  const vec3f_t* b = tr.view.visibleBounds;
  float farthest = 0;
  for (int i = 0; i < 8; i++) {
    const float dx = b[i & 1][0] + 64;
    const float dy = b[(i >> 1) & 1][1];
    const float dz = b[(i >> 2) & 1][2] - 48;
    farthest = std::max(farthest, dx * dx + dy * dy + dz * dz);
  }
  EXPECT_LE(b[1][0], 128.0f);
  EXPECT_NEAR(tr.view.zFar, std::sqrt(farthest), 1e-3);
}

TEST_F(SceneTest, TheFramesDrawSurfacesAreCappedSoNoSliceWraps) {
  sceneview_t v = View(0, 0, 0);
  v.viewFlags = VIEWF_NO_WORLD;
  tr.firstSceneDrawSurf = MAX_FRAME_DRAWSURFS - 1;
  for (int i = 0; i < 3; i++) {
    const sceneentity_t e = Sprite(64, 0, 0);
    re->addRefEntityToScene(&e);
  }
  host.ClearPrinted();
  Render(v);
  const auto views = QueuedViews();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]->drawSurfCount, 1);
  EXPECT_EQ(views[0]->drawSurfs, tr.frameData[tr.smpFrame]->drawSurfs + MAX_FRAME_DRAWSURFS - 1);
  EXPECT_EQ(tr.firstSceneDrawSurf, MAX_FRAME_DRAWSURFS);
  EXPECT_NE(host.Printed(RPRINT_DEVELOPER).find("draw surfaces are used up"), std::string::npos);
  // A later scene of the frame queues an empty view.
  const sceneentity_t e = Sprite(64, 0, 0);
  re->addRefEntityToScene(&e);
  Render(v);
  ASSERT_EQ(QueuedViews().size(), 2u);
  EXPECT_EQ(QueuedViews()[1]->drawSurfCount, 0);
  Finish();
}

TEST_F(SceneTest, EntityKindsAndTheirSurfaces) {
  sceneview_t v = View(0, 0, 0);
  v.viewFlags = VIEWF_NO_WORLD;
  sceneentity_t model{};
  model.reType = RTYPE_MODEL;  // handle 0: the default shader's entity surface
  Math_AxisIdentity(model.axis);
  sceneentity_t mirrorOnlyModel = model;
  mirrorOnlyModel.renderFlags = RFX_MIRROR_ONLY;
  sceneentity_t portal = model;
  portal.reType = RTYPE_PORTAL_SURFACE;
  re->addRefEntityToScene(&model);
  re->addRefEntityToScene(&mirrorOnlyModel);
  re->addRefEntityToScene(&portal);
  const sceneentity_t sprite = Sprite(64, 0, 0);
  re->addRefEntityToScene(&sprite);
  Render(v);
  const drawsurfscmd_t* view = QueuedViews().at(0);
  ASSERT_EQ(view->drawSurfCount, 2);
  for (int i = 0; i < 2; i++) {
    int entity;
    int fog;
    int dlight;
    shaderrec_t* shader;
    R_SplitSortKey(view->drawSurfs[i].sortKey, &entity, &shader, &fog, &dlight);
    EXPECT_EQ(*view->drawSurfs[i].surface, STYPE_ENTITY);
    EXPECT_TRUE(entity == 0 || entity == 3) << entity;
    if (entity == 0) {
      EXPECT_EQ(shader, rsh.defaultShader);
    }
  }
  // A polygon record pretending to be an entity ends the level at the view.
  sceneentity_t poly = model;
  poly.reType = RTYPE_POLY;
  re->addRefEntityToScene(&poly);
  EXPECT_EQ(ErrorLevel([&] { Render(v); }), ERRC_DROP);
  EXPECT_EQ(host.lastError, "R_AddEntitySurfaces: Bad reType");
}

// Room 1's far wall is a mirror (its -x side at x = 112); the eye stands in room 1.
class MirrorTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    std::string level = rtest::kRoomsLevel;
    const std::string wall = "box 112 -64 0  120 64 96  shader=textures/wall";
    level.replace(level.find(wall), wall.size(), "box 112 -64 0  120 64 96  shader=textures/mirror");
    Load(LevelFromText(level));
  }
  void AddMirrorEntity(float x) {
    sceneentity_t e{};
    e.reType = RTYPE_PORTAL_SURFACE;
    e.origin[0] = e.prevOrigin[0] = x;
    e.origin[2] = e.prevOrigin[2] = 48;
    Math_AxisIdentity(e.axis);
    re->addRefEntityToScene(&e);
  }
};

TEST_F(MirrorTest, AMirrorNearItsSurfaceDrawsTheReflectedViewFirst) {
  AddMirrorEntity(48);  // 64 units in front of the plane
  const sceneentity_t onlyInMirror = Sprite(64, 0, 48, 4, RFX_MIRROR_ONLY);
  const sceneentity_t hiddenInMirror = Sprite(64, 10, 48, 4, RFX_HIDE_IN_MIRROR);
  re->addRefEntityToScene(&onlyInMirror);
  re->addRefEntityToScene(&hiddenInMirror);
  Render(View(16, 0, 48));
  const auto views = QueuedViews();
  ASSERT_EQ(views.size(), 2u);
  const viewdef_t& mirror = views[0]->view;
  EXPECT_EQ(mirror.portalView, 1);
  EXPECT_EQ(mirror.mirrorView, 1);
  EXPECT_NEAR(mirror.orient.origin[0], 208, 1e-3);  // the eye reflected through x = 112
  EXPECT_NEAR(mirror.orient.origin[2], 48, 1e-3);
  EXPECT_NEAR(mirror.orient.axis[0][0], -1, 1e-5);
  EXPECT_NEAR(mirror.portalClipPlane.normal[0], -1, 1e-5);
  EXPECT_EQ(views[1]->view.portalView, 0);
  // Each sprite is in the one view it belongs to.
  EXPECT_EQ(CountOfType(views[0], STYPE_ENTITY), 1);
  EXPECT_EQ(CountOfType(views[1], STYPE_ENTITY), 1);
  EXPECT_EQ(views[0]->drawSurfs, views[1]->drawSurfs + views[1]->drawSurfCount);
  Finish();
}

TEST_F(MirrorTest, PortalEntityRangeAndSettings) {
  struct Case {
    const char* what;
    float entityX;
    const char* cvar;
    const char* value;
    size_t views;
  } cases[] = {
      {"65 units away", 47, "r_noportals", "0", 1},
      {"portals off", 48, "r_noportals", "1", 1},
      {"portal only", 48, "r_portalOnly", "1", 1},
  };
  for (const Case& c : cases) {
    Set(c.cvar, c.value);
    AddMirrorEntity(c.entityX);
    Render(View(16, 0, 48));
    const auto views = QueuedViews();
    EXPECT_EQ(views.size(), c.views) << c.what;
    if (!views.empty()) {
      EXPECT_EQ(views[0]->view.portalView, std::string(c.cvar) == "r_portalOnly" ? 1 : 0) << c.what;
    }
    Finish();
    Set(c.cvar, "0");
  }
}

TEST_F(MirrorTest, AMirrorSeenFromBehindIsOffscreen) {
  // The face is queued (no plane cull), but all its triangles face away from the eye.
  Set("r_facePlaneCull", "0");
  AddMirrorEntity(112);
  Render(View(116, 0, 48, 180));
  ASSERT_EQ(QueuedViews().size(), 1u);
  EXPECT_EQ(QueuedViews()[0]->view.portalView, 0);
  Finish();
}

TEST_F(SceneTest, APortalBeyondItsFadeRangeIsOffscreen) {
  // Room 1's far wall is a portal whose camera stands in room 0; it fades out 112 units away,
  // counted to the nearest first corner of its triangles (from x = 16 that is 125 units away,
  // from x = 64 93 units).
  std::string level = rtest::kRoomsLevel;
  const std::string wall = "box 112 -64 0  120 64 96  shader=textures/wall";
  level.replace(level.find(wall), wall.size(), "box 112 -64 0  120 64 96  shader=textures/portal");
  Load(LevelFromText(level));
  struct Case {
    float eyeX;
    size_t views;
  } cases[] = {{16, 1}, {64, 2}};
  for (const Case& c : cases) {
    sceneentity_t e{};
    e.reType = RTYPE_PORTAL_SURFACE;
    e.origin[0] = 112;
    e.origin[2] = 48;
    e.prevOrigin[0] = -64;
    e.prevOrigin[2] = 48;
    Math_AxisIdentity(e.axis);
    re->addRefEntityToScene(&e);
    Render(View(c.eyeX, 0, 48));
    const auto views = QueuedViews();
    ASSERT_EQ(views.size(), c.views) << c.eyeX;
    if (c.views == 2) {
      const viewdef_t& portal = views[0]->view;
      EXPECT_EQ(portal.portalView, 1);
      EXPECT_EQ(portal.mirrorView, 0);
      EXPECT_EQ(portal.visOrigin[0], -64);
      // The eye 48 units in front of the surface ends 48 units along the camera's axis (the
      // entity's forward negated, -x) from the camera, looking the way it looked.
      EXPECT_NEAR(portal.orient.origin[0], -64 - 48, 1e-3);
      EXPECT_NEAR(portal.orient.axis[0][0], 1, 1e-5);
    }
    Finish();
  }
}

TEST_F(SceneTest, CurvedSurfacesAreCulledAndCounted) {
  Load(LevelFromText(rtest::kDrawnWorld));
  const int32_t* patch = nullptr;
  for (int i = 0; i < worldData.surfaceCount; i++) {
    if (*worldData.surfaces[i].data == STYPE_GRID) patch = worldData.surfaces[i].data;
  }
  ASSERT_NE(patch, nullptr);
  struct Case {
    const char* what;
    float pitch;
    const char* nocurves;
    bool queued;
  } cases[] = {
      {"looking down at it", 90, "0", true},
      {"looking up, away from it", -90, "0", false},
      {"r_nocurves", 90, "1", false},
  };
  for (const Case& c : cases) {
    Set("r_nocurves", c.nocurves);
    Set("r_novis", "1");
    sceneview_t v = View(0, 0, 200);
    const vec3f_t angles = {c.pitch, 0, 0};
    Math_AxisFromAngles(angles, v.viewAxis);
    tr.pc = rfrontcounters_t{};
    Render(v);
    const drawsurfscmd_t* view = QueuedViews().back();
    bool queued = false;
    for (int i = 0; i < view->drawSurfCount; i++) queued = queued || view->drawSurfs[i].surface == patch;
    EXPECT_EQ(queued, c.queued) << c.what;
    EXPECT_EQ(tr.pc.patchSphereIn + tr.pc.patchSphereClip, c.queued ? 1 : 0) << c.what;
    Finish();
  }
}

TEST_F(SceneTest, DebugSurfacesOfTheCollisionModelAreDrawnOverTheView) {
  Load(LevelFromText(rtest::kRoomsLevel));
  host.debugPolygon = {0, 0, 0, 10, 0, 0, 10, 10, 0};
  host.debugColour = 5;
  Render(View(-64, 0, 48));
  EXPECT_TRUE(glr.CallsStartingWith("Color3f").empty());
  Set("r_debugSurface", "1");
  glr.Clear();
  Render(View(-64, 0, 48));
  EXPECT_EQ(glr.CallsStartingWith("Begin"), (std::vector<std::string>{"Begin 9", "Begin 9"}));
  EXPECT_EQ(glr.CallsStartingWith("Color3f"), (std::vector<std::string>{"Color3f 1 0 1", "Color3f 1 1 1"}));
  EXPECT_EQ(glr.CallsStartingWith("Vertex3fv").size(), 6u);
  EXPECT_EQ(glr.CallsStartingWith("DepthRange"), (std::vector<std::string>{"DepthRange 0 0", "DepthRange 0 1"}));
  Finish();
}
