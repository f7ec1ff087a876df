// Reachabilities that need a weapon (grapple, rocket jump), the marking of weapon-jump
// target areas, and the reachable area of a point with a box around it.
#include <cmath>

#include "reach_fixture.h"

namespace test {
namespace {

class BotLibReachWeapon : public BotLibReachTest {
 protected:
  static int CountType(uint32_t type) {
    int n = 0;
    for (int a = 1; a < aasworld.numAreas; a++) {
      for (const aas_reach_t& r : From(a)) {
        n += (r.travelType & TRAVELTYPE_MASK) == type;
      }
    }
    return n;
  }
};

// A tall room and, beyond it, a ledge 100 units up with a tall wall at its far side.
std::string LedgeLevel(const std::string& item) {
  return "reaches none\n"
         "area floor 0 0 0  256 128 400\n"
         "area ledge 256 0 100  384 128 400\n"
         "entity classname=worldspawn\n"
         "entity classname=" +
         item + " origin=\"320 64 130\"\n";
}

TEST_F(BotLibReachWeapon, WeaponJumpTargetsAreTheTwelveItemClasses) {
  const struct {
    const char* item;
    bool marked;
  } cases[] = {
      {"item_armor_body", true},    {"item_armor_combat", true},     {"item_health_mega", true},
      {"weapon_grenadelauncher", true}, {"weapon_rocketlauncher", true}, {"weapon_lightning", true},
      {"weapon_plasmagun", true},   {"weapon_railgun", true},        {"weapon_dvk", true},
      {"item_quad", true},          {"item_regen", true},            {"item_invulnerability", true},
      {"weapon_shotgun", false},    {"item_health", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    ASSERT_EQ(Load("items", LedgeLevel(c.item)), 0);
    EXPECT_EQ((aasworld.areaSettings[2].areaFlags & AREA_WEAPONJUMP) != 0, c.marked);
    EXPECT_EQ(aasworld.areaSettings[1].areaFlags & AREA_WEAPONJUMP, 0);
    EXPECT_NE(host.Printed().find(c.marked ? "1 weapon jump areas\n" : "0 weapon jump areas\n"), std::string::npos);
    ASSERT_EQ(api->BotLibShutdown(), 0);
    host.ClearPrints();
  }
}

TEST_F(BotLibReachWeapon, ItemInAWallIsReportedAndStillMarked) {
  ASSERT_EQ(Load("wall", "reaches none\n"
                         "area floor 0 0 0  256 128 400\n"
                         "area ledge 256 0 100  384 128 400\n"
                         "entity classname=worldspawn\n"
                         "entity classname=weapon_dvk origin=\"390 64 130\"\n"),
            0);
  EXPECT_NE(host.Printed().find("weapon_dvk in solid at (390.0 64.0 130.0)\n"), std::string::npos) << host.Printed();
  EXPECT_TRUE(aasworld.areaSettings[2].areaFlags & AREA_WEAPONJUMP);
}

TEST_F(BotLibReachWeapon, RocketJumpOnlyIntoMarkedAreas) {
  ASSERT_GT(Compute("rocket", LedgeLevel("weapon_railgun")), 0);
  const aas_reach_t jump = Between(1, 2);
  EXPECT_EQ(jump.travelType, 12u);
  EXPECT_EQ(jump.travelTime, 500);
  EXPECT_EQ(jump.faceNum, 0);
  // From the floor under the room's centre to the middle of the ledge's floor.
  EXPECT_FLOAT_EQ(jump.start[0], 128);
  EXPECT_FLOAT_EQ(jump.start[1], 64);
  EXPECT_LE(jump.start[2], 0.25f);
  EXPECT_FLOAT_EQ(jump.end[0], 320);
  EXPECT_FLOAT_EQ(jump.end[2], 100);
  ASSERT_EQ(api->BotLibShutdown(), 0);

  ASSERT_GT(Compute("rocket", LedgeLevel("weapon_shotgun")), 0);
  EXPECT_EQ(CountType(TRAVEL_ROCKETJUMP), 0) << Dump();
}

TEST_F(BotLibReachWeapon, GrappleOnlyWhenAsked) {
  ASSERT_GT(Compute("hook", LedgeLevel("weapon_shotgun")), 0);
  EXPECT_EQ(CountType(TRAVEL_GRAPPLEHOOK), 0);
  ASSERT_EQ(api->BotLibShutdown(), 0);

  BotLibVar_Set("grapplereach", "1");
  ASSERT_GT(Compute("hook", LedgeLevel("weapon_shotgun")), 0);
  const aas_reach_t hook = Between(1, 2);
  EXPECT_EQ(hook.travelType, 14u);
  const float d[3] = {hook.end[0] - hook.start[0], hook.end[1] - hook.start[1], hook.end[2] - hook.start[2]};
  EXPECT_EQ(hook.travelTime, static_cast<int>(500 + 0.25f * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])));
  // The hook sticks in solid behind one of the ledge's solid faces, 64 or more above the start.
  const aas_face_t& face = aasworld.faces[std::abs(hook.faceNum)];
  EXPECT_TRUE(face.flags & FACE_SOLID);
  EXPECT_TRUE(face.frontArea == 2 || face.backArea == 2);
  EXPECT_GE(hook.end[2], hook.start[2] + 64);
}

TEST_F(BotLibReachWeapon, BestReachableArea) {
  // Two rooms with a 10-unit pillar of solid between them (x 128 to 138).
  ASSERT_EQ(Load("pillar", R"(
reaches none
area west 0 0 0  128 128 128
area east 138 0 0  266 128 128
entity classname=worldspawn
)"),
            0);
  const float box[2][3] = {{-15, -15, -15}, {15, 15, 15}};
  const float huge[2][3] = {{-100, -100, -300}, {100, 100, 0}};
  const struct {
    float origin[3];
    const float (*box)[3];
    int area;
    float goal[3];
  } cases[] = {
      // In a room 60 above its floor: the goal drops the crouch box's 50 units.
      {{64, 64, 60}, box, 1, {64, 64, 10}},
      // In the pillar: the search goes west first (k = -1), then back along y first
      // (l = -1): x 133 - 8 = 125, y 64 - 8 = 56.
      {{133, 64, 60}, box, 1, {125, 56, 10}},
      // Below the floor, in the pillar: three layers of 4 up, then the same offsets.
      {{133, 64, -10}, box, 1, {125, 56, 0}},
      // Far above everything: the box decides, and the goal is the origin.
      {{64, 64, 400}, box, 0, {64, 64, 400}},
      {{20, 64, 400}, huge, 1, {20, 64, 400}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.origin[0]) + " " + std::to_string(c.origin[2]));
    float goal[3];
    EXPECT_EQ(AAS_BestReachableArea(c.origin, c.box[0], c.box[1], goal), c.area);
    EXPECT_FLOAT_EQ(goal[0], c.goal[0]);
    EXPECT_FLOAT_EQ(goal[1], c.goal[1]);
    EXPECT_NEAR(goal[2], c.goal[2], 0.26f);
  }
}

