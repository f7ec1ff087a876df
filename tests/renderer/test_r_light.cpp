// Entity lighting: the light grid sampled between its eight nearest points (on a point, half
// way, with empty corners), the fixed light of a level without a grid, dynamic lights, the
// ambient ceiling, the direction in the entity's axes, the light query at a point, and the
// dynamic lights that reach a brush model.
#include <cmath>

#include "renderer/r_light.h"
#include "renderer/world_fixture.h"

using rtest::LevelFromText;
using rtest::WorldTest;

namespace {

// The direction a sample's two angle bytes give through the renderer's sine table.
void SampleDirection(const uint8_t* sample, double out[3]) {
  auto sine = [](int i) { return std::sin((i & 1023) * 2 * M_PI / 1023); };
  const int a = sample[7] * 4;
  const int b = sample[6] * 4;
  out[0] = sine(a + 256) * sine(b);
  out[1] = sine(a) * sine(b);
  out[2] = sine(b + 256);
}

const uint8_t* Sample(int x, int y, int z) {
  const int* n = worldData.gridPointCounts;
  return worldData.gridSamples + 8 * (x + y * n[0] + z * n[0] * n[1]);
}

// The world position of grid point (x, y, z), moved by a fraction of a step on each axis.
void GridPoint(int x, int y, int z, const float fraction[3], float out[3]) {
  const int at[3] = {x, y, z};
  for (int k = 0; k < 3; k++) out[k] = worldData.gridOrigin[k] + (at[k] + fraction[k]) * worldData.gridSpacing[k];
}

}  // namespace

TEST_F(WorldTest, LightGridSamplesBetweenItsPoints) {
  Load(LevelFromText(rtest::kDrawnLevel));
  ASSERT_NE(worldData.gridSamples, nullptr);
  ASSERT_GE(worldData.gridPointCounts[0], 3);
  const float ambientScale = r_ambientScale->valueFloat;
  uint8_t* emptyA = const_cast<uint8_t*>(Sample(2, 0, 0));
  struct Case {
    const char* what;
    float fraction[3];
    bool secondEmpty;  // point (2, 0, 0) inside solid
    double weightFirst, weightSecond;  // of points (1, 0, 0) and (2, 0, 0), after renormalising
  } cases[] = {
      {"on a point", {0, 0, 0}, false, 1, 0},
      {"half way along x", {0.5f, 0, 0}, false, 0.5, 0.5},
      {"a quarter along x", {0.25f, 0, 0}, false, 0.75, 0.25},
      {"half way to an empty point", {0.5f, 0, 0}, true, 1, 0},
  };
  uint8_t held[8];
  memcpy(held, emptyA, 8);
  for (const Case& c : cases) {
    memcpy(emptyA, held, 8);
    if (c.secondEmpty) emptyA[0] = emptyA[1] = emptyA[2] = 0;
    rentity_t e{};
    GridPoint(1, 0, 0, c.fraction, e.entity.origin);
    R_SampleLightGrid(&worldData, &e);
    const uint8_t* a = Sample(1, 0, 0);
    const uint8_t* b = Sample(2, 0, 0);
    double da[3];
    double db[3];
    SampleDirection(a, da);
    SampleDirection(b, db);
    double direction[3];
    double length = 0;
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(e.ambientColor[k], (c.weightFirst * a[k] + c.weightSecond * b[k]) * ambientScale, 1e-3) << c.what;
      EXPECT_NEAR(e.directedColor[k], c.weightFirst * a[3 + k] + c.weightSecond * b[3 + k], 1e-3) << c.what;
      // The direction sum is not renormalised, only normalized.
      const double wb = c.secondEmpty ? 0 : c.weightSecond;
      const double wa = c.secondEmpty ? 0.5 : c.weightFirst;
      direction[k] = wa * da[k] + wb * db[k];
      length += direction[k] * direction[k];
    }
    for (int k = 0; k < 3; k++) EXPECT_NEAR(e.lightDirection[k], direction[k] / std::sqrt(length), 1e-4) << c.what;
  }
  memcpy(emptyA, held, 8);

  // Eight empty corners: nothing from the grid, a zero direction.
  const float middle[3] = {0.5f, 0.5f, 0.5f};
  rentity_t e{};
  GridPoint(0, 0, 0, middle, e.entity.origin);
  // (corners past the grid's last point on an axis count as empty already)
  for (int corner = 0; corner < 8; corner++) {
    const int at[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
    if (at[0] >= worldData.gridPointCounts[0] || at[1] >= worldData.gridPointCounts[1] ||
        at[2] >= worldData.gridPointCounts[2]) {
      continue;
    }
    uint8_t* s = const_cast<uint8_t*>(Sample(at[0], at[1], at[2]));
    s[0] = s[1] = s[2] = 0;
  }
  R_SampleLightGrid(&worldData, &e);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(e.ambientColor[k], 0.0f);
    EXPECT_EQ(e.directedColor[k], 0.0f);
    EXPECT_EQ(e.lightDirection[k], 0.0f);
  }
  // Far outside the grid the nearest edge point is used.
  rentity_t far{};
  far.entity.origin[0] = -1e9f;
  far.entity.origin[1] = 1e9f;
  far.entity.origin[2] = NAN;
  R_SampleLightGrid(&worldData, &far);
}

