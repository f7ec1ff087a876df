// Navigation entities and their area links; the level's map entities.
#include <string>

#include "nav_fixture.h"

namespace test {
namespace {

using BotLibNavEntity = BotLibNavTest;

// Makes an update for a cube 8 units on a side around the given point: at 64 it spans 60 to 68 on
// that axis. Solid 2 has the library take the box from the update's own mins and maxs. Fields not
// set here stay zero, so a test fills in just what it checks.
bot_entupdate_t BoxAt(float x, float y, float z) {
  bot_entupdate_t u = {};
  u.solid = 2;
  u.origin[0] = x;
  u.origin[1] = y;
  u.origin[2] = z;
  for (int i = 0; i < 3; i++) {
    u.mins[i] = -4;
    u.maxs[i] = 4;
  }
  return u;
}

// Follows the entity's chain through nextArea and writes each area number with a space after it:
// one link to area 1 gives "1 ", and an unlinked entity gives an empty string. The order is that
// of the chain, so a test expecting two areas searches the text instead of comparing it whole.
std::string LinkedAreas(int entNum) {
  std::string areas;
  for (const aas_link_t* l = aasworld.entities[entNum].areas; l; l = l->nextArea) {
    areas += std::to_string(l->areaNum) + " ";
  }
  return areas;
}

TEST_F(BotLibNavEntity, LinksFollowTheBox) {
  LoadReady("flat2", kFlat2);
  bot_entupdate_t u = BoxAt(64, 64, 64);
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  EXPECT_EQ(LinkedAreas(3), "1 ");
  // Straddling the plane between the rooms: both.
  u.origin[0] = 130;
  // The box now spans 126 to 134 on x, across the plane at 128.
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  EXPECT_NE(LinkedAreas(3).find("1"), std::string::npos);
  EXPECT_NE(LinkedAreas(3).find("2"), std::string::npos);
  const int freeBefore = aasworld.numFreeLinks;
  // An update that changes nothing relinks nothing.
  aas_link_t* before = aasworld.entities[3].areas;
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  // The free count alone would come out the same after an unlink and a relink into the same areas,
  // so the head of the chain is compared too.
  EXPECT_EQ(aasworld.entities[3].areas, before);
  EXPECT_EQ(aasworld.numFreeLinks, freeBefore);
  // No update at all unlinks.
  ASSERT_EQ(api->BotUpdateEntity(3, nullptr), 0);
  EXPECT_EQ(LinkedAreas(3), "");
  // Entity 3 is the one entity linked here, so a link lost on the way would leave the free count
  // short of the heap size.
  EXPECT_EQ(aasworld.numFreeLinks, aasworld.linkHeapSize);
}

TEST_F(BotLibNavEntity, EntityInformation) {
  // Load leaves the world loaded but not initialized, which the first query needs; the
  // BotStartFrame(1) after it completes the preparation.
  ASSERT_EQ(Load("flat2", kFlat2), 0);
  aas_entinfo_t info;
  // Filled with a nonzero pattern so that the zeros read back prove the refused query clears the
  // structure.
  memset(&info, 0x55, sizeof(info));
  host.ClearPrints();
  api->aas.AAS_EntityInfo(3, &info);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_FATAL), "AAS_EntityInfo: aasworld not initialized\n");
  EXPECT_EQ(info.valid, 0);
  EXPECT_EQ(info.number, 0);
  api->BotStartFrame(1);
  bot_entupdate_t u = BoxAt(64, 64, 64);
  u.type = 4;
  u.flags = 0x30;
  u.modelIndex = 7;
  u.groundEntity = 1022;
  for (int i = 0; i < 8; i++) {
    u.words[i] = 100 + i;
  }
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  // A second update half a second after the first gives updateInterval its value: 1.5 - 1 = 0.5.
  // Both times are exact in a float, so they can be compared for equality.
  api->BotStartFrame(1.5f);
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  api->aas.AAS_EntityInfo(3, &info);
  EXPECT_EQ(info.valid, 1);
  EXPECT_EQ(info.type, 4);
  EXPECT_EQ(info.flags, 0x30);
  EXPECT_EQ(info.number, 3);
  EXPECT_EQ(info.lastUpdateTime, 1.5f);
  EXPECT_EQ(info.updateInterval, 0.5f);
  EXPECT_EQ(info.origin[0], 64);
  EXPECT_EQ(info.previousOrigin[0], 64);
  EXPECT_EQ(info.groundEntity, 1022);
  EXPECT_EQ(info.modelIndex, 7);
  EXPECT_EQ(info.words[5], 105);
  EXPECT_EQ(info.mins[0], -4);
  float origin[3];
  // The lookup goes by the modelIndex of 7 given above. The origin it fills in is the point the
  // nearest-entity search then starts from, so these calls must keep their order.
  EXPECT_EQ(AAS_MoverOriginByModel(7, origin), 1);
  EXPECT_EQ(origin[1], 64);
  EXPECT_EQ(AAS_NearestEntityOfModel(origin, 7), 3);
  // Starting at -1 puts entity 0 within the search as well; an answer of 0 means that no valid
  // entity follows.
  EXPECT_EQ(AAS_NextValidEntity(-1), 3);
  EXPECT_EQ(AAS_NextValidEntity(3), 0);
  host.ClearPrints();
  // The structure still holds valid 1 from the good query, so reading 0 shows that a number out of
  // range clears it too.
  api->aas.AAS_EntityInfo(5000, &info);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_FATAL), "AAS_EntityInfo: entnum 5000 out of range\n");
  EXPECT_EQ(info.valid, 0);
  aas_entitymapdata_t data;
  EXPECT_EQ(AAS_EntityMapData(3, &data), 6);
  // The absolute corner is the origin plus mins: 64 - 4 = 60.
  EXPECT_EQ(data.absmins[0], 60);
}

