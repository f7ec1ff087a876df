// World sectors and entity clipping: links into the sector tree, areas and clusters; box
// queries, traces and point contents held against brute force over every entity with the
// collision model's own transformed traces.
#include <algorithm>
#include <random>
#include <set>

#include "bspgen/bsp_presets.h"
#include "collision/cm.h"
#include "collision/cm_trace.h"
#include "common/cvar.h"
#include "sv_fixture.h"

using svtest::ServerTest;

namespace {

constexpr int kSolid = 1;
// Its own bit, apart from kSolid, lets a mask pick out the water boxes or leave them out.
constexpr int kWater = 0x20;
// Entity boxes collide as bodies: a mask must hold the body bit to meet them.
constexpr int kSolidOrBody = kSolid | CONTF_BODY;

// A floor 2048 x 1024 with pillars, and two inline models: a block and a slanted block.
bspgen::LevelBuilder ArenaWithModels() {
  bspgen::LevelBuilder b;
  const int solid = b.Shader("textures/floor", bspgen::CONTENTS_SOLID);
  b.AddBox({-1024, -512, -16}, {1024, 512, 0}, solid);
  for (int i = 0; i < 6; i++) {
    // Pillars start at x = -800, -500, -200, 100, 400 and 700 and are 32 wide, so none covers x =
    // 0. The owner test traces along y at x = 0 and relies on that gap.
    const float x = -800.0f + 300.0f * static_cast<float>(i);
    b.AddBox({x, -40, 0}, {x + 32, 40, 128}, solid);
  }
  // Order fixes the numbers: the block built first is inline model 1 ("*1"), the slanted one model
  // 2.
  b.BeginModel();
  b.AddBox({-32, -16, 0}, {32, 16, 48}, solid);
  b.BeginModel();
  // The extra plane has a unit normal (0.36 + 0.64 = 1) and distance 20. At x = 0 it lies at z =
  // 25, below the box top of 40, so the plane does cut the box.
  b.AddBox({-24, -24, 0}, {24, 24, 40}, solid, {{{0.6f, 0, 0.8f}, 20}});
  b.SetAutoTree(3);
  return b;
}

struct Box {
  vec3f_t mins;
  vec3f_t maxs;
};

// Pairs a random scene with two slow reference answers, BruteTrace and BruteBox. Both walk
// entities_ by number and never consult the sector tree, so an entity linked in the wrong sector
// or skipped by a query shows up as a mismatch. The random engine comes from the caller, which
// seeds it with a constant to make a failing round repeatable.
class World : public ServerTest {
 protected:
  // Entities of random sizes and kinds over the arena, all linked: boxes, capsules, water
  // boxes, owned missiles, and the two inline models turned at random.
  void ScatterEntities(int count, std::mt19937* random) {
    // The sizes are at least 1 and are used as -size and +size, so a box always encloses its own
    // position. Low z values let some boxes reach into the floor, which gives traces that start or
    // end in overlapping solids.
    std::uniform_real_distribution<float> x(-1000, 1000), y(-480, 480), z(-8, 200), size(1, 40), angle(-180, 180);
    for (int i = 0; i < count; i++) {
      gentityhead_t* e = Entity(i);
      e->position[0] = x(*random);
      e->position[1] = y(*random);
      e->position[2] = z(*random);
      e->ownerEntity = ENTNUM_NONE;
      switch (i % 6) {
        case 4:
        case 5:
          // Case 4 is always even and case 5 always odd, so 4, 10, 16 get the block and 5, 11, 17
          // the slanted model.
          e->sharedState.modelindex = 1 + i % 2;
          e->isBrushModel = 1;
          // Bounds and contents are filled in by hand here, so they must be in place before
          // SV_LinkEntity below. Contents of -1 share a bit with any nonzero mask, which leaves it
          // to the model's own brushes to decide a hit.
          CM_GetModelBounds(CM_InlineModel(e->sharedState.modelindex), e->boundsMin, e->boundsMax);
          e->contentFlags = -1;
          // Half of the models are turned: 4, 5, 16 and 17 are, 10, 11, 22 and 23 stay axis
          // aligned. Pitch is held to a quarter of the range, -45 to 45 degrees.
          if (i % 12 < 6) {
            e->orientation[1] = angle(*random);
            e->orientation[0] = angle(*random) / 4;
          }
          break;
        default:
          for (int k = 0; k < 3; k++) {
            e->boundsMin[k] = -size(*random);
            e->boundsMax[k] = size(*random);
          }
          e->contentFlags = i % 6 == 3 ? kWater : kSolid;
          if (i % 6 == 2) {
            e->serverFlags = SVF_USE_CAPSULE;
          }
          // Entity 7 is owned by 3 and 14 by 7, which gives chains of owners. Entity 0 is left out
          // because 0 / 2 would make it its own owner.
          if (i % 7 == 0 && i > 0) {
            e->ownerEntity = i / 2;
          }
          break;
      }
      // BruteTrace places entities by position and orientation, while the point contents check
      // reads sharedState. The two copies must agree or the tests would compare different scenes.
      for (int k = 0; k < 3; k++) {
        e->sharedState.origin[k] = e->position[k];
        e->sharedState.angles[k] = e->orientation[k];
      }
      SV_LinkEntity(e);
    }
  }

