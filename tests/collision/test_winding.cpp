// Windings: the base square, clipping (exact on axial planes, its limits), bounds, and the
// polygon library's measures and checks.
#include <cmath>
#include <initializer_list>
#include <vector>

#include "cm_fixture.h"
#include "collision/cm_winding.h"

namespace {

using Winding = cmtest::CollisionTest;

// Room is reserved for exactly the listed points, and pointCount serves as the write index, so
// this relies on CreateWinding starting it at zero. Each inner list needs at least three numbers
// because p[k] is unchecked. The caller owns the result.
polywinding_t* MakeWinding(std::initializer_list<std::vector<float>> points) {
  polywinding_t* w = CreateWinding(static_cast<int>(points.size()));
  for (const auto& p : points) {
    for (int k = 0; k < 3; k++) {
      w->points[w->pointCount][k] = p[k];
    }
    w->pointCount++;
  }
  return w;
}

// Compares floats exactly and in order, so the same polygon started from another corner fails. A
// failed ASSERT leaves only this helper; the calling test runs on.
void ExpectPoints(const polywinding_t* w, std::initializer_list<std::vector<float>> expected) {
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->pointCount, static_cast<int>(expected.size()));
  int i = 0;
  for (const auto& p : expected) {
    for (int k = 0; k < 3; k++) {
      EXPECT_EQ(w->points[i][k], p[k]) << "point " << i << " axis " << k;
    }
    i++;
  }
}

const vec3f_t UP = {0, 0, 1};
const vec3f_t EAST = {1, 0, 0};

}  // namespace

TEST_F(Winding, BaseSquareOfTheGroundPlane) {
  polywinding_t* w = BaseWindingForPlane(UP, 0);
  // The corners run clockwise seen from the front of the plane, the order for which PlaneOfWinding
  // gives back +z below.
  ExpectPoints(w, {{65535, 65535, 0}, {65535, -65535, 0}, {-65535, -65535, 0}, {-65535, 65535, 0}});
  vec3f_t normal;
  float dist;
  PlaneOfWinding(w, normal, &dist);
  EXPECT_EQ(normal[0], 0);
  EXPECT_EQ(normal[1], 0);
  EXPECT_EQ(normal[2], 1);
  EXPECT_EQ(dist, 0);
  // Each side is 2 * 65535 long, hence the factor 4.
  EXPECT_EQ(AreaOfWinding(w), 4.0f * 65535.0f * 65535.0f);
  FreeWinding(w);
}

TEST_F(Winding, BaseSquareLiesInItsPlaneAndGivesItBack) {
  const float third = 1 / std::sqrt(3.0f);
  // Each row is a unit normal followed by its distance, so a row can be passed directly as the
  // normal, for example 0.6 * 0.6 + 0.8 * 0.8 = 1.
  const float planes[][4] = {
      {1, 0, 0, 10}, {0, -1, 0, 5}, {0, 0, -1, -64}, {third, third, third, 100}, {0.6f, 0, 0.8f, -30}};
  for (const auto& plane : planes) {
    polywinding_t* w = BaseWindingForPlane(plane, plane[3]);
    ASSERT_EQ(w->pointCount, 4);
    for (int i = 0; i < 4; i++) {
      const float d = w->points[i][0] * plane[0] + w->points[i][1] * plane[1] + w->points[i][2] * plane[2];
      // The tolerance is wide because floats near 65535 are 1/256 apart, and three rounded
      // products are summed.
      EXPECT_NEAR(d, plane[3], 0.1f);
    }
    vec3f_t normal;
    float dist;
    PlaneOfWinding(w, normal, &dist);
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(normal[k], plane[k], 1e-5f);
    }
    EXPECT_NEAR(dist, plane[3], 0.1f);
    FreeWinding(w);
  }
}

TEST_F(Winding, BaseSquareWithoutAnAxisIsADropError) {
  // Every ordered comparison with NaN is false, so no component can win as the largest axis.
  const vec3f_t bad = {NAN, NAN, NAN};
  EXPECT_EQ(DropMessage([&] { BaseWindingForPlane(bad, 0); }), "BaseWindingForPlane: no axis found");
}