TEST_F(BotLibNavEntity, SolidKindsDecideTheBox) {
  LoadReady("flat2", kFlat2);
  bot_entupdate_t u = BoxAt(64, 64, 64);
  u.angles[1] = 90;
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  // Solid 1 keeps the box and angles it had; only the origin drives relinking.
  u.solid = 1;
  u.mins[0] = -100;
  u.angles[1] = 45;
  aas_link_t* before = aasworld.entities[3].areas;
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  EXPECT_EQ(aasworld.entities[3].info.mins[0], -4);
  EXPECT_EQ(aasworld.entities[3].info.angles[1], 90);
  EXPECT_EQ(aasworld.entities[3].areas, before);
  // Solid 3 takes its box from the model's bounds.
  host.models[2] = {1, {-8, -8, 0}, {8, 8, 16}};
  // The model's top of 16 differs from the 4 in the update, so the value checked can come from
  // nowhere but the model.
  u.solid = 3;
  u.modelIndex = 2;
  // The stored angle is still 90, so reading 0 afterwards shows that this update's angles were
  // taken, unlike those of solid 1.
  u.angles[1] = 0;
  ASSERT_EQ(api->BotUpdateEntity(3, &u), 0);
  EXPECT_EQ(aasworld.entities[3].info.maxs[2], 16);
  EXPECT_EQ(aasworld.entities[3].info.angles[1], 0);
}

TEST_F(BotLibNavEntity, TheWorldEntityIsNeverLinkedAndStaleOnesAreUnlinked) {
  LoadReady("flat2", kFlat2);
  bot_entupdate_t u = BoxAt(64, 64, 64);
  // The same box links entity 4 to area 1 below; entity 1022 becomes valid but gets no link.
  ASSERT_EQ(api->BotUpdateEntity(1022, &u), 0);
  EXPECT_EQ(aasworld.entities[1022].info.valid, 1);
  EXPECT_EQ(LinkedAreas(1022), "");
  ASSERT_EQ(api->BotUpdateEntity(4, &u), 0);
  EXPECT_EQ(LinkedAreas(4), "1 ");
  api->BotStartFrame(2);  // entity 4 had its update in the frame before
  EXPECT_EQ(LinkedAreas(4), "1 ");
  api->BotStartFrame(3);  // and none in the last one
  EXPECT_EQ(LinkedAreas(4), "");
}

