// Routing on levels with given reachabilities and clusters: answers held against a plain
// Dijkstra over the same file, the query's special cases, the caches (kept per travel
// flags, dropped when an area is taken out, evicted when memory runs low), the in-area
// times and the route walk's stop events.
#include <cmath>
#include <cstring>

#include "route_fixture.h"

namespace test {
namespace {

// The query's own cluster test: a portal next to the other end's cluster counts as in it.
bool SameCluster(int area, int goal) {
  int c = aasworld.areaSettings[area].cluster;
  int gc = aasworld.areaSettings[goal].cluster;
  auto touches = [](int portalCluster, int cluster) {
    const aas_portal_t& p = aasworld.portals[-portalCluster];
    return p.frontCluster == cluster || p.backCluster == cluster;
  };
  if (c < 0 && gc > 0 && touches(c, gc)) {
    c = gc;
  } else if (c > 0 && gc < 0 && touches(gc, c)) {
    gc = c;
  }
  return c > 0 && c == gc;
}

TEST_F(BotLibRouteTest, CorridorAgreesWithDijkstra) {
  LoadReady("corridor", CorridorLevel());
  ASSERT_EQ(aasworld.numClusters, 4);
  const auto reference = Reference("corridor");
  ASSERT_FALSE(reference.empty());
  int across = 0;
  for (const auto& [pair, want] : reference) {
    const auto [start, goal] = pair;
    const int got = Time(start, goal);
    SCOPED_TRACE(testing::Message() << start << " -> " << goal << " reference " << want << " routed " << got);
    if (start == 9) {
      EXPECT_EQ(got, 0) << "the dead end has no way out";
      EXPECT_EQ(want, 0);
      continue;
    }
    ASSERT_GT(want, 0) << "every area with reachabilities reaches every other";
    if (SameCluster(start, goal)) {
      EXPECT_EQ(got, want);
    } else {
      // Each flood starts at 1: the portal flood, and the area flood of the start's cluster
      // (a start portal takes its time from the portal cache alone).
      EXPECT_GE(got, std::min(want + (aasworld.areaSettings[start].cluster < 0 ? 1 : 2), 65535));
      across++;
    }
  }
  EXPECT_GT(across, 20);
  // The dead end r7 has no reachabilities: it is no goal, though the flood enters it.
  for (int start = 1; start < aasworld.numAreas; start++) {
    if (start != 9) {
      EXPECT_EQ(Time(start, 9), 0) << start;
    }
  }
}

// A 3 x 3 grid of rooms, the middle one water: many ways between two rooms, one cluster.
std::string GridLevel() {
  std::string text = "clusters auto\nentity classname=worldspawn\n";
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 3; x++) {
      text += "area g" + std::to_string(y * 3 + x) + " " + std::to_string(x * 128) + " " + std::to_string(y * 128) +
              " 0  " + std::to_string(x * 128 + 128) + " " + std::to_string(y * 128 + 128) + " 128" +
              (x == 1 && y == 1 ? " water" : "") + "\n";
    }
  }
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 3; x++) {
      const std::string a = "g" + std::to_string(y * 3 + x);
      const bool wet = x == 1 && y == 1;
      if (x < 2) {
        const std::string point = std::to_string(x * 128 + 128) + "," + std::to_string(y * 128 + 40 + x * 20) + ",0";
        const bool wetToo = x + 1 == 1 && y == 1;
        text += Link(a.c_str(), ("g" + std::to_string(y * 3 + x + 1)).c_str(), point.c_str(),
                     wet || wetToo ? "swim" : "walk", 5 + x, 6 + y);
      }
      if (y < 2) {
        const std::string point = std::to_string(x * 128 + 30 + y * 50) + "," + std::to_string(y * 128 + 128) + ",0";
        const bool wetToo = x == 1 && y + 1 == 1;
        text += Link(a.c_str(), ("g" + std::to_string((y + 1) * 3 + x)).c_str(), point.c_str(),
                     wet || wetToo ? "swim" : "walk", 4 + y, 7);
      }
    }
  }
  return text;
}

