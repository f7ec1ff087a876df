// Patch collision surfaces: refinement, facets, borders and bevels, the size checks and the
// table limits.
#include <cmath>
#include <random>
#include <string>

#include "cm_fixture.h"
#include "collision/cm_patch.h"
#include "collision/cm_winding.h"
#include "common/print.h"
#include "common/memory/zone.h"
#include "patch_grids.h"

namespace {

using cmtest::ControlGrid;
using Patch = cmtest::CollisionTest;

patchcollider_t* Build(const ControlGrid& grid) {
  return CM_GeneratePatchFacets(grid.width, grid.height, grid.Points());
}

// The facet's polygon: its surface plane cut down by every border, each taken facing the
// facet and moved a quarter unit away from it (a bevel may touch the polygon all along).
// Null when the borders leave nothing.
polywinding_t* FacetPolygon(const patchcollider_t* pc, const facetrec_t& facet) {
  const float* surface = pc->planes[facet.surfacePlane].plane;
  polywinding_t* w = BaseWindingForPlane(surface, surface[3]);
  for (int k = 0; k < facet.borderCount && w; k++) {
    if (facet.borderPlanes[k] == facet.surfacePlane) {
      continue;
    }
    float plane[4];
    const float* source = pc->planes[facet.borderPlanes[k]].plane;
    for (int n = 0; n < 4; n++) {
      plane[n] = facet.borderInward[k] ? source[n] : -source[n];
    }
    plane[3] -= 0.25f;
    ClipWindingInPlace(&w, plane, plane[3], 0.1f);
  }
  return w;
}

// What every built collider must satisfy: plane references inside the table, each facet
// closing on its reversed surface plane, and each facet's polygon non-empty and inside the
// collider's bounds.
void ExpectSoundCollider(const patchcollider_t* pc) {
  for (int p = 0; p < pc->planeCount; p++) {
    const float* n = pc->planes[p].plane;
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-4f);
    EXPECT_EQ(pc->planes[p].signBits, (n[0] < 0) | (n[1] < 0) << 1 | (n[2] < 0) << 2);
  }
  for (int f = 0; f < pc->facetCount; f++) {
    const facetrec_t& facet = pc->facets[f];
    ASSERT_GE(facet.surfacePlane, 0);
    ASSERT_LT(facet.surfacePlane, pc->planeCount);
    ASSERT_GE(facet.borderCount, 4);
    for (int k = 0; k < facet.borderCount; k++) {
      ASSERT_GE(facet.borderPlanes[k], 0);
      ASSERT_LT(facet.borderPlanes[k], pc->planeCount);
    }
    EXPECT_EQ(facet.borderPlanes[facet.borderCount - 1], facet.surfacePlane);
    EXPECT_EQ(facet.borderInward[facet.borderCount - 1], 1);

    polywinding_t* w = FacetPolygon(pc, facet);
    ASSERT_NE(w, nullptr) << "facet " << f << " has no polygon";
    vec3f_t mins;
    vec3f_t maxs;
    BoundsOfWinding(w, mins, maxs);
    for (int k = 0; k < 3; k++) {
      EXPECT_GE(mins[k], pc->bounds[0][k] - 0.5f) << "facet " << f;
      EXPECT_LE(maxs[k], pc->bounds[1][k] + 0.5f) << "facet " << f;
    }
    FreeWinding(w);
  }
}

}  // namespace

TEST_F(Patch, AFlatSquareIsOneFacetWithFourEdgesAndItsBack) {
  const ControlGrid grid = cmtest::FlatGrid(3, 3, 0, 0, 256, 0);
  const patchcollider_t* pc = Build(grid);
  ASSERT_EQ(pc->facetCount, 1);
  const facetrec_t& facet = pc->facets[0];
  ASSERT_EQ(facet.borderCount, 5);
  // The surface and the four upright edge planes; the axial bevels coincide with them.
  EXPECT_EQ(pc->planeCount, 5);
  const float* surface = pc->planes[facet.surfacePlane].plane;
  EXPECT_EQ(std::fabs(surface[2]), 1.0f);
  EXPECT_EQ(surface[3], 0.0f);

  // The edges are the planes x = 0, x = 256, y = 0, y = 256, each with the facet inside.
  int seen = 0;
  for (int k = 0; k < 4; k++) {
    const float* plane = pc->planes[facet.borderPlanes[k]].plane;
    const int axis = std::fabs(plane[0]) == 1 ? 0 : 1;
    ASSERT_EQ(std::fabs(plane[axis]), 1.0f);
    const float edge = plane[axis] * plane[3];  // the coordinate of the edge
    ASSERT_TRUE(edge == 0 || edge == 256) << edge;
    seen |= 1 << (axis * 2 + (edge == 256));
    // Inward means the facet (centre 128, 128) is on the plane's front side.
    const float centre = 128 * plane[axis] - plane[3];
    EXPECT_EQ(facet.borderInward[k], centre > 0 ? 1 : 0);
  }
  EXPECT_EQ(seen, 15);
  EXPECT_EQ(facet.borderPlanes[4], facet.surfacePlane);
  EXPECT_EQ(facet.borderInward[4], 1);

  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(pc->bounds[0][k], (k == 2 ? 0 : 0) - 1.0f);
    EXPECT_EQ(pc->bounds[1][k], (k == 2 ? 0 : 256) + 1.0f);
  }
  ExpectSoundCollider(pc);
}

