// Areas joined through area portals: reference counts, the flood into 1-based groups, the
// area masks of the server, and cm_noAreas.
#include "cm_fixture.h"

using cmtest::CollisionTest;

namespace {

// One room per area, areas 0..n-1.
bspgen::Level AreaRooms(int areas) {
  // Each room gets its own index as its area, so AreaRooms(6) gives areas 0 to 5 with no portal
  // open yet.
  std::vector<int> numbers;
  for (int i = 0; i < areas; i++) numbers.push_back(i);
  return bspgen::RoomsLevel(areas, numbers, false).Build();
}

}  // namespace

// The count for the pair goes 1, 2, 1, so areas 2 and 5 stay joined after the first close. Closing
// as (5, 2) takes the same count to 0, so the order of the two areas does not matter, and one more
// close is a drop error.
TEST_F(CollisionTest, PortalReferenceCountsJoinAndSeparateAreas) {
  Load(AreaRooms(6));
  ASSERT_EQ(cm.numAreas, 6);
  EXPECT_EQ(CM_AreasAreConnected(2, 5), 0);
  CM_AdjustAreaPortalState(2, 5, true);
  CM_AdjustAreaPortalState(2, 5, true);
  CM_AdjustAreaPortalState(2, 5, false);
  EXPECT_EQ(CM_AreasAreConnected(2, 5), 1);
  EXPECT_EQ(CM_AreasAreConnected(5, 2), 1);
  EXPECT_EQ(CM_AreasAreConnected(2, 3), 0);
  CM_AdjustAreaPortalState(5, 2, false);
  EXPECT_EQ(CM_AreasAreConnected(2, 5), 0);
  EXPECT_EQ(DropMessage([] { CM_AdjustAreaPortalState(2, 5, false); }),
            "CM_AdjustAreaPortalState: negative reference count");
}

TEST_F(CollisionTest, FloodGroupsAreNumberedFromOneInAreaOrder) {
  Load(AreaRooms(6));
  for (int area = 0; area < 6; area++) EXPECT_EQ(cm.areas[area].floodNum, area + 1);
  CM_AdjustAreaPortalState(2, 5, true);
  CM_AdjustAreaPortalState(0, 4, true);
  // Groups are handed out by the lowest area in each: 0 takes 4 along as group 1, 1 is group 2, 2
  // takes 5 along as group 3, and 3 is left as group 4.
  const int groups[6] = {1, 2, 3, 4, 1, 3};
  for (int area = 0; area < 6; area++) EXPECT_EQ(cm.areas[area].floodNum, groups[area]) << area;
  // Connection is transitive through a chain of open portals.
  CM_AdjustAreaPortalState(4, 5, true);
  // The path is 0-4, 4-5, 5-2; no portal joins 0 and 2 directly.
  EXPECT_EQ(CM_AreasAreConnected(0, 2), 1);
}

TEST_F(CollisionTest, BadAreasInPortalQueries) {
  Load(AreaRooms(4));
  CM_AdjustAreaPortalState(-1, 2, true);  // outside every area: ignored
  EXPECT_EQ(cm.portalRefs[2], 0);
  EXPECT_EQ(CM_AreasAreConnected(-1, 3), 0);
  // The level has areas 0 to 3, so 4 is the first number past the end. Unlike a negative area, it
  // is an error and not ignored.
  EXPECT_EQ(DropMessage([] { CM_AreasAreConnected(0, 4); }), "area >= cm.numAreas");
  EXPECT_EQ(DropMessage([] { CM_AdjustAreaPortalState(0, 4, true); }), "CM_ChangeAreaPortalState: bad area number");
  uint8_t mask[MAX_MAP_AREA_BYTES] = {};
  EXPECT_EQ(DropMessage([&] { CM_BuildAreaMask(mask, 4); }), "CM_BuildAreaMask: bad area number 4");
}

TEST_F(CollisionTest, AreaMasksHoldTheGroupOfTheArea) {
  Load(AreaRooms(10));
  uint8_t mask[MAX_MAP_AREA_BYTES] = {};
  // Ten areas need two bytes. Area -1 fills them whole, so byte 1 is 0xFF although only its lowest
  // two bits stand for areas 8 and 9.
  EXPECT_EQ(CM_BuildAreaMask(mask, -1), 2);
  EXPECT_EQ(mask[0], 0xFF);
  EXPECT_EQ(mask[1], 0xFF);
  EXPECT_EQ(mask[2], 0);

  CM_AdjustAreaPortalState(1, 9, true);
  uint8_t group[MAX_MAP_AREA_BYTES] = {};
  EXPECT_EQ(CM_BuildAreaMask(group, 9), 2);
  // Area 1 is bit 1 of byte 0 and area 9 is bit 1 of byte 1, hence 0x02 in both.
  EXPECT_EQ(group[0], 0x02);
  EXPECT_EQ(group[1], 0x02);

  // Bits already set stay: the caller clears the buffer.
  uint8_t preset[MAX_MAP_AREA_BYTES] = {0x80, 0};
  CM_BuildAreaMask(preset, 0);
  EXPECT_EQ(preset[0], 0x81);
}

TEST_F(CollisionTest, AreaMaskOfTheLargestLevelFitsTheServersMask) {
  bspgen::Level level = AreaRooms(2);
  // The area count comes from the highest area number in the leafs plus one, so two rooms are
  // enough to reach the limit.
  level.leafs[1].area = MAX_MAP_AREAS - 1;
  level.leafs[0].area = -7;  // any negative area is none
  Load(level);
  EXPECT_EQ(cm.numAreas, MAX_MAP_AREAS);
  EXPECT_EQ(CM_LeafArea(0), -1);
  // The extra byte is a guard: it must still be zero after a mask of the greatest length is
  // written.
  uint8_t mask[MAX_MAP_AREA_BYTES + 1] = {};
  EXPECT_EQ(CM_BuildAreaMask(mask, -1), MAX_MAP_AREA_BYTES);
  EXPECT_EQ(mask[MAX_MAP_AREA_BYTES], 0);
}

TEST_F(CollisionTest, NoAreasConnectsEverything) {
  Load(AreaRooms(4));
  // No portal is open here, so the cvar alone joins the areas, even for area -1, which is
  // otherwise connected to nothing. It is read at query time: setting it back to 0 separates the
  // areas without a reload.
  Cvar_SetForced("cm_noAreas", "1");
  EXPECT_EQ(CM_AreasAreConnected(0, 3), 1);
  EXPECT_EQ(CM_AreasAreConnected(-1, 3), 1);
  uint8_t mask[MAX_MAP_AREA_BYTES] = {};
  EXPECT_EQ(CM_BuildAreaMask(mask, 2), 1);
  EXPECT_EQ(mask[0], 0xFF);
  Cvar_SetForced("cm_noAreas", "0");
  EXPECT_EQ(CM_AreasAreConnected(0, 3), 0);
}
