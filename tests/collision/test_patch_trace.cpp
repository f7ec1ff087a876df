// Traces against patch facets: stopping 0.125 in front, passing through from behind, the
// point-trace switch, position tests, and the debug drawing of the last patch hit.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cm_fixture.h"
#include "collision/cm_trace.h"
#include "collision/cm_tracework.h"

namespace {

constexpr int CURVE_FLAGS = 0x40;

class PatchTrace : public cmtest::CollisionTest {
 protected:
  // One patch in a level of its own (a single split far below keeps it in leaf 0).
  void LoadPatch(int width, int height, const std::vector<bspgen::Vec3>& points) {
    bspgen::LevelBuilder b;
    const int curve = b.Shader("textures/curve", bspgen::CONTENTS_SOLID, CURVE_FLAGS);
    b.AddPatch(curve, width, height, points);
    b.SetTree(bspgen::Split(bspgen::AxialPlane(2, -1000), bspgen::Leaf(0, 0), bspgen::Leaf(-1, 0)));
    Load(b.Build());
    ASSERT_NE(cm.patches[0], nullptr);
    collider_ = cm.patches[0]->collide;
  }

  // The flat 256-unit square at z 0; `up` is +1 when its facet faces up.
  void LoadFlat() {
    LoadPatch(3, 3, bspgen::FlatPatchPoints(3, 3, 256, 0));
    ASSERT_EQ(collider_->facetCount, 1);
    up_ = collider_->planes[collider_->facets[0].surfacePlane].plane[2] > 0 ? 1.0f : -1.0f;
  }

  traceresult_t Sweep(std::vector<float> start, std::vector<float> end, float half = 0) {
    const float mins[3] = {-half, -half, -half};
    const float maxs[3] = {half, half, half};
    traceresult_t tr;
    CM_TraceBox(&tr, start.data(), end.data(), mins, maxs, 0, bspgen::CONTENTS_SOLID, 0);
    return tr;
  }

  const patchcollider_t* collider_ = nullptr;
  float up_ = 1;
};

struct DrawnPolygon {
  int colour;
  int points;
};
std::vector<DrawnPolygon> drawn;

void RecordPolygon(int colour, int pointCount, float* /*points*/) { drawn.push_back({colour, pointCount}); }

int handedValue = -1;
void BotDrawer(debugpolyfn_t, int value) { handedValue = value; }

}  // namespace

TEST_F(PatchTrace, PointsStopAnEighthInFrontAndPassFromBehind) {
  LoadFlat();
  const traceresult_t front = Sweep({128, 128, 64 * up_}, {128, 128, -64 * up_});
  EXPECT_EQ(front.hitFraction, 63.875f / 128);
  EXPECT_EQ(front.stopPoint[2], 0.125f * up_);
  EXPECT_EQ(front.hitPlane.normal[2], up_);
  EXPECT_EQ(front.hitContents, bspgen::CONTENTS_SOLID);
  EXPECT_EQ(front.hitSurfaceFlags, CURVE_FLAGS);

  EXPECT_EQ(Sweep({128, 128, -64 * up_}, {128, 128, 64 * up_}).hitFraction, 1);
  // Beside the patch.
  EXPECT_EQ(Sweep({300, 128, 64 * up_}, {300, 128, -64 * up_}).hitFraction, 1);

  Cvar_SetForced("cm_playerCurveClip", "0");
  EXPECT_EQ(Sweep({128, 128, 64 * up_}, {128, 128, -64 * up_}).hitFraction, 1);
}

TEST_F(PatchTrace, BoxesStopAnEighthInFrontAndPassFromBehind) {
  LoadFlat();
  const traceresult_t front = Sweep({100, 60, 64 * up_}, {100, 60, -64 * up_}, 8);
  EXPECT_EQ(front.stopPoint[2], 8.125f * up_);
  EXPECT_EQ(front.hitPlane.normal[2], up_);
  EXPECT_EQ(front.hitPlane.dist, 8);  // the surface pushed out by the box
  EXPECT_EQ(front.hitSurfaceFlags, CURVE_FLAGS);
  // A box starting just behind the facet, moving out through it, is not stopped.
  EXPECT_EQ(Sweep({100, 60, -4 * up_}, {100, 60, 64 * up_}, 8).hitFraction, 1);
  EXPECT_EQ(Sweep({100, 60, -64 * up_}, {100, 60, 64 * up_}, 8).hitFraction, 1);

  // Sliding along above the surface: stopped only when the move ends within 0.125.
  EXPECT_EQ(Sweep({20, 60, 8.3f * up_}, {200, 60, 8.2f * up_}, 8).hitFraction, 1);
  EXPECT_LT(Sweep({20, 60, 8.3f * up_}, {200, 60, 8.1f * up_}, 8).hitFraction, 1);

  // The edges and bevels keep a box from slipping down past the rim.
  const traceresult_t rim = Sweep({-20, 128, 64 * up_}, {20, 128, -64 * up_}, 8);
  EXPECT_LT(rim.hitFraction, 1);
}

TEST_F(PatchTrace, CurvesCanBeSwitchedOff) {
  LoadFlat();
  Cvar_SetForced("cm_noCurves", "1");
  EXPECT_EQ(Sweep({128, 128, 64 * up_}, {128, 128, -64 * up_}).hitFraction, 1);
  EXPECT_EQ(Sweep({100, 60, 64 * up_}, {100, 60, -64 * up_}, 8).hitFraction, 1);
  EXPECT_EQ(Sweep({100, 60, 0}, {100, 60, 0}, 8).wholeInSolid, 0);
}

