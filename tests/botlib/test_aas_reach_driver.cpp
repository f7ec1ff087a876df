// The reachability computation's driver: when it runs, how it slices its work over frames
// and what it prints, the link pool's limit, the storing order and the time field's range.
#include <cmath>
#include <limits>

#include "reach_fixture.h"

namespace test {
namespace {

class BotLibReachDriver : public BotLibReachTest {};

TEST_F(BotLibReachDriver, DummyWorldTakesThreeCalls) {
  ASSERT_EQ(Load("dummy", "reaches none\nentity classname=worldspawn\n"), 0) << host.Printed();
  ASSERT_EQ(aasworld.numAreas, 1);
  host.ClearPrints();
  EXPECT_EQ(AAS_ContinueReachabilityCalc(), 1);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_MESSAGE),
            "calculating reachability...\n\r 100.0%\nplease wait while storing reachability...\n");
  host.ClearPrints();
  EXPECT_EQ(AAS_ContinueReachabilityCalc(), 1);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_MESSAGE), "calculating clusters...\n");
  EXPECT_EQ(AAS_ContinueReachabilityCalc(), 0);
  EXPECT_EQ(AAS_ContinueReachabilityCalc(), 0);
  EXPECT_EQ(aasworld.reachabilitySize, 1) << "record 0 alone";
  EXPECT_EQ(AAS_ReachLinksInUse(), 0);
  EXPECT_EQ(areaReachLinks, nullptr);
}

TEST_F(BotLibReachDriver, EndsACallAtEveryTenthOfAPercent) {
  // Three areas in a row: the counter's steps 2 and 3 of 3 end a call each.
  ASSERT_EQ(Load("row", R"(
reaches none
area a 0 0 0  128 128 128
area b 128 0 0  256 128 128
area c 256 0 0  384 128 128
entity classname=worldspawn
)"),
            0);
  host.ClearPrints();
  int calls = 0;
  while (AAS_ContinueReachabilityCalc()) {
    calls++;
  }
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_MESSAGE),
            "calculating reachability...\n\r  50.0%\r  75.0%\r 100.0%\nplease wait while storing reachability...\n"
            "calculating clusters...\n");
}

TEST_F(BotLibReachDriver, GivenReachabilitiesAreKeptUnlessForced) {
  const char* desc = R"(
area room1 0 0 0  128 128 128
area room2 128 0 0  256 128 128
reach room1 room2 walk time=7
reach room2 room1 walk time=7
entity classname=worldspawn
)";
  ASSERT_EQ(Load("given", desc), 0);
  EXPECT_EQ(AAS_ContinueReachabilityCalc(), 0) << "nothing to compute";
  EXPECT_EQ(aasworld.saveFile, 0);
  EXPECT_EQ(Between(1, 2).travelTime, 7);
  ASSERT_EQ(api->BotLibShutdown(), 0);

  BotLibVar_Set("forcereachability", "1");
  ASSERT_GT(Compute("given", desc), 0);
  EXPECT_EQ(Between(1, 2).travelTime, 1) << "computed again";
  EXPECT_NE(host.Printed().find("maps/given.aas written succesfully"), std::string::npos) << host.Printed();
}

TEST_F(BotLibReachDriver, StoresEachAreaInReverseCreationOrder) {
  // A corner floor with neighbours across x (made first in the pair loop) and across y.
  ASSERT_GT(Compute("corner", R"(
reaches none
area corner 0 0 0  128 128 128
area east 128 0 0  256 128 128
area north 0 128 0  128 256 128
entity classname=worldspawn
)"),
            0);
  const std::vector<aas_reach_t> out = From(1);
  ASSERT_EQ(out.size(), 2u) << Dump();
  EXPECT_EQ(out[0].areaNum, 3);
  EXPECT_EQ(out[1].areaNum, 2);
  // The runs follow each other from record 1 on.
  EXPECT_EQ(aasworld.areaSettings[1].firstReachableArea, 1);
  EXPECT_EQ(aasworld.areaSettings[2].firstReachableArea, 3);
  EXPECT_EQ(aasworld.reachabilitySize, 1 + 4);
}

TEST_F(BotLibReachDriver, PoolHandsOutItsLastLinkOnly) {
  ASSERT_EQ(Load("flat2", "reaches none\n" + std::string(kFlat2)), 0);
  // All but one link taken before the pair loop runs.
  for (int i = 0; i < AAS_MAX_REACHABILITYSIZE - 1; i++) {
    aas_reachlink_t* filler = AAS_AllocReachLink();
    ASSERT_NE(filler, nullptr);
    AAS_AddReachLink(1, filler);
  }
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_FATAL), "");
  host.ClearPrints();
  while (AAS_ContinueReachabilityCalc()) {
  }
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_FATAL), "AAS_MAX_REACHABILITYSIZE");
  // The 65536th link is the walk to room2, the 65537th (room2 back) was never made.
  EXPECT_EQ(aasworld.areaSettings[1].numReachableAreas, AAS_MAX_REACHABILITYSIZE);
  EXPECT_EQ(aasworld.reachability[aasworld.areaSettings[1].firstReachableArea].areaNum, 2);
  EXPECT_EQ(aasworld.areaSettings[2].numReachableAreas, 0);
  EXPECT_EQ(aasworld.reachabilitySize, AAS_MAX_REACHABILITYSIZE + 1);
}

TEST_F(BotLibReachDriver, TravelTypeFlags) {
  const struct {
    uint32_t type;
    int flag;
  } cases[] = {
      {0, 0x1},          {1, 0x1},          {2, 0x2},           {3, 0x4},        {4, 0x8},       {5, 0x10},
      {6, 0x20},         {7, 0x80},         {8, 0x100},         {9, 0x200},      {10, 0x400},    {11, 0x800},
      {12, 0x1000},      {13, 0x2000},      {14, 0x4000},       {15, 0x8000},    {16, 0x10000},  {17, 0x20000},
      {18, 0x40000},     {19, 0x1000000},   {20, 0x1},          {31, 0x1},       {32, 0x1},      {0xFFFFFF, 0x1},
      {10 | 0x2000000, 0x400},  // team bits are not part of the type
      {19 | 0x1000000, 0x1000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AAS_TravelTypeToFlag(c.type), c.flag) << std::hex << c.type;
  }
}

TEST_F(BotLibReachDriver, TimesAreClampedIntoTheSixteenBitField) {
  const struct {
    float hundredths;
    uint16_t stored;
  } cases[] = {
      {12.9f, 12},     {0, 0},          {65534.9f, 65534}, {65535, 65535},
      {70000, 65535},  {1e30f, 65535},  {-3, 0},           {-1e30f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 65535},    {std::numeric_limits<float>::infinity(), 65535},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AAS_ReachTime(c.hundredths), c.stored) << c.hundredths;
  }
}

}  // namespace
}  // namespace test
