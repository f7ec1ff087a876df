// Box and point traces through brushes: the stop distance, solid flags, position tests,
// masks and counters, and two oracles: an independent double-precision sweep of axial and
// slanted boxes, and the world's tree walk against a loop over every brush.
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "cm_fixture.h"
#include "collision/cm_trace.h"
#include "trace_oracle.h"

namespace {

using cmtest::Preset;

class Trace : public cmtest::CollisionTest {
 protected:
  traceresult_t Sweep(std::array<float, 3> start, std::array<float, 3> end, const float* mins = nullptr,
                      const float* maxs = nullptr, int mask = bspgen::CONTENTS_SOLID, cmhandle_t model = 0) {
    traceresult_t tr;
    CM_TraceBox(&tr, start.data(), end.data(), mins, maxs, model, mask, 0);
    return tr;
  }
};

const float PLAYER_MINS[3] = {-15, -15, -24};
const float PLAYER_MAXS[3] = {15, 15, 32};

}  // namespace

TEST_F(Trace, APointStopsAnEighthOfAUnitAboveTheFloor) {
  Load(Preset("floor"));
  const traceresult_t tr = Sweep({0, 0, 64}, {0, 0, -64});
  EXPECT_EQ(tr.hitFraction, 63.875f / 128);
  EXPECT_EQ(tr.stopPoint[0], 0);
  EXPECT_EQ(tr.stopPoint[2], 0.125f);
  EXPECT_EQ(tr.hitPlane.normal[2], 1);
  EXPECT_EQ(tr.hitPlane.dist, 0);
  EXPECT_EQ(tr.hitPlane.axisType, 2);
  EXPECT_EQ(tr.hitContents, bspgen::CONTENTS_SOLID);
  EXPECT_EQ(tr.beganInSolid, 0);
  EXPECT_EQ(tr.hitEntity, 0);
}

TEST_F(Trace, APlayerBoxStopsWithItsFeetAnEighthAbove) {
  Load(Preset("floor"));
  const traceresult_t tr = Sweep({0, 0, 100}, {0, 0, 0}, PLAYER_MINS, PLAYER_MAXS);
  EXPECT_EQ(tr.stopPoint[2], 24.125f);
  EXPECT_EQ(tr.hitFraction, 75.875f / 100);
}

TEST_F(Trace, AMissReturnsTheExactEndAndNoFlags) {
  Load(Preset("floor"));
  const traceresult_t clear = Sweep({-100, 3.3f, 70.7f}, {100, -1.1f, 40.3f}, PLAYER_MINS, PLAYER_MAXS);
  EXPECT_EQ(clear.hitFraction, 1);
  EXPECT_EQ(clear.stopPoint[0], 100);
  EXPECT_EQ(clear.stopPoint[1], -1.1f);
  EXPECT_EQ(clear.stopPoint[2], 40.3f);
  EXPECT_EQ(clear.beganInSolid, 0);
  EXPECT_EQ(clear.hitContents, 0);
}

TEST_F(Trace, SolidStartsAndEnds) {
  Load(Preset("floor"));
  struct Case {
    float startZ;
    float endZ;
    int began;
    int whole;
  };
  // The slab's top is at z 0; a point exactly on it counts as inside.
  const Case cases[] = {
      {0, 10, 1, 0}, {0, -8, 1, 1}, {-8, 20, 1, 0}, {-8, -12, 1, 1}, {4, -8, 0, 0},
  };
  for (const Case& c : cases) {
    const traceresult_t tr = Sweep({1, 2, c.startZ}, {3, 4, c.endZ});
    EXPECT_EQ(tr.beganInSolid, c.began) << c.startZ << " to " << c.endZ;
    EXPECT_EQ(tr.wholeInSolid, c.whole) << c.startZ << " to " << c.endZ;
    if (c.whole) {
      EXPECT_EQ(tr.hitFraction, 0);
      EXPECT_EQ(tr.hitContents, bspgen::CONTENTS_SOLID);
    }
  }
  const float box[2][3] = {{-4, -4, -4}, {4, 4, 4}};
  const traceresult_t out = Sweep({0, 0, -8}, {0, 0, 40}, box[0], box[1]);
  EXPECT_EQ(out.beganInSolid, 1);
  EXPECT_EQ(out.wholeInSolid, 0);
  EXPECT_EQ(out.hitFraction, 1);
}

