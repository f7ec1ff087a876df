// Point, trace and face queries on levels made by the navigation-file writer, with the
// answers worked out from their descriptions.
#include <cmath>

#include "nav_fixture.h"

namespace test {
namespace {

// A room, a doorway only a crouching body fits (a portal between two clusters), a room.
const char* kDoor3 = R"(
area room1 0 0 0  128 128 128
area door 128 32 0  160 96 8  crouch portal
area room2 160 0 0  288 128 128
reach room1 door walk
reach door room1 walk
reach door room2 walk
reach room2 door walk
clusters auto
entity classname=worldspawn
)";

// Adds a shorthand for traces to the navigation fixture, so a test can give both ends of a trace
// as plain coordinates.
class BotLibNavQuery : public BotLibNavTest {
 protected:
  // The default pass of -1 makes a trace skip every entity, so only the level itself can stop it.
  // A test that wants entity hits has to pass another number, such as 0.
  static aas_boxtrace_t Trace(float x0, float y0, float z0, float x1, float y1, float z1, int presence,
                              int pass = -1) {
    const float start[3] = {x0, y0, z0};
    const float end[3] = {x1, y1, z1};
    return AAS_TraceBoundingBox(start, end, presence, pass);
  }
};

// A point on a room's upper bound counts as inside and one on its lower x bound as outside: x =
// 128 belongs to room 1 and x = 256 to room 2, while x = 0 is in no area and gives 0.
TEST_F(BotLibNavQuery, PointAreas) {
  LoadReady("flat2", kFlat2);
  struct {
    float p[3];
    int area;
  } cases[] = {
      {{64, 64, 1}, 1},      {{200, 64, 64}, 2},  {{128, 64, 64}, 1},  // on the plane between: the back side
      {{0, 64, 64}, 0},      {{300, 64, 64}, 0},  {{64, 64, -1}, 0},    {{64, 64, 128}, 1},
      {{256, 128, 128}, 2},  {{64, 129, 64}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api->aas.AAS_PointAreaNum(c.p), c.area) << c.p[0] << " " << c.p[1] << " " << c.p[2];
  }
  // These two checks pick rows of the table by index, so reordering it changes what they test: row
  // 0 lies in room 1, row 3 on the outer plane x = 0.
  EXPECT_EQ(AAS_PresenceAtPoint(cases[0].p), PRESENCE_NORMAL | PRESENCE_CROUCH);
  EXPECT_EQ(AAS_PresenceAtPoint(cases[3].p), PRESENCE_NONE);
}

TEST_F(BotLibNavQuery, BoxTraceStopsShortOfSolid) {
  LoadReady("flat2", kFlat2);
  // Through both rooms and into the far wall at x = 256.
  aas_boxtrace_t t = Trace(64, 64, 64, 300, 64, 64, PRESENCE_NORMAL);
  EXPECT_EQ(t.startSolid, 0);
  // The end is held off the wall by two steps of 0.125, giving 255.75, but the fraction below
  // counts only the first: (255.875 - 64) / 236. Start plus fraction times length therefore lands
  // 0.125 beyond the reported end.
  EXPECT_FLOAT_EQ(t.end[0], 256 - 0.125f - 0.125f);
  EXPECT_FLOAT_EQ(t.fraction, (256 - 0.125f - 64) / 236);
  // Solid has no area number, so area is 0 here and lastArea names the last room crossed.
  EXPECT_EQ(t.area, 0);
  EXPECT_EQ(t.lastArea, 2);
  // The plane faces back against the trace: its normal is -x.
  EXPECT_EQ(aasworld.planes[t.plane].normal[0], -1);
  // A plane's distance is measured along its normal, so x = 256 seen along -x is -256.
  EXPECT_EQ(aasworld.planes[t.plane].dist, -256);
  // Down onto the floor.
  t = Trace(64, 64, 64, 64, 64, -50, PRESENCE_NORMAL);
  // The floor at z = 0 gets the same two steps of 0.125.
  EXPECT_FLOAT_EQ(t.end[2], 0.25f);
  EXPECT_EQ(aasworld.planes[t.plane].normal[2], 1);
  // Inside both rooms the whole way.
  t = Trace(10, 10, 10, 250, 100, 100, PRESENCE_NORMAL);
  EXPECT_EQ(t.fraction, 1);
  EXPECT_EQ(t.end[0], 250);
  // From solid.
  t = Trace(-10, 64, 64, 64, 64, 64, PRESENCE_NORMAL);
  EXPECT_EQ(t.startSolid, 1);
  EXPECT_EQ(t.fraction, 0);
}

TEST_F(BotLibNavQuery, BoxTraceRefusesAreasTheBodyDoesNotFit) {
  LoadReady("door3", kDoor3);
  // At z = 4 and y = 64 the line runs through the doorway's opening, which is 8 high, so the
  // presence type alone decides whether it passes.
  aas_boxtrace_t t = Trace(64, 64, 4, 224, 64, 4, PRESENCE_NORMAL);
  EXPECT_EQ(t.startSolid, 0);
  // When an area refuses the body, area holds that area's number, unlike the 0 for a solid wall.
  EXPECT_EQ(t.area, 2) << "stopped by the doorway";
  EXPECT_FLOAT_EQ(t.end[0], 128 - 0.25f);
  EXPECT_EQ(aasworld.planes[t.plane].normal[0], -1);
  // Crouching passes.
  t = Trace(64, 64, 4, 224, 64, 4, PRESENCE_CROUCH);
  EXPECT_EQ(t.fraction, 1);
  EXPECT_EQ(t.lastArea, 3);
  // Starting inside the doorway standing up is start-solid.
  t = Trace(140, 64, 4, 224, 64, 4, PRESENCE_NORMAL);
  EXPECT_EQ(t.startSolid, 1);
  EXPECT_EQ(t.area, 2);
}

TEST_F(BotLibNavQuery, BoxTraceHitsLinkedEntities) {
  LoadReady("flat2", kFlat2);
  // Entity 5: a 32-unit crate standing in room 2.
  bot_entupdate_t crate = {};
  // The bounds are relative to the origin, so the crate spans z -16 to 16 and the trace at z = 8
  // meets it.
  crate.solid = 2;
  crate.origin[0] = 200;
  crate.origin[1] = 64;
  crate.origin[2] = 0;
  for (int i = 0; i < 3; i++) {
    crate.mins[i] = -16;
    crate.maxs[i] = 16;
  }
  ASSERT_EQ(api->BotUpdateEntity(5, &crate), 0);
  // The same box in world coordinates, 200 - 16 = 184 to 200 + 16 = 216 along x. It has to be
  // changed together with the origin and bounds above.
  host.entityBoxes[5] = {1, {184, 48, -16}, {216, 80, 16}};
  aas_boxtrace_t t = Trace(64, 64, 8, 250, 64, 8, PRESENCE_NORMAL, 0);
  EXPECT_EQ(t.entity, 5);
  // Against an entity the body's half-width of 15 counts, so its centre stops at 169. Against the
  // level's walls the traces above stop at the area's bound without that width.
  EXPECT_NEAR(t.end[0], 184 - 15, 0.05f);
  EXPECT_NEAR(t.fraction, (169 - 64) / 186.0f, 0.001f);
  // Skipping that entity, or every entity, the trace passes it.
  EXPECT_EQ(Trace(64, 64, 8, 250, 64, 8, PRESENCE_NORMAL, 5).fraction, 1);
  EXPECT_EQ(Trace(64, 64, 8, 250, 64, 8, PRESENCE_NORMAL, -1).fraction, 1);
}

TEST_F(BotLibNavQuery, AreaTraceOrderAndLimits) {
  LoadReady("door3", kDoor3);
  int areas[8];
  float points[8][3];
  const float start[3] = {64, 64, 4};
  const float end[3] = {224, 64, 4};
  // Areas come in the order the line crosses them. Each point is where the line enters its area,
  // except the first, which is the start itself.
  ASSERT_EQ(api->aas.AAS_TraceAreas(start, end, areas, points, 8), 3);
  EXPECT_EQ(areas[0], 1);
  EXPECT_EQ(areas[1], 2);
  EXPECT_EQ(areas[2], 3);
  EXPECT_EQ(points[0][0], 64);
  EXPECT_FLOAT_EQ(points[1][0], 128);
  EXPECT_FLOAT_EQ(points[2][0], 160);
  // The points array is optional, and the maximum ends the list early, here after the first of
  // three areas.
  EXPECT_EQ(api->aas.AAS_TraceAreas(start, end, areas, nullptr, 1), 1);
  EXPECT_EQ(areas[0], 1);
  // A maximum of 0 or below writes nothing.
  areas[0] = 99;
  EXPECT_EQ(api->aas.AAS_TraceAreas(start, end, areas, points, 0), 0);
  EXPECT_EQ(api->aas.AAS_TraceAreas(start, end, areas, points, -4), 0);
  EXPECT_EQ(areas[0], 99);
}

TEST_F(BotLibNavQuery, AreaDescriptions) {
  LoadReady("door3", kDoor3);
  aas_areadesc_t info;
  ASSERT_EQ(api->aas.AAS_AreaInfo(2, &info), 52);
  EXPECT_EQ(info.contents, 0x8);
  EXPECT_EQ(info.areaFlags, AREA_GROUNDED);
  EXPECT_EQ(info.presenceType, PRESENCE_CROUCH);
  // A portal area stores its portal number negated in place of a cluster number, so the sign tells
  // the two apart.
  EXPECT_EQ(info.cluster, -1) << "the doorway is portal 1";
  EXPECT_EQ(info.mins[0], 128);
  EXPECT_EQ(info.maxs[2], 8);
  EXPECT_EQ(info.center[0], 144);
  ASSERT_EQ(api->aas.AAS_AreaInfo(3, &info), 52);
  EXPECT_EQ(info.cluster, 2);
  host.ClearPrints();
  // Valid numbers here run from 1 to 3: both 0 and 4, one past the last, are refused with a return
  // of 0.
  EXPECT_EQ(api->aas.AAS_AreaInfo(0, &info), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "AAS_AreaInfo: areanum 0 out of range\n");
  EXPECT_EQ(api->aas.AAS_AreaInfo(4, &info), 0);
  EXPECT_EQ(api->aas.AAS_AreaInfo(1, nullptr), 0);
  // The result is the number of links leaving the area: room1 has one, the doorway one to each
  // room.
  EXPECT_EQ(api->aas.AAS_AreaReachability(1), 1);
  EXPECT_EQ(api->aas.AAS_AreaReachability(2), 2);
  host.ClearPrints();
  EXPECT_EQ(api->aas.AAS_AreaReachability(9), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_FATAL), "AAS_AreaReachability: areanum 9 out of range\n");
  EXPECT_EQ(AAS_AreaCluster(1), 1);
  EXPECT_EQ(AAS_AreaPresenceType(3), PRESENCE_NORMAL | PRESENCE_CROUCH);
}

