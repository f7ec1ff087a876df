// Detour goals on a row of rooms whose routes are set by their reachability times (every
// reachability starts and ends at one point, so each room passed adds 1): which areas
// qualify against the direct route, how face-connected ones group, the goal near each
// group's middle, and the maximum.
#include <cstring>

#include "route_fixture.h"

namespace test {
namespace {

// A direct route of 100 from start to goal. Areas: start 1, a1 2, a2 3, b 4, a3 5, c 6,
// goal 7, in a row; a1 and a2 share a face.
std::string DetourLevel() {
  std::string text = R"(
area start 0 0 0  128 128 128
area a1 128 0 0  256 128 128
area a2 256 0 0  384 128 128
area b 384 0 0  512 128 128
area a3 512 0 0  640 128 128
area c 640 0 0  768 128 128
area goal 768 0 0  896 128 128
clusters auto
entity classname=worldspawn
)";
  const struct {
    const char* from;
    const char* to;
    int time;
  } reaches[] = {
      {"start", "goal", 99},                      // direct: 99 + 1
      {"start", "a1", 109}, {"a1", "goal", 79},   // 110 there, 80 on: qualifies
      {"start", "a2", 104}, {"a2", "goal", 70},   // qualifies
      {"start", "b", 110}, {"b", "goal", 79},     // 111 there: too far
      {"start", "a3", 100}, {"a3", "goal", 60},   // qualifies
      {"start", "c", 109}, {"c", "goal", 80},     // 81 on: too far
      {"goal", "start", 500},
  };
  for (const auto& r : reaches) {
    text += std::string("reach ") + r.from + " " + r.to + " walk time=" + std::to_string(r.time) +
            " start=0,0,0 end=0,0,0\n";
  }
  return text;
}

TEST_F(BotLibRouteTest, DetourGoalsQualifyGroupAndStopAtTheMaximum) {
  LoadReady("detour", DetourLevel());
  const float* origin = nullptr;  // no way to the first step
  ASSERT_EQ(Time(1, 7), 100);
  aas_detourgoal_t goals[8];
  memset(goals, 0x7F, sizeof(goals));
  ASSERT_EQ(api->aas.AAS_FindDetourGoals(origin, 1, nullptr, 7, kTravel, goals, 8, DETOUR_ALL), 3);
  // a1 and a2 are one group; its middle is as near to either: the first one met wins.
  const struct {
    int area, start, goal, extra;
  } want[] = {{2, 110, 80, 90}, {5, 101, 61, 62}, {7, 100, 1, 1}};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(goals[i].area, want[i].area);
    EXPECT_EQ(goals[i].startTravelTime, want[i].start);
    EXPECT_EQ(goals[i].goalTravelTime, want[i].goal);
    EXPECT_EQ(goals[i].extraTravelTime, want[i].extra);
    EXPECT_EQ(goals[i].origin[0], aasworld.areas[want[i].area].center[0]);
  }
  EXPECT_EQ(goals[3].area, 0x7F7F7F7F) << "nothing written past the goals found";
  memset(goals, 0x7F, sizeof(goals));
  EXPECT_EQ(AAS_FindDetourGoals(origin, 1, nullptr, 7, kTravel, goals, 1, DETOUR_ALL), 1);
  EXPECT_EQ(goals[0].area, 2);
  EXPECT_EQ(goals[1].area, 0x7F7F7F7F);
  for (int most : {0, -1}) {
    memset(goals, 0x7F, sizeof(goals));
    EXPECT_EQ(AAS_FindDetourGoals(origin, 1, nullptr, 7, kTravel, goals, most, DETOUR_ALL), 0);
    EXPECT_EQ(goals[0].area, 0x7F7F7F7F) << "a maximum of " << most << " writes nothing";
  }
  // Only portal areas asked for: there are none.
  EXPECT_EQ(AAS_FindDetourGoals(origin, 1, nullptr, 7, kTravel, goals, 8, DETOUR_CLUSTERPORTALS), 0);
  EXPECT_EQ(AAS_FindDetourGoals(origin, 0, nullptr, 7, kTravel, goals, 8, DETOUR_ALL), 0);
  EXPECT_EQ(AAS_FindDetourGoals(origin, 1, nullptr, 0, kTravel, goals, 8, DETOUR_ALL), 0);
  // No route to the goal: nothing is within reach of it.
  EXPECT_EQ(AAS_FindDetourGoals(origin, 1, nullptr, 7, kTravel & ~0x2, goals, 8, DETOUR_ALL), 0);
}

// Splitting one qualifying area off its neighbour by an area that does not qualify makes
// two goals of one group.
TEST_F(BotLibRouteTest, DetourGroupsFollowFaces) {
  std::string level = DetourLevel();
  level.replace(level.find("a2 goal walk time=70"), 20, "a2 goal walk time=81");
  LoadReady("detour", level);
  const float* origin = nullptr;  // no way to the first step
  aas_detourgoal_t goals[8];
  ASSERT_EQ(AAS_FindDetourGoals(origin, 1, nullptr, 7, kTravel, goals, 8, DETOUR_ALL), 3);
  EXPECT_EQ(goals[0].area, 2);
  EXPECT_EQ(goals[1].area, 5);
  // Now a2 is out and a3 joins nothing; make b qualify and a2, b, a3 fuse with a1.
  level.replace(level.find("a2 goal walk time=81"), 20, "a2 goal walk time=70");
  level.replace(level.find("start b walk time=110"), 21, "start b walk time=100");
  LoadReady("detour", level);
  ASSERT_EQ(AAS_FindDetourGoals(origin, 1, nullptr, 7, kTravel, goals, 8, DETOUR_ALL), 2);
  EXPECT_EQ(goals[0].area, 3) << "the middle of a1, a2, b and a3 is nearest a2 (the first of two)";
  EXPECT_EQ(goals[1].area, 7);
}

}  // namespace
}  // namespace test