TEST_F(PatchTrace, PositionTests) {
  LoadFlat();
  const traceresult_t inside = Sweep({100, 60, 4}, {100, 60, 4}, 8);
  EXPECT_EQ(inside.wholeInSolid, 1);
  EXPECT_EQ(inside.beganInSolid, 1);
  EXPECT_EQ(inside.hitFraction, 0);
  EXPECT_EQ(inside.hitContents, bspgen::CONTENTS_SOLID);
  EXPECT_EQ(Sweep({100, 60, 9}, {100, 60, 9}, 8).wholeInSolid, 0);
  EXPECT_EQ(Sweep({300, 60, 0}, {300, 60, 0}, 8).wholeInSolid, 0);

  // A point shape is never inside a patch, even lying on a facet.
  tracework_t tw = {};
  tw.start[0] = 100;
  tw.start[1] = 60;
  tw.isPoint = 1;
  EXPECT_EQ(CM_BoxInsidePatch(&tw, collider_), 0);
  tw.isPoint = 0;
  EXPECT_EQ(CM_BoxInsidePatch(&tw, collider_), 1);
}

TEST_F(PatchTrace, CurvedFacetsAreHitOnlyFromTheirFront) {
  LoadPatch(9, 3, bspgen::CylinderPatchPoints(96, 128));
  std::mt19937 random(2);
  std::uniform_real_distribution<float> angle(0, 6.2831853f);
  std::uniform_real_distribution<float> height(10, 118);
  int fromOutside = 0;
  int fromInside = 0;
  for (int n = 0; n < 400; n++) {
    const float a = angle(random);
    const float z = height(random);
    const float half = n % 2 ? 0.0f : 6.0f;
    const std::vector<float> outside = {200 * std::cos(a), 200 * std::sin(a), z};
    const std::vector<float> centre = {0, 0, z};
    const traceresult_t in = Sweep(outside, centre, half);
    const traceresult_t out = Sweep(centre, outside, half);
    // A point is stopped exactly one way round. (A box near a facet's edge can also enter
    // the neighbouring facet through its side on the way out.)
    if (half == 0) {
      ASSERT_NE(in.hitFraction < 1, out.hitFraction < 1) << n;
    }
    for (const traceresult_t* hit : {&in, &out}) {
      if (hit->hitFraction == 1) {
        continue;
      }
      const std::vector<float>& from = hit == &in ? outside : centre;
      const std::vector<float>& to = hit == &in ? centre : outside;
      float facing = 0;
      for (int k = 0; k < 3; k++) {
        facing += hit->hitPlane.normal[k] * (to[static_cast<size_t>(k)] - from[static_cast<size_t>(k)]);
      }
      EXPECT_LT(facing, 0) << n;
      // The stop lies near the curve: the control polygon's circle of 96 bulges to 102 at
      // the middle of each quarter, and the facets are chords at most 16 units inside.
      const float r = std::sqrt(hit->stopPoint[0] * hit->stopPoint[0] + hit->stopPoint[1] * hit->stopPoint[1]);
      EXPECT_GT(r, 96 - 16 - half * std::sqrt(2.0f) - 1) << n;
      EXPECT_LT(r, 102 + half * std::sqrt(2.0f) + 1) << n;  // a box leads with its corner
    }
    (in.hitFraction < 1 ? fromOutside : fromInside)++;
  }
  EXPECT_TRUE(fromOutside == 400 || fromInside == 400);
}

TEST_F(PatchTrace, DebugDrawingShowsTheLastPatchHit) {
  LoadPatch(3, 3, bspgen::LiftedPatchPoints(256, 40));
  ASSERT_EQ(collider_->facetCount, 2);
  Cvar_SetForced("r_debugSurface", "1");
  drawn.clear();
  CM_DrawDebugGeometry(RecordPolygon);
  EXPECT_TRUE(drawn.empty());

  // Hit the facet over the first half, from whichever side it faces.
  bool hitOne = false;
  for (float dir : {1.0f, -1.0f}) {
    traceresult_t tr;
    const float start[3] = {128, 32, 200 * dir};
    const float end[3] = {128, 32, -200 * dir};
    CM_TraceBox(&tr, start, end, nullptr, nullptr, 0, bspgen::CONTENTS_SOLID, 0);
    hitOne = hitOne || tr.hitFraction < 1;
  }
  ASSERT_TRUE(hitOne);
  ASSERT_EQ(cm_lastHitPatch, collider_);

  drawn.clear();
  CM_DrawDebugGeometry(RecordPolygon);
  int hitFacetPolygons = 0;
  int otherPolygons = 0;
  int mixed = 0;
  for (const DrawnPolygon& p : drawn) {
    hitFacetPolygons += p.colour == 4;
    otherPolygons += p.colour == 1;
    mixed += p.colour == 2 && p.points == 3;
  }
  EXPECT_GT(hitFacetPolygons, 2);
  EXPECT_GT(otherPolygons, 2);
  EXPECT_EQ(mixed, 2);
  EXPECT_EQ(drawn.size(), static_cast<size_t>(hitFacetPolygons + otherPolygons + mixed));

  // Another setting hands over to the bots' debug drawing when the server installed one.
  Cvar_SetForced("r_debugSurface", "2");
  drawn.clear();
  CM_DrawDebugGeometry(RecordPolygon);
  EXPECT_TRUE(drawn.empty());
  cm_drawBotDebugPolygons = BotDrawer;
  CM_DrawDebugGeometry(RecordPolygon);
  cm_drawBotDebugPolygons = nullptr;
  EXPECT_EQ(handedValue, 2);

  // A level reset forgets the patch.
  CM_ResetMap();
  EXPECT_EQ(cm_lastHitPatch, nullptr);
}