TEST_F(BotLibReachWeapon, Measures) {
  ASSERT_EQ(Load("flat2", "reaches none\n" + std::string(kFlat2)), 0);
  EXPECT_EQ(AAS_SafeFallHeight(), 187);
  EXPECT_FLOAT_EQ(AAS_JumpApexHeight(270), 45.5625f);
  EXPECT_NEAR(AAS_JumpReachDistance(270), 320 * (std::sqrt(450 / 400.0) + 270 / 800.0), 0.01);
  EXPECT_NEAR(AAS_JumpReachDistance(270), 447.4, 0.05);
  EXPECT_FLOAT_EQ(AAS_FallImpact(250), 40);
  EXPECT_FLOAT_EQ(AAS_FallImpact(-375), 60);
  EXPECT_FLOAT_EQ(AAS_AreaCubicVolume(1), 128.0f * 128 * 128);
  EXPECT_FLOAT_EQ(AAS_AreaFloorSurface(1), 128.0f * 128);
  // A face whose edge count is 0 has its centre at the zero vector.
  aas_face_t& face = aasworld.faces[1];
  const int edges = face.numEdges;
  face.numEdges = 0;
  float centre[3] = {1, 2, 3};
  AAS_FaceMidpoint(1, centre);
  EXPECT_EQ(centre[0], 0);
  EXPECT_EQ(centre[1], 0);
  EXPECT_EQ(centre[2], 0);
  EXPECT_EQ(AAS_FaceSurfaceArea(&face), 0);
  face.numEdges = edges;
}

TEST_F(BotLibReachWeapon, EdgeSpanKeepsItsSlopeProjection) {
  ASSERT_EQ(Load("flat2", "reaches none\n" + std::string(kFlat2)), 0);
  const aas_plane_t ground = {{0, 0, 1}, 0, 2};
  float s1[3], e1[3], s2[3], e2[3];
  // Parallel edges 30 apart overlapping from x 32 to 64: the span runs over the overlap.
  {
    const float A[3] = {0, 0, 0}, B[3] = {64, 0, 0}, C[3] = {32, 30, 0}, D[3] = {96, 30, 0};
    const float d = AAS_NearestEdgeSpan(A, B, C, D, &ground, &ground, s1, e1, s2, e2, 999999);
    EXPECT_FLOAT_EQ(d, 30);
    EXPECT_FLOAT_EQ((s1[0] + s2[0]) / 2, 48);
    EXPECT_FLOAT_EQ((e1[0] + e2[0]) / 2, 48);
  }
  // Edge 2 slanted along y = x + 10 (a = 1, b = 10, dCD = (30, 30)). B = (25, 0) is assigned
  // x = ((B . dCD) - (a dCD.x + b dCD.y)) / dCD.x = (750 - 330) / 30 = 14, y = 24, not the
  // perpendicular foot (7.5, 17.5); A's point (-6, 4) lies outside C..D, and edge 1's points
  // for C and D lie outside A..B, so the pair (B, (14, 24)) is the span.
  {
    const float A[3] = {5, 0, 0}, B[3] = {25, 0, 0}, C[3] = {0, 10, 0}, D[3] = {30, 40, 0};
    const float d = AAS_NearestEdgeSpan(A, B, C, D, &ground, &ground, s1, e1, s2, e2, 999999);
    EXPECT_FLOAT_EQ(d, std::sqrt(11.0f * 11 + 24 * 24));
    EXPECT_FLOAT_EQ(s1[0], 25);
    EXPECT_FLOAT_EQ(e1[0], 14);
    EXPECT_FLOAT_EQ(e1[1], 24);
  }
  // Touching end to end: distance 0 between the shared vertexes.
  {
    const float A[3] = {0, 0, 0}, B[3] = {64, 0, 0}, C[3] = {64, 0, 0}, D[3] = {128, 0, 0};
    EXPECT_FLOAT_EQ(AAS_NearestEdgeSpan(A, B, C, D, &ground, &ground, s1, e1, s2, e2, 999999), 0);
  }
}

}  // namespace
}  // namespace test