TEST_F(BotLibRouteTest, GridIsNeverBelowDijkstra) {
  LoadReady("grid", GridLevel());
  ASSERT_EQ(aasworld.numClusters, 2);
  const auto reference = Reference("grid");
  ASSERT_EQ(reference.size(), 72u);
  int equal = 0;
  for (const auto& [pair, want] : reference) {
    const int got = Time(pair.first, pair.second);
    EXPECT_GE(got, want) << pair.first << " -> " << pair.second;
    EXPECT_GT(got, 0);
    equal += got == want;
  }
  EXPECT_GT(equal, 36) << "most answers are the shortest";
  // Without swimming the water room is out, and the ways around it remain.
  const auto dry = Reference("grid", kTravel & ~TFL_WATER);
  for (const auto& [pair, want] : dry) {
    const int got = Time(pair.first, pair.second, kTravel & ~TFL_WATER);
    EXPECT_GE(got, want) << pair.first << " -> " << pair.second;
    EXPECT_EQ(got == 0, want == 0) << pair.first << " -> " << pair.second;
  }
}

TEST_F(BotLibRouteTest, InAreaTimesByKindOfArea) {
  LoadReady("grid", GridLevel() + "area crawl 0 400 0  128 432 8  crouch\n");
  const float from[3] = {0, 0, 0};
  const struct {
    int area;
    float to[3];
    int time;
  } cases[] = {
      {1, {100, 0, 0}, 33},    // on foot: a third of the distance
      {5, {0, 100, 0}, 100},   // water: the distance
      {10, {0, 0, 100}, 130},  // crouching: slower than the distance
      {1, {0, 0, 0}, 1},       // never below 1
      {1, {2, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AAS_InAreaTravelTime(c.area, from, c.to), c.time) << c.area << " " << c.to[0] << c.to[1] << c.to[2];
  }
  // The portal crossing time is the slowest way through the doorway: 32 units crouched.
  LoadReady("corridor", CorridorLevel());
  EXPECT_EQ(aasrouting.portalMaxTravelTime[1], 41);
  EXPECT_EQ(aasrouting.portalMaxTravelTime[2], 41);
}

TEST_F(BotLibRouteTest, QueryCornerCases) {
  LoadReady("corridor", CorridorLevel());
  int time = 0, reach = -1;
  // The start is the goal: answered before any range test.
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(999, nullptr, 999, kTravel, &time, &reach), 1);
  EXPECT_EQ(time, 1);
  EXPECT_EQ(reach, 0);
  bl_state.developer = 1;
  host.ClearPrints();
  EXPECT_EQ(Time(0, 2), 0);
  EXPECT_EQ(Time(2, 10000), 0);
  const std::string printed = "AAS_AreaTravelTimeToGoalArea: areanum 0 out of range\n"
                              "AAS_AreaTravelTimeToGoalArea: goalareanum 10000 out of range\n";
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), printed);
  bl_state.developer = 0;
  EXPECT_EQ(Time(-5, 2), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), printed) << "printed only for developers";

  // The first step inside a cluster comes with the time; with an origin the way to it too.
  ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, kTravel, &time, &reach), 1);
  EXPECT_EQ(aasworld.reachability[reach].areaNum, 2);
  const int plain = time;
  const float origin[3] = {28, 64, 0};
  ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(1, origin, 3, kTravel, &time, &reach), 1);
  EXPECT_EQ(time, plain + 33);

  // A start portal next to the goal's cluster takes its first step from the area cache.
  ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(4, nullptr, 6, kTravel, &time, &reach), 1);
  EXPECT_EQ(aasworld.reachability[reach].areaNum, 5);
  EXPECT_EQ(time, Reference("corridor").at({4, 6}));

  // Travel flags one bit apart: a second cache for the same goal, kept beside the first.
  const int areaFloods = aasrouting.areaCacheUpdates;
  EXPECT_GT(Time(1, 3, kTravel | 0x40), 0);
  EXPECT_EQ(aasrouting.areaCacheUpdates, areaFloods + 1);
  EXPECT_GT(Time(1, 3, kTravel), 0);
  EXPECT_GT(Time(1, 3, kTravel | 0x40), 0);
  EXPECT_EQ(aasrouting.areaCacheUpdates, areaFloods + 1);
  int chain = 0;
  for (const aas_routecache_t* c = *AAS_CacheChainHead(ROUTECACHE_AREA, 1, 3); c; c = c->next) {
    chain++;
  }
  EXPECT_EQ(chain, 2);

  // Without crouching nothing crosses the doorways; the rooms of one cluster still route.
  EXPECT_EQ(Time(1, 8, kTravel & ~0x4), 0);
  EXPECT_GT(Time(1, 10, kTravel & ~0x4), 0);
}

