// Capsules (against brushes and against the temporary capsule), boxes against the
// temporary capsule and box, and traces against turned and moved models.
#include <cmath>
#include <vector>

#include "cm_fixture.h"
#include "collision/cm_trace.h"

namespace {

using cmtest::Preset;
using Shapes = cmtest::CollisionTest;

constexpr int SOLID = bspgen::CONTENTS_SOLID;
constexpr int BODY = bspgen::CONTENTS_BODY;

const float PLAYER_MINS[3] = {-15, -15, -24};
const float PLAYER_MAXS[3] = {15, 15, 32};
const float CAPSULE_MINS[3] = {-16, -16, -32};
const float CAPSULE_MAXS[3] = {16, 16, 32};

traceresult_t Sweep(std::vector<float> start, std::vector<float> end, const float* mins, const float* maxs,
                    cmhandle_t model, int mask, int capsule) {
  traceresult_t tr;
  CM_TraceBox(&tr, start.data(), end.data(), mins, maxs, model, mask, capsule);
  return tr;
}

traceresult_t SweepTurned(std::vector<float> start, std::vector<float> end, const float* mins, const float* maxs,
                          cmhandle_t model, std::vector<float> origin, std::vector<float> angles, int capsule = 0) {
  traceresult_t tr;
  CM_TraceBoxTransformed(&tr, start.data(), end.data(), mins, maxs, model, SOLID | BODY, origin.data(), angles.data(),
                         capsule);
  return tr;
}

// A block under z = 0 whose top right edge is cut away at 45 degrees (x + z <= 0).
bspgen::Level RampLevel() {
  bspgen::LevelBuilder b;
  const int solid = b.Shader("textures/ramp");
  const float s = static_cast<float>(std::sqrt(0.5));
  b.AddBox({-64, -64, -64}, {64, 64, 0}, solid, {{{s, 0, s}, 0}});
  return b.Build();
}

}  // namespace

TEST_F(Shapes, ACapsuleMeetsASlantedSideWithItsLowerSphere) {
  Load(RampLevel());
  const traceresult_t capsule = Sweep({20, 0, 200}, {20, 0, -100}, PLAYER_MINS, PLAYER_MAXS, 0, SOLID, 1);
  // The lower sphere (radius 15, 9 below the origin) stops 0.125 off the plane.
  EXPECT_NEAR(capsule.stopPoint[2], 15.125 * std::sqrt(2.0) - 20 + 9, 1e-3);
  EXPECT_NEAR(capsule.hitPlane.normal[0], std::sqrt(0.5), 1e-6);
  // A box leads with its corner and stops higher.
  const traceresult_t box = Sweep({20, 0, 200}, {20, 0, -100}, PLAYER_MINS, PLAYER_MAXS, 0, SOLID, 0);
  EXPECT_NEAR(box.stopPoint[2], 23 + 0.125 * std::sqrt(2.0) - 4, 1e-3);
}

TEST_F(Shapes, CapsulesAgainstTheTemporaryCapsule) {
  Load(Preset("floor"));
  struct Case {
    std::vector<float> start;
    std::vector<float> end;
    float fraction;  // -1: compare the stop point
    std::vector<float> stop;
  };
  // Radii 16 + 16: a move whose axis comes within 32 units is stopped one unit early, at 33.
  const Case cases[] = {
      {{-200, 0, 0}, {200, 0, 0}, -1, {-33, 0, 0}},
      {{-200, 31.5f, 0}, {200, 31.5f, 0}, -1, {-std::sqrt(33.0f * 33 - 31.5f * 31.5f), 31.5f, 0}},
      {{-200, 32.5f, 0}, {200, 32.5f, 0}, 1, {}},
      {{-200, 34.5f, 0}, {200, 34.5f, 0}, 1, {}},
      {{0, 0, 200}, {0, 0, -200}, -1, {0, 0, 16 + 33 + 16}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(CM_MakeTempBoxModel(CAPSULE_MINS, CAPSULE_MAXS, 1), TEMP_CAPSULE_HANDLE);
    const traceresult_t tr = Sweep(c.start, c.end, CAPSULE_MINS, CAPSULE_MAXS, TEMP_CAPSULE_HANDLE, BODY, 1);
    if (c.fraction >= 0) {
      EXPECT_EQ(tr.hitFraction, c.fraction) << c.start[1];
      continue;
    }
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(tr.stopPoint[k], c.stop[static_cast<size_t>(k)], 0.01) << c.start[1] << " axis " << k;
    }
    EXPECT_EQ(tr.hitContents, BODY);
    const float length =
        std::sqrt(tr.hitPlane.normal[0] * tr.hitPlane.normal[0] + tr.hitPlane.normal[1] * tr.hitPlane.normal[1] +
                  tr.hitPlane.normal[2] * tr.hitPlane.normal[2]);
    EXPECT_NEAR(length, 1, 1e-3);
  }
}