TEST_F(Winding, ClippingOnAnAxialPlaneSplitsExactly) {
  polywinding_t* w = BaseWindingForPlane(UP, 0);
  // The winding is passed by address because clipping may replace it or set it to null. The front
  // part, x >= 0, is kept: both corners at x = 65535 stay and the two crossing edges each gain a
  // point at x = 0.
  ClipWindingInPlace(&w, EAST, 0, 0.1f);
  ExpectPoints(w, {{65535, 65535, 0}, {65535, -65535, 0}, {0, -65535, 0}, {0, 65535, 0}});
  FreeWinding(w);

  // On a negated axis the split points take -dist.
  const vec3f_t west = {-1, 0, 0};
  w = BaseWindingForPlane(UP, 0);
  // The plane -x = -7 is x = 7 with its front towards smaller x, so the corners at -65535 survive
  // and the new points must be exactly 7, with no interpolation error.
  ClipWindingInPlace(&w, west, -7, 0.1f);
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < w->pointCount; i++) {
    EXPECT_TRUE(w->points[i][0] == 7 || w->points[i][0] == -65535);
  }
  FreeWinding(w);
}

TEST_F(Winding, ClippingKeepsDropsOrCopiesWholeWindings) {
  // In the plane (within epsilon): dropped in place, the back part when split.
  polywinding_t* flat = MakeWinding({{0, 0, 0.05f}, {0, 10, 0}, {10, 10, -0.05f}});
  polywinding_t* front;
  polywinding_t* back;
  ClipWinding(flat, UP, 0, 0.1f, &front, &back);
  EXPECT_EQ(front, nullptr);
  ExpectPoints(back, {{0, 0, 0.05f}, {0, 10, 0}, {10, 10, -0.05f}});
  EXPECT_NE(back, flat);
  FreeWinding(back);
  // Nothing is left to free afterwards, since the pointer has become null.
  ClipWindingInPlace(&flat, UP, 0, 0.1f);
  EXPECT_EQ(flat, nullptr);

  // Wholly in front: untouched in place, copied when split.
  polywinding_t* above = MakeWinding({{0, 0, 5}, {0, 10, 5}, {10, 10, 5}});
  // Remembers the address, so the next check proves that the very same winding was kept and not an
  // equal copy.
  polywinding_t* same = above;
  ClipWindingInPlace(&above, UP, 0, 0.1f);
  EXPECT_EQ(above, same);
  ClipWinding(above, UP, 0, 0.1f, &front, &back);
  EXPECT_EQ(back, nullptr);
  ExpectPoints(front, {{0, 0, 5}, {0, 10, 5}, {10, 10, 5}});
  EXPECT_NE(front, above);
  FreeWinding(front);
  FreeWinding(above);
}