TEST_F(Patch, ALiftedRowSplitsAtSixteenUnitsOffTheChord) {
  // The curve's midpoint lies half the lift above the chord.
  struct Case {
    float lift;
    int facets;
    float top;
  };
  const Case cases[] = {{31.9f, 1, 1}, {32, 2, 17}, {-32, 2, 1}, {200, 4, 101}};
  for (const Case& c : cases) {
    const patchcollider_t* pc = Build(cmtest::LiftedRowGrid(c.lift));
    EXPECT_EQ(pc->facetCount, c.facets) << "lift " << c.lift;
    EXPECT_EQ(pc->bounds[1][2], c.top) << "lift " << c.lift;
    ExpectSoundCollider(pc);
  }
}

TEST_F(Patch, ACoplanarSecondTriangleSharesThePlane) {
  struct Case {
    float cornerLift;
    int facets;
  };
  for (const Case& c : {Case{0.05f, 1}, Case{3, 2}}) {
    ControlGrid grid = cmtest::FlatGrid(3, 3, 0, 0, 64, 0);
    // Lift the far corner, and the control points next to it, so that the grid stays a
    // single square with a bent corner.
    grid.At(2, 2)[2] = c.cornerLift;
    grid.At(1, 2)[2] = c.cornerLift / 2;
    grid.At(2, 1)[2] = c.cornerLift / 2;
    grid.At(1, 1)[2] = c.cornerLift / 4;
    const patchcollider_t* pc = Build(grid);
    EXPECT_EQ(pc->facetCount, c.facets) << "corner " << c.cornerLift;
    ExpectSoundCollider(pc);
  }
}

TEST_F(Patch, AClosedCylinderTakesItsSeamBordersFromTheOtherSide) {
  const patchcollider_t* closed = Build(cmtest::CylinderGrid(128, 128));
  const patchcollider_t* open = Build(cmtest::CylinderGrid(128, 128, 0.5f));
  EXPECT_EQ(closed->facetCount, open->facetCount);
  ASSERT_GT(closed->facetCount, 0);
  ExpectSoundCollider(closed);
  ExpectSoundCollider(open);

  // Across a closed seam the border is the neighbour's own surface plane; an open seam gets
  // upright edge planes instead.
  auto seamBordersAreSurfaces = [](const patchcollider_t* pc) {
    int surfaceBorders = 0;
    for (int f = 0; f < pc->facetCount; f++) {
      for (int k = 0; k < 3; k++) {
        for (int g = 0; g < pc->facetCount; g++) {
          surfaceBorders += g != f && pc->facets[f].borderPlanes[k] == pc->facets[g].surfacePlane;
        }
      }
    }
    return surfaceBorders;
  };
  EXPECT_GT(seamBordersAreSurfaces(closed), seamBordersAreSurfaces(open));
}