TEST_F(Shapes, CapsulePositionTests) {
  Load(Preset("floor"));
  struct Case {
    float x;
    float y;
    float z;
    int solid;
  };
  // Against a capsule of radius 16 whose sphere centres are at z 16 and -16.
  const Case cases[] = {{0, 20, 0, 1}, {0, 40, 0, 0}, {0, 0, 90, 0}, {0, 0, 60, 1}, {31, 0, 0, 1}};
  for (const Case& c : cases) {
    CM_MakeTempBoxModel(CAPSULE_MINS, CAPSULE_MAXS, 1);
    const traceresult_t tr =
        Sweep({c.x, c.y, c.z}, {c.x, c.y, c.z}, CAPSULE_MINS, CAPSULE_MAXS, TEMP_CAPSULE_HANDLE, BODY, 1);
    EXPECT_EQ(tr.wholeInSolid, c.solid) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(tr.beganInSolid, c.solid);
    EXPECT_EQ(tr.hitFraction, c.solid ? 0 : 1);
  }
}

TEST_F(Shapes, ABoxAgainstTheTemporaryCapsule) {
  Load(Preset("floor"));
  const float mins[3] = {-8, -8, -8};
  const float maxs[3] = {8, 8, 8};
  CM_MakeTempBoxModel(CAPSULE_MINS, CAPSULE_MAXS, 1);
  const traceresult_t tr = Sweep({-200, 0, 0}, {200, 0, 0}, mins, maxs, TEMP_CAPSULE_HANDLE, BODY, 0);
  EXPECT_NEAR(tr.stopPoint[0], -24.125f, 1e-3);
  EXPECT_EQ(tr.hitPlane.normal[0], -1);
  EXPECT_EQ(tr.hitContents, BODY);

  // The position test keeps the mover's own box around its start as the reach it tests.
  CM_MakeTempBoxModel(CAPSULE_MINS, CAPSULE_MAXS, 1);
  EXPECT_EQ(Sweep({0, 10, 0}, {0, 10, 0}, mins, maxs, TEMP_CAPSULE_HANDLE, BODY, 0).wholeInSolid, 1);
  CM_MakeTempBoxModel(CAPSULE_MINS, CAPSULE_MAXS, 1);
  EXPECT_EQ(Sweep({0, 30, 0}, {0, 30, 0}, mins, maxs, TEMP_CAPSULE_HANDLE, BODY, 0).wholeInSolid, 0);
  // Bodies only: a solid-only mask passes through.
  CM_MakeTempBoxModel(CAPSULE_MINS, CAPSULE_MAXS, 1);
  EXPECT_EQ(Sweep({-200, 0, 0}, {200, 0, 0}, mins, maxs, TEMP_CAPSULE_HANDLE, SOLID, 0).hitFraction, 1);
}

TEST_F(Shapes, ATurnedModelReportsAWorldNormalAndItsOwnDistance) {
  Load(Preset("inline"));  // model 1: x, y 16..48, z 0..32
  // Turned a quarter left and moved to (100, 50, 0), it spans x 52..84, y 66..98.
  const traceresult_t tr = SweepTurned({68, 200, 16}, {68, 0, 16}, nullptr, nullptr, 1, {100, 50, 0}, {0, 90, 0});
  EXPECT_NEAR(tr.stopPoint[1], 98.125f, 1e-3);
  EXPECT_NEAR(tr.hitPlane.normal[0], 0, 1e-6);
  EXPECT_NEAR(tr.hitPlane.normal[1], 1, 1e-6);
  EXPECT_EQ(tr.hitPlane.dist, 48);

  // Unturned, a moved model is the same as the move shifted.
  const traceresult_t moved = SweepTurned({132, 0, 16}, {132, 100, 16}, nullptr, nullptr, 1, {100, 0, 0}, {0, 0, 0});
  const traceresult_t shifted = Sweep({32, 0, 16}, {32, 100, 16}, nullptr, nullptr, 1, SOLID, 0);
  EXPECT_EQ(moved.hitFraction, shifted.hitFraction);
  EXPECT_EQ(moved.stopPoint[1], shifted.stopPoint[1]);
}

TEST_F(Shapes, TheTemporaryBoxIsNeverTurned) {
  Load(Preset("floor"));
  const float mins[3] = {-8, -8, -8};
  const float maxs[3] = {8, 8, 8};
  for (float yaw : {0.0f, 45.0f}) {
    CM_MakeTempBoxModel(mins, maxs, 0);
    const traceresult_t tr =
        SweepTurned({-100, 0, 0}, {100, 0, 0}, nullptr, nullptr, TEMP_BOX_HANDLE, {0, 0, 0}, {0, yaw, 0});
    EXPECT_EQ(tr.stopPoint[0], -8.125f) << yaw;
    EXPECT_EQ(tr.hitPlane.normal[0], -1) << yaw;
  }
}

