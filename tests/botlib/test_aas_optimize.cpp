// The optimisation before a write: only ladder faces (with their edges and vertexes) stay,
// renumbered; reachabilities follow the new numbers except where their fields hold other
// data; the written file loads again with the same reachabilities.
#include <algorithm>

#include "reach_fixture.h"

namespace test {
namespace {

class BotLibOptimize : public BotLibReachTest {
 protected:
  void SetUp() override {
    BotLibReachTest::SetUp();
    BotLibVar_Set("aasoptimize", "1");
  }
};

TEST_F(BotLibOptimize, LaddersKeepTheirFacesAndReachabilitiesFollow) {
  const char* level = kLadderLevel;
  // The same level unoptimised: its ladder faces and reachabilities.
  BotLibVar_Set("aasoptimize", "0");
  ASSERT_GT(Compute("ladder", level), 0);
  int ladderFaces = 0;
  for (int f = 1; f < aasworld.numFaces; f++) {
    ladderFaces += (aasworld.faces[f].flags & FACE_LADDER) != 0;
  }
  ASSERT_GT(ladderFaces, 0);
  const std::vector<aas_reach_t> up = From(2);
  ASSERT_EQ(api->BotLibShutdown(), 0);

  BotLibVar_Set("aasoptimize", "1");
  ASSERT_GT(Compute("ladder", level), 0);
  EXPECT_NE(host.Printed().find("AAS data optimized.\n"), std::string::npos);
  EXPECT_EQ(aasworld.numFaces, 1 + ladderFaces);
  for (int f = 1; f < aasworld.numFaces; f++) {
    EXPECT_TRUE(aasworld.faces[f].flags & FACE_LADDER) << f;
    EXPECT_EQ(aasworld.faces[f].numEdges, 4);
  }
  // Each edge twice at most (shared between two ladder faces), each vertex used.
  EXPECT_LE(aasworld.numEdges, 1 + 4 * ladderFaces);
  EXPECT_EQ(aasworld.areas[1].numFaces, 0) << "the floor has no ladder face";
  // The ladder links keep their kind, times and points; their faces are the ladder faces
  // under new numbers.
  const std::vector<aas_reach_t> now = From(2);
  ASSERT_EQ(now.size(), up.size());
  for (size_t i = 0; i < now.size(); i++) {
    EXPECT_EQ(now[i].travelType, up[i].travelType);
    EXPECT_EQ(now[i].travelTime, up[i].travelTime);
    EXPECT_EQ(now[i].start[2], up[i].start[2]);
    if (now[i].travelType == TRAVEL_LADDER) {
      ASSERT_GT(std::abs(now[i].faceNum), 0);
      ASSERT_LT(std::abs(now[i].faceNum), aasworld.numFaces);
      EXPECT_TRUE(aasworld.faces[std::abs(now[i].faceNum)].flags & FACE_LADDER);
      EXPECT_EQ((now[i].faceNum < 0), (up[i].faceNum < 0)) << "the sign stays";
    }
  }
  // The written file loads again and holds the same reachabilities.
  const std::vector<aas_reach_t> all(aasworld.reachability, aasworld.reachability + aasworld.reachabilitySize);
  ASSERT_EQ(api->BotLoadMap("ladder"), 0) << host.Printed();
  ASSERT_EQ(aasworld.reachabilitySize, static_cast<int>(all.size()));
  EXPECT_EQ(memcmp(aasworld.reachability, all.data(), all.size() * sizeof(aas_reach_t)), 0);
  EXPECT_EQ(aasworld.numFaces, 1 + ladderFaces);
}

TEST_F(BotLibOptimize, NoLaddersLeavesOnlyTheZeroRecords) {
  ASSERT_GT(Compute("flat2", "reaches none\n" + std::string(kFlat2)), 0);
  EXPECT_EQ(aasworld.numVertexes, 1);
  EXPECT_EQ(aasworld.numEdges, 1);
  EXPECT_EQ(aasworld.numFaces, 1);
  EXPECT_EQ(aasworld.edgeIndexSize, 0);
  EXPECT_EQ(aasworld.faceIndexSize, 0);
  for (int a = 1; a < aasworld.numAreas; a++) {
    EXPECT_EQ(aasworld.areas[a].numFaces, 0);
  }
  // The walks crossed floor edges, which are gone.
  const aas_reach_t walk = Between(1, 2);
  EXPECT_EQ(walk.edgeNum, 0);
  EXPECT_EQ(walk.faceNum, 0);
}

TEST_F(BotLibOptimize, ElevatorFieldsStay) {
  ASSERT_GT(Compute("plat", R"(
reaches none
area room 0 0 24  256 128 200
area ledge 256 0 88  384 128 200
entity classname=worldspawn
entity classname=func_plat model=*1
model 1 192 32 -8  256 96 64
)"),
            0);
  const aas_reach_t lift = From(1)[0];
  EXPECT_EQ(lift.travelType, static_cast<uint32_t>(TRAVEL_ELEVATOR));
  EXPECT_EQ(lift.faceNum, 1);
  EXPECT_EQ(lift.edgeNum, 64);
}

// Routing uses no face the optimisation drops: the optimised world, and the file written
// from it loaded again, route every pair as the world before the optimisation did.
TEST_F(BotLibOptimize, TheOptimisedFileRoutesTheSame) {
  auto allRoutes = [] {
    std::vector<int> times;
    for (int a = 1; a < aasworld.numAreas; a++) {
      for (int b = 1; b < aasworld.numAreas; b++) {
        times.push_back(AAS_RouteTravelTime(a, aasworld.areas[a].center, b, 0x1FFFFFFF));
      }
    }
    return times;
  };
  BotLibVar_Set("aasoptimize", "0");
  ASSERT_GT(Compute("ladder", kLadderLevel), 0);
  const std::vector<int> before = allRoutes();
  EXPECT_GT(std::count_if(before.begin(), before.end(), [](int t) { return t > 1; }), 4);
  ASSERT_EQ(api->BotLibShutdown(), 0);
  BotLibVar_Set("aasoptimize", "1");
  ASSERT_GT(Compute("ladder", kLadderLevel), 0);
  EXPECT_EQ(allRoutes(), before);
  ASSERT_EQ(api->BotLoadMap("ladder"), 0) << host.Printed();
  ASSERT_EQ(api->BotStartFrame(2), 0);
  ASSERT_EQ(aasworld.initialized, 1);
  EXPECT_NE(aasworld.numFaces, 0);
  EXPECT_EQ(allRoutes(), before);
}

}  // namespace
}  // namespace test