TEST_F(WorldTest, EntityLightWithoutGridAndWithDynamicLights) {
  rimg.identityLightScale = 0.5f;
  rimg.identityLightLevel = 127;
  struct Case {
    const char* what;
    float lightDistance;  // along +x; 0 for no light
    float radius;
    float expectDirected;  // in red
  } cases[] = {
      {"no grid, no lights", 0, 0, 75},
      {"a light of radius 100 at 8 units counts as at 16", 8, 100, 75 + 625},
      {"a light of radius 32 at 64 units", 64, 32, 75 + 16.0f * 32 * 32 / (64 * 64)},
  };
  for (const Case& c : cases) {
    rscene_t scene{};
    scene.viewFlags = VIEWF_NO_WORLD;
    dynlight_t light{};
    light.origin[0] = c.lightDistance;
    light.color[0] = 1;
    light.radius = c.radius;
    scene.dlights = &light;
    scene.dlightCount = c.lightDistance > 0 ? 1 : 0;
    rentity_t e{};
    Math_AxisIdentity(e.entity.axis);
    R_LightEntity(&scene, &e);
    EXPECT_FLOAT_EQ(e.ambientColor[0], 91) << c.what;
    EXPECT_EQ(e.ambientColorBytes[0], 91);
    EXPECT_EQ(e.ambientColorBytes[3], 255);
    EXPECT_NEAR(e.directedColor[0], c.expectDirected, 1e-3) << c.what;
    EXPECT_FLOAT_EQ(e.directedColor[1], 75) << c.what;
    if (c.lightDistance == 0) {
      for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(e.lightDirection[k], rsh.sunDirection[k]);
    }
    // Lit once a scene.
    e.ambientColor[0] = -1;
    R_LightEntity(&scene, &e);
    EXPECT_EQ(e.ambientColor[0], -1);
  }
  // The direction ends in the entity's own axes; ambient stops at the identity level.
  rimg.identityLightScale = 1;
  rimg.identityLightLevel = 100;
  rscene_t scene{};
  scene.viewFlags = VIEWF_NO_WORLD;
  rentity_t turned{};
  Math_AxisIdentity(turned.entity.axis);
  turned.entity.axis[0][0] = 0;
  turned.entity.axis[0][1] = 1;  // forward along +y
  turned.entity.axis[1][0] = -1;
  turned.entity.axis[1][1] = 0;
  R_LightEntity(&scene, &turned);
  EXPECT_EQ(turned.ambientColor[0], 100.0f);
  EXPECT_NEAR(turned.lightDirection[0], rsh.sunDirection[1], 1e-5);
  EXPECT_NEAR(turned.lightDirection[1], -rsh.sunDirection[0], 1e-5);
}

TEST_F(WorldTest, LightAtPointAndBrushModelLights) {
  float ambient[3] = {7, 7, 7};
  float directed[3] = {7, 7, 7};
  float direction[3] = {7, 7, 7};
  const float point[3] = {0, 0, 8};
  EXPECT_EQ(re->lightAtPoint(point, ambient, directed, direction), 0);
  bspgen::Level none = LevelFromText(rtest::kDrawnLevel);
  none.lightGrid.clear();
  Load(none);
  EXPECT_EQ(re->lightAtPoint(point, ambient, directed, direction), 0);
  EXPECT_EQ(ambient[0], 7.0f);
  EXPECT_EQ(direction[2], 7.0f);
  rmod.count = 1;
  Load(LevelFromText(rtest::kDrawnLevel));
  ASSERT_EQ(re->lightAtPoint(point, ambient, directed, direction), 1);
  rentity_t probe{};
  Math_CopyVector(point, probe.entity.origin);
  R_SampleLightGrid(&worldData, &probe);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(ambient[k], probe.ambientColor[k]);
    EXPECT_EQ(directed[k], probe.directedColor[k]);
    EXPECT_EQ(direction[k], probe.lightDirection[k]);
  }

  // The inline model is a box of 100..120; lights reach it within their radius on every axis.
  brushmodel_t* model = worldData.brushModels + 1;
  orient_t orient{};
  Math_AxisIdentity(orient.axis);
  dynlight_t lights[3] = {};
  lights[0].radius = 10;
  const vec3f_t origins[3] = {{130, 110, 10}, {131, 110, 10}, {110, 110, -40}};
  for (int i = 0; i < 3; i++) Math_CopyVector(origins[i], lights[i].origin);
  // The first is 10 beyond +x (reaches), the second 11 (does not), the third 40 below (reaches).
  lights[1].radius = 10;
  lights[2].radius = 50;
  rentity_t entity{};
  R_DlightBrushModel(model, &entity, lights, 3, &orient);
  EXPECT_EQ(entity.needsDlights, 1);
  ASSERT_GT(model->surfaceCount, 0);
  for (int i = 0; i < model->surfaceCount; i++) {
    const auto* face = reinterpret_cast<const facesurface_t*>(model->firstSurface[i].data);
    ASSERT_EQ(face->surfaceType, STYPE_FACE);
    EXPECT_EQ(face->dlightMask[tr.smpFrame & 1], 0x5);
  }
  R_DlightBrushModel(model, &entity, lights + 1, 1, &orient);
  EXPECT_EQ(entity.needsDlights, 0);
}
