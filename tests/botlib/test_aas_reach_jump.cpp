// Jumps across gaps and ladders, computed by the library on levels from the navigation-file
// writer; expected times and points are worked out from the movement settings' defaults.
#include "reach_fixture.h"

namespace test {
namespace {

class BotLibReachJump : public BotLibReachTest {};

// Two floors at height 0 with a 30-unit pit between them whose floor lies `depth` below.
std::string GapLevel(int depth) {
  return "reaches none\n"
         "area near 0 0 0  128 128 128\n"
         "area pit 128 0 " +
         std::to_string(-depth) +
         "  158 128 128\n"
         "area far 158 0 0  286 128 128\n"
         "entity classname=worldspawn\n";
}

TEST_F(BotLibReachJump, GapIsWalkedOffAt400) {
  ASSERT_GT(Compute("gap", GapLevel(300)), 0);
  const aas_reach_t over = Between(1, 3);
  EXPECT_EQ(over.travelType, 7u);
  // The nearest span: from the near edge at x = 128 to the far one at x = 158, both whole.
  EXPECT_FLOAT_EQ(over.start[0], 128);
  EXPECT_FLOAT_EQ(over.start[1], 64);
  EXPECT_FLOAT_EQ(over.end[0], 158);
  EXPECT_FLOAT_EQ(over.end[1], 64);
  EXPECT_EQ(over.travelTime, static_cast<int>(300 + 30.0f * 240 / 320));
  EXPECT_EQ(over.travelTime, 322);
  EXPECT_EQ(over.faceNum, 0);
  EXPECT_EQ(over.edgeNum, 0);
  EXPECT_EQ(Between(3, 1).travelTime, 322);
}

TEST_F(BotLibReachJump, NoJumpOverAFloorJustBelow) {
  ASSERT_GT(Compute("shallow", GapLevel(33)), 0);
  EXPECT_EQ(Count(1, 3) + Count(3, 1), 0) << Dump();
  // The pit is stepped into and out of instead.
  EXPECT_EQ(Between(1, 2).travelType, 7u);
  EXPECT_EQ(Count(2, 1), 0) << "33 is more than a barrier jump";
}

TEST_F(BotLibReachJump, LaddersBetweenLaddersAndOntoTheTop) {
  ASSERT_GT(Compute("ladder", kLadderLevel), 0);
  const float wallNormal[3] = {-1, 0, 0};
  const float a[3] = {128, 0, 192}, b[3] = {128, 128, 192};
  const aas_reach_t up = Between(2, 3);
  EXPECT_EQ(up.travelType, 6u);
  EXPECT_EQ(up.travelTime, 10);
  EXPECT_EQ(up.edgeNum, EdgeBetween(a, b));
  EXPECT_TRUE(aasworld.faces[std::abs(up.faceNum)].flags & FACE_LADDER);
  // 32 units either side of the shared edge's middle (128, 64, 192), the end 3 off the wall.
  const float upStart[3] = {128, 64, 160};
  const float upEnd[3] = {128 - 3 * wallNormal[0], 64, 224};
  const aas_reach_t down = Between(3, 2);
  EXPECT_EQ(down.travelType, 6u);
  EXPECT_EQ(down.travelTime, 10);
  for (int k = 0; k < 3; k++) {
    EXPECT_FLOAT_EQ(up.start[k], upStart[k]) << k;
    EXPECT_FLOAT_EQ(up.end[k], upEnd[k]) << k;
    EXPECT_FLOAT_EQ(down.start[k], upEnd[k] + 3 * wallNormal[k]) << k;
    EXPECT_FLOAT_EQ(down.end[k], upStart[k] - 3 * wallNormal[k]) << k;
  }

  // At the top: climbing out onto the floor, dropping back onto the ladder.
  const aas_reach_t out = Between(3, 4);
  EXPECT_EQ(out.travelType, 6u);
  EXPECT_EQ(out.travelTime, 10);
  const float outStart[3] = {128, 64, 288};
  const float outEnd[3] = {128 + 15, 64, 352 + 16};
  const aas_reach_t back = Between(4, 3);
  EXPECT_EQ(back.travelType, 7u);
  EXPECT_EQ(back.travelTime, 10);
  for (int k = 0; k < 3; k++) {
    EXPECT_FLOAT_EQ(out.start[k], outStart[k]) << k;
    EXPECT_FLOAT_EQ(out.end[k], outEnd[k]) << k;
    EXPECT_FLOAT_EQ(back.end[k], outStart[k]) << k;
  }
  EXPECT_FLOAT_EQ(back.start[2], 352);
}

// Two ladder areas side by side (their ladder faces share an upright edge) whose foot is
// `foot` units above a floor.
std::string LadderFootLevel(int foot) {
  const std::string z = std::to_string(foot);
  return "reaches none\n"
         "area floor 0 0 0  128 128 " +
         z +
         "\n"
         "area left 96 0 " +
         z + "  128 64 192  ladder=+x\n" + "area right 96 64 " + z + "  128 128 192  ladder=+x\n" +
         "entity classname=worldspawn\n";
}

TEST_F(BotLibReachJump, LadderFootLinksToTheFloorBelow) {
  ASSERT_GT(Compute("foot", LadderFootLevel(32)), 0);
  const struct {
    int area;
    float y;
  } ladders[] = {{2, 32}, {3, 96}};
  for (const auto& l : ladders) {
    SCOPED_TRACE(l.area);
    const float a[3] = {128, l.y - 32, 32}, b[3] = {128, l.y + 32, 32};
    const aas_reach_t down = Between(l.area, 1);
    EXPECT_EQ(down.travelType, 6u);
    EXPECT_EQ(down.travelTime, 10);
    EXPECT_EQ(down.edgeNum, EdgeBetween(a, b));
    // From the lowest edge's middle to the floor 5 units out from the wall, 1 above it.
    EXPECT_FLOAT_EQ(down.start[0], 128);
    EXPECT_FLOAT_EQ(down.start[1], l.y);
    EXPECT_FLOAT_EQ(down.start[2], 32);
    EXPECT_FLOAT_EQ(down.end[0], 123);
    EXPECT_FLOAT_EQ(down.end[1], l.y);
    EXPECT_GT(down.end[2], 1);
    EXPECT_LE(down.end[2], 1.25f);
    const aas_reach_t up = Between(1, l.area);
    EXPECT_EQ(up.travelType, 5u);
    EXPECT_EQ(up.travelTime, 10);
    EXPECT_EQ(up.faceNum, down.faceNum);
    EXPECT_FLOAT_EQ(up.start[2], down.end[2]);
    EXPECT_FLOAT_EQ(up.end[0], 133);
    EXPECT_FLOAT_EQ(up.end[2], 42);
  }
  EXPECT_EQ(Count(2, 3) + Count(3, 2), 0) << "the foot links stand for the pair";
}

TEST_F(BotLibReachJump, NoLadderFootLinksAboveTheApex) {
  // The foot 64 units up: the trace starts 69 above the floor, more than the apex 45.5625.
  ASSERT_GT(Compute("highfoot", LadderFootLevel(64)), 0);
  for (int area : {2, 3}) {
    EXPECT_EQ(Count(area, 1), 0) << Dump();
    EXPECT_EQ(Count(1, area), 0) << Dump();
  }
}

}  // namespace
}  // namespace test