TEST_F(BotLibNavQuery, ReachabilityAreaIndexes) {
  LoadReady("door3", kDoor3);
  // Cluster 1: room1 (0), the doorway portal (1); cluster 2: room2 (0), the portal (1).
  EXPECT_EQ(api->aas.AAS_ReachAreaIndexOfPoint(nullptr), 4);
  const float room1[3] = {64, 64, 64};
  const float door[3] = {144, 64, 4};
  const float room2[3] = {200, 64, 64};
  const float solid[3] = {-50, 0, 0};
  EXPECT_EQ(api->aas.AAS_ReachAreaIndexOfPoint(room1), 0);
  EXPECT_EQ(api->aas.AAS_ReachAreaIndexOfPoint(door), 1) << "a portal counts in its front cluster";
  // Room2 has index 0 in cluster 2, and the two areas of cluster 1 are counted before it: 2 + 0 =
  // 2.
  EXPECT_EQ(api->aas.AAS_ReachAreaIndexOfPoint(room2), 2);
  // A point in no area gives 0, the same value as room1.
  EXPECT_EQ(api->aas.AAS_ReachAreaIndexOfPoint(solid), 0);
}

TEST_F(BotLibNavQuery, Faces) {
  LoadReady("flat2", kFlat2);
  const float inside[3] = {64, 64, 0};
  const aas_face_t* floor = AAS_GroundFaceUnder(1, inside);
  ASSERT_NE(floor, nullptr);
  EXPECT_EQ(floor->flags, FACE_GROUND | FACE_SOLID);
  EXPECT_EQ(floor->frontArea, 1);
  // The face's number is its position in the world's face array.
  const int floorNum = static_cast<int>(floor - aasworld.faces);
  EXPECT_EQ(AAS_PointWithinFace(floorNum, inside, 0.01f), 1);
  const float outside[3] = {200, 64, 0};
  EXPECT_EQ(AAS_PointWithinFace(floorNum, outside, 0.01f), 0);
  const float edge[3] = {128, 64, 0};
  // The edge shared by both floors counts as within the face.
  EXPECT_EQ(AAS_PointWithinFace(floorNum, edge, 0.01f), 1);
  // The point lies over room 1's floor, so no ground face of area 2 holds it.
  EXPECT_EQ(AAS_GroundFaceUnder(2, inside), nullptr);
  // The face a trace stopped at.
  const float start[3] = {200, 64, 64};
  const float end[3] = {200, 200, 64};
  const aas_boxtrace_t t = AAS_TraceBoundingBox(start, end, PRESENCE_NORMAL, -1);
  const aas_face_t* wall = AAS_FaceAtTraceEnd(&t);
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(wall->frontArea, 2);
  EXPECT_EQ(wall->flags, FACE_SOLID);
  EXPECT_EQ(aasworld.planes[wall->planeNum].normal[1], -1);
  float normal[3];
  float dist;
  AAS_PlaneOfFace(static_cast<int>(wall - aasworld.faces), normal, &dist);
  EXPECT_EQ(dist, -128);
  const float n[3] = {0, 0, 1};
  const float mins[3] = {-15, -15, -24};
  const float maxs[3] = {15, 15, 32};
  // The last argument picks the side: 1 gives the negated upper extent along the normal, -32, and
  // 0 the negated lower one, 24.
  EXPECT_EQ(AAS_BoxPlaneOffset(n, mins, maxs, 1), -32);
  EXPECT_EQ(AAS_BoxPlaneOffset(n, mins, maxs, 0), 24);
}

TEST_F(BotLibNavQuery, NothingLoaded) {
  // The library is set up but no level is loaded, so each query below has to return its empty
  // result.
  ASSERT_EQ(api->BotLibInitialize(), 0);
  const float p[3] = {1, 2, 3};
  host.ClearPrints();
  EXPECT_EQ(api->aas.AAS_PointAreaNum(p), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "AAS_PointAreaNum: aas not loaded\n");
  // Filled with 7 so that the 0 found afterwards shows the call wrote to the first entry, which it
  // does not do for a maximum of 0.
  int areas[4] = {7, 7, 7, 7};
  EXPECT_EQ(api->aas.AAS_TraceAreas(p, p, areas, nullptr, 4), 0);
  EXPECT_EQ(areas[0], 0);
  EXPECT_EQ(AAS_TraceBoundingBox(p, p, PRESENCE_NORMAL, -1).fraction, 0);
  EXPECT_EQ(api->aas.AAS_ReachAreaIndexOfPoint(nullptr), 0);
  EXPECT_EQ(api->aas.AAS_IsInitialized(), 0);
}

}  // namespace
}  // namespace test