  // What the trace must find, from every entity in turn.
  struct Expected {
    traceresult_t result;
    // The server may visit entities in another order than this loop, so at an equal fraction
    // either entity is a right answer.
    std::set<int> hitCandidates;  // entities that tie for the nearest hit
  };
  // Traces the world first, then the full move against each entity, and keeps the smallest
  // fraction. The move is never shortened after a hit, so each entity's fraction stays comparable
  // with the others.
  Expected BruteTrace(const vec3f_t start, const vec3f_t mins, const vec3f_t maxs, const vec3f_t end, int pass,
                      int mask, int capsule) {
    Expected expected;
    traceresult_t& result = expected.result;
    CM_TraceBox(&result, start, end, mins, maxs, 0, mask, capsule);
    result.hitEntity = result.hitFraction != 1.0f ? ENTNUM_WORLD : ENTNUM_NONE;
    expected.hitCandidates.insert(result.hitEntity);
    // Nothing can be nearer than 0, so a move blocked at its start by the world ends here with the
    // world as the only candidate.
    if (result.hitFraction == 0) {
      return expected;
    }
    // The -1 stands for no owner. Were ENTNUM_NONE kept instead, it would match the ownerEntity of
    // every unowned entity and the loop would skip them all.
    const int passOwner = pass != ENTNUM_NONE && Entity(pass)->ownerEntity != ENTNUM_NONE ? Entity(pass)->ownerEntity : -1;
    for (int i = 0; i < static_cast<int>(entities_.size()) && !result.wholeInSolid; i++) {
      const gentityhead_t* e = Entity(i);
      // Left out are the pass entity, what it owns, and what shares its owner. The owner itself
      // remains a candidate.
      if (pass != ENTNUM_NONE && (i == pass || e->ownerEntity == pass || e->ownerEntity == passOwner)) {
        continue;
      }
      if (!(e->contentFlags & mask)) {
        continue;
      }
      const cmhandle_t model =
          e->isBrushModel ? CM_InlineModel(e->sharedState.modelindex)
                          : CM_MakeTempBoxModel(e->boundsMin, e->boundsMax, e->serverFlags & SVF_USE_CAPSULE);
      const vec3f_t none = {0, 0, 0};
      traceresult_t trace;
      // Orientation is passed for brush models only; boxes and capsules are traced unturned
      // whatever their angles say.
      CM_TraceBoxTransformed(&trace, start, end, mins, maxs, model, mask, e->position,
                             e->isBrushModel ? e->orientation : none, capsule);
      // The solid flags are merged before the fractions are compared, because an entity that holds
      // the start point counts even when another one gives the nearest hit.
      if (trace.wholeInSolid) {
        result.wholeInSolid = 1;
      } else if (trace.beganInSolid) {
        result.beganInSolid = 1;
      }
      // Copying the whole trace would lose a start in solid found earlier, so the flag is saved
      // and put back. If entity 3 holds the start and entity 9 is hit at 0.4, the result names 9
      // with beganInSolid still 1.
      if (trace.hitFraction < result.hitFraction) {
        const int began = result.beganInSolid;
        result = trace;
        result.hitEntity = i;
        result.beganInSolid |= began;
        expected.hitCandidates = {i};
      } else if (trace.hitFraction == result.hitFraction && trace.hitFraction < 1) {
        expected.hitCandidates.insert(i);
      }
    }
    return expected;
  }

