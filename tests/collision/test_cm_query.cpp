// Point and box queries on loaded levels: the leaf at a point, leaves and brushes in a box,
// and content flags in the world, in inline models and in placed, turned models.
#include <random>

#include "cm_fixture.h"

using cmtest::CollisionTest;
using cmtest::Preset;

TEST_F(CollisionTest, PointOnASplitPlaneGoesToTheFront) {
  Load(Preset("floor"));
  const float onPlane[3] = {0, 0, 0};
  const float below[3] = {0, 0, -0.001f};
  const int before = cm_pointTestCount;
  EXPECT_EQ(CM_LeafAtPoint(onPlane), 0);
  EXPECT_EQ(CM_LeafAtPoint(below), 1);
  EXPECT_EQ(cm_pointTestCount, before + 2);
  EXPECT_EQ(CM_LeafCluster(0), 0);
  EXPECT_EQ(CM_LeafCluster(1), -1);
}

TEST_F(CollisionTest, ContentsCountFacesAsInside) {
  Load(Preset("floor"));
  const struct {
    float point[3];
    int contents;
  } cases[] = {
      {{0, 0, 0}, 1},        // on the top face
      {{0, 0, 0.2f}, 0},     // just above it
      {{64, -64, -16}, 1},   // on a corner
      {{64.2f, 0, -8}, 0},   // 0.2 outside a side
      {{0, 0, -8}, 1},
      {{0, 0, -16.2f}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CM_ContentsAtPoint(c.point, 0), c.contents)
        << c.point[0] << " " << c.point[1] << " " << c.point[2];
  }
}

TEST_F(CollisionTest, SlantedSidesCutTheBox) {
  // A wedge: the box 0..64 cut by the plane x + z = 64 (outward normal (1, 0, 1)).
  bspgen::LevelBuilder b;
  b.AddBox({0, 0, 0}, {64, 64, 64}, b.Shader("solid"), {{{1, 0, 1}, 64}});
  Load(b.Build());
  const float under[3] = {16, 32, 16};
  const float over[3] = {48, 32, 48};
  EXPECT_EQ(CM_ContentsAtPoint(under, 0), 1);
  EXPECT_EQ(CM_ContentsAtPoint(over, 0), 0);
}

TEST_F(CollisionTest, NoLevelAnswersEmpty) {
  const float point[3] = {1, 2, 3};
  EXPECT_EQ(CM_LeafAtPoint(point), 0);
  EXPECT_EQ(CM_ContentsAtPoint(point, 0), 0);
  int list[4];
  int lastLeaf = -5;
  EXPECT_EQ(CM_LeafsTouchingBox(point, point, list, 4, &lastLeaf), 0);
  EXPECT_EQ(lastLeaf, 0);
  EXPECT_EQ(CM_MakeTempBoxModel(point, point, 0), TEMP_BOX_HANDLE);
}

TEST_F(CollisionTest, LeafListsFollowWalkOrderAndOverflow) {
  bspgen::Level level = bspgen::RoomsLevel(6, {}, false).Build();
  level.leafs[5].cluster = -1;
  Load(level);
  const float mins[3] = {-64, -8, -8};
  const float maxs[3] = {600, 8, 8};
  int list[8];
  int lastLeaf = -1;
  EXPECT_EQ(CM_LeafsTouchingBox(mins, maxs, list, 8, &lastLeaf), 6);
  for (int i = 0; i < 6; i++) EXPECT_EQ(list[i], i);
  EXPECT_EQ(lastLeaf, 4);  // leaf 5 has no cluster

  // A list of 4 keeps the first four; lastLeaf still looks at all six.
  level.leafs[5].cluster = 5;
  Load(level);
  EXPECT_EQ(CM_LeafsTouchingBox(mins, maxs, list, 4, &lastLeaf), 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(list[i], i);
  EXPECT_EQ(lastLeaf, 5);

  // A box inside one room reaches its leaf only.
  const float roomMins[3] = {140, -8, -8};
  const float roomMaxs[3] = {200, 8, 8};
  EXPECT_EQ(CM_LeafsTouchingBox(roomMins, roomMaxs, list, 8, &lastLeaf), 1);
  EXPECT_EQ(list[0], 2);
}

TEST_F(CollisionTest, BrushesInABoxAreListedOnceAndFacesDoNotCount) {
  Load(Preset("floor"));  // both leaves hold the slab
  cmbrush_t* list[4];
  const float touchMins[3] = {-8, -8, 0};
  const float touchMaxs[3] = {8, 8, 8};
  EXPECT_EQ(CM_BrushesTouchingBox(touchMins, touchMaxs, list, 4), 0);
  const float overlapMins[3] = {-8, -8, -1};
  EXPECT_EQ(CM_BrushesTouchingBox(overlapMins, touchMaxs, list, 4), 1);
  EXPECT_EQ(list[0], &cm.brushes[0]);
  EXPECT_EQ(CM_BrushesTouchingBox(overlapMins, touchMaxs, list, 0), 0);
}

TEST_F(CollisionTest, TransformedContentsTurnThePointIntoTheModel) {
  Load(Preset("inline"));  // model 1: the cube 16..48 x 16..48 x 0..32
  const float origin[3] = {100, 0, 0};
  const float yaw90[3] = {0, 90, 0};
  const float none[3] = {0, 0, 0};
  // Turned by 90 degrees of yaw, the local point (32, 32, 16) lies at origin + (-32, 32, 16).
  const float point[3] = {68, 32, 16};
  EXPECT_EQ(CM_TransformedContentsAtPoint(point, 1, origin, yaw90), 1);
  EXPECT_EQ(CM_TransformedContentsAtPoint(point, 1, origin, none), 0);
  const float shifted[3] = {132, 32, 16};
  EXPECT_EQ(CM_TransformedContentsAtPoint(shifted, 1, origin, none), 1);

  // The temporary box is never turned.
  const float boxMins[3] = {0, 0, 0};
  const float boxMaxs[3] = {10, 2, 2};
  CM_MakeTempBoxModel(boxMins, boxMaxs, 0);
  const float alongX[3] = {108, 1, 1};
  EXPECT_EQ(CM_TransformedContentsAtPoint(alongX, TEMP_BOX_HANDLE, origin, yaw90), CONTF_BODY);
}

TEST_F(CollisionTest, AutomaticTreeAgreesWithEveryBrush) {
  // Contents found through the tree must equal a test of the point against every brush.
  const bspgen::Level level = bspgen::GridLevel(400).Build();
  Load(level);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> across(-16, 660);
  std::uniform_real_distribution<float> height(-4, 52);
  int solidPoints = 0;
  for (int i = 0; i < 3000; i++) {
    const float point[3] = {std::round(across(random)), std::round(across(random)), std::round(height(random))};
    int expected = 0;
    for (int brush = 0; brush < cm.numBrushes; brush++) {
      const cmbrush_t& b = cm.brushes[brush];
      bool inside = true;
      for (int axis = 0; axis < 3; axis++) {
        if (point[axis] < b.mins[axis] || point[axis] > b.maxs[axis]) inside = false;
      }
      if (inside) expected |= b.contents;
    }
    if (expected) solidPoints++;
    ASSERT_EQ(CM_ContentsAtPoint(point, 0), expected) << point[0] << " " << point[1] << " " << point[2];
  }
  EXPECT_GT(solidPoints, 100);
}