TEST_F(Trace, PositionTests) {
  Load(Preset("floor"));
  const traceresult_t open = Sweep({0, 0, 40}, {0, 0, 40}, PLAYER_MINS, PLAYER_MAXS);
  EXPECT_EQ(open.hitFraction, 1);
  EXPECT_EQ(open.beganInSolid, 0);
  EXPECT_EQ(open.wholeInSolid, 0);
  EXPECT_EQ(open.stopPoint[2], 40);

  const traceresult_t stuck = Sweep({0, 0, 20}, {0, 0, 20}, PLAYER_MINS, PLAYER_MAXS);
  EXPECT_EQ(stuck.hitFraction, 0);
  EXPECT_EQ(stuck.beganInSolid, 1);
  EXPECT_EQ(stuck.wholeInSolid, 1);
  EXPECT_EQ(stuck.hitContents, bspgen::CONTENTS_SOLID);

  // Touching counts: the box's bottom exactly on the floor.
  EXPECT_EQ(Sweep({0, 0, 24}, {0, 0, 24}, PLAYER_MINS, PLAYER_MAXS).wholeInSolid, 1);
  EXPECT_EQ(Sweep({0, 0, 24.01f}, {0, 0, 24.01f}, PLAYER_MINS, PLAYER_MAXS).wholeInSolid, 0);
}

TEST_F(Trace, TheMaskDecidesWhatIsSolid) {
  Load(Preset("floor"));
  EXPECT_EQ(Sweep({0, 0, 64}, {0, 0, -64}, nullptr, nullptr, bspgen::CONTENTS_WATER).hitFraction, 1);
  EXPECT_LT(
      Sweep({0, 0, 64}, {0, 0, -64}, nullptr, nullptr, bspgen::CONTENTS_WATER | bspgen::CONTENTS_SOLID).hitFraction, 1);
}

TEST_F(Trace, WithoutALevelNothingIsHit) {
  // The handle is resolved first: without a level only the temporary models exist.
  CM_MakeTempBoxModel(PLAYER_MINS, PLAYER_MAXS, 0);
  const traceresult_t tr =
      Sweep({0, 0, 64}, {0, 0, -64}, PLAYER_MINS, PLAYER_MAXS, bspgen::CONTENTS_BODY, TEMP_BOX_HANDLE);
  EXPECT_EQ(tr.hitFraction, 1);
  EXPECT_EQ(tr.stopPoint[2], 0);
  EXPECT_EQ(tr.beganInSolid, 0);
  EXPECT_EQ(DropMessage([&] { Sweep({0, 0, 64}, {0, 0, -64}); }), "CM_ClipHandleToModel: bad handle 0 < 0 < 256");
}

TEST_F(Trace, BadHandlesAreDropErrors) {
  Load(Preset("floor"));
  EXPECT_EQ(DropMessage([&] {
              Sweep({0, 0, 0}, {1, 1, 1}, nullptr, nullptr, 1, 300);
            }),
            "CM_ClipHandleToModel: bad handle 300");
}

TEST_F(Trace, ABrushInSeveralLeavesIsSweptOnce) {
  Load(Preset("floor"));  // the slab lies in both leaves
  cm_traceCount = cm_brushTraceCount = 0;
  Sweep({0, 0, 64}, {0, 0, -64});
  EXPECT_EQ(cm_traceCount, 1);
  EXPECT_EQ(cm_brushTraceCount, 1);
}

