// Scene building: the frame's limits on entities, lights and polygons (and the refusal of
// polygons the tesselator could not draw), the fog a polygon's box touches, the area mask's
// change flag, the viewport counted from the window's bottom, and scenes without a world.
#include "renderer/scene_fixture.h"

using rtest::LevelFromText;
using rtest::SceneTest;
using rtest::Sprite;

namespace {

std::vector<polyvertex_t> Polygon(int count, float x, float y, float z) {
  std::vector<polyvertex_t> points(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    points[static_cast<size_t>(i)].position[0] = x + 4.0f * std::cos(i * 2 * M_PI / count);
    points[static_cast<size_t>(i)].position[1] = y + 4.0f * std::sin(i * 2 * M_PI / count);
    points[static_cast<size_t>(i)].position[2] = z;
  }
  return points;
}

}  // namespace

TEST_F(SceneTest, FrameLimitsOfEntitiesAndLights) {
  const sceneentity_t e = Sprite(0, 0, 0);
  for (int i = 0; i < WORLD_ENTITY - 1; i++) re->addRefEntityToScene(&e);
  EXPECT_EQ(tr.entityCount, WORLD_ENTITY - 1);
  host.ClearPrinted();
  re->addRefEntityToScene(&e);  // the 1022nd is kept
  EXPECT_EQ(tr.entityCount, WORLD_ENTITY);
  re->addRefEntityToScene(&e);  // the 1023rd is dropped, silently
  EXPECT_EQ(tr.entityCount, WORLD_ENTITY);
  EXPECT_EQ(host.Printed(), "");

  sceneentity_t bad = e;
  bad.reType = 8;
  tr.entityCount = 0;
  EXPECT_EQ(ErrorLevel([&] { re->addRefEntityToScene(&bad); }), ERRC_DROP);
  EXPECT_EQ(host.lastError, "RE_AddRefEntityToScene: bad reType 8");

  const float origin[3] = {1, 2, 3};
  struct Case {
    float intensity;
    int kept;
  } lights[] = {{0.0f, 0}, {-5.0f, 0}, {100.0f, 1}};
  for (const Case& c : lights) {
    tr.dlightCount = 0;
    re->addDynamicLight(origin, c.intensity, 1, 1, 1);
    EXPECT_EQ(tr.dlightCount, c.kept) << c.intensity;
  }
  tr.dlightCount = 0;
  for (int i = 0; i < MAX_DYNLIGHTS + 1; i++) re->addAdditiveDynamicLight(origin, 50.0f + i, 1, 0.5f, 0);
  EXPECT_EQ(tr.dlightCount, MAX_DYNLIGHTS);
  const dynlight_t& last = tr.frameData[tr.smpFrame]->dlights[MAX_DYNLIGHTS - 1];
  EXPECT_EQ(last.radius, 50.0f + MAX_DYNLIGHTS - 1);
  EXPECT_EQ(last.additive, 1);
  EXPECT_EQ(last.color[1], 0.5f);
}

TEST_F(SceneTest, PolygonsWithinTheFrameAndTheTesselatorsReach) {
  const rhandle_t shader = re->registerShaderMipmapped("sprites/dot");
  ASSERT_NE(shader, 0);
  struct Case {
    const char* what;
    int vertexCount, polyCount;
    int added;
  } cases[] = {
      {"a triangle", 3, 1, 1},      {"999 points", 999, 1, 1},       {"two points", 2, 1, 0},
      {"1000 points", 1000, 1, 0},  {"a negative count", -3, 1, 0}, {"no polygon", 3, 0, 0},
      {"a negative polygon count", 3, -1, 0},
  };
  for (const Case& c : cases) {
    tr.polyCount = tr.polyVertCount = 0;
    host.ClearPrinted();
    const std::vector<polyvertex_t> points = Polygon(std::max(c.vertexCount, 3), 0, 0, 8);
    re->addPolyToScene(shader, c.vertexCount, points.data(), c.polyCount);
    EXPECT_EQ(tr.polyCount, c.added) << c.what;
    if (!c.added) {
      EXPECT_NE(host.Printed(RPRINT_DEVELOPER), "") << c.what;
    }
  }

  // Room for two of three polygons: two are added, one warning.
  tr.polyCount = tr.maxScenePolys - 2;
  tr.polyVertCount = 0;
  host.ClearPrinted();
  std::vector<polyvertex_t> three = Polygon(4, 0, 0, 8);
  three.insert(three.end(), three.begin(), three.end());
  three.insert(three.end(), three.begin(), three.begin() + 4);
  re->addPolyToScene(shader, 4, three.data(), 3);
  EXPECT_EQ(tr.polyCount, tr.maxScenePolys);
  EXPECT_EQ(host.Printed(RPRINT_DEVELOPER), "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");

  host.ClearPrinted();
  re->addPolyToScene(0, 3, three.data(), 1);
  EXPECT_EQ(host.Printed(RPRINT_WARNING), "WARNING: RE_AddPolyToScene: NULL poly shader\n");
}