  // Compares against the world boxes that SV_LinkEntity stored, so it checks the search and not
  // how those boxes are made. The strict comparisons make touching faces count as overlap.
  std::set<int> BruteBox(const vec3f_t mins, const vec3f_t maxs) {
    std::set<int> inside;
    for (int i = 0; i < static_cast<int>(entities_.size()); i++) {
      const gentityhead_t* e = Entity(i);
      if (!e->isLinked) continue;
      bool overlaps = true;
      for (int k = 0; k < 3; k++) {
        if (e->worldMin[k] > maxs[k] || e->worldMax[k] < mins[k]) overlaps = false;
      }
      if (overlaps) inside.insert(i);
    }
    return inside;
  }
};

TEST_F(World, LinkPacksThePredictionBoxIntoSolid) {
  LoadLevel(ArenaWithModels());
  UseHostEntities(8);
  const vec3f_t at = {0, 0, 100}, mins = {-15, -15, -24}, maxs = {15, 15, 32};
  // The low byte is the half width 15, the middle byte the 24 units below the origin, and the high
  // byte comes from the top at 32.
  EXPECT_EQ(PlaceBox(1, at, mins, maxs)->sharedState.solid, 64 << 16 | 24 << 8 | 15);
  // Not solid to movement: no prediction box.
  EXPECT_EQ(PlaceBox(2, at, mins, maxs, kWater)->sharedState.solid, 0);
  // Each part held to 1..255.
  const vec3f_t tiny = {-0.5f, -0.5f, -0.5f}, huge = {900, 900, 900};
  // The 0.5 below the origin is raised to 1, while the width and the top of 900 are cut to 255.
  // The width is read from maxs, as mins would have given 1.
  EXPECT_EQ(PlaceBox(3, at, tiny, huge)->sharedState.solid, 255 << 16 | 1 << 8 | 255);
  gentityhead_t* door = Entity(4);
  SV_SetBrushModel(door, "*1");
  // A brush model gets this fixed value in place of its packed sizes.
  EXPECT_EQ(door->sharedState.solid, 0xffffff);
  EXPECT_EQ(door->contentFlags, -1);
  // SV_SetBrushModel links the entity itself, so the count is 1 without a separate call.
  EXPECT_EQ(door->linkCount, 1);
  EXPECT_EQ(DropMessage([&] { SV_SetBrushModel(door, "models/door"); }),
            "SV_SetBrushModel: models/door isn't a brush model");
  EXPECT_EQ(DropMessage([&] { SV_SetBrushModel(door, nullptr); }), "SV_SetBrushModel: NULL");
}

TEST_F(World, WorldBoxesGrowByOneUnitAndTurnedModelsUseTheirRadius) {
  LoadLevel(ArenaWithModels());
  UseHostEntities(4);
  const vec3f_t at = {10, 20, 30}, mins = {-4, -5, -6}, maxs = {7, 8, 9};
  gentityhead_t* box = PlaceBox(1, at, mins, maxs);
  // 10 - 4 - 1 = 5 for the low side, and 30 + 9 + 1 = 40 for the high side below.
  EXPECT_FLOAT_EQ(box->worldMin[0], 5);
  EXPECT_FLOAT_EQ(box->worldMax[2], 40);

  gentityhead_t* turned = Entity(2);
  turned->position[0] = 100;
  // Position and angles go in before SV_SetBrushModel, because that call links the entity and the
  // world box is worked out at the link.
  turned->orientation[1] = 30;
  SV_SetBrushModel(turned, "*1");
  const float radius = Math_BoundsRadius(turned->boundsMin, turned->boundsMax);
  EXPECT_FLOAT_EQ(turned->worldMin[0], 100 - radius - 1);
  EXPECT_FLOAT_EQ(turned->worldMax[1], radius + 1);
}

TEST_F(World, SectorsHoldEntitiesWhereTheyDoNotCrossASplit) {
  LoadLevel(ArenaWithModels());
  UseHostEntities(4);
  const vec3f_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
  const vec3f_t onRootSplit = {0, 100, 50};  // the arena is wider in x: the root splits at x = 0
  const vec3f_t deepInside = {-700, -300, 50};
  PlaceBox(1, onRootSplit, mins, maxs);
  PlaceBox(2, deepInside, mins, maxs);
  test::PrintCapture capture;
  SV_SectorListCommand();
  const std::string text = capture.Text();
  EXPECT_NE(text.find("sector 0: 1 entities\n"), std::string::npos) << text;
  EXPECT_NE(text.find("sector 63: 0 entities\n"), std::string::npos);
  // 31 nodes in use: the deep one sits in a leaf (depth 4), not in the root.
  int withOne = 0;
  // The colon in the pattern keeps counts such as 11 from matching, and at++ moves past the last
  // find so that the loop ends. Two sectors with one entity each also shows that the boxes are not
  // in the same sector.
  for (size_t at = 0; (at = text.find(": 1 entities", at)) != std::string::npos; at++) withOne++;
  EXPECT_EQ(withOne, 2);

  SV_UnlinkEntity(Entity(1));
  EXPECT_EQ(Entity(1)->isLinked, 0);
  int found[8];
  EXPECT_EQ(SV_EntitiesInBox(onRootSplit, onRootSplit, found, 8), 0);
}

TEST_F(World, QueriesListTheNewestLinkFirstThroughUnlinksAndRelinks) {
  LoadLevel(ArenaWithModels());
  UseHostEntities(200);
  const vec3f_t mins = {-2, -2, -2}, maxs = {2, 2, 2};
  for (int i = 0; i < 200; i++) {
    // All 200 boxes lie within a few units of each other, away from the splits, so they share one
    // sector and its list order can be seen.
    const vec3f_t at = {-700.0f + static_cast<float>(i % 10), -300, 50};
    PlaceBox(i, at, mins, maxs);
  }
  std::vector<int> expected;
  for (int i = 199; i >= 0; i--) expected.push_back(i);
  // Unlink most of them (enough to close the gaps), then relink a few: a relink is newest.
  for (int i = 0; i < 200; i++) {
    // Multiples of 7 stay, 29 of the 200.
    if (i % 7) SV_UnlinkEntity(Entity(i));
  }
  expected.erase(std::remove_if(expected.begin(), expected.end(), [](int n) { return n % 7 != 0; }), expected.end());
  // 14 is still linked and 3 is not, so this covers both a move to the front and a fresh link. 3
  // goes last and must come out first.
  SV_LinkEntity(Entity(14));
  SV_LinkEntity(Entity(3));
  expected.erase(std::find(expected.begin(), expected.end(), 14));
  expected.insert(expected.begin(), {3, 14});

  const vec3f_t q0 = {-720, -320, 0}, q1 = {-680, -280, 100};
  int list[MAX_GENTITIES];
  const int count = SV_EntitiesInBox(q0, q1, list, MAX_GENTITIES);
  EXPECT_EQ(std::vector<int>(list, list + count), expected);

  // A server entity whose record went missing is reported, not trusted.
  sv.serverEntities[14].sectorSlot = 150;
  test::PrintCapture capture;
  // With a wrong slot recorded for 14, the unlink looks where 14 is not and must say so.
  SV_UnlinkEntity(Entity(14));
  EXPECT_EQ(capture.Text(), "WARNING: SV_UnlinkEntity: not found in worldSector\n");
}

TEST_F(World, BoxQueriesMatchBruteForceAndCountTouchingFaces) {
  LoadLevel(ArenaWithModels());
  UseHostEntities(300);
  std::mt19937 random(7);
  ScatterEntities(300, &random);

  std::uniform_real_distribution<float> coordinate(-1100, 1100), extent(0, 300);
  for (int round = 0; round < 500; round++) {
    vec3f_t mins, maxs;
    for (int k = 0; k < 3; k++) {
      // Heights are divided by 5, giving -220 to 220, because the arena is flat and most
      // full-range boxes would miss it.
      mins[k] = coordinate(random) / (k == 2 ? 5 : 1);
      maxs[k] = mins[k] + extent(random);
    }
    int list[MAX_GENTITIES];
    const int count = SV_EntitiesInBox(mins, maxs, list, MAX_GENTITIES);
    const std::set<int> got(list, list + count);
    ASSERT_EQ(got.size(), static_cast<size_t>(count)) << "an entity listed twice";
    ASSERT_EQ(got, BruteBox(mins, maxs)) << "round " << round;
  }

  // A query box that meets an entity's world box exactly at a face lists it.
  const gentityhead_t* e = Entity(10);
  // The query starts at the very float where the entity's world box ends, so the faces meet with
  // no rounding between them.
  const vec3f_t mins = {e->worldMax[0], e->worldMin[1], e->worldMin[2]};
  const vec3f_t maxs = {e->worldMax[0] + 50, e->worldMax[1], e->worldMax[2]};
  int list[MAX_GENTITIES];
  const int count = SV_EntitiesInBox(mins, maxs, list, MAX_GENTITIES);
  EXPECT_NE(std::find(list, list + count, 10), list + count);
}

TEST_F(World, AFullListStopsTheNodeWithAMessage) {
  LoadLevel(ArenaWithModels());
  UseHostEntities(40);
  const vec3f_t mins = {-4, -4, -4}, maxs = {4, 4, 4};
  for (int i = 0; i < 40; i++) {
    const vec3f_t at = {-900.0f + 45.0f * static_cast<float>(i), 0, 50};
    PlaceBox(i, at, mins, maxs);
  }
  const vec3f_t all0 = {-1024, -512, -16}, all1 = {1024, 512, 256};
  int list[MAX_GENTITIES];
  test::PrintCapture capture;
  // The return value is the limit and not the number of matches, so only the message tells a cut
  // list from one that fits exactly.
  EXPECT_EQ(SV_EntitiesInBox(all0, all1, list, 10), 10);
  EXPECT_NE(capture.Text().find("SV_AreaEntities: MAXCOUNT\n"), std::string::npos);
  EXPECT_EQ(SV_EntitiesInBox(all0, all1, list, MAX_GENTITIES), 40);
}

TEST_F(World, TracesMatchBruteForceOverEveryEntity) {
  LoadLevel(ArenaWithModels());
  UseHostEntities(240);
  std::mt19937 random(11);
  ScatterEntities(240, &random);

  std::uniform_real_distribution<float> x(-1000, 1000), y(-500, 500), z(-20, 220), size(0, 20), unit(0, 1);
  int entityHits = 0;
  for (int round = 0; round < 3000; round++) {
    vec3f_t start = {x(random), y(random), z(random)};
    vec3f_t end;
    for (int k = 0; k < 3; k++) end[k] = start[k] + (unit(random) - 0.5f) * 400;
    const float half = unit(random) < 0.3f ? 0 : size(random);
    const vec3f_t mins = {-half, -half, -half}, maxs = {half, half, half};
    const float pick = unit(random);
    // A mask has two gates: the entity's contentFlags, then the contents of its model. With kSolid
    // alone a solid box passes the first but lacks the body bit for the second, while inline
    // models still stop the move. Water with the body bit skips solid boxes at the first gate.
    const int mask = pick < 0.2f ? kWater | CONTF_BODY : pick < 0.4f ? kSolid : pick < 0.8f ? kSolidOrBody : -1;
    const int capsule = unit(random) < 0.2f ? 1 : 0;
    // The factor 239 keeps the number inside the 240 entities even if unit came out as exactly 1.
    const int pass = unit(random) < 0.5f ? ENTNUM_NONE : static_cast<int>(unit(random) * 239);

    traceresult_t got;
    SV_Trace(&got, start, mins, maxs, end, pass, mask, capsule);
    const Expected expected = BruteTrace(start, mins, maxs, end, pass, mask, capsule);
    SCOPED_TRACE(testing::Message() << "round " << round);
    // Exact equality is meant: both sides run the same collision code on the same start and end,
    // so any difference is a real one.
    ASSERT_EQ(got.hitFraction, expected.result.hitFraction);
    ASSERT_EQ(got.beganInSolid, expected.result.beganInSolid);
    ASSERT_EQ(got.wholeInSolid, expected.result.wholeInSolid);
    ASSERT_TRUE(expected.hitCandidates.count(got.hitEntity)) << "hit " << got.hitEntity;
    // On a tie the stop point and plane may belong to another candidate, so they are compared only
    // when a single one is left.
    if (expected.hitCandidates.size() == 1) {
      ASSERT_EQ(got.stopPoint[0], expected.result.stopPoint[0]);
      ASSERT_EQ(got.hitPlane.normal[2], expected.result.hitPlane.normal[2]);
    }
    if (got.hitEntity >= 0 && got.hitEntity < ENTNUM_WORLD) entityHits++;
  }
  EXPECT_GT(entityHits, 300) << "the rounds must hit entities often enough to test them";
}

TEST_F(World, TraceOutcomesOfTheWorldAndOfOwnedEntities) {
  LoadLevel(ArenaWithModels());
  UseHostEntities(8);
  const vec3f_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
  const vec3f_t shooterAt = {0, 200, 50}, missileAt = {0, 150, 50}, siblingAt = {0, 100, 50}, wallAt = {0, 50, 50};
  PlaceBox(1, shooterAt, mins, maxs);
  // The owner is set after the link and needs no relink, since it is a matter for the trace and
  // not for the sector tree.
  PlaceBox(2, missileAt, mins, maxs)->ownerEntity = 1;
  PlaceBox(3, siblingAt, mins, maxs)->ownerEntity = 1;
  PlaceBox(4, wallAt, mins, maxs)->ownerEntity = ENTNUM_NONE;
  Entity(1)->ownerEntity = ENTNUM_NONE;

  // The shooter's own missiles are not in its way; the unowned box is.
  const vec3f_t from = {0, 200, 50}, to = {0, 0, 50};
  traceresult_t trace;
  // Null bounds ask for a point trace. On the way from y = 200 to 0 it passes boxes 2 and 3 before
  // it reaches 4.
  SV_Trace(&trace, from, nullptr, nullptr, to, 1, kSolidOrBody, 0);
  EXPECT_EQ(trace.hitEntity, 4);
  // A missile's traces skip its owner and its siblings (owner rule), not unowned boxes.
  SV_Trace(&trace, missileAt, nullptr, nullptr, to, 2, kSolidOrBody, 0);
  EXPECT_EQ(trace.hitEntity, 4);
  // With no pass entity it starts inside the shooter and meets the first missile.
  SV_Trace(&trace, from, nullptr, nullptr, to, ENTNUM_NONE, kSolidOrBody, 0);
  // Leaving box 1 sets the flag but is not a hit; the first face met is that of box 2 at y = 158.
  EXPECT_EQ(trace.beganInSolid, 1);
  EXPECT_EQ(trace.hitEntity, 2);

  // Nothing hit: ENTNUM_NONE. Started inside the floor: ENTNUM_WORLD, entities untested.
  const vec3f_t high0 = {0, -300, 300}, high1 = {10, -300, 300};
  SV_Trace(&trace, high0, nullptr, nullptr, high1, ENTNUM_NONE, kSolidOrBody, 0);
  EXPECT_EQ(trace.hitFraction, 1.0f);
  EXPECT_EQ(trace.hitEntity, ENTNUM_NONE);
  const vec3f_t buried = {0, 150, -8}, buriedToo = {4, 150, -8};
  // This box encloses the start as well, so the answer ENTNUM_WORLD below proves that the world is
  // settled first.
  PlaceBox(5, buried, mins, maxs);
  SV_Trace(&trace, buried, nullptr, nullptr, buriedToo, ENTNUM_NONE, kSolidOrBody, 0);
  EXPECT_EQ(trace.hitFraction, 0.0f);
  EXPECT_EQ(trace.hitEntity, ENTNUM_WORLD);
}

TEST_F(World, EntityTracesAndPointContents) {
  LoadLevel(ArenaWithModels());
  UseHostEntities(240);
  std::mt19937 random(5);
  ScatterEntities(240, &random);

  std::uniform_real_distribution<float> x(-1000, 1000), y(-500, 500), z(-20, 220);
  for (int round = 0; round < 2000; round++) {
    const vec3f_t point = {x(random), y(random), z(random)};
    int expected = CM_ContentsAtPoint(point, 0);
    // Every third round leaves one entity out; -1 matches none. Only that entity is skipped,
    // without the owner rule that traces follow.
    const int pass = round % 3 ? -1 : round % 240;
    for (int i = 0; i < 240; i++) {
      const gentityhead_t* e = Entity(i);
      if (i == pass) continue;
      bool inside = true;
      for (int k = 0; k < 3; k++) {
        if (e->worldMin[k] > point[k] || e->worldMax[k] < point[k]) inside = false;
      }
      if (!inside) continue;
      // Contents add up: a point in a water box that also overlaps a solid one reports the bits of
      // both.
      expected |= CM_TransformedContentsAtPoint(point, SV_EntityClipHandle(e), e->sharedState.origin,
                                                e->sharedState.angles);
    }
    ASSERT_EQ(SV_PointContents(point, pass), expected) << "round " << round;
  }

  // A trace against one entity alone.
  const gentityhead_t* target = Entity(7);
  // Entity 7 is a solid box (7 % 6 = 1) that reaches at most 40 units from its position. A start
  // 200 away is therefore outside, and a move to its position must enter it.
  vec3f_t start = {target->position[0], target->position[1] - 200, target->position[2]};
  traceresult_t trace;
  const vec3f_t none = {0, 0, 0};
  SV_TraceAgainstEntity(&trace, start, none, none, target->position, 7, kSolidOrBody, 0);
  EXPECT_LT(trace.hitFraction, 1);
  EXPECT_EQ(trace.hitEntity, 7);
  SV_TraceAgainstEntity(&trace, start, none, none, target->position, 7, kWater | CONTF_BODY, 0);
  EXPECT_EQ(trace.hitFraction, 1);
  // A miss leaves 0 here, not ENTNUM_NONE as SV_Trace does. 0 is also a real entity number, so
  // hitFraction has to be read first.
  EXPECT_EQ(trace.hitEntity, 0);
}

TEST_F(World, LinksRecordTheAreasAndClustersAnEntityTouches) {
  // Rooms 128 wide along x, room i from 128 (i - 1) to 128 i, cluster i, area i / 8.
  std::vector<int> areas;
  for (int i = 0; i < 24; i++) areas.push_back(i / 8);
  LoadLevel(bspgen::RoomsLevel(24, areas, true));
  UseHostEntities(4);
  const vec3f_t mins = {-8, -8, -8}, maxs = {8, 8, 8};
  const vec3f_t inRoom3 = {320, 0, 40};
  PlaceBox(1, inRoom3, mins, maxs);
  const serverentity_t& one = sv.serverEntities[1];
  EXPECT_EQ(one.clusterCount, 1);
  EXPECT_EQ(one.clusterList[0], 3);
  EXPECT_EQ(one.firstArea, 0);
  EXPECT_EQ(one.secondArea, -1);
  EXPECT_EQ(one.overflowCluster, 0);

  // Twenty rooms: sixteen clusters listed, the last leaf's cluster kept as the overflow.
  const vec3f_t spanMin = {-100, -8, -8}, spanMax = {2400, 8, 8}, origin = {0, 0, 40};
  // The box runs from x = -100 to 2400, from room 0 (-128 to 0) to room 19 (2304 to 2432).
  // Clusters 0 to 15 fill the list and 16 to 18 are not named. Areas 0, 1 and 2 are touched but
  // only two are kept, the first and the last.
  PlaceBox(2, origin, spanMin, spanMax);
  const serverentity_t& span = sv.serverEntities[2];
  EXPECT_EQ(span.clusterCount, 16);
  EXPECT_EQ(span.clusterList[15], 15);
  EXPECT_EQ(span.overflowCluster, 19);
  EXPECT_EQ(span.firstArea, 0);
  EXPECT_EQ(span.secondArea, 2);

  // Touching three areas is reported while the level loads.
  Cvar_SetForced("developer", "1");
  // Both the developer cvar and the loading state are set before the relink, because the message
  // is printed during the link.
  sv.state = LEVEL_LOADING;
  test::PrintCapture capture;
  PlaceBox(2, origin, spanMin, spanMax);
  EXPECT_NE(capture.Text().find("Object 2 touching 3 areas at"), std::string::npos);
  // The second PlaceBox on the same entity is a relink, and each link raises the count.
  EXPECT_EQ(Entity(2)->linkCount, 2);
}

TEST_F(World, BadEntityNumbersAreDropErrors) {
  LoadLevel(ArenaWithModels());
  UseHostEntities(4);
  gentityhead_t stray = {};
  // With 4 entities the valid numbers are 0 to 3, so 4 and -1 test the first number past each end.
  stray.sharedState.entityNum = 4;  // past the game's array
  EXPECT_EQ(DropMessage([&] { SV_LinkEntity(&stray); }), "SV_SvEntityForGentity: bad gEnt");
  stray.sharedState.entityNum = -1;
  EXPECT_EQ(DropMessage([&] { SV_UnlinkEntity(&stray); }), "SV_SvEntityForGentity: bad gEnt");
  traceresult_t trace;
  const vec3f_t at = {0, 0, 50};
  EXPECT_EQ(DropMessage([&] { SV_TraceAgainstEntity(&trace, at, at, at, at, 9, -1, 0); }),
            "SV_GameEntityAt: bad entity number 9");
}

}  // namespace
