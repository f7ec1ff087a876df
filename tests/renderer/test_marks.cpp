// Decal mark fragments on levels of the level writer: the faces that take a mark and the
// ones that do not (turned away, no-marks shaders, out of reach), the pieces clipped to the
// polygon, the fragment and point capacities, grids, and calls that give nothing.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "renderer/r_marks.h"
#include "renderer/world_fixture.h"

namespace {

// A floor whose top is z = 0, a wall on it whose face looks along +x at x = -60, a no-marks
// floor beside it and a curved patch beyond.
const char* const kMarkLevel =
    "shader textures/floor contents=1\n"
    "shader textures/clean contents=1\n"
    "draw\n"
    "box -64 -64 -16  64 64 0 shader=textures/floor\n"
    "box -64 -64 0  -60 64 64 shader=textures/floor\n"
    "box 100 -64 -16  164 64 0 shader=textures/clean\n"
    "box 200 -64 -16  264 64 0 shader=textures/floor\n"
    "patch 3 3 shader=textures/curve  200 -32 8  232 -32 8  264 -32 8  200 0 8  232 0 24  264 0 8"
    "  200 32 8  232 32 8  264 32 8\n";

class Marks : public rtest::WorldTest {
 protected:
  void SetUp() override {
    dir_.Write("base/basekv/scripts/marks.shader", "textures/clean\n{\nsurfaceparm nomarks\n{\nmap $whiteimage\n}\n}\n");
    WorldTest::SetUp();
  }
  struct Result {
    std::vector<decalfragment_t> fragments;
    std::vector<std::array<float, 3>> points;
  };
  // A square of half-size h about the centre, in the plane across the axis (0 x, 2 z),
  // wound clockwise when seen from the +x or +z side, as the marks are given.
  static std::vector<std::array<float, 3>> Square(float cx, float cy, float cz, float h, int across) {
    std::vector<std::array<float, 3>> p(4, {cx, cy, cz});
    const int u = across == 2 ? 0 : 1;
    const int v = across == 2 ? 1 : 2;
    const float corners[4][2] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
    for (int i = 0; i < 4; i++) {
      p[i][u] += corners[i][0];
      p[i][v] += corners[i][1];
    }
    return p;
  }
  Result Mark(const std::vector<std::array<float, 3>>& polygon, std::array<float, 3> projection, int maxPoints = 256,
              int maxFragments = 64) {
    Result r;
    r.points.resize(static_cast<size_t>(maxPoints > 0 ? maxPoints : 1));
    r.fragments.resize(static_cast<size_t>(maxFragments > 0 ? maxFragments : 1));
    const int n = re->markDecalFragments(static_cast<int>(polygon.size()),
                                         reinterpret_cast<const float(*)[3]>(polygon.data()), projection.data(),
                                         maxPoints, reinterpret_cast<float(*)[3]>(r.points.data()), maxFragments,
                                         r.fragments.data());
    r.fragments.resize(static_cast<size_t>(n));
    return r;
  }
  // The area of every fragment together, and the bounds of their points.
  static float Area(const Result& r, float mins[3], float maxs[3]) {
    float area = 0;
    for (int k = 0; k < 3; k++) mins[k] = 1e9f, maxs[k] = -1e9f;
    for (const decalfragment_t& f : r.fragments) {
      float sum[3] = {};
      for (int i = 0; i < f.pointCount; i++) {
        const auto& a = r.points[static_cast<size_t>(f.firstPoint + i)];
        const auto& b = r.points[static_cast<size_t>(f.firstPoint + (i + 1) % f.pointCount)];
        sum[0] += a[1] * b[2] - a[2] * b[1];
        sum[1] += a[2] * b[0] - a[0] * b[2];
        sum[2] += a[0] * b[1] - a[1] * b[0];
        for (int k = 0; k < 3; k++) mins[k] = std::min(mins[k], a[k]), maxs[k] = std::max(maxs[k], a[k]);
      }
      area += 0.5f * std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    }
    return area;
  }
};

TEST_F(Marks, FacesThatTakeAMarkAndThePiecesClipped) {
  Load(rtest::LevelFromText(kMarkLevel));
  struct {
    const char* what;
    std::vector<std::array<float, 3>> polygon;
    std::array<float, 3> projection;
    float area;
    float mins[3], maxs[3];  // of the points, when any
  } cases[] = {
      {"on the floor", Square(0, 0, 1, 8, 2), {0, 0, -16}, 256, {-8, -8, 0}, {8, 8, 0}},
      {"out of reach above it", Square(0, 0, 100, 8, 2), {0, 0, -16}, 0, {}, {}},
      {"the floor, not the no-marks floor", Square(64, 0, 1, 48, 2), {0, 0, -16}, 48 * 96, {16, -48, 0}, {64, 48, 0}},
      {"on the wall, not the floor it stands on", Square(-50, 0, 8, 8, 0), {-16, 0, 0}, 256, {-60, -8, 0},
       {-60, 8, 16}},
      {"along the wall: only the floor", Square(-56, 0, 1, 8, 2), {0, 0, -16}, 256, {-64, -8, 0}, {-48, 8, 0}},
      {"projected away from the floor: nothing faces it", Square(0, 0, 1, 8, 2), {0, 0, 16}, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Mark(c.polygon, c.projection);
    float mins[3], maxs[3];
    EXPECT_NEAR(Area(r, mins, maxs), c.area, 1e-2);
    if (c.area == 0) {
      EXPECT_TRUE(r.fragments.empty());
      continue;
    }
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(mins[k], c.mins[k], 1e-2) << k;
      EXPECT_NEAR(maxs[k], c.maxs[k], 1e-2) << k;
    }
  }
}

TEST_F(Marks, CapacitiesOfFragmentsAndPoints) {
  Load(rtest::LevelFromText(kMarkLevel));
  // Off the diagonal of the floor's top, so that its two triangles leave pieces of
  // different sizes.
  const auto polygon = Square(3, -2, 1, 8, 2);
  const Result all = Mark(polygon, {0, 0, -16});
  ASSERT_EQ(all.fragments.size(), 2u);
  const int first = all.fragments[0].pointCount;
  const int second = all.fragments[1].pointCount;
  ASSERT_NE(first, second);
  EXPECT_EQ(Mark(polygon, {0, 0, -16}, 256, 1).fragments.size(), 1u);
  EXPECT_EQ(Mark(polygon, {0, 0, -16}, 256, 0).fragments.size(), 0u);
  // A piece that does not fit the points left is skipped; a later, smaller one still comes.
  for (int capacity = 0; capacity <= first + second; capacity++) {
    SCOPED_TRACE(capacity);
    const Result r = Mark(polygon, {0, 0, -16}, capacity);
    std::vector<int> expected;
    int used = 0;
    for (int count : {first, second}) {
      if (used + count <= capacity) {
        expected.push_back(count);
        used += count;
      }
    }
    ASSERT_EQ(r.fragments.size(), expected.size());
    int at = 0;
    for (size_t i = 0; i < expected.size(); i++) {
      EXPECT_EQ(r.fragments[i].firstPoint, at);
      EXPECT_EQ(r.fragments[i].pointCount, expected[i]);
      at += expected[i];
    }
  }
}

TEST_F(Marks, AtMost64SurfacesAQuery) {
  // 81 separate blocks, each top a face of two triangles, all under one mark.
  std::string level = "shader textures/floor contents=1\ndraw\n";
  for (int i = 0; i < 9; i++) {
    for (int j = 0; j < 9; j++) {
      const int x = -180 + 40 * i, y = -180 + 40 * j;
      level += "box " + std::to_string(x) + " " + std::to_string(y) + " -16  " + std::to_string(x + 16) + " " +
               std::to_string(y + 16) + " 0 shader=textures/floor\n";
    }
  }
  Load(rtest::LevelFromText(level));
  const Result r = Mark(Square(0, 0, 1, 200, 2), {0, 0, -16}, 1000, 500);
  EXPECT_EQ(r.fragments.size(), 128u);
  for (const decalfragment_t& f : r.fragments) EXPECT_EQ(f.pointCount, 3);
}

TEST_F(Marks, GridsTakeMarksOnTheirTriangles) {
  Load(rtest::LevelFromText(kMarkLevel));
  // The patch rises from 8 at its edges to 12 at its centre; the floor under it lies beyond
  // the far plane, 20 below the polygon.
  const Result r = Mark(Square(232, 0, 24, 12, 2), {0, 0, -32});
  ASSERT_FALSE(r.fragments.empty());
  float mins[3], maxs[3];
  const float area = Area(r, mins, maxs);
  EXPECT_GE(area, 24 * 24 - 0.1f);  // a slanted piece covers at least its shadow on the ground
  EXPECT_NEAR(mins[0], 220, 1e-2);
  EXPECT_NEAR(maxs[0], 244, 1e-2);
  EXPECT_GT(mins[2], 8);
  EXPECT_LE(maxs[2], 12 + 1e-3);
}

TEST_F(Marks, GridTrianglesTakeMarksByTheirOwnThresholds) {
  // A flat patch (its grid triangles all face +z) wholly inside the volume of a mark projected
  // almost along -x, a little down or up: the normal . the direction is the z of the direction.
  // Triangle one takes a mark below -0.1, triangle two below -0.05, so at -0.07 every cell
  // gives one piece, at -0.12 two, and at -0.03 none.
  Load(rtest::LevelFromText(
      "draw\n"
      "patch 3 3 shader=textures/curve  0 -16 8  16 -16 8  32 -16 8  0 0 8  16 0 8  32 0 8  0 16 8  16 16 8  32 16 8\n"));
  const auto square = Square(18, 0, 8, 40, 0);
  std::map<float, size_t> pieces;
  for (float z : {-0.12f, -0.07f, -0.03f, 0.07f}) {
    const float x = -std::sqrt(1 - z * z);
    const Result r = Mark(square, {16 * x, 0, 16 * z});
    for (const decalfragment_t& f : r.fragments) EXPECT_EQ(f.pointCount, 3) << z;  // whole triangles
    pieces[z] = r.fragments.size();
  }
  EXPECT_GT(pieces[-0.07f], 0u);
  EXPECT_EQ(pieces[-0.12f], 2 * pieces[-0.07f]);
  EXPECT_EQ(pieces[-0.03f], 0u);
  EXPECT_EQ(pieces[0.07f], 0u);  // from below
}

TEST_F(Marks, NothingWithoutAWorldOrAPolygon) {
  const auto square = Square(0, 0, 1, 8, 2);
  EXPECT_TRUE(Mark(square, {0, 0, -16}).fragments.empty());  // no world loaded
  Load(rtest::LevelFromText(kMarkLevel));
  for (size_t points : {0u, 1u, 2u}) {
    EXPECT_TRUE(Mark(std::vector<std::array<float, 3>>(square.begin(), square.begin() + points), {0, 0, -16})
                    .fragments.empty())
        << points;
  }
  EXPECT_TRUE(Mark(square, {0, 0, 0}).fragments.empty());  // no projection
  // Surfaces are taken once per query: the same query twice gives the same pieces.
  EXPECT_EQ(Mark(square, {0, 0, -16}).fragments.size(), Mark(square, {0, 0, -16}).fragments.size());
}

}  // namespace