TEST_F(BotLibRouteTest, DoNotEnterAreasRouteWithTheirOwnCaches) {
  std::string level = CorridorLevel();
  level.replace(level.find("area r8 128 128 0  256 256 128"), 30, "area r8 128 128 0  256 256 128 donotenter");
  LoadReady("corridor", level);
  const int floods = aasrouting.areaCacheUpdates;
  EXPECT_GT(Time(1, 10), 0);  // into the do-not-enter room: the flag is added to the query
  EXPECT_EQ(aasrouting.areaCacheUpdates, floods + 1);
  EXPECT_EQ(Time(1, 10, kTravel | TFL_DONOTENTER), Time(1, 10));
  EXPECT_EQ(aasrouting.areaCacheUpdates, floods + 1) << "the same cache";
  EXPECT_EQ((*AAS_CacheChainHead(ROUTECACHE_AREA, 1, 10))->travelFlags, kTravel | TFL_DONOTENTER);
  // Out of it too; but without the flag no route passes through it.
  EXPECT_GT(Time(10, 1), 0);
}

TEST_F(BotLibRouteTest, DisablingAnAreaDropsTheCachesThatMayPassIt) {
  LoadReady("corridor", CorridorLevel());
  const int direct = Time(1, 8);
  ASSERT_GT(direct, 0);
  EXPECT_GT(Time(5, 6), 0);  // an area cache of cluster 2
  EXPECT_GT(Time(1, 3), 0);  // one of cluster 1
  EXPECT_EQ(AAS_EnableRoutingArea(6, -1), 1) << "asking changes nothing";
  EXPECT_EQ(AAS_EnableRoutingArea(6, 0), 1);
  EXPECT_EQ(AAS_EnableRoutingArea(6, 0), 0) << "already disabled";
  for (const aas_routecache_t* c : CacheList()) {
    EXPECT_EQ(c->kind, ROUTECACHE_AREA) << "no portal cache is left";
    EXPECT_NE(c->cluster, 2) << "no area cache of the disabled area's cluster";
  }
  EXPECT_NE(*AAS_CacheChainHead(ROUTECACHE_AREA, 1, 3), nullptr) << "another cluster keeps its caches";
  EXPECT_EQ(Time(1, 8), 0);  // r5 was the only way
  EXPECT_EQ(Time(5, 6), 0);  // a disabled goal passes nothing on
  EXPECT_EQ(Time(1, 3), Time(1, 3));
  // Disabling a portal drops the caches of both its clusters.
  EXPECT_GT(Time(1, 3), 0);
  EXPECT_EQ(AAS_EnableRoutingArea(4, 0), 1);
  for (const aas_routecache_t* c : CacheList()) {
    EXPECT_NE(c->cluster, 1);
    EXPECT_NE(c->cluster, 2);
  }
  EXPECT_EQ(AAS_EnableRoutingArea(4, 1), 0);
  EXPECT_EQ(AAS_EnableRoutingArea(6, 1), 0);
  EXPECT_EQ(Time(1, 8), direct);
  bl_state.developer = 1;
  EXPECT_EQ(AAS_EnableRoutingArea(0, 1), 0);
  EXPECT_EQ(AAS_EnableRoutingArea(11, 1), 0);
  bl_state.developer = 0;
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "AAS_EnableRoutingArea: areanum 0 out of range\n"
                                                "AAS_EnableRoutingArea: areanum 11 out of range\n");
}