TEST_F(BotLibNavEntity, AreasInABox) {
  LoadReady("flat2", kFlat2);
  // The level has no area 9, so a slot still holding 9 was not written.
  int areas[4] = {9, 9, 9, 9};
  const float mins[3] = {100, 10, 10};
  const float maxs[3] = {150, 20, 20};
  ASSERT_EQ(api->aas.AAS_AreasInBox(mins, maxs, areas, 4), 2);
  // The order of the answers is left open, so the sum is checked: areas 1 and 2 give 3.
  EXPECT_EQ(areas[0] + areas[1], 3);
  EXPECT_EQ(api->aas.AAS_AreasInBox(mins, maxs, areas, 1), 1);
  areas[0] = 9;
  EXPECT_EQ(api->aas.AAS_AreasInBox(mins, maxs, areas, 0), 0);
  EXPECT_EQ(areas[0], 9);
  // The query borrows from the heap that entities are linked with, so any link it kept would be
  // missing for them.
  EXPECT_EQ(aasworld.numFreeLinks, aasworld.linkHeapSize) << "the box's links are given back";
  // A box touching the plane from the front counts as in front, not behind.
  const aas_plane_t plane = {{1, 0, 0}, 128, 0};
  const float touchMins[3] = {128, 0, 0};
  const float touchMaxs[3] = {130, 1, 1};
  // The near side lies at distance 0 from the plane, which counts as in front: 1 alone, without
  // the 2 for behind.
  EXPECT_EQ(AAS_BoxPlaneSides(touchMins, touchMaxs, &plane), 1);
  const float behindMaxs[3] = {128, 1, 1};
  const float behindMins[3] = {120, 0, 0};
  // The side at 120 is behind and gives 2, the side at 128 is on the plane and gives 1; together
  // 3.
  EXPECT_EQ(AAS_BoxPlaneSides(behindMins, behindMaxs, &plane), 3) << "the far corner on the plane is in front";
}

TEST_F(BotLibNavEntity, OneLinkPerEntityAndArea) {
  LoadReady("flat2", kFlat2);
  const float mins[3] = {10, 10, 10};
  const float maxs[3] = {20, 20, 20};
  // Called directly, AAS_LinkEntity hands the chain to the caller, who must keep it to unlink the
  // areas later.
  aas_link_t* first = AAS_LinkEntity(mins, maxs, 8);
  aas_link_t* second = AAS_LinkEntity(mins, maxs, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr) << "entity 8 is in area 1 already";
  AAS_UnlinkEntityAreas(first);
  // Each link sits in the area's list as well as in the entity's chain, and unlinking has to take
  // it out of both.
  EXPECT_EQ(aasworld.areaEntities[1], nullptr);
}

TEST_F(BotLibNavEntity, ASmallLinkHeapIsRaisedToTwo) {
  api->BotLibSetVariable("max_aaslinks", "1");
  LoadReady("flat2", kFlat2);
  EXPECT_EQ(aasworld.linkHeapSize, 2);
  // A box in two areas takes both links; a second entity finds none left.
  const float mins[3] = {100, 10, 10};
  const float maxs[3] = {150, 20, 20};
  aas_link_t* links = AAS_LinkEntity(mins, maxs, 1);
  // The first box spans 100 to 150 and needs a link on either side of 128, which uses up the heap;
  // running out gives null.
  aas_link_t* more = AAS_LinkEntity(mins, maxs, 2);
  EXPECT_NE(links, nullptr);
  EXPECT_EQ(aasworld.numFreeLinks, 0);
  EXPECT_EQ(more, nullptr);
  AAS_UnlinkEntityAreas(links);
  EXPECT_EQ(aasworld.numFreeLinks, 2);
}

TEST_F(BotLibNavEntity, PresenceBoxes) {
  float mins[3];
  float maxs[3];
  api->aas.AAS_PresenceTypeBoundingBox(PRESENCE_NORMAL, mins, maxs);
  EXPECT_EQ(maxs[2], 32);
  host.ClearPrints();
  // An unknown type is reported but still fills in a box: maxs[2] held 32 from the call before and
  // now reads 8.
  api->aas.AAS_PresenceTypeBoundingBox(7, mins, maxs);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_FATAL), "AAS_PresenceTypeBoundingBox: unknown presence type\n");
  EXPECT_EQ(maxs[2], 8);
}

// ---- map entities

using BotLibMapEntities = BotLibNavTest;

