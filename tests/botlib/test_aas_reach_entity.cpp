// Reachabilities made from the level's entities: elevators, teleporters, bobbing platforms
// and jump pads, on levels from the navigation-file writer with their entity text and
// inline-model bounds. Expected fields are worked out from the entities and the defaults.
#include <cmath>

#include "reach_fixture.h"

namespace test {
namespace {

class BotLibReachEntity : public BotLibReachTest {
 protected:
  // The reachabilities of one travel type (the team bits masked off), in stored order.
  static std::vector<std::pair<int, aas_reach_t>> OfType(uint32_t type) {
    std::vector<std::pair<int, aas_reach_t>> found;
    for (int a = 1; a < aasworld.numAreas; a++) {
      for (const aas_reach_t& r : From(a)) {
        if ((r.travelType & TRAVELTYPE_MASK) == type) {
          found.emplace_back(a, r);
        }
      }
    }
    return found;
  }
};

// A room with a 72-unit plat (64 units of travel with the default lip of 8) against the
// wall under a ledge whose floor is level with the plat's top; origins stand 24 above the
// surfaces.
std::string PlatLevel(const std::string& keys) {
  return "reaches none\n"
         "area room 0 0 24  256 128 200\n"
         "area ledge 256 0 88  384 128 200\n"
         "entity classname=worldspawn\n"
         "entity classname=func_plat model=*1 " +
         keys +
         "\n"
         "model 1 192 32 -8  256 96 64\n";
}

TEST_F(BotLibReachEntity, ElevatorFromTheRoomOntoTheLedge) {
  ASSERT_GT(Compute("plat", PlatLevel("")), 0);
  const auto lifts = OfType(TRAVEL_ELEVATOR);
  ASSERT_EQ(lifts.size(), 1u) << Dump();
  const auto& [from, lift] = lifts[0];
  EXPECT_EQ(from, 1);
  EXPECT_EQ(lift.areaNum, 2);
  EXPECT_EQ(lift.faceNum, 1) << "the model number";
  EXPECT_EQ(lift.edgeNum, 64) << "the travel height";
  EXPECT_EQ(lift.travelTime, 50 + 64 * 100 / 200);
  EXPECT_EQ(From(1)[0].travelType, static_cast<uint32_t>(TRAVEL_ELEVATOR)) << "made in the last step, stored first";
  // The first ring point beside the plat (x 191, raised onto the room's floor at 26) moved
  // 24 units out along the line from the plat's bottom point (224, 64, 2); the end is the
  // second ring's point over the ledge, raised onto it.
  const float bottom[3] = {191, 64, 26};
  const float platBottom[3] = {224, 64, 2};
  float dir[3] = {bottom[0] - platBottom[0], bottom[1] - platBottom[1], bottom[2] - platBottom[2]};
  const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  EXPECT_FLOAT_EQ(lift.start[0], bottom[0] + 24 * dir[0] / length);
  EXPECT_FLOAT_EQ(lift.start[1], 64);
  EXPECT_FLOAT_EQ(lift.start[2], 26);
  EXPECT_FLOAT_EQ(lift.end[0], 261);
  EXPECT_FLOAT_EQ(lift.end[1], 64);
  EXPECT_FLOAT_EQ(lift.end[2], 90);
}

TEST_F(BotLibReachEntity, ElevatorTimesStayInTheField) {
  const struct {
    const char* keys;
    int time;
    int edge;
  } cases[] = {
      {"speed=100", 50 + 64 * 100 / 100, 64},
      {"speed=0.001", 65535, 64},  // 6.4 million hundredths: the slowest, not wrapped
      {"speed=-1", 0, 64},         // 50 - 6400
      {"speed=nan", 65535, 64},
      {"lip=16", 50 + 56 * 100 / 200, 56},
      {"height=nan", -1, 0},  // no travel height: no plat bottom to find, no link
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_GT(Compute("plat", PlatLevel(c.keys)), 0);
    const auto lifts = OfType(TRAVEL_ELEVATOR);
    if (c.time < 0) {
      EXPECT_TRUE(lifts.empty()) << Dump();
      ASSERT_EQ(api->BotLibShutdown(), 0);
      continue;
    }
    ASSERT_FALSE(lifts.empty()) << Dump();
    EXPECT_EQ(lifts[0].second.travelTime, c.time);
    EXPECT_EQ(lifts[0].second.edgeNum, c.edge);
    ASSERT_EQ(api->BotLibShutdown(), 0);
  }
}

TEST_F(BotLibReachEntity, TeleporterWithTeamRestriction) {
  ASSERT_GT(Compute("tele", R"(
reaches none
area room 0 0 0  128 128 128
area pad 128 32 0  192 96 128  teleporter
area far 512 0 0  640 128 128
entity classname=worldspawn
entity classname=trigger_teleport model=*1 target=dest bot_notteam=2
entity classname=misc_teleporter_dest targetname=dest origin="576 64 40"
entity classname=trigger_teleport model=*2 target=nowhere
model 1 136 40 0  184 88 48
model 2 136 40 0  184 88 48
)"),
            0);
  const auto jumps = OfType(TRAVEL_TELEPORT);
  ASSERT_EQ(jumps.size(), 1u) << Dump();
  const auto& [from, tele] = jumps[0];
  EXPECT_EQ(from, 2);
  EXPECT_EQ(tele.areaNum, 3);
  EXPECT_EQ(tele.travelType, TRAVEL_TELEPORT | 0x2000000u);
  EXPECT_EQ(tele.travelTime, 50);
  // From the trigger's centre to where a body dropped at the destination comes to rest.
  EXPECT_FLOAT_EQ(tele.start[0], 160);
  EXPECT_FLOAT_EQ(tele.start[1], 64);
  EXPECT_FLOAT_EQ(tele.start[2], 24);
  EXPECT_FLOAT_EQ(tele.end[0], 576);
  EXPECT_FLOAT_EQ(tele.end[1], 64);
  EXPECT_NEAR(tele.end[2], 0, 0.25f);
  // The teleporter area makes nothing toward ordinary areas in the pair loop.
  EXPECT_EQ(From(2).size(), 1u) << Dump();
  EXPECT_EQ(Between(1, 2).travelType, 2u);
  EXPECT_NE(host.PrintedAt(BOTLIB_PRINT_ERROR).find("teleporter without misc_teleporter_dest (nowhere)\n"),
            std::string::npos);
}

// A floor, a pad of two areas under one trigger, a long room and a ledge 380 units up. The
// first trigger's target is 300 ahead of its centre (160, 64, 16) and 400 above it; the
// other two are level with it and below it.
const char* kPadLevel = R"(
reaches none
area floor 0 0 0  128 128 600
area pad1 128 0 0  192 64 600  jumppad
area pad2 128 64 0  192 128 600  jumppad
area room 192 0 0  448 128 600
area ledge 448 0 380  640 128 600
entity classname=worldspawn
entity classname=trigger_push model=*1 target=up
entity classname=target_position targetname=up origin="460 64 416"
entity classname=trigger_push model=*1 target=level
entity classname=target_position targetname=level origin="460 64 16"
entity classname=trigger_push model=*1 target=down
entity classname=target_position targetname=down origin="460 64 -100"
model 1 128 0 0  192 128 32
)";

TEST_F(BotLibReachEntity, JumpPadThrowsOntoTheLedge) {
  ASSERT_GT(Compute("pad", kPadLevel), 0);
  // dist 500, time 1 s: 500 x 1.1 forward, of which 0.6 along x; 800 up.
  const float vx = 500.0f / 1.0f * 1.1f * 0.6f;
  for (int pad : {2, 3}) {
    SCOPED_TRACE(pad);
    const aas_reach_t throw_ = Between(pad, 5);
    EXPECT_EQ(throw_.travelType, 18u);
    EXPECT_EQ(throw_.travelTime, 250);
    EXPECT_EQ(throw_.faceNum, 800);
    EXPECT_EQ(throw_.edgeNum, static_cast<int>(vx));
    EXPECT_FLOAT_EQ(throw_.start[0], 160);
    EXPECT_FLOAT_EQ(throw_.start[2], 16.125f);
    EXPECT_GT(throw_.end[0], 448);
    EXPECT_NEAR(throw_.end[2], 380, 0.25f);
  }
  EXPECT_EQ(OfType(TRAVEL_JUMPPAD).size(), 2u) << Dump();
  // The pad areas make nothing in the pair loop; the others walk onto them.
  EXPECT_EQ(From(2).size(), 1u);
  EXPECT_EQ(Between(1, 2).travelType, 2u);
  // Targets level with the trigger and below it have no time, and no link.
  std::string messages = host.PrintedAt(BOTLIB_PRINT_MESSAGE);
  int withoutTime = 0;
  for (size_t at = messages.find("trigger_push without time\n"); at != std::string::npos;
       at = messages.find("trigger_push without time\n", at + 1)) {
    withoutTime++;
  }
  EXPECT_EQ(withoutTime, 2) << messages;
  EXPECT_NE(messages.find("2 weapon jump areas\n"), std::string::npos) << "every jump-pad area";
  for (int pad : {2, 3}) {
    EXPECT_TRUE(aasworld.areaSettings[pad].areaFlags & AREA_WEAPONJUMP);
  }
}

TEST_F(BotLibReachEntity, JumpPadAreaForABox) {
  ASSERT_GT(Compute("pad", kPadLevel), 0);
  const float mins[3] = {-15, -15, -15}, maxs[3] = {15, 15, 15};
  // Where the throw comes down, and far from it.
  const aas_reach_t throw_ = Between(2, 5);
  // Both pad areas have the same volume: the later of them in the trigger's area list wins.
  EXPECT_FLOAT_EQ(AAS_AreaCubicVolume(2), AAS_AreaCubicVolume(3));
  const float triggerMins[3] = {128, 0, 0}, triggerMaxs[3] = {192, 128, 32};
  aas_link_t* areas = AAS_LinkEntityForPresence(triggerMins, triggerMaxs, -1, PRESENCE_CROUCH);
  int later = 0;
  for (const aas_link_t* link = areas; link; link = link->nextArea) {
    if (AAS_IsJumpPadArea(link->areaNum)) {
      later = link->areaNum;
    }
  }
  AAS_UnlinkEntityAreas(areas);
  ASSERT_NE(later, 0);
  EXPECT_EQ(AAS_JumpPadAreaForBox(throw_.end, mins, maxs), later);
  const float elsewhere[3] = {64, 64, 500};
  EXPECT_EQ(AAS_JumpPadAreaForBox(elsewhere, mins, maxs), 0);
}

// A room and a pit between two floors, with a platform of 64 x 64 riding 64 units either
// way of x = 0 (spawnflags 1), or of y, or up and down.
std::string BobLevel(int spawnflags) {
  return "reaches none\n"
         "area west -256 0 24  -96 128 152\n"
         "area pit -96 0 -400  96 128 152\n"
         "area east 96 0 24  256 128 152\n"
         "entity classname=worldspawn\n"
         "entity classname=func_bobbing model=*1 height=64 spawnflags=" +
         std::to_string(spawnflags) +
         "\n"
         "model 1 -32 32 -8  32 96 0\n";
}

TEST_F(BotLibReachEntity, BobbingPlatformBothWaysWhenHorizontal) {
  ASSERT_GT(Compute("bob", BobLevel(1)), 0);
  const auto rides = OfType(TRAVEL_FUNCBOB);
  ASSERT_EQ(rides.size(), 2u) << Dump();
  // West to east in the first pass (ride start -64 to end 64), back in the second.
  const auto& [thereFrom, there] = rides[0];
  EXPECT_EQ(thereFrom, 1);
  EXPECT_EQ(there.areaNum, 3);
  EXPECT_EQ(there.travelTime, 300);
  EXPECT_EQ(there.faceNum, 1 * 65536 + 1);
  EXPECT_EQ(there.edgeNum, -64 * 65536 + 64);
  const auto& [backFrom, back] = rides[1];
  EXPECT_EQ(backFrom, 3);
  EXPECT_EQ(back.areaNum, 1);
  EXPECT_EQ(back.faceNum, 1 * 65536 + 1);
  EXPECT_EQ(back.edgeNum, 64 * 65536 + (-64 & 0xFFFF));
  // Boarding 16 units back from the platform's edge on the floor (1 above it), leaving onto
  // the other floor's edge.
  EXPECT_FLOAT_EQ(there.start[0], -96 - 16);
  EXPECT_FLOAT_EQ(there.start[2], 24 + 2);
  EXPECT_FLOAT_EQ(there.end[0], 96);
  EXPECT_FLOAT_EQ(there.end[2], 24 + 1);
  EXPECT_FLOAT_EQ(back.start[0], 96 + 16);
  EXPECT_FLOAT_EQ(back.end[0], -96);
}

TEST_F(BotLibReachEntity, BobbingPlatformAlongYBothWays) {
  // The same crossing turned a quarter: floors south and north of the pit, spawnflags 2.
  ASSERT_GT(Compute("boby", R"(
reaches none
area south 0 -256 24  128 -96 152
area pit 0 -96 -400  128 96 152
area north 0 96 24  128 256 152
entity classname=worldspawn
entity classname=func_bobbing model=*1 height=64 spawnflags=2
model 1 32 -32 -8  96 32 0
)"),
            0);
  const auto rides = OfType(TRAVEL_FUNCBOB);
  ASSERT_EQ(rides.size(), 2u) << Dump();
  EXPECT_EQ(rides[0].first, 1);
  EXPECT_EQ(rides[0].second.areaNum, 3);
  EXPECT_EQ(rides[0].second.faceNum, 2 * 65536 + 1);
  EXPECT_EQ(rides[0].second.edgeNum, -64 * 65536 + 64);
  EXPECT_EQ(rides[1].first, 3);
  EXPECT_EQ(rides[1].second.areaNum, 1);
  EXPECT_EQ(rides[1].second.edgeNum, 64 * 65536 + (-64 & 0xFFFF));
}

TEST_F(BotLibReachEntity, BobbingPlatformOneWayWhenVertical) {
  ASSERT_GT(Compute("bob", BobLevel(0)), 0);
  const auto rides = OfType(TRAVEL_FUNCBOB);
  EXPECT_FALSE(rides.empty()) << Dump();
  for (const auto& [from, r] : rides) {
    EXPECT_EQ(r.faceNum, 1);
    // Riding from -4 - 64 up to -4 + 64 only.
    EXPECT_EQ(r.edgeNum, -68 * 65536 + 60) << from << " -> " << r.areaNum;
  }
}

}  // namespace
}  // namespace test