TEST_F(BotLibRouteTest, StartPortalWithoutRouteHasNone) {
  LoadReady("corridor", CorridorLevel());
  ASSERT_EQ(AAS_EnableRoutingArea(7, 0), 1);  // the second doorway: r6 is cut off
  int time = -1, reach = -1;
  // From the first doorway the portal cache has no time: no route, not a bogus first step.
  EXPECT_EQ(AAS_AreaTravelTimeToGoalArea(4, nullptr, 8, kTravel, &time, &reach), 0);
  aas_routewalk_t walk = {};
  const float origin[3] = {400, 64, 0};
  EXPECT_EQ(AAS_WalkRoute(&walk, 4, origin, 8, kTravel, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(walk.stopEvent, ROUTEWALK_NOROUTE);
  EXPECT_EQ(walk.time, 0);
}

TEST_F(BotLibRouteTest, EqualWaysTakeTheFirstPortal) {
  // Two doorways between two rooms, alike but for their place.
  const std::string level = R"(
area west 0 0 0  128 128 128
area north 128 96 0  160 128 8  crouch portal
area south 128 0 0  160 32 8  crouch portal
area east 160 0 0  288 128 128
clusters auto
entity classname=worldspawn
)" + Link("west", "north", "128,112,0", "crouch", 10, 10) +
                            Link("north", "east", "160,112,0", "crouch", 10, 10) +
                            Link("west", "south", "128,16,0", "crouch", 10, 10) +
                            Link("south", "east", "160,16,0", "crouch", 10, 10);
  LoadReady("twodoors", level);
  const int west = aasworld.areaSettings[1].cluster;
  const aas_cluster_t& cluster = aasworld.clusters[west];
  ASSERT_EQ(cluster.numPortals, 2);
  const int firstPortalArea = aasworld.portals[aasworld.portalIndex[cluster.firstPortal]].areaNum;
  int time = 0, reach = 0;
  ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 4, kTravel, &time, &reach), 1);
  EXPECT_EQ(aasworld.reachability[reach].areaNum, firstPortalArea);
  EXPECT_EQ(time, 1 + 10 + 41 + 10 + 1 + 1);
}

TEST_F(BotLibRouteTest, LongRoutesStopAtTheLongestTime) {
  const std::string level = "area s1 0 0 0  128 128 128\narea s2 128 0 0  256 128 128\narea s3 256 0 0  384 128 128\n"
                            "clusters auto\nentity classname=worldspawn\n" +
                            Link("s1", "s2", "128,64,0", "walk", 65000, 65000) + Link("s2", "s3", "256,64,0", "walk",
                                                                                      1000, 1000);
  LoadReady("long", level);
  EXPECT_EQ(Time(1, 2), 65001);
  EXPECT_EQ(Time(1, 3), 65535) << "a wrapped sum would look short";
  EXPECT_EQ(Time(3, 1), 65535);
}

TEST_F(BotLibRouteTest, EvictionSparesAreaCachesTowardPortals) {
  LoadReady("corridor", CorridorLevel());
  for (int start = 1; start < aasworld.numAreas; start++) {
    for (int goal = 1; goal < aasworld.numAreas; goal++) {
      Time(start, goal);
    }
  }
  int total = 0;
  for (const aas_routecache_t* c : CacheList()) {
    total += c->size;
  }
  EXPECT_EQ(total, aasrouting.cacheSize);
  const size_t before = CacheList().size();
  host.zoneAvailable = (1 << 20) - 1;
  EXPECT_EQ(Time(1, 1), 1) << "the start is the goal: no eviction";
  EXPECT_EQ(CacheList().size(), before);
  EXPECT_EQ(Time(2, 3), Time(2, 3));
  // Only the caches toward portals are left besides the one the query just built.
  int kept = 0;
  for (const aas_routecache_t* c : CacheList()) {
    if (c->goalArea == 3) {
      continue;
    }
    EXPECT_EQ(c->kind, ROUTECACHE_AREA);
    EXPECT_LT(aasworld.areaSettings[c->goalArea].cluster, 0) << c->goalArea;
    kept++;
  }
  EXPECT_EQ(kept, 4);  // each doorway toward both its clusters
  total = 0;
  for (const aas_routecache_t* c : CacheList()) {
    total += c->size;
  }
  EXPECT_EQ(total, aasrouting.cacheSize);
  // Queries go on, building what they need.
  EXPECT_GE(Time(1, 8), Reference("corridor").at({1, 8}) + 2);
  host.zoneAvailable = 16 << 20;
}