TEST_F(SceneTest, PolygonsAndSpritesTakeTheFogTheirBoxTouches) {
  // Fog 1 spans x -64..0, fog 2 x 100..164; a world of only the empty fog gives 0 always.
  Load(LevelFromText(
      "shader textures/floor contents=1\ndraw\nbox -64 -64 -16  164 64 0 shader=textures/floor\n"
      "fog -64 -64 0  0 64 32 shader=textures/fog side=-1\nfog 100 -64 0  164 64 32 shader=textures/fog side=-1\n"));
  ASSERT_EQ(worldData.fogCount, 3);
  const rhandle_t shader = re->registerShaderMipmapped("sprites/dot");
  struct Case {
    float x;
    int fog;
  } cases[] = {{-30, 1}, {130, 2}, {50, 0}, {96, 2}, {95.9f, 0}};
  for (const Case& c : cases) {
    tr.polyCount = tr.polyVertCount = 0;
    const std::vector<polyvertex_t> points = Polygon(4, c.x, 0, 8);  // reaches 4 units from x
    re->addPolyToScene(shader, 4, points.data(), 1);
    EXPECT_EQ(tr.frameData[tr.smpFrame]->polys[0].fogIndex, c.fog) << c.x;
  }
  // A sprite's radius box only touching the fog's face is not in it.
  tr.scene.viewFlags = 0;
  rentity_t touching{};
  touching.entity = Sprite(96, 0, 8, 4);
  EXPECT_EQ(R_SpriteFog(&touching), 0);
  touching.entity.radius = 4.5f;
  EXPECT_EQ(R_SpriteFog(&touching), 2);
}

TEST_F(SceneTest, AreaMaskChangeFlagAndViewportFromTheBottom) {
  Load(LevelFromText(rtest::kRoomsLevel));
  sceneview_t v = View(-64, 0, 48);
  v.x = 10;
  v.y = 20;
  v.width = 100;
  v.height = 50;
  struct Step {
    uint8_t byte0;
    int flags;
    int changed;
  } steps[] = {{0, 0, 0}, {0, 0, 0}, {2, 0, 1}, {2, 0, 0}, {0, VIEWF_NO_WORLD, 0}, {2, 0, 0}};
  for (const Step& s : steps) {
    v.areamask[0] = s.byte0;
    v.viewFlags = s.flags;
    Render(v);
    EXPECT_EQ(tr.scene.areamaskChanged, s.changed) << int(s.byte0) << " " << s.flags;
  }
  EXPECT_EQ(tr.view.viewportX, 10);
  EXPECT_EQ(tr.view.viewportY, config.videoHeight - 70);
  EXPECT_EQ(tr.view.viewportWidth, 100);
  EXPECT_EQ(tr.view.viewportHeight, 50);
  EXPECT_EQ(tr.scene.timeSeconds, 1.0f);

  // A rectangle past any window (the module's numbers) is held, its bottom edge counted
  // without overflow.
  v.x = INT32_MIN;
  v.y = INT32_MAX;
  v.width = INT32_MAX;
  v.height = INT32_MAX;
  Render(v);
  EXPECT_EQ(tr.view.viewportX, -(1 << 24));
  EXPECT_EQ(tr.view.viewportY, config.videoHeight - (2 << 24));
  EXPECT_EQ(tr.view.viewportWidth, 1 << 24);
}

TEST_F(SceneTest, ScenesWithoutAWorldAndEmptyViews) {
  sceneview_t v = View(0, 0, 0);
  EXPECT_EQ(ErrorLevel([&] { Render(v); }), ERRC_DROP);
  EXPECT_EQ(host.lastError, "R_RenderScene: NULL worldmodel");

  // A model preview: no world, one sprite; far clip 2048.
  v.viewFlags = VIEWF_NO_WORLD;
  const sceneentity_t e = Sprite(64, 0, 0);
  re->addRefEntityToScene(&e);
  Render(v);
  auto views = QueuedViews();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]->drawSurfCount, 1);
  EXPECT_EQ(views[0]->view.zFar, 2048.0f);
  // The next scene sees only what was added after it.
  Render(v);
  views = QueuedViews();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1]->drawSurfCount, 0);
  EXPECT_EQ(views[1]->scene.entityCount, 0);

  // A view of width 0 queues nothing.
  v.width = 0;
  Render(v);
  EXPECT_EQ(QueuedViews().size(), 2u);
  Finish();
}