TEST_F(BotLibMapEntities, KeysAndValues) {
  host.entityText =
      "{ \"classname\" \"worldspawn\" }\n"
      "{ \"classname\" \"misc_teleporter_dest\" \"origin\" \"10 20\" \"angle\" \"90\" \"angle\" \"180\"\n"
      "  \"target\" \"a\\b\" \"speed\" \"1.5\" \"count\" \"99999999999\" }\n";
  ASSERT_EQ(api->BotLibInitialize(), 0);
  AAS_LoadMapEntities();
  // Entities are numbered from 1; 0 both starts the walk and marks its end.
  EXPECT_EQ(api->aas.AAS_NextMapEntity(0), 1);
  EXPECT_EQ(api->aas.AAS_NextMapEntity(1), 2);
  EXPECT_EQ(api->aas.AAS_NextMapEntity(2), 0);
  char value[64];
  ASSERT_EQ(api->aas.AAS_MapEntityValue(2, "angle", value, sizeof(value)), 1);
  EXPECT_STREQ(value, "180") << "the key written last";
  ASSERT_EQ(api->aas.AAS_MapEntityValue(2, "target", value, sizeof(value)), 1);
  EXPECT_STREQ(value, "a\\b") << "no escapes";
  EXPECT_EQ(api->aas.AAS_MapEntityValue(2, "Target", value, sizeof(value)), 0) << "keys match with case";
  EXPECT_STREQ(value, "");
  // A size of 4 leaves room for three characters and the terminator, so "worldspawn" is cut to
  // "wor" and the answer is still 1.
  ASSERT_EQ(api->aas.AAS_MapEntityValue(1, "classname", value, 4), 1);
  EXPECT_STREQ(value, "wor");
  value[0] = 'x';
  EXPECT_EQ(api->aas.AAS_MapEntityValue(1, "classname", value, 0), 1);
  EXPECT_EQ(value[0], 'x') << "a size of 0 writes nothing";
  float v[3];
  // The text gives two numbers for the origin; the missing third becomes 0.
  ASSERT_EQ(api->aas.AAS_MapEntityVector(2, "origin", v), 1);
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[1], 20);
  EXPECT_EQ(v[2], 0);
  float f;
  ASSERT_EQ(api->aas.AAS_MapEntityFloat(2, "speed", &f), 1);
  EXPECT_EQ(f, 1.5f);
  int i;
  ASSERT_EQ(api->aas.AAS_MapEntityInt(2, "angle", &i), 1);
  EXPECT_EQ(i, 180);
  ASSERT_EQ(api->aas.AAS_MapEntityInt(2, "count", &i), 1);
  EXPECT_EQ(i, 2147483647) << "clamped";
  // A missing key also writes its result: i held the clamped 2147483647 and is set to 0.
  EXPECT_EQ(api->aas.AAS_MapEntityInt(2, "none", &i), 0);
  EXPECT_EQ(i, 0);
  host.ClearPrints();
  EXPECT_EQ(api->aas.AAS_MapEntityValue(3, "classname", value, sizeof(value)), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_MESSAGE), "bsp entity out of range\n");
}

TEST_F(BotLibMapEntities, TooManyAndBrokenTexts) {
  std::string text;
  for (int n = 0; n < 2100; n++) {
    text += "{ \"classname\" \"item_" + std::to_string(n) + "\" }\n";
  }
  host.entityText = text;
  ASSERT_EQ(api->BotLibInitialize(), 0);
  host.ClearPrints();
  AAS_LoadMapEntities();
  EXPECT_EQ(host.Printed(), "too many entities in BSP file\n");
  // Of the 2100 entities, those up to number 2047 are kept and the rest dropped, without losing
  // the ones already read.
  EXPECT_EQ(api->aas.AAS_NextMapEntity(2046), 2047);
  EXPECT_EQ(api->aas.AAS_NextMapEntity(2047), 0);
  char value[32];
  // Entities count from 1 but the names from 0, so entity 2047 is item_2046.
  ASSERT_EQ(api->aas.AAS_MapEntityValue(2047, "classname", value, sizeof(value)), 1);
  EXPECT_STREQ(value, "item_2046");

  // In turn: text after the last entity, a key without a value, a missing closing brace and an
  // unquoted key. The first text has a whole entity before the error, and even that one must not
  // stay.
  for (const char* broken : {"{ \"a\" \"b\" } x", "{ \"a\" }", "{ \"a\" \"b\"", "{ a \"b\" }"}) {
    host.entityText = broken;
    host.ClearPrints();
    AAS_LoadMapEntities();
    EXPECT_EQ(api->aas.AAS_NextMapEntity(0), 0) << broken << " frees every entity";
    EXPECT_NE(host.PrintedAt(BOTLIB_PRINT_ERROR).find("file entdata"), std::string::npos) << broken;
  }
  // Two quoted strings in a row stay two tokens.
  host.entityText = "{ \"a\" \"b\" \"c\" \"d\" }";
  AAS_LoadMapEntities();
  // Were neighbouring strings joined as in C, the text would hold no key "c".
  ASSERT_EQ(api->aas.AAS_MapEntityValue(1, "c", value, sizeof(value)), 1);
  EXPECT_STREQ(value, "d");
}

}  // namespace
}  // namespace test