TEST_F(Trace, ABrushIsSweptWhenTheMoveComesWithinAnEighthOfIt) {
  // One cube from 64 to 128 on every axis, in the world's tree and again as model 1. Along
  // each axis, below and above the cube, a point and a 16-unit box pass it by at a gap from
  // its face: within an eighth of a unit the brush is swept (and missed), a float further it
  // is not looked at; at the face a position test is inside, a float away it is not. The
  // coordinates are chosen so that the box's edges land exactly on the gaps.
  cmtest::RandomBrushes level;
  cmtest::OracleBrush cube;
  cube.mins = {64, 64, 64};
  cube.maxs = {128, 128, 128};
  level.brushes.push_back(cube);
  Load(cmtest::BuildRandomLevel(level, true).Build());
  const int mask = bspgen::CONTENTS_SOLID;

  constexpr int GRAZES = -1;  // a move along the face itself is not made: it may stop there
  struct edge_t {
    bool above;
    float edge;  // where the shape's near edge lies on the axis
    int swept;   // by a move passing by there
    int inside;  // a position test there
  };
  const edge_t edges[] = {
      {true, 128.125f, 1, 0},
      {true, std::nextafter(128.125f, 200.0f), 0, 0},
      {true, 128, GRAZES, 1},
      {true, std::nextafter(128.0f, 200.0f), 1, 0},
      {false, 63.875f, 1, 0},
      {false, std::nextafter(63.875f, 0.0f), 0, 0},
      {false, 64, GRAZES, 1},
      {false, std::nextafter(64.0f, 0.0f), 1, 0},
  };
  for (const float half : {0.0f, 8.0f}) {
    const float mins[3] = {-half, -half, -half};
    const float maxs[3] = {half, half, half};
    for (int axis = 0; axis < 3; axis++) {
      for (const edge_t& e : edges) {
        float start[3] = {96, 96, 96};
        start[axis] = e.above ? e.edge + half : e.edge - half;
        float end[3] = {start[0], start[1], start[2]};
        // Across the whole cube along the next axis.
        start[(axis + 1) % 3] = 0;
        end[(axis + 1) % 3] = 192;
        for (const cmhandle_t model : {0, 1}) {
          SCOPED_TRACE(::testing::Message() << "half " << half << " axis " << axis << " edge " << e.edge << " model "
                                            << model);
          traceresult_t tr;
          if (e.swept != GRAZES) {
            cm_brushTraceCount = 0;
            CM_TraceBox(&tr, start, end, mins, maxs, model, mask, 0);
            EXPECT_EQ(cm_brushTraceCount, e.swept);
            EXPECT_EQ(tr.hitFraction, 1);
          }
          float here[3] = {96, 96, 96};
          here[axis] = start[axis];
          CM_TraceBox(&tr, here, here, mins, maxs, model, mask, 0);
          EXPECT_EQ(tr.wholeInSolid, e.inside);
        }
      }
    }
  }
}

TEST_F(Trace, AxialBoxesAgreeWithTheAnalyticSweep) {
  const cmtest::RandomBrushes level = cmtest::MakeRandomBrushes(40, 11, 512, 0);
  Load(cmtest::BuildRandomLevel(level, false).Build());
  std::mt19937 random(5);
  std::uniform_real_distribution<float> place(-700, 700);
  std::uniform_real_distribution<float> size(0, 40);
  int compared = 0;
  int hits = 0;
  for (int n = 0; n < 3000; n++) {
    const float start[3] = {place(random), place(random), place(random)};
    const float end[3] = {place(random), place(random), place(random)};
    // Points, cubes, and boxes whose centre is off their origin.
    float mins[3] = {0, 0, 0};
    float maxs[3] = {0, 0, 0};
    if (n % 3) {
      for (int k = 0; k < 3; k++) {
        mins[k] = -std::round(size(random));
        maxs[k] = n % 3 == 1 ? -mins[k] : std::round(size(random));
      }
    }
    traceresult_t tr;
    CM_TraceBox(&tr, start, end, mins, maxs, 0, bspgen::CONTENTS_SOLID, 0);

    const cmtest::OracleResult want =
        cmtest::OracleTraceBox(level.brushes, start, end, mins, maxs, bspgen::CONTENTS_SOLID);
    if (want.unsure) {
      continue;
    }
    compared++;
    hits += want.fraction < 1;
    ASSERT_EQ(tr.beganInSolid, want.beganInSolid) << "trace " << n;
    ASSERT_EQ(tr.wholeInSolid, want.wholeInSolid) << "trace " << n;
    ASSERT_NEAR(tr.hitFraction, want.fraction, 1e-4)
        << "trace " << n << " from " << start[0] << " " << start[1] << " " << start[2] << " to " << end[0] << " "
        << end[1] << " " << end[2] << " box " << mins[0] << " " << mins[1] << " " << mins[2] << " / " << maxs[0] << " "
        << maxs[1] << " " << maxs[2] << " normal " << tr.hitPlane.normal[0] << tr.hitPlane.normal[1]
        << tr.hitPlane.normal[2] << " dist " << tr.hitPlane.dist;
    if (want.fraction < 1 && want.fraction > 0 && want.normalKnown) {
      for (int k = 0; k < 3; k++) {
        ASSERT_NEAR(tr.hitPlane.normal[k], want.normal[static_cast<size_t>(k)], 1e-6) << "trace " << n;
      }
    }
  }
  EXPECT_GT(compared, 2500);
  EXPECT_GT(hits, 500);
}