// A capsule stays upright in the world however the model is turned: tracing it against a
// turned box must match tracing it against the same box built in world space.
TEST_F(Shapes, ACapsuleAgainstATurnedModelStaysUpright) {
  const double pitch = 45 * M_PI / 180;
  const double roll = 90 * M_PI / 180;
  // The model's axes in the world for pitch 45, yaw 0, roll 90.
  const double sp = std::sin(pitch);
  const double cp = std::cos(pitch);
  const double sr = std::sin(roll);
  const double cr = std::cos(roll);
  const double forward[3] = {cp, 0, -sp};
  const double left[3] = {sr * sp, cr, sr * cp};
  const double up[3] = {cr * sp, -sr, cr * cp};
  // An off-centre box in the model: x 20..40, y -40..-20, z -10..10, with a corner cut by a
  // plane that faces along all three axes (an upright capsule's reach along it depends on
  // which way the capsule's axis points in the model).
  const double lows[3] = {20, -40, -10};
  const double highs[3] = {40, -20, 10};
  const double third = 1 / std::sqrt(3.0);
  const double cutNormal[3] = {third, third, third};
  const double cutDist = 8.66;

  bspgen::LevelBuilder b;
  const int solid = b.Shader("textures/block");
  std::vector<bspgen::Plane> sides;
  const double* axes[3] = {forward, left, up};
  for (int k = 0; k < 3; k++) {
    const bspgen::Vec3 n = {static_cast<float>(axes[k][0]), static_cast<float>(axes[k][1]),
                            static_cast<float>(axes[k][2])};
    sides.push_back({n, static_cast<float>(highs[k])});
    sides.push_back({{-n.x, -n.y, -n.z}, static_cast<float>(-lows[k])});
  }
  bspgen::Vec3 cut = {0, 0, 0};
  for (int k = 0; k < 3; k++) {
    cut.x += static_cast<float>(axes[k][0] * cutNormal[k]);
    cut.y += static_cast<float>(axes[k][1] * cutNormal[k]);
    cut.z += static_cast<float>(axes[k][2] * cutNormal[k]);
  }
  sides.push_back({cut, static_cast<float>(cutDist)});
  b.AddBox({-100, -100, -100}, {100, 100, 100}, solid, sides);
  b.BeginModel();
  const bspgen::Vec3 modelCut = {static_cast<float>(third), static_cast<float>(third), static_cast<float>(third)};
  b.AddBox({20, -40, -10}, {40, -20, 10}, solid, {{modelCut, static_cast<float>(cutDist)}});
  Load(b.Build());

  // Moves straight at the cut face from all around its middle.
  const double middle[3] = {0, 0, -42.4};
  const double along[3] = {cut.x, cut.y, cut.z};
  const double across[3] = {-cut.y, cut.x, 0};  // horizontal, at right angles to the face
  const float mins[3] = {-8, -8, -40};
  const float maxs[3] = {8, 8, 40};
  int hits = 0;
  for (int i = -10; i <= 10; i++) {
    for (int j = -10; j <= 10; j++) {
      std::vector<float> start(3);
      std::vector<float> end(3);
      for (size_t k = 0; k < 3; k++) {
        const double base = middle[k] + i * 4 * across[k] + (k == 2 ? j * 4 : 0);
        start[k] = static_cast<float>(base + 150 * along[k]);
        end[k] = static_cast<float>(base - 150 * along[k]);
      }
      const traceresult_t world = Sweep(start, end, mins, maxs, 0, SOLID, 1);
      const traceresult_t turned = SweepTurned(start, end, mins, maxs, 1, {0, 0, 0}, {45, 0, 90}, 1);
      EXPECT_NEAR(turned.hitFraction, world.hitFraction, 1e-4) << "offsets " << i << " " << j;
      hits += world.hitFraction < 1;
    }
  }
  EXPECT_GT(hits, 100);
}

TEST_F(Shapes, InLevelsWithThatManyModelsHandles254And255AreInlineModels) {
  bspgen::LevelBuilder b = bspgen::FloorLevel();
  const int solid = b.Shader("textures/floor");
  // Model n is a 16-unit cube at x = 32 n, y 100.
  for (int n = 1; n <= 255; n++) {
    b.BeginModel();
    const float x = 32.0f * static_cast<float>(n);
    b.AddBox({x, 100, 0}, {x + 16, 116, 16}, solid);
  }
  Load(b.Build());
  ASSERT_EQ(cm.numSubmodels, 256);

  const float x254 = 32.0f * 254;
  const traceresult_t swept = Sweep({x254 + 8, 0, 8}, {x254 + 8, 200, 8}, nullptr, nullptr, 254, SOLID, 1);
  EXPECT_EQ(swept.stopPoint[1], 99.875f);
  const traceresult_t inside = Sweep({x254 + 8, 108, 8}, {x254 + 8, 108, 8}, nullptr, nullptr, 254, SOLID, 1);
  EXPECT_EQ(inside.wholeInSolid, 1);

  // Model 255 is turned like any other model: a quarter turn about its origin (the world
  // origin) puts its cube at x -116..-100, y 32 * 255 .. + 16.
  const float y255 = 32.0f * 255;
  const traceresult_t turned =
      SweepTurned({-108, y255 - 50, 8}, {-108, y255 + 50, 8}, nullptr, nullptr, 255, {0, 0, 0}, {0, 90, 0});
  EXPECT_NEAR(turned.stopPoint[1], y255 - 0.125f, 1e-3);
}
