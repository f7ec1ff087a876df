// Light flares on the recording GL driver, whose depth read-back the tests answer: the pool
// of 128, which flares a view takes (facing, on screen), the depth test with its tolerance,
// fading in and out over frames and the return to the pool, the coefficient, and the square
// each flare is drawn as.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/r_flares.h"
#include "renderer/r_surface.h"
#include "renderer/r_world.h"
#include "renderer/renderer_fixture.h"
#include "support/eye_view.h"

namespace {

using rtest::RendererTest;
using test::GlCall;

constexpr float kNear = 4.0f;
constexpr float kFar = 4096.0f;

class FlareTest : public RendererTest {
 protected:
  void SetUp() override {
    WriteImage("flare.tga");
    files.Write("scripts/flare.shader", "flareShader\n{\n{\nmap flare.tga\nblendfunc add\nrgbGen vertex\n}\n}\n");
    ASSERT_TRUE(Start());
    ASSERT_FALSE(rsh.flareShader->isDefaulted);
    Set("r_flares", "1");
    // The eye at the origin looking along +x over a 640 x 480 viewport.
    test::LookAlongX(backEnd.view, 640, 480, kNear, kFar);
    backEnd.view.sceneCounter = 7;
    glr.readPixelsPixel = [this](int x, int y, int c) {
      if (c == 0) readAt.push_back({x, y});
      uint8_t bytes[4];
      memcpy(bytes, &depth, 4);
      return bytes[c];
    };
    R_ResetFlares();
    glr.Clear();
  }
  // The depth buffer's value where a wall stands that far in front of the eye.
  void WallAt(float distance) {
    const float* p = backEnd.view.projection;
    const float ndc = (p[10] * -distance + p[14]) / distance;
    depth = (ndc + 1) / 2;
  }
  void Open() { depth = 1.0f; }
  // One frame at a scene time: the view's surfaces queue their flares, then the view ends.
  void Frame(int time, const std::vector<flaresurface_t*>& flares) {
    backEnd.view.frameCount++;
    backEnd.scene.time = time;
    for (flaresurface_t* f : flares) {
      RB_QueueFlare(f, 0, f->origin, f->color, f->normal);
    }
    RB_RenderFlares();
  }
  static flaresurface_t Flare(float x, float y, float z) {
    flaresurface_t f{};
    f.surfaceType = STYPE_FLARE;
    f.origin[0] = x, f.origin[1] = y, f.origin[2] = z;
    f.normal[0] = -1;
    f.color[0] = 1, f.color[1] = 0.5f, f.color[2] = 0.25f;
    return f;
  }
  static int Count(const lightflare_t* list) {
    int n = 0;
    for (; list; list = list->next) n++;
    return n;
  }
  float depth = 1.0f;
  std::vector<std::pair<int, int>> readAt;
};

TEST_F(FlareTest, APoolOfOneHundredTwentyEight) {
  EXPECT_EQ(Count(rflares.free), MAX_FLARE_SLOTS);
  std::vector<flaresurface_t> surfaces;
  for (int i = 0; i < 130; i++) surfaces.push_back(Flare(200, static_cast<float>(i - 65), 0));
  backEnd.view.frameCount = 1;
  for (flaresurface_t& f : surfaces) RB_QueueFlare(&f, 0, f.origin, f.color, f.normal);
  EXPECT_EQ(Count(rflares.active), MAX_FLARE_SLOTS);
  EXPECT_EQ(rflares.free, nullptr);
  // The same surface in the same view refreshes its record.
  RB_QueueFlare(&surfaces[0], 0, surfaces[0].origin, surfaces[0].color, surfaces[0].normal);
  EXPECT_EQ(Count(rflares.active), MAX_FLARE_SLOTS);
  R_ResetFlares();
  EXPECT_EQ(rflares.active, nullptr);
  EXPECT_EQ(Count(rflares.free), MAX_FLARE_SLOTS);
}

TEST_F(FlareTest, OnlyFlaresFacingTheEyeOnScreenAreTaken) {
  struct row_t {
    const char* what;
    vec3f_t origin, normal;
    bool noNormal;
    bool taken;
    float facing;  // the colour's scale
    int x, y;      // its window pixel
  };
  const float s = std::sqrt(0.5f);
  const row_t rows[] = {
      {"facing the eye", {200, 0, 0}, {-1, 0, 0}, false, true, 1, 320, 240},
      {"at 45 degrees", {200, 0, 0}, {-s, s, 0}, false, true, s, 320, 240},
      {"edge-on", {200, 0, 0}, {0, 1, 0}, false, true, 0, 320, 240},
      {"facing away", {200, 0, 0}, {1, 0, 0}, false, false, 0, 0, 0},
      {"no normal", {200, 0, 0}, {}, true, true, 1, 320, 240},
      {"a zero normal", {200, 0, 0}, {0, 0, 0}, false, true, 1, 320, 240},
      {"left and up", {200, 100, 50}, {}, true, true, 1, 160, 320},
      {"behind the eye", {-200, 0, 0}, {}, true, false, 0, 0, 0},
      {"outside the field of view", {200, 250, 0}, {}, true, false, 0, 0, 0},
      {"beyond the far clip", {5000, 0, 0}, {}, true, false, 0, 0, 0},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    R_ResetFlares();
    flaresurface_t f = Flare(row.origin[0], row.origin[1], row.origin[2]);
    Math_CopyVector(row.normal, f.normal);
    backEnd.view.frameCount = 1;
    backEnd.pc.flareAdds = 0;
    RB_QueueFlare(&f, 3, f.origin, f.color, row.noNormal ? nullptr : f.normal);
    EXPECT_EQ(backEnd.pc.flareAdds, 1);
    ASSERT_EQ(rflares.active != nullptr, row.taken);
    if (!row.taken) continue;
    const lightflare_t& l = *rflares.active;
    EXPECT_NEAR(l.color[0], row.facing, 2e-3f);
    EXPECT_NEAR(l.color[1], row.facing * 0.5f, 2e-3f);
    EXPECT_EQ(l.windowX, row.x);
    EXPECT_EQ(l.windowY, row.y);
    EXPECT_EQ(l.batchFog, 3);
    EXPECT_NEAR(l.eyeZ, -row.origin[0], 1e-3f);
    EXPECT_EQ(l.surface, &f);
  }
}

TEST_F(FlareTest, FlaresFadeInWhileSeenAndOutBehindAWall) {
  flaresurface_t f = Flare(200, 0, 0);
  struct step_t {
    int time;
    float wall;  // 0: nothing in front
    float intensity;
    bool kept;
  };
  // r_flareFade 7: a full fade takes 1/7 s.
  const step_t steps[] = {
      {1000, 0, 0.007f, true},     {1100, 0, 0.707f, true},   {1200, 0, 1, true},
      {1300, 177, 1, true},        // 23 units in front: still seen
      {1400, 175, 0.993f, true},  // 25 units: hidden, fading out
      {1500, 175, 0.293f, true},   {1600, 175, 0, false},
  };
  for (const step_t& step : steps) {
    SCOPED_TRACE(step.time);
    if (step.wall) {
      WallAt(step.wall);
    } else {
      Open();
    }
    readAt.clear();
    Frame(step.time, {&f});
    ASSERT_EQ(readAt.size(), 1u);
    EXPECT_EQ(readAt[0], (std::pair<int, int>{320, 240}));
    ASSERT_EQ(rflares.active != nullptr, step.kept);
    if (step.kept) {
      EXPECT_NEAR(rflares.active->drawIntensity, step.intensity, 1e-4f);
    }
  }
  EXPECT_EQ(Count(rflares.free), MAX_FLARE_SLOTS);
  EXPECT_TRUE(glr.Called(GlCall("ReadPixels", 320, 240, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT)));

  // A new flare found hidden at its first test is dropped at once; one not added in a frame
  // leaves at the next view's end and starts over from nothing when it comes back.
  WallAt(100);
  Frame(2000, {&f});
  EXPECT_EQ(rflares.active, nullptr);
  Open();
  Frame(3000, {&f});
  Frame(3200, {&f});
  EXPECT_EQ(rflares.active->drawIntensity, 1.0f);
  Frame(3300, {});
  ASSERT_NE(rflares.active, nullptr) << "still drawn at the end of the frame after its last add";
  Frame(3400, {&f});
  EXPECT_NEAR(rflares.active->drawIntensity, 0.007f, 1e-4f) << "back after a frame without: from nothing";
  Frame(3500, {});
  Frame(3600, {});
  EXPECT_EQ(rflares.active, nullptr);

  // Nothing is read back or drawn with r_flares 0.
  Set("r_flares", "0");
  readAt.clear();
  Frame(3700, {&f});
  EXPECT_TRUE(readAt.empty());
}

TEST_F(FlareTest, EachFlareIsASquareSizedToTheViewport) {
  struct row_t {
    const char* coeff;
    float x;  // the flare's distance ahead
    int used;
  };
  const row_t rows[] = {{"150", 200, 150}, {"0", 200, 150}, {"37.9", 200, 37}, {"150", 0.5f, 150}};
  for (const row_t& row : rows) {
    SCOPED_TRACE(std::string(row.coeff) + " at " + std::to_string(row.x));
    Set("r_flareCoeff", row.coeff);
    if (row.x < 1) {
      // A depth range that keeps a point this near on screen.
      backEnd.view.projection[10] = 0;
      backEnd.view.projection[14] = 0;
    }
    R_ResetFlares();
    flaresurface_t f = Flare(row.x, 0, 0);
    Open();
    Frame(1000, {&f});
    glr.Clear();
    Frame(1200, {&f});
    EXPECT_EQ(rflares.coeff, row.used);
    ASSERT_TRUE(glr.Called(GlCall("Ortho", 0.0, 640.0, 0.0, 480.0, -99999.0, 99999.0))) << glr.Log();
    const float distance = row.x < 1 ? 1.0f : row.x;
    const float size = 640.0f * (40.0f / 640.0f + 8.0f / distance);
    const float factor = distance + size * std::sqrt(static_cast<float>(row.used));
    const float intensity = static_cast<float>(row.used) * size * size / (factor * factor);
    EXPECT_NEAR(tess.xyz[0][0], 320 - size, 1e-3f);
    EXPECT_NEAR(tess.xyz[0][1], 240 - size, 1e-3f);
    EXPECT_NEAR(tess.xyz[2][0], 320 + size, 1e-3f);
    EXPECT_NEAR(tess.xyz[1][1], 240 + size, 1e-3f);
    EXPECT_EQ(tess.texCoords[2][0][0], 1.0f);
    EXPECT_EQ(tess.texCoords[1][0][1], 1.0f);
    EXPECT_NEAR(tess.vertexRGBA[0][0], static_cast<int>(intensity * 255), 1);
    EXPECT_NEAR(tess.vertexRGBA[0][1], static_cast<int>(0.5f * intensity * 255), 1);
    EXPECT_EQ(tess.vertexRGBA[3][3], 255);
    EXPECT_EQ(tess.indexTotal, 0) << "the batch has ended";
    backEnd.view.projection[10] = -(kFar + kNear) / (kFar - kNear);
    backEnd.view.projection[14] = -2 * kFar * kNear / (kFar - kNear);
  }
}

TEST_F(FlareTest, AViewTestsOnlyItsOwnFlares) {
  flaresurface_t f = Flare(200, 0, 0);
  backEnd.view.portalView = 1;
  Frame(1000, {&f});
  ASSERT_NE(rflares.active, nullptr);
  // The main view of the same frame leaves the portal's flare alone.
  backEnd.view.portalView = 0;
  readAt.clear();
  RB_RenderFlares();
  EXPECT_TRUE(readAt.empty());
  EXPECT_NE(rflares.active, nullptr);
}

}  // namespace