namespace {

// Random moves through a level whose brushes are in the world and again, all of them, in
// inline model 1: the tree walk must find what the loop over every brush finds, and both
// what the independent sweep finds. Returns how many moves the sweep could decide.
int CompareTreeWithLoop(const cmtest::RandomBrushes& level, unsigned seed, int moves) {
  EXPECT_EQ(cm.numSubmodels, 2);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> place(-1200, 1200);
  std::uniform_real_distribution<float> size(0, 32);
  const int mask = bspgen::CONTENTS_SOLID | bspgen::CONTENTS_WATER;
  int compared = 0;
  for (int n = 0; n < moves; n++) {
    float start[3] = {place(random), place(random), place(random)};
    float end[3];
    for (int k = 0; k < 3; k++) {
      // Mostly short moves, as players and missiles make, some across the level.
      end[k] = n % 4 ? start[k] + place(random) / 8 : place(random);
    }
    const bool positionTest = n % 10 == 0;
    if (positionTest) {
      memcpy(end, start, sizeof(end));
    }
    float mins[3] = {0, 0, 0};
    float maxs[3] = {0, 0, 0};
    if (n % 2) {
      for (int k = 0; k < 3; k++) {
        mins[k] = -std::round(size(random));
        maxs[k] = std::round(size(random));
      }
    }
    traceresult_t tree;
    traceresult_t loop;
    CM_TraceBox(&tree, start, end, mins, maxs, 0, mask, 0);
    CM_TraceBox(&loop, start, end, mins, maxs, 1, mask, 0);

    // The engine's own loop must give exactly the same stop; the flags agree unless the
    // move stopped at once (the order of brushes then decides what else was looked at).
    EXPECT_EQ(tree.hitFraction, loop.hitFraction) << "move " << n;
    EXPECT_EQ(tree.stopPoint[0], loop.stopPoint[0]) << "move " << n;
    if (tree.hitFraction > 0 || positionTest) {
      EXPECT_EQ(tree.beganInSolid, loop.beganInSolid) << "move " << n;
      EXPECT_EQ(tree.wholeInSolid, loop.wholeInSolid) << "move " << n;
    }
    if (positionTest) {
      continue;
    }

    const cmtest::OracleResult want = cmtest::OracleTraceBox(level.brushes, start, end, mins, maxs, mask);
    if (want.unsure) {
      continue;
    }
    compared++;
    EXPECT_NEAR(tree.hitFraction, want.fraction, 1e-4) << "move " << n;
    if (tree.hitFraction > 0) {
      EXPECT_EQ(tree.beganInSolid, want.beganInSolid) << "move " << n;
    }
    if (::testing::Test::HasFailure()) {
      return compared;
    }
  }
  return compared;
}

}  // namespace

TEST_F(Trace, TheTreeWalkAgreesWithALoopOverEveryBrush) {
  const cmtest::RandomBrushes level = cmtest::MakeRandomBrushes(300, 3, 1024, 30);
  Load(cmtest::BuildRandomLevel(level, true).Build());
  EXPECT_GT(CompareTreeWithLoop(level, 9, 4000), 3000);
}

TEST_F(Trace, SlantedSplitsAreCrossedWideEnoughForBoxes) {
  const cmtest::RandomBrushes level = cmtest::MakeRandomBrushes(120, 4, 1024, 30);
  bspgen::LevelBuilder builder = cmtest::BuildRandomLevel(level, true);
  // A hand tree of slanted splits: boxes must be sent down both sides of each well before
  // their centre reaches it.
  std::mt19937 random(12);
  std::uniform_real_distribution<float> unit(-1, 1);
  int cluster = 0;
  std::function<bspgen::Tree(int)> grow = [&](int depth) -> bspgen::Tree {
    if (depth == 0) {
      return bspgen::Leaf(cluster++, 0);
    }
    float n[3] = {unit(random), unit(random), unit(random) / 4};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const bspgen::Plane plane = {{n[0] / length, n[1] / length, n[2] / length}, unit(random) * 300};
    return bspgen::Split(plane, grow(depth - 1), grow(depth - 1));
  };
  builder.SetTree(grow(5));
  Load(builder.Build());
  EXPECT_GT(CompareTreeWithLoop(level, 21, 3000), 2000);
}