TEST_F(Patch, SizesAreCheckedInOrder) {
  const ControlGrid grid = cmtest::FlatGrid(3, 3, 0, 0, 64, 0);
  EXPECT_EQ(DropMessage([&] {
              CM_GeneratePatchFacets(2, 3, grid.Points());
            }).rfind("CM_GeneratePatchFacets: bad parameters: (2, 3, ", 0),
            0u);
  EXPECT_EQ(DropMessage([&] {
              CM_GeneratePatchFacets(3, 3, nullptr);
            }).rfind("CM_GeneratePatchFacets: bad parameters: (3, 3, ", 0),
            0u);
  EXPECT_EQ(DropMessage([&] { CM_GeneratePatchFacets(4, 5, grid.Points()); }),
            "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
  // Checked before any point is read, so the small grid serves.
  EXPECT_EQ(DropMessage([&] { CM_GeneratePatchFacets(131, 3, grid.Points()); }),
            "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
  EXPECT_EQ(DropMessage([&] {
              CM_GeneratePatchFacets(-3, -3, grid.Points());
            }).rfind("CM_GeneratePatchFacets: bad parameters", 0),
            0u);
}

TEST_F(Patch, CoincidentControlPointsMakeNoFacet) {
  const ControlGrid grid = cmtest::MakeGrid(3, 3, [](int, int, float* p) {
    p[0] = 10;
    p[1] = -20;
    p[2] = 30;
  });
  const patchcollider_t* pc = Build(grid);
  EXPECT_EQ(pc->facetCount, 0);
  EXPECT_EQ(pc->planeCount, 0);
  EXPECT_EQ(pc->bounds[0][0], 9);
  EXPECT_EQ(pc->bounds[1][0], 11);
  EXPECT_EQ(pc->bounds[0][1], -21);
  EXPECT_EQ(pc->bounds[1][2], 31);
}

TEST_F(Patch, ASquareWithNoPlaneAtAllIsWarnedAboutAndSkipped) {
  // Final grid of 3 x 2 points: square 0 a rectangle, square 1 four collinear points.
  const float final[3][2][3] = {{{0, -50, 0}, {30, -50, 0}}, {{0, 0, 0}, {30, 0, 0}}, {{10, 0, 0}, {20, 0, 0}}};
  // Control rows become the final columns; the odd rows and columns are midpoints.
  const ControlGrid grid = cmtest::MakeGrid(3, 5, [&](int i, int j, float* p) {
    const int c0 = j / 2;
    const int c1 = (j + 1) / 2;
    const int r0 = i / 2;
    const int r1 = (i + 1) / 2;
    for (int k = 0; k < 3; k++) {
      const float a = (final[c0][r0][k] + final[c1][r0][k]) / 2;
      const float b = (final[c0][r1][k] + final[c1][r1][k]) / 2;
      p[k] = (a + b) / 2;
    }
  });
  test::PrintCapture capture;
  const patchcollider_t* pc = Build(grid);
  EXPECT_NE(capture.Text().find("WARNING: CM_GridPlane unresolvable\n"), std::string::npos);
  EXPECT_EQ(pc->facetCount, 1);
  ExpectSoundCollider(pc);
}

TEST_F(Patch, TheFacetAndPlaneTablesHaveLimits) {
  // 65 x 65 flat control points refine to 33 x 33 points: exactly 1024 squares.
  const patchcollider_t* full = Build(cmtest::FlatGrid(65, 65, 0, 0, 4096, 0));
  EXPECT_EQ(full->facetCount, MAX_FACETS);
  EXPECT_EQ(DropMessage([] { Build(cmtest::FlatGrid(65, 67, 0, 0, 4096, 0)); }), "MAX_FACETS");

  // A bumpy sheet has a plane for nearly every triangle.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> bump(-100, 100);
  const ControlGrid bumpy = cmtest::MakeGrid(33, 33, [&](int i, int j, float* p) {
    p[0] = 64.0f * static_cast<float>(i);
    p[1] = 64.0f * static_cast<float>(j);
    p[2] = bump(random);
  });
  EXPECT_EQ(DropMessage([&] { Build(bumpy); }), "MAX_PATCH_PLANES");
}

TEST_F(Patch, RefinementStopsAtTheGridLimit) {
  // Every segment of this wave wants several splits; the grid is full long before.
  const patchcollider_t* pc = Build(cmtest::WaveGrid(MAX_GRID_SIZE, 3, 64, 4000));
  EXPECT_GT(pc->facetCount, 0);
  EXPECT_LE(pc->facetCount, 2 * (MAX_GRID_SIZE - 1));
  ExpectSoundCollider(pc);
}

TEST_F(Patch, CurvedPatchesMakeSoundFacets) {
  ExpectSoundCollider(Build(cmtest::CylinderGrid(64, 256)));
  ExpectSoundCollider(Build(cmtest::WaveGrid(9, 5, 64, 100)));
  // A dome: the middle control point raised well above a square.
  ControlGrid dome = cmtest::FlatGrid(3, 3, -128, -128, 256, 0);
  dome.At(1, 1)[2] = 256;
  const patchcollider_t* pc = Build(dome);
  EXPECT_GT(pc->facetCount, 4);
  ExpectSoundCollider(pc);
}

TEST_F(Patch, AFullPlaneTableLeavesNoWindingBehind) {
  // This bumpy sheet fills the plane table while bevels are being added to a facet, with
  // the facet's winding alive.
  std::mt19937 random(21);
  std::uniform_real_distribution<float> bump(-60, 60);
  const ControlGrid bumpy = cmtest::MakeGrid(17, 17, [&](int i, int j, float* p) {
    p[0] = 40.0f * static_cast<float>(i);
    p[1] = 40.0f * static_cast<float>(j);
    p[2] = bump(random);
  });
  const int before = Z_BytesAvailable();
  EXPECT_EQ(DropMessage([&] { Build(bumpy); }), "MAX_PATCH_PLANES");
  EXPECT_EQ(Z_BytesAvailable(), before);
}