TEST_F(Winding, SplittingGivesBothHalvesAndSharesPointsOnThePlane) {
  polywinding_t* square = MakeWinding({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
  // Distance from this plane is (x - y) * 0.7071: corner 1 is about 7.07 in front, corner 3 as far
  // behind, and the others are at 0.
  const vec3f_t diagonal = {0.70710678f, -0.70710678f, 0};
  polywinding_t* front;
  polywinding_t* back;
  ClipWinding(square, diagonal, 0, 0.1f, &front, &back);
  // Corners 0 and 2 lie on the plane and go to both parts.
  ExpectPoints(front, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  ExpectPoints(back, {{0, 0, 0}, {10, 10, 0}, {0, 10, 0}});
  FreeWinding(front);
  FreeWinding(back);

  // Splitting leaves its input intact, so the square is used again. Its bottom edge runs from 4
  // behind to 6 in front and is cut at 4 / 10 of its length.
  ClipWinding(square, EAST, 4, 0.1f, &front, &back);
  ExpectPoints(front, {{4, 0, 0}, {10, 0, 0}, {10, 10, 0}, {4, 10, 0}});
  ExpectPoints(back, {{0, 0, 0}, {4, 0, 0}, {4, 10, 0}, {0, 10, 0}});
  FreeWinding(front);
  FreeWinding(back);
  FreeWinding(square);
}

TEST_F(Winding, ClippingLimitsAreDropErrors) {
  // A zigzag crosses the plane at every edge: more points than the n + 4 estimate.
  polywinding_t* zigzag = CreateWinding(10);
  for (int i = 0; i < 10; i++) {
    zigzag->points[i][0] = static_cast<float>(i);
    zigzag->points[i][2] = i & 1 ? -1.0f : 1.0f;
  }
  zigzag->pointCount = 10;
  EXPECT_EQ(DropMessage([&] { ClipWindingInPlace(&zigzag, UP, 0, 0.1f); }), "ClipWinding: points exceeded estimate");
  polywinding_t* front;
  polywinding_t* back;
  EXPECT_EQ(DropMessage([&] { ClipWinding(zigzag, UP, 0, 0.1f, &front, &back); }),
            "ClipWinding: points exceeded estimate");
  FreeWinding(zigzag);

  // 64 points with one behind: the front part needs 65.
  const vec3f_t east = {1, 0, 0};
  // The front keeps 63 points and gains 2 crossings. That 65 is within the estimate of 68, so only
  // the fixed maximum can stop it.
  polywinding_t* many = CreateWinding(MAX_POINTS_ON_WINDING);
  for (int i = 0; i < MAX_POINTS_ON_WINDING; i++) {
    many->points[i][0] = i == 10 ? -1.0f : 1.0f;
    many->points[i][1] = static_cast<float>(i);
  }
  many->pointCount = MAX_POINTS_ON_WINDING;
  EXPECT_EQ(DropMessage([&] { ClipWindingInPlace(&many, east, 0, 0.1f); }), "ClipWinding: MAX_POINTS_ON_WINDING");
  // A longer winding than the per-point tables hold is refused before it is read.
  polywinding_t* longer = CreateWinding(MAX_POINTS_ON_WINDING + 1);
  longer->pointCount = MAX_POINTS_ON_WINDING + 1;
  EXPECT_EQ(DropMessage([&] { ClipWindingInPlace(&longer, east, 0, 0.1f); }), "ClipWinding: MAX_POINTS_ON_WINDING");
  FreeWinding(longer);
  FreeWinding(many);
}

TEST_F(Winding, FreeingAFreedWindingIsFatal) {
  polywinding_t* w = CreateWinding(3);
  w->pointCount = static_cast<int>(FREED_WINDING_MARK);
  // The exit happens in a child process, so the winding here is still allocated. Its count must be
  // reset before the real free, or that would be fatal too.
  EXPECT_EXIT(FreeWinding(w), ::testing::ExitedWithCode(1), "FreeWinding: freed a freed winding");
  w->pointCount = 0;
  FreeWinding(w);
}

TEST_F(Winding, BoundsAndDuplicates) {
  polywinding_t* w = MakeWinding({{1, -2, 3}, {-4, 5, 6}, {7, 8, -9}});
  vec3f_t mins;
  vec3f_t maxs;
  BoundsOfWinding(w, mins, maxs);
  EXPECT_EQ(mins[0], -4);
  EXPECT_EQ(mins[1], -2);
  EXPECT_EQ(mins[2], -9);
  EXPECT_EQ(maxs[0], 7);
  EXPECT_EQ(maxs[1], 8);
  EXPECT_EQ(maxs[2], 6);

  polywinding_t* copy = DuplicateWinding(w);
  ExpectPoints(copy, {{1, -2, 3}, {-4, 5, 6}, {7, 8, -9}});
  // Flipping returns a new winding with the points reversed, so all three are freed separately.
  polywinding_t* flipped = FlipWinding(w);
  ExpectPoints(flipped, {{7, 8, -9}, {-4, 5, 6}, {1, -2, 3}});
  FreeWinding(flipped);
  FreeWinding(copy);
  FreeWinding(w);

  // With no points, the bounds keep their inverted starting values, mins above maxs.
  polywinding_t* empty = CreateWinding(0);
  BoundsOfWinding(empty, mins, maxs);
  EXPECT_EQ(mins[0], 65535);
  EXPECT_EQ(maxs[2], -65535);
  FreeWinding(empty);
}

TEST_F(Winding, ClassifyingWholeWindings) {
  struct Case {
    std::vector<float> heights;
    int side;
  };
  // The heights are z values against the plane z = 0. Values within 0.05 count as on it, points on
  // the plane do not change the side, and spanning is tried with either side met first.
  const Case cases[] = {
      {{}, SIDE_ON_PLANE},        {{0.05f, -0.05f, 0}, SIDE_ON_PLANE}, {{1, 2, 0}, SIDE_IN_FRONT},
      {{-1, 0, -2}, SIDE_BEHIND}, {{1, 0, -1}, SIDE_SPANNING},         {{-1, 0, 1}, SIDE_SPANNING},
  };
  for (const Case& c : cases) {
    polywinding_t* w = CreateWinding(static_cast<int>(c.heights.size()));
    for (float h : c.heights) {
      w->points[w->pointCount][0] = static_cast<float>(w->pointCount);
      w->points[w->pointCount][2] = h;
      w->pointCount++;
    }
    EXPECT_EQ(ClassifyWinding(w, UP, 0), c.side);
    FreeWinding(w);
  }
}

TEST_F(Winding, CheckingFindsEachFaultInOrder) {
  struct Case {
    std::initializer_list<std::vector<float>> points;
    const char* message;
  };
  // Each faulty row is meant to pass the checks before its own. The small triangle has area 1 * 1
  // / 2, the fourth point of the off-plane row is raised by 1, the degenerate edge is 0.05 long,
  // and (2, 2) dents the outline. The last row is valid and gives no message.
  const Case cases[] = {
      {{{0, 0, 0}, {0, 10, 0}}, "CheckWinding: 2 points"},
      {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, "CheckWinding: 0.500000 area"},
      {{{0, 0, 0}, {0, 10, 0}, {70000, 10, 0}}, "CheckFace: BUGUS_RANGE: 70000.000000"},
      {{{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 1}}, "CheckWinding: point off plane"},
      {{{0, 0, 0}, {0, 10, 0}, {0, 10.05f, 0}, {10, 10, 0}}, "CheckWinding: degenerate edge"},
      {{{0, 0, 0}, {0, 10, 0}, {2, 2, 0}, {10, 0, 0}}, "CheckWinding: non-convex"},
      {{{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}}, ""},
  };
  for (const Case& c : cases) {
    polywinding_t* w = MakeWinding(c.points);
    EXPECT_EQ(DropMessage([&] { CheckWinding(w); }), c.message);
    FreeWinding(w);
  }
}

TEST_F(Winding, CentreCollinearPointsAndKeepingTheFront) {
  polywinding_t* w = MakeWinding({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
  vec3f_t centre;
  // The centre is the mean of the points, not of the area: y is (0 + 0 + 0 + 10 + 10) / 5 = 4,
  // pulled down by the extra point on the bottom edge.
  CenterOfWinding(w, centre);
  EXPECT_FLOAT_EQ(centre[0], 5);
  EXPECT_FLOAT_EQ(centre[1], 4);
  DropCollinearPoints(w);
  ExpectPoints(w, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});

  // Only the returned winding is freed; w is treated as handed over.
  polywinding_t* kept = KeepWindingFront(w, EAST, 4);
  ExpectPoints(kept, {{4, 0, 0}, {10, 0, 0}, {10, 10, 0}, {4, 10, 0}});
  FreeWinding(kept);
}

TEST_F(Winding, HullGrowsToTheConvexOutline) {
  polywinding_t* hull = nullptr;
  polywinding_t* square = MakeWinding({{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}});
  // The hull starts as null and is passed by address, so the first merge can create it. The square
  // remains separate and is freed on its own.
  MergeWindingIntoHull(square, &hull, UP);
  ExpectPoints(hull, {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}});

  // A point inside changes nothing; a point beyond one edge replaces nothing but joins it.
  polywinding_t* more = MakeWinding({{5, 5, 0}, {15, 5, 0}});
  MergeWindingIntoHull(more, &hull, UP);
  ASSERT_EQ(hull->pointCount, 5);
  vec3f_t normal;
  float dist;
  PlaneOfWinding(hull, normal, &dist);
  // A normal still pointing up shows that the new point was inserted in clockwise order.
  EXPECT_FLOAT_EQ(normal[2], 1);
  // The square gives 100, and the point at x = 15 adds a triangle of base 10 and height 5, which
  // is 25.
  EXPECT_FLOAT_EQ(AreaOfWinding(hull), 125);
  FreeWinding(more);
  FreeWinding(square);
  FreeWinding(hull);
}