TEST_F(BotLibRouteTest, ReachabilityQueries) {
  LoadReady("corridor", CorridorLevel() + "reach r6 r5 elevator time=50 face=3\nreach r6 r4 funcbob face=65539\n");
  const aas_areasettings_t& r6 = aasworld.areaSettings[8];
  ASSERT_EQ(r6.numReachableAreas, 3);
  EXPECT_EQ(AAS_NextAreaReachability(8, 0), r6.firstReachableArea);
  EXPECT_EQ(AAS_NextAreaReachability(8, r6.firstReachableArea + 1), r6.firstReachableArea + 2);
  EXPECT_EQ(AAS_NextAreaReachability(8, r6.firstReachableArea + 2), 0);
  EXPECT_EQ(AAS_NextAreaReachability(8, r6.firstReachableArea - 1), 0);
  EXPECT_EQ(AAS_NextAreaReachability(0, 0), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_FATAL), "AAS_NextAreaReachability: reachnum < settings->firstreachableara");
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "AAS_NextAreaReachability: areanum 0 out of range\n");
  const int elevator = r6.firstReachableArea + 1;
  EXPECT_EQ(AAS_NextReachabilityOfModel(0, 3), elevator);
  EXPECT_EQ(AAS_NextReachabilityOfModel(elevator, 3), elevator + 1) << "bobbing: the face's low 16 bits";
  EXPECT_EQ(AAS_NextReachabilityOfModel(elevator + 1, 3), 0);
  EXPECT_EQ(AAS_NextReachabilityOfModel(aasworld.reachabilitySize, 3), 0);
  aas_reach_t record;
  AAS_ReachabilityByNumber(elevator, &record);
  EXPECT_EQ(record.travelTime, 50);
  AAS_ReachabilityByNumber(aasworld.reachabilitySize, &record);
  EXPECT_EQ(record.travelTime, 0);
  EXPECT_EQ(record.areaNum, 0);
}

TEST_F(BotLibRouteTest, OnlyTheFirst128ReachabilitiesOfAnAreaRoute) {
  std::string level = "area a 0 0 0  128 128 128\narea b 128 0 0  256 128 128\nclusters auto\n"
                      "entity classname=worldspawn\n";
  for (int i = 0; i < 130; i++) {
    level += "reach a b walk time=" + std::to_string(200 - i) + " start=128,64,0 end=128,64,0\n";
  }
  level += "reach b a walk time=5 start=128,64,0 end=128,64,0\n";
  LoadReady("many", level);
  EXPECT_NE(host.PrintedAt(BOTLIB_PRINT_WARNING).find("area 1 has more than 128 reachabilities\n"), std::string::npos);
  EXPECT_EQ(aasrouting.revLists[2].numLinks, 128);
  EXPECT_EQ(Time(1, 2), 200 - 127 + 1) << "the faster ones after the 128th are not used";
}

// ---- the route walk

