// Reachabilities between neighbouring areas crossed on foot or in liquid, computed by the
// library on levels from the navigation-file writer. Expected types, times and points are
// worked out here from the movement settings' defaults.
#include "reach_fixture.h"

namespace test {
namespace {

// Fall penalties as the stepped-edge creator adds them: 300 beyond an impact of 40, 500
// more beyond 60, the impact of a fall of h being 0.0002 x 800 x h.
float SteppedFallPenalty(float h) {
  const float impact = 0.0002f * 800 * h;
  return (impact > 40 ? 300.0f : 0.0f) + (impact > 60 ? 500.0f : 0.0f);
}

class BotLibReachWalk : public BotLibReachTest {};

// A floor, and beside it (across x = 128) a floor `rise` units higher; the lower area is
// tall enough to hold the space above the step.
TEST_F(BotLibReachWalk, StepFamilyBothWays) {
  const int rises[] = {10, 18, 19, 32, 33, 160, 260, 400};
  for (int rise : rises) {
    SCOPED_TRACE("rise " + std::to_string(rise));
    const std::string desc = "reaches none\narea low 0 0 0  128 128 " + std::to_string(rise + 128) +
                             "\narea high 128 0 " + std::to_string(rise) + "  256 128 " +
                             std::to_string(rise + 128) + "\nentity classname=worldspawn\n";
    ASSERT_GT(Compute("step", desc), 0);
    const float h = static_cast<float>(rise);
    const float lowEdgeA[3] = {128, 0, 0}, lowEdgeB[3] = {128, 128, 0};
    const float highEdgeA[3] = {128, 0, h}, highEdgeB[3] = {128, 128, h};

    // Up: a step below 19, a barrier jump below 33, nothing beyond.
    if (rise < 33) {
      const aas_reach_t up = Between(1, 2);
      EXPECT_EQ(up.travelType, rise < 19 ? 2u : 4u);
      EXPECT_EQ(up.travelTime, rise < 19 ? 0 : 100);
      EXPECT_EQ(up.faceNum, 0);
      EXPECT_EQ(up.edgeNum, EdgeBetween(lowEdgeA, lowEdgeB));
      EXPECT_FLOAT_EQ(up.start[0], 128.1f);
      EXPECT_FLOAT_EQ(up.start[1], 64);
      EXPECT_FLOAT_EQ(up.start[2], 0);
      EXPECT_FLOAT_EQ(up.end[0], 133);
      EXPECT_FLOAT_EQ(up.end[2], h);
    } else {
      EXPECT_EQ(Count(1, 2), 0) << Dump();
    }

    // Down: a step down above -19, a walk off the ledge from -19 on.
    const aas_reach_t down = Between(2, 1);
    EXPECT_EQ(down.edgeNum, EdgeBetween(highEdgeA, highEdgeB));
    if (rise < 19) {
      EXPECT_EQ(down.travelType, 2u);
      EXPECT_EQ(down.travelTime, 1);
      EXPECT_FLOAT_EQ(down.start[0], 127.9f);
      EXPECT_FLOAT_EQ(down.end[0], 123);
    } else {
      EXPECT_EQ(down.travelType, 7u);
      EXPECT_EQ(down.travelTime, static_cast<int>(70 + h * 50 / 800 + SteppedFallPenalty(h)));
      EXPECT_FLOAT_EQ(down.start[0], 128);  // the ground start without offset
      EXPECT_FLOAT_EQ(down.end[0], 126);    // two units past the edge
    }
    EXPECT_FLOAT_EQ(down.start[2], h);
    EXPECT_FLOAT_EQ(down.end[2], 0);
    ASSERT_EQ(api->BotLibShutdown(), 0);
  }
}

// The figures of the table above: -19 gives 71, -160 80, -260 386, -400 895.
TEST_F(BotLibReachWalk, LedgeTimesOfTheStepTable) {
  const struct {
    float h;
    int time;
  } drops[] = {{19, 71}, {160, 80}, {260, 386}, {400, 895}};
  for (const auto& d : drops) {
    EXPECT_EQ(static_cast<int>(70 + d.h * 50 / 800 + SteppedFallPenalty(d.h)), d.time) << d.h;
  }
}

// The ledge-drop creator on its own adds one fall penalty: 70 + 25 + 300 for 400 units.
TEST_F(BotLibReachWalk, LedgeDropAddsOnePenalty) {
  ASSERT_EQ(Load("drop", R"(
reaches none
area low 0 0 0  128 128 528
area high 128 0 400  256 128 528
entity classname=worldspawn
)"),
            0);
  AAS_CreateLedgeDropReaches(2);
  ASSERT_NE(areaReachLinks[2], nullptr);
  const aas_reachlink_t& link = *areaReachLinks[2];
  EXPECT_EQ(link.next, nullptr);
  EXPECT_EQ(link.areaNum, 1);
  EXPECT_EQ(link.travelType, 7u);
  // Eight units out over the edge, straight down onto the floor (the trace stops just short).
  EXPECT_FLOAT_EQ(link.start[0], 120);
  EXPECT_FLOAT_EQ(link.start[2], 400);
  EXPECT_FLOAT_EQ(link.end[0], 120);
  EXPECT_GT(link.end[2], 0);
  EXPECT_LE(link.end[2], 0.25f);
  EXPECT_EQ(link.travelTime, static_cast<int>(70 + (400 - link.end[2]) * 50 / 800 + 300));
  EXPECT_GT(link.travelTime, 390);
  EXPECT_LT(link.travelTime, 400);
  const float a[3] = {128, 0, 400}, b[3] = {128, 128, 400};
  EXPECT_EQ(std::abs(link.edgeNum), EdgeBetween(a, b));
}

TEST_F(BotLibReachWalk, EqualFloorAndCrouch) {
  // room1 | doorway only a crouching body fits | room2, all floors at 0.
  ASSERT_GT(Compute("door", R"(
reaches none
area room1 0 0 0  128 128 128
area door 128 32 0  160 96 8  crouch
area room2 160 0 0  288 128 128
entity classname=worldspawn
)"),
            0);
  const aas_reach_t in = Between(1, 2);
  EXPECT_EQ(in.travelType, 2u);
  EXPECT_EQ(in.travelTime, 301) << "into a crouch-only area";
  const float a[3] = {128, 32, 0}, b[3] = {128, 96, 0};
  EXPECT_EQ(std::abs(in.edgeNum), EdgeBetween(a, b));
  EXPECT_FLOAT_EQ(in.start[0], 128.1f);
  EXPECT_FLOAT_EQ(in.start[1], 64);
  EXPECT_FLOAT_EQ(in.end[0], 133);
  EXPECT_FLOAT_EQ(in.end[2], 0.125f);
  EXPECT_EQ(Between(2, 1).travelTime, 1) << "out of it";
  EXPECT_EQ(Between(2, 3).travelTime, 1);
  EXPECT_EQ(Between(3, 2).travelTime, 301);
  EXPECT_EQ(Count(1, 3) + Count(3, 1), 0) << "no jump through the doorway\n" << Dump();
}

TEST_F(BotLibReachWalk, SwimThroughSharedFace) {
  // Two pools side by side, and a tiny one (8 x 8 x 8 origins, a volume of 512) beyond.
  ASSERT_GT(Compute("pools", R"(
reaches none
area pool1 0 0 0  128 128 128  water
area pool2 128 0 0  256 128 128  water
area tiny 256 60 60  264 68 68  water
entity classname=worldspawn
)"),
            0);
  const aas_reach_t swim = Between(1, 2);
  EXPECT_EQ(swim.travelType, 8u);
  EXPECT_EQ(swim.travelTime, 1);
  EXPECT_EQ(swim.edgeNum, 0);
  // A piece of the shared face at x = 128 (the tiny pool's sides cut it), from its centre to
  // two units past it on area 2's side.
  const aas_face_t& face = aasworld.faces[swim.faceNum];
  EXPECT_TRUE((face.frontArea == 1 && face.backArea == 2) || (face.frontArea == 2 && face.backArea == 1));
  float centre[3] = {0, 0, 0};
  for (int i = 0; i < face.numEdges; i++) {
    const aas_edge_t& edge = aasworld.edges[std::abs(aasworld.edgeIndex[face.firstEdge + i])];
    for (int v : edge.v) {
      for (int k = 0; k < 3; k++) {
        centre[k] += aasworld.vertexes[v].v[k] / (2.0f * face.numEdges);
      }
    }
  }
  EXPECT_FLOAT_EQ(centre[0], 128);
  for (int k = 0; k < 3; k++) {
    EXPECT_FLOAT_EQ(swim.start[k], centre[k]);
    EXPECT_FLOAT_EQ(swim.end[k], centre[k] + (k == 0 ? 2 : 0));
  }
  EXPECT_FLOAT_EQ(Between(2, 1).end[0], 126);
  EXPECT_EQ(Between(2, 3).travelTime, 201) << "into a volume under 800";
  EXPECT_EQ(Between(3, 2).travelTime, 1);
}

TEST_F(BotLibReachWalk, WaterJumpOntoTheBank) {
  // A pool with air above it; the bank beside it 12 units above the water's surface.
  ASSERT_GT(Compute("bank", R"(
reaches none
area pool 0 0 0  128 128 128  water
area air 0 0 128  128 128 268
area bank 128 0 140  256 128 268
entity classname=worldspawn
)"),
            0);
  const aas_reach_t jump = Between(1, 3);
  EXPECT_EQ(jump.travelType, 9u);
  EXPECT_EQ(jump.travelTime, 400);
  EXPECT_FLOAT_EQ(jump.start[0], 128);
  EXPECT_FLOAT_EQ(jump.start[2], 128);
  EXPECT_FLOAT_EQ(jump.end[0], 128 + 15);
  EXPECT_FLOAT_EQ(jump.end[2], 140);
  // Back down into the water: a walk off the ledge without fall penalty.
  const aas_reach_t back = Between(3, 1);
  EXPECT_EQ(back.travelType, 7u);
  EXPECT_EQ(back.travelTime, static_cast<int>(70 + 140.0f * 50 / 800));
}

TEST_F(BotLibReachWalk, NoWaterJumpFromDeepBelowTheBank) {
  // The bank 42 units above the surface (18 + 24): too high for a water jump.
  ASSERT_GT(Compute("highbank", R"(
reaches none
area pool 0 0 0  128 128 128  water
area air 0 0 128  128 128 298
area bank 128 0 170  256 128 298
entity classname=worldspawn
)"),
            0);
  for (const aas_reach_t& r : From(1)) {
    EXPECT_NE(r.travelType, 9u) << Dump();
  }
}

}  // namespace
}  // namespace test
