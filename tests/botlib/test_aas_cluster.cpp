// Area clustering on levels from the navigation-file writer: portal candidates, clusters
// flooded over the computed reachabilities, the four-pass numbering, the retries that drop
// a portal, and the failure that leaves a level without navigation.
#include "reach_fixture.h"

namespace test {
namespace {

class BotLibCluster : public BotLibReachTest {};

// A room, a doorway only a crouching body fits, a room.
const char* kDoor3 = R"(
reaches none
area room1 0 0 0  128 128 128
area door 128 32 0  160 96 8  crouch
area room2 160 0 0  288 128 128
entity classname=worldspawn
)";

TEST_F(BotLibCluster, DoorwayIsThePortalBetweenTwoClusters) {
  ASSERT_GT(Compute("door3", kDoor3), 0);
  ASSERT_EQ(aasworld.numClusters, 3) << host.Printed();
  ASSERT_EQ(aasworld.numPortals, 2);
  const aas_portal_t& portal = aasworld.portals[1];
  EXPECT_EQ(portal.areaNum, 2);
  EXPECT_EQ(portal.frontCluster, 1);
  EXPECT_EQ(portal.backCluster, 2);
  EXPECT_TRUE(aasworld.areaSettings[2].contents & AREACONTENTS_CLUSTERPORTAL);
  EXPECT_TRUE(aasworld.areaSettings[2].contents & AREACONTENTS_ROUTEPORTAL);
  EXPECT_TRUE(aasworld.areaSettings[2].contents & AREACONTENTS_VIEWPORTAL);
  EXPECT_EQ(aasworld.areaSettings[1].cluster, 1);
  EXPECT_EQ(aasworld.areaSettings[2].cluster, -1);
  EXPECT_EQ(aasworld.areaSettings[3].cluster, 2);
  // Each cluster: its room (index 0), then the doorway, which has reachabilities (index 1).
  EXPECT_EQ(aasworld.areaSettings[1].clusterAreaNum, 0);
  EXPECT_EQ(aasworld.areaSettings[3].clusterAreaNum, 0);
  EXPECT_EQ(portal.clusterAreaNum[0], 1);
  EXPECT_EQ(portal.clusterAreaNum[1], 1);
  for (int c = 1; c <= 2; c++) {
    EXPECT_EQ(aasworld.clusters[c].numAreas, 2);
    EXPECT_EQ(aasworld.clusters[c].numReachabilityAreas, 2);
    EXPECT_EQ(aasworld.clusters[c].numPortals, 1);
    EXPECT_EQ(aasworld.clusters[c].firstPortal, c - 1);
  }
  ASSERT_EQ(aasworld.portalIndexSize, 2);
  EXPECT_EQ(aasworld.portalIndex[0], 1);
  EXPECT_EQ(aasworld.portalIndex[1], 1);
  // The counts include the placeholder records; the usage is (2^2 + 2^2 + 4 x 2) x 3.
  EXPECT_NE(host.Printed().find("     0 forced portal areas\n\r     1 possible portal areas\n\r     0 removed portal "
                                "areas\r     0\n     2 portals created\n     3 clusters created\n"
                                "cluster 1 has 2 reachability areas\ncluster 2 has 2 reachability areas\n"
                                "     4 total reachability areas\n    48 AAS memory/CPU usage (the lower the better)\n"),
            std::string::npos)
      << host.Printed();
}

TEST_F(BotLibCluster, GivenClustersAreKeptUnlessForced) {
  const std::string given = std::string(kDoor3).substr(std::string(kDoor3).find("area room1")) +
                            "reach room1 door walk\nreach door room1 walk\nreach door room2 walk\n"
                            "reach room2 door walk\n";
  // Pre-clustered by the writer with the doorway marked as the portal.
  std::string marked = given;
  marked.replace(marked.find("crouch"), 6, "crouch portal");
  ASSERT_GT(Compute("given", marked + "clusters auto\n"), 0);
  EXPECT_EQ(host.Printed().find("clusters created"), std::string::npos);
  EXPECT_EQ(aasworld.numClusters, 3);
  ASSERT_EQ(api->BotLibShutdown(), 0);
  host.ClearPrints();

  // Record 0 alone is no clusters at all.
  ASSERT_GT(Compute("empty", given + "clusters empty\n"), 0);
  EXPECT_NE(host.Printed().find("     3 clusters created\n"), std::string::npos) << host.Printed();
  ASSERT_EQ(api->BotLibShutdown(), 0);
  host.ClearPrints();

  BotLibVar_Set("forceclustering", "1");
  ASSERT_GT(Compute("given", marked + "clusters auto\n"), 0);
  EXPECT_NE(host.Printed().find("     1 forced portal areas\n"), std::string::npos) << host.Printed();
  EXPECT_NE(host.Printed().find("     3 clusters created\n"), std::string::npos);
}

TEST_F(BotLibCluster, NoCandidateOnThreeSides) {
  // The low doorway has open space above it: its outside faces lie on x = 128, x = 160
  // and z = 8 (and a room's group with it also reaches three planes).
  ASSERT_GT(Compute("three", R"(
reaches none
area room1 0 0 0  128 128 128
area door 128 32 0  160 96 8  crouch
area room2 160 0 0  288 128 128
area above 128 32 8  160 96 128
entity classname=worldspawn
)"),
            0);
  EXPECT_NE(host.Printed().find("\r     0 possible portal areas\n"), std::string::npos) << host.Printed();
  EXPECT_EQ(aasworld.numClusters, 2) << "one cluster of all";
  EXPECT_EQ(aasworld.numPortals, 1);
}

TEST_F(BotLibCluster, GroupOverItsLimitIsNoCandidate) {
  // A room with 1025 low strips along its side: its group would hold 1026 areas.
  std::string level = "reaches none\narea room 0 0 0  128 4100 128\n";
  for (int i = 0; i < 1025; i++) {
    level += "area strip" + std::to_string(i) + " 128 " + std::to_string(4 * i) + " 0  160 " +
             std::to_string(4 * i + 4) + " 8  crouch\n";
  }
  ASSERT_GT(Compute("strips", level + "entity classname=worldspawn\n"), 0);
  EXPECT_NE(host.PrintedAt(BOTLIB_PRINT_FATAL).find("MAX_PORTALAREAS"), std::string::npos);
  EXPECT_NE(host.Printed().find("\r     0 possible portal areas\n"), std::string::npos) << host.Printed();
  EXPECT_EQ(aasworld.numClusters, 2);
}

TEST_F(BotLibCluster, PortalBetweenThreeClustersIsDropped) {
  // A hub marked as a portal with three rooms around it: the third cluster to reach it
  // takes its portal bit away, and the next attempt makes one cluster.
  ASSERT_GT(Compute("hub", R"(
reaches none
area hub 128 0 0  256 128 128  portal
area west 0 0 0  128 128 128
area east 256 0 0  384 128 128
area north 128 128 0  256 256 128
entity classname=worldspawn
)"),
            0);
  EXPECT_NE(host.Printed().find("\r     0\r     1\n     1 portals created\n     2 clusters created\n"),
            std::string::npos)
      << host.Printed();
  EXPECT_FALSE(aasworld.areaSettings[1].contents & AREACONTENTS_CLUSTERPORTAL);
  EXPECT_EQ(aasworld.areaSettings[1].cluster, 1);
  EXPECT_EQ(aasworld.clusters[1].numAreas, 4);
}

TEST_F(BotLibCluster, PortalWithOneSideIsDropped) {
  // A nook marked as a portal at the end of a room: only the room's cluster reaches it.
  ASSERT_GT(Compute("nook", R"(
reaches none
area room 0 0 0  128 128 128
area nook 128 0 0  256 128 128  portal
entity classname=worldspawn
)"),
            0);
  EXPECT_NE(host.Printed().find("     1 forced portal areas\n"), std::string::npos) << host.Printed();
  EXPECT_NE(host.Printed().find("\r     0\r     1\n     1 portals created\n     2 clusters created\n"),
            std::string::npos)
      << host.Printed();
  EXPECT_FALSE(aasworld.areaSettings[2].contents & AREACONTENTS_CLUSTERPORTAL);
  EXPECT_EQ(aasworld.areaSettings[2].cluster, 1);
}

TEST_F(BotLibCluster, FailureThatDropsNoPortalLeavesNoNavigation) {
  std::string flat2 = kFlat2;
  flat2.replace(flat2.find("clusters auto"), 13, "clusters none");
  ASSERT_EQ(Load("flat2", flat2), 0);
  // A reachability leading out of the world makes every attempt fail the same way.
  aasworld.reachability[aasworld.areaSettings[1].firstReachableArea].areaNum = aasworld.numAreas;
  for (int frame = 1; frame <= 5; frame++) {
    api->BotStartFrame(static_cast<float>(frame));
  }
  EXPECT_EQ(aasworld.initialized, 0);
  const std::string printed = host.Printed();
  EXPECT_NE(printed.find("AAS_FloodClusterAreas_r: areanum out of range"), std::string::npos) << printed;
  const size_t failed = printed.find("clustering failed: the level is left without navigation\n");
  ASSERT_NE(failed, std::string::npos) << printed;
  EXPECT_EQ(printed.find("clustering failed", failed + 1), std::string::npos) << "tried once";
  EXPECT_EQ(printed.find("written"), std::string::npos);
  EXPECT_EQ(printed.find("AAS initialized."), std::string::npos);
}

}  // namespace
}  // namespace test