TEST_F(BotLibRouteTest, RouteWalkStops) {
  std::string level = CorridorLevel();
  level.replace(level.find("area r4 416 0 0  544 128 128"), 28, "area r4 416 0 0  544 128 128 water");
  level.replace(level.find("reach door1 r4 crouch"), 21, "reach door1 r4 barrierjump");
  LoadReady("corridor", level);
  const float origin[3] = {28, 64, 0};
  const float* doorway = aasworld.reachability[aasworld.areaSettings[3].firstReachableArea + 1].start;  // r3 -> door1
  // r1 to r6 along the corridor: the times of every step, and the way into r1's exit (128
  // units through the water room r4).
  const int full = 33 + 5 + 42 + 5 + 42 + 10 + 41 + 10 + 128 + 5 + 42 + 10 + 41 + 10;
  const int toDoor = 33 + 5 + 42 + 5 + 42 + 10;
  const int toR4 = toDoor + 41 + 10;
  const struct {
    const char* what;
    int maxAreas, maxTime, stopEvent, stopContents, stopTravelFlags, stopArea;
    int result, event, endArea, time;
    const float* end;
  } cases[] = {
      {"to the goal", 0, 0, 0, 0, 0, 0, 1, 0, 8, full, nullptr},
      {"a reachability's kind", 0, 0, ROUTEWALK_TRAVELFLAGS, 0, 0x8, 0, 1, ROUTEWALK_TRAVELFLAGS, 4, toDoor, nullptr},
      {"the first reachability's kind", 0, 0, ROUTEWALK_TRAVELFLAGS, 0, 0x2, 0, 1, ROUTEWALK_TRAVELFLAGS, 1, 0,
       nullptr},
      {"an area's medium", 0, 0, ROUTEWALK_TRAVELFLAGS, 0, TFL_WATER, 0, 1, ROUTEWALK_TRAVELFLAGS, 5, toR4, nullptr},
      {"contents", 0, 0, ROUTEWALK_CONTENTS, AREACONTENTS_CLUSTERPORTAL, 0, 0, 1, ROUTEWALK_CONTENTS, 4, toDoor,
       doorway},
      {"an area", 0, 0, ROUTEWALK_AREA, 0, 0, 4, 1, ROUTEWALK_AREA, 4, toDoor - 10 - 42, doorway},
      {"events not asked for", 0, 0, 0, AREACONTENTS_CLUSTERPORTAL, 0x8, 4, 1, 0, 8, full, nullptr},
      {"two areas at most", 2, 0, 0, 0, 0, 0, 0, 0, 3, 33 + 5 + 42 + 5, nullptr},
      {"a time at most (checked after each step)", 0, 100, 0, 0, 0, 0, 0, 0, 4, toDoor, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    aas_routewalk_t walk;
    memset(&walk, 0x55, sizeof(walk));
    EXPECT_EQ(AAS_WalkRoute(&walk, 1, origin, 8, kTravel, c.maxAreas, c.maxTime, c.stopEvent, c.stopContents,
                            c.stopTravelFlags, c.stopArea),
              c.result);
    EXPECT_EQ(walk.stopEvent, c.event);
    EXPECT_EQ(walk.endArea, c.endArea);
    EXPECT_EQ(walk.time, c.time);
    EXPECT_EQ(walk.untouched, 0x55555555);
    if (c.end) {
      EXPECT_EQ(walk.end[0], c.end[0]);
    }
  }
  aas_routewalk_t walk;
  EXPECT_EQ(AAS_WalkRoute(&walk, 1, origin, 9, kTravel, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(walk.stopEvent, ROUTEWALK_NOROUTE);
  EXPECT_EQ(walk.endArea, 9);
  EXPECT_EQ(walk.end[0], origin[0]);
}

// The areas a jump passes on its way count for the walk's area and contents stops: a
// barrier jump rises through the water above its start before it lands on the ledge.
TEST_F(BotLibRouteTest, RouteWalkStopsInAreasAJumpPasses) {
  LoadReady("ledge", R"(
area low 0 0 0  128 128 128
area high 0 0 128  128 128 256  water
area ledge 128 0 128  256 128 256
reach low ledge barrierjump time=30 start=100,64,10 end=140,64,150
reach ledge low walkoffledge time=40 start=140,64,150 end=100,64,10
clusters auto
entity classname=worldspawn
)");
  const int up = aasworld.areaSettings[1].firstReachableArea;
  const int down = aasworld.areaSettings[3].firstReachableArea;
  ASSERT_EQ(aasrouting.passCount[up], 2);
  EXPECT_EQ(aasrouting.passAreas[aasrouting.passFirst[up]], 1);
  EXPECT_EQ(aasrouting.passAreas[aasrouting.passFirst[up] + 1], 2);
  ASSERT_EQ(aasrouting.passCount[down], 2);
  EXPECT_EQ(aasrouting.passAreas[aasrouting.passFirst[down]], 2) << "from the start's height down";
  const float origin[3] = {10, 64, 10};
  aas_routewalk_t walk;
  EXPECT_EQ(AAS_WalkRoute(&walk, 1, origin, 3, kTravel, 0, 0, ROUTEWALK_AREA, 0, 0, 2), 1);
  EXPECT_EQ(walk.stopEvent, ROUTEWALK_AREA);
  EXPECT_EQ(walk.endArea, 2);
  EXPECT_EQ(walk.end[0], 100);
  EXPECT_EQ(walk.time, 0);
  EXPECT_EQ(AAS_WalkRoute(&walk, 1, origin, 3, kTravel, 0, 0, ROUTEWALK_CONTENTS, AREACONTENTS_WATER, 0, 0), 1);
  EXPECT_EQ(walk.stopEvent, ROUTEWALK_CONTENTS);
  EXPECT_EQ(walk.endArea, 2);
  EXPECT_EQ(walk.end[0], 140);
  EXPECT_EQ(walk.time, 29 + 30);
  EXPECT_EQ(AAS_WalkRoute(&walk, 1, origin, 3, kTravel, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(walk.endArea, 3);
}

}  // namespace
}  // namespace test
