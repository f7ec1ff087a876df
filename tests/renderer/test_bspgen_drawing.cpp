// The level writer's drawing side: box sides as faces with their lightmap blocks, lit
// patches and their LoD groups, soups, flares, fog volumes, the light grid, its text form,
// and the rules a drawn level keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "bspgen/bsp_description.h"
#include "support/level_text.h"
#include "bspgen/bsp_drawing.h"
#include "bspgen/bsp_presets.h"

namespace {

using bspgen::DrawVertRecord;
using bspgen::Level;
using bspgen::SurfaceRecord;
using bspgen::Vec3;

using test::LevelFromText;
using test::LevelTextError;

using bspgen::Dot;

// The brush's planes as written: its sides' planes.
std::vector<bspgen::PlaneRecord> BrushPlanes(const Level& level, int brush) {
  std::vector<bspgen::PlaneRecord> planes;
  const bspgen::BrushRecord& b = level.brushes[static_cast<size_t>(brush)];
  // A brush owns a run of numSides entries in brushSides, starting at firstSide. Each entry holds
  // only an index into the level's shared planes, hence the double lookup.
  for (int s = 0; s < b.numSides; s++) {
    planes.push_back(level.planes[static_cast<size_t>(level.brushSides[static_cast<size_t>(b.firstSide + s)].plane)]);
  }
  return planes;
}

const DrawVertRecord& Vertex(const Level& level, const SurfaceRecord& s, int i) {
  return level.drawVerts[static_cast<size_t>(s.firstVert + i)];
}

// The texel of a lightmap at lightmap coordinates.
const uint8_t* Texel(const Level& level, int lightmap, const float st[2]) {
  // The cast drops the fraction, which picks the texel containing the point. For st = (0.5, 0.25)
  // that is x 64, y 32, so byte (32 * 128 + 64) * 3 = 12480 of that lightmap. Coordinates must
  // stay below 1, or x runs into the next row.
  const int x = static_cast<int>(st[0] * 128);
  const int y = static_cast<int>(st[1] * 128);
  return level.lightmaps.data() + static_cast<size_t>(lightmap) * bspgen::LIGHTMAP_RECORD +
         (static_cast<size_t>(y) * 128 + static_cast<size_t>(x)) * 3;
}

}  // namespace

// Every side of a box (slanted ones too) is a face on its plane, inside the brush, clockwise
// seen from the front, a fan of triangles, with lightmap coordinates inside its own block of
// its flat colour and the plane normal on every point.
TEST(BspgenDrawing, BoxSidesBecomeFacesOnTheirPlanesWithOwnLightmapBlocks) {
  // The ramp's extra side keeps x + 2z <= -256. That plane meets z = 96 at x = -448 and z = 0 at x
  // = -256, so it runs from the top of the -X side down to the bottom of the +X side.
  const Level level = LevelFromText(
      "draw\n"
      "box -64 -64 -16  64 64 0 shader=floor light=10,20,30\n"
      "box -448 128 0  -256 256 96 shader=ramp color=1,2,3,4 side 1 0 2 -256\n");
  ASSERT_EQ(bspgen::CheckLevel(level), "");
  // The floor's six, and five of the ramp's: its slanted top leaves only an edge of its +X
  // and +Z sides.
  ASSERT_EQ(level.surfaces.size(), 11u);
  std::vector<int> blocks;
  for (size_t i = 0; i < level.surfaces.size(); i++) {
    const SurfaceRecord& s = level.surfaces[i];
    // Surfaces come out in brush order, and the floor's six sides all become faces, so indexes 0
    // to 5 belong to brush 0 and 6 to 10 to the ramp.
    const int brush = i < 6 ? 0 : 1;
    const auto planes = BrushPlanes(level, brush);
    bspgen::PlaneRecord own;
    int found = 0;
    // A face carries its plane's normal in lightmapVecs[2]. The comparison is exact, so the normal
    // must be copied from the plane and not computed again from the points.
    for (const auto& plane : planes) {
      if (plane.normal.x == s.lightmapVecs[2].x && plane.normal.y == s.lightmapVecs[2].y &&
          plane.normal.z == s.lightmapVecs[2].z) {
        own = plane;
        found++;
      }
    }
    // Exactly one side may match, and own is filled in only by a match, so this has to hold before
    // the checks below read it.
    ASSERT_EQ(found, 1) << i;
    // Only the floor can be compared by index. The ramp loses two of its sides, so its later faces
    // no longer line up with its planes.
    if (i < 6) {
      EXPECT_EQ(own.normal.x, planes[i].normal.x) << "the sides in order";
    }
    ASSERT_EQ(s.type, bspgen::SURFACE_FACE) << i;
    ASSERT_GE(s.numVerts, 3) << i;
    EXPECT_EQ(s.numIndexes, 3 * (s.numVerts - 2)) << i;
    // Each triangle starts at point 0 and takes the next pair along the outline. A four-cornered
    // face has 3 * (4 - 2) = 6 indexes: 0, 1, 2 and 0, 2, 3.
    for (int k = 0; k < s.numIndexes; k += 3) {
      EXPECT_EQ(level.drawIndexes[static_cast<size_t>(s.firstIndex + k)], 0);
      EXPECT_EQ(level.drawIndexes[static_cast<size_t>(s.firstIndex + k + 1)], k / 3 + 1);
      EXPECT_EQ(level.drawIndexes[static_cast<size_t>(s.firstIndex + k + 2)], k / 3 + 2);
    }
    for (int k = 0; k < s.numVerts; k++) {
      const DrawVertRecord& v = Vertex(level, s, k);
      EXPECT_NEAR(Dot(v.xyz, own.normal), own.dist, 1e-3) << i;
      // Plane normals point out of the brush, so a point within every plane's distance is inside
      // or on it. This catches a face that lies on the right plane but was not clipped by the
      // other sides.
      for (const auto& plane : planes) EXPECT_LE(Dot(v.xyz, plane.normal), plane.dist + 1e-3) << i;
      EXPECT_EQ(v.normal.x, own.normal.x);
      EXPECT_EQ(v.normal.z, own.normal.z);
      // Inside its block of LIGHTMAP_BLOCK texels, half a texel in.
      for (int c = 0; c < 2; c++) {
        // Scaling by 128 gives a position on the whole lightmap; taking off the block's corner
        // gives the position inside the block. The half texel margin keeps bilinear filtering at a
        // face's edge from mixing in a neighbouring block.
        const float texel = v.lightmapSt[c] * 128 - static_cast<float>(c ? s.lightmapY : s.lightmapX);
        EXPECT_GE(texel, 0.5f - 1e-4f);
        EXPECT_LE(texel, bspgen::LIGHTMAP_BLOCK - 0.5f + 1e-4f);
      }
      const uint8_t* texel = Texel(level, s.lightmapNum, v.lightmapSt);
      // The floor's light= fills both the lightmap block and the point colours, with alpha 255.
      // The ramp has color= instead, which sets the four bytes of the point colour, alpha
      // included.
      if (brush == 0) {
        EXPECT_EQ(texel[0], 10);
        EXPECT_EQ(texel[2], 30);
        EXPECT_EQ(v.color[0], 10);
        EXPECT_EQ(v.color[3], 255);
      } else {
        EXPECT_EQ(v.color[0], 1);
        EXPECT_EQ(v.color[3], 4);
      }
    }
    // Clockwise seen from the front: the first triangle's winding turns against the normal.
    const Vec3 a = Vertex(level, s, 0).xyz;
    const Vec3 b = Vertex(level, s, 1).xyz;
    const Vec3 c = Vertex(level, s, 2).xyz;
    // For a normal of +Z and the points (0,0,0), (0,1,0), (1,0,0), which run clockwise from above,
    // the cross product is (0,0,-1), and its dot product with the normal is -1.
    const Vec3 turn = bspgen::Cross({b.x - a.x, b.y - a.y, b.z - a.z}, {c.x - a.x, c.y - a.y, c.z - a.z});
    EXPECT_LT(Dot(turn, own.normal), 0) << i;
    // Packs lightmap, row and column into one number: lightmap 1, y 2, x 3 gives 65536 + 512 + 3 =
    // 66051. Positions are below 128, so two different blocks cannot share a number.
    blocks.push_back(s.lightmapNum * 65536 + s.lightmapY * 256 + s.lightmapX);
  }
  // std::unique only drops equal neighbours, so the list has to be sorted first for it to find
  // every repeated block.
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(std::unique(blocks.begin(), blocks.end()), blocks.end()) << "each face has a block of its own";
  // All eleven blocks fit into a single lightmap.
  EXPECT_EQ(level.lightmaps.size(), static_cast<size_t>(bspgen::LIGHTMAP_RECORD));
}

TEST(BspgenDrawing, FacesFollowEachModelsHandMadeSurfacesAndSkipNodrawShaders) {
  const Level level = LevelFromText(
      "shader clip contents=0x10000 flags=0x80\n"
      "draw\n"
      "box 0 0 0  64 64 64\n"
      "box 0 0 64  64 64 128 shader=clip\n"
      "patch 3 3  0 0 0  32 0 0  64 0 0  0 32 0  32 32 0  64 32 0  0 64 0  32 64 0  64 64 0\n"
      "model\n"
      "box 8 8 8  16 16 16\n"
      "flare 12 12 20\n");
  ASSERT_EQ(bspgen::CheckLevel(level), "");
  // Model 0 is the world and model 1 the one opened by "model". Each owns one unbroken run of
  // surfaces with its patches and flares ahead of its box faces, although the patch is written
  // after the boxes: 0 is the patch, 1 to 6 faces, 7 the flare, 8 to 13 faces.
  ASSERT_EQ(level.models.size(), 2u);
  EXPECT_EQ(level.models[0].firstSurface, 0);
  EXPECT_EQ(level.models[0].numSurfaces, 7);  // the patch, then six faces; the clip box has none
  EXPECT_EQ(level.surfaces[0].type, bspgen::SURFACE_PATCH);
  EXPECT_EQ(level.models[1].firstSurface, 7);
  EXPECT_EQ(level.models[1].numSurfaces, 7);
  EXPECT_EQ(level.surfaces[7].type, bspgen::SURFACE_FLARE);
  EXPECT_EQ(level.surfaces[8].type, bspgen::SURFACE_FACE);
}

// Lit patches: normals of the control grid, lightmap coordinates spanning a block, and LoD
// bounds in lightmap vectors 0 and 1 that a group shares.
TEST(BspgenDrawing, PatchesOfAGroupShareTheirLodBounds) {
  bspgen::LevelBuilder b = bspgen::FloorLevel();
  b.EnableDrawing();
  const int curve = b.Shader("curve");
  const int left = b.AddPatch(curve, 3, 3, bspgen::FlatPatchPoints(3, 3, 64, 8));
  std::vector<Vec3> shifted = bspgen::FlatPatchPoints(3, 3, 64, 8);
  // The left patch spans x 0 to 64, so the moved copy spans 64 to 128. Once grouped, both must
  // report 0 to 128, which neither covers alone.
  for (Vec3& p : shifted) p.x += 64;
  const int right = b.AddPatch(curve, 3, 3, shifted);
  const int alone = b.AddPatch(curve, 3, 3, bspgen::LiftedPatchPoints(32, 4));
  b.SetPatchGroup(left, 7);
  b.SetPatchGroup(right, 7);
  const Level level = b.Build();
  ASSERT_EQ(bspgen::CheckLevel(level), "");
  for (int s : {left, right}) {
    const SurfaceRecord& r = level.surfaces[static_cast<size_t>(s)];
    EXPECT_EQ(r.lightmapVecs[0].x, 0);
    EXPECT_EQ(r.lightmapVecs[1].x, 128);
    EXPECT_EQ(r.lightmapVecs[1].z, 8);
    // Point 4 is the middle of the 3 by 3 control grid; the patch is flat, so its normal is
    // straight up.
    EXPECT_EQ(Vertex(level, r, 4).normal.z, 1.0f);
    float corner[2];
    // Point 8 is the last control point, so it must land exactly where the packer puts the far
    // corner (1, 1) of the patch's block.
    bspgen::LightmapPacker::Coordinates({r.lightmapNum, r.lightmapX, r.lightmapY}, 1, 1, corner);
    EXPECT_EQ(Vertex(level, r, 8).lightmapSt[0], corner[0]);
    EXPECT_EQ(Vertex(level, r, 8).lightmapSt[1], corner[1]);
    EXPECT_EQ(Vertex(level, r, 0).color[0], 200);
  }
  const SurfaceRecord& own = level.surfaces[static_cast<size_t>(alone)];
  // With no group set, the third patch keeps the bounds of its own points.
  EXPECT_EQ(own.lightmapVecs[1].x, 32);
  EXPECT_EQ(own.lightmapVecs[1].z, 4);
}

TEST(BspgenDrawing, TextFormWritesSoupsFlaresFogsAndTheLightGrid) {
  const Level level = LevelFromText(
      "entity classname=worldspawn gridsize=\"32 32 64\" remapshader=\"a;b\"\n"
      "draw\n"
      "lightgrid points\n"
      "box -64 -64 -16  64 64 0\n"
      "fog -32 -32 8  32 32 32 shader=fogs/mist side=3\n"
      "soup shader=flag color=9,8,7,6  0 0 16  0 16 16  16 0 16  16 16 16  index=0,1,2,2,1,3\n"
      "flare 0 0 40 shader=lamp color=1,0.5,0 normal=0,-1,0\n");
  ASSERT_EQ(bspgen::CheckLevel(level), "");
  ASSERT_EQ(level.fogs.size(), 1u);
  EXPECT_EQ(level.fogs[0].shader, "fogs/mist");
  EXPECT_EQ(level.fogs[0].visibleSide, 3);
  // A fog refers to a brush, and that brush's shader must have the fog contents flag and no other.
  const int fogBrush = level.fogs[0].brush;
  EXPECT_EQ(level.shaders[static_cast<size_t>(level.brushes[static_cast<size_t>(fogBrush)].shader)].contentFlags,
            bspgen::CONTENTS_FOG);

  int fogFaces = 0;
  // The fog fills z 8 to 32. The soup at z 16 is inside it, the flare at z 40 is above, and the
  // floor box ends at z 0, so the only other surface with fog 0 is the fog's own face.
  for (const SurfaceRecord& s : level.surfaces) {
    if (s.type == bspgen::SURFACE_TRIANGLES) {
      EXPECT_EQ(s.fog, 0) << "the soup lies in the fog";
      EXPECT_EQ(s.numVerts, 4);
      EXPECT_EQ(s.numIndexes, 6);
      EXPECT_EQ(Vertex(level, s, 3).color[3], 6);
      EXPECT_EQ(Vertex(level, s, 3).st[0], 0.25f);
    } else if (s.type == bspgen::SURFACE_FLARE) {
      EXPECT_EQ(s.fog, -1) << "the flare is above the fog";
      // A flare has no outline, so it reuses the lightmap fields: its place is in lightmapOrigin,
      // its colour in lightmapVecs[0] and its normal in lightmapVecs[2].
      EXPECT_EQ(s.lightmapOrigin.z, 40);
      EXPECT_EQ(s.lightmapVecs[0].y, 0.5f);
      EXPECT_EQ(s.lightmapVecs[2].y, -1);
    } else if (s.fog == 0) {
      fogFaces++;
      EXPECT_EQ(s.lightmapVecs[2].y, 1) << "the fog's +Y side is its visible face";
    }
  }
  EXPECT_EQ(fogFaces, 1);

  // World bounds -64..64 x -64..64 x -16..32 with 32 32 64 spacing: 5 x 5 x 1 points.
  ASSERT_EQ(level.lightGrid.size(), 25u * bspgen::LIGHTGRID_RECORD);
  uint8_t expected[bspgen::LIGHTGRID_RECORD];
  // Points lie on multiples of the spacing: -64, -32, 0, 32 and 64 along x and y, but only 0 along
  // z. Number 24 is the last of the 25, so a wrong count or order shows up here.
  bspgen::LightGridPoint(24, expected);
  EXPECT_EQ(memcmp(level.lightGrid.data() + 24 * bspgen::LIGHTGRID_RECORD, expected, sizeof(expected)), 0);
  EXPECT_NE(level.entities.find("\"remapshader\" \"a;b\""), std::string::npos);

  const Level uniform = LevelFromText("draw\nlightgrid uniform ambient=1,2,3 directed=4,5,6 direction=7,8\nbox 0 0 0 64 64 128\n");
  ASSERT_EQ(uniform.lightGrid.size(), 2u * 2u * 2u * bspgen::LIGHTGRID_RECORD);
  // Each record is three ambient bytes, three directed bytes and two direction bytes, and a
  // uniform grid repeats the same eight at all its points.
  for (size_t k = 0; k < 8; k++) {
    const uint8_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(uniform.lightGrid.data() + k * 8, want, 8), 0);
  }
  EXPECT_TRUE(LevelFromText("draw\nlightgrid none\nbox 0 0 0 64 64 128\n").lightGrid.empty());
  // A gridsize that is not three positive numbers keeps the default.
  EXPECT_EQ(LevelFromText("entity classname=worldspawn gridsize=\"0 -1 x\"\ndraw\nbox 0 0 0 64 64 128\n").lightGrid.size(),
            8u * bspgen::LIGHTGRID_RECORD);

  EXPECT_EQ(LevelTextError("soup 0 0 0 1 1 1\n"), "line 1: soup needs three or more points");
  EXPECT_EQ(LevelTextError("soup 0 0 0 1 1 1 0 1 0 index=0,1,3\n"), "line 1: soup index past its points: 3");
  EXPECT_EQ(LevelTextError("box 0 0 0 1 1 1 light=1,2\n"), "line 1: 3 comma-separated numbers expected: 1,2");
  // 256 is the first value that no longer fits a byte.
  EXPECT_EQ(LevelTextError("box 0 0 0 1 1 1 color=1,2,3,256\n"), "line 1: a byte 0..255 expected: 1,2,3,256");
  EXPECT_EQ(LevelTextError("fog 0 0 0 8 8 8\n"), "line 1: a fog needs its shader");
  EXPECT_EQ(LevelTextError("model\nfog 0 0 0 8 8 8 shader=f\n"), "line 2: fog volumes come before the first model");
  EXPECT_EQ(LevelTextError("fog 0 0 0 8 8 8 shader=f side=6\n"), "line 1: a fog's side is -1..5");
  EXPECT_EQ(LevelTextError("lightgrid dense\n"), "line 1: lightgrid uniform|points|none expected");
}

TEST(BspgenDrawing, CheckNamesTheDrawingRuleABrokenLevelBreaks) {
  // The soup is surface 0 with three points, the box faces follow from surface 1, and the brushes
  // are the box (0) and the fog (1). The edits below rely on this order.
  const Level good = LevelFromText(
      "draw\nbox -64 -64 -16 64 64 0\nfog -32 -32 0 32 32 32 shader=mist\n"
      "soup 0 0 8  0 16 8  16 0 8\n");
  ASSERT_EQ(bspgen::CheckLevel(good), "");
  // Most edits use the first value past a limit: with one fog, fog 1; with three points, index 3;
  // with two brushes, brush 2; with 31 fogs allowed, 32 of them.
  const struct {
    const char* problem;
    std::function<void(Level*)> edit;
  } cases[] = {
      {"fog out of range in surface 0", [](Level* l) { l->surfaces[0].fog = 1; }},
      {"lightmap out of range in surface 1", [](Level* l) { l->surfaces[1].lightmapNum = 1; }},
      {"index past the vertices in surface 0", [](Level* l) { l->drawIndexes[static_cast<size_t>(l->surfaces[0].firstIndex + 2)] = 3; }},
      {"indexes not whole triangles in surface 0", [](Level* l) { l->surfaces[0].numIndexes = 2; }},
      {"visible side out of range in fog 0", [](Level* l) { l->fogs[0].visibleSide = 6; }},
      {"brush out of range in fog 0", [](Level* l) { l->fogs[0].brush = 2; }},
      {"more than 31 fogs", [](Level* l) { l->fogs.resize(32, l->fogs[0]); }},
  };
  for (const auto& c : cases) {
    // Every case edits a fresh copy, so the reported problem comes from that edit alone.
    Level broken = good;
    c.edit(&broken);
    EXPECT_EQ(bspgen::CheckLevel(broken), c.problem);
  }
}

// The demo level is drawn: faces for its boxes, its arch patch, the mist, the lamp and the
// pennant, a lightmap and a light grid of the world's size.
TEST(BspgenDrawing, DemoLevelHasDrawingLumps) {
  FILE* in = fopen(TAZU_SOURCE_DIR "/tools/bspgen/levels/arena1.txt", "rb");
  ASSERT_NE(in, nullptr);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), in)) > 0;) text.append(buffer, n);
  fclose(in);
  const Level level = LevelFromText(text);
  ASSERT_EQ(bspgen::CheckLevel(level), "");
  int kinds[5] = {};
  // The type is used directly as an index, so every surface type has to stay below 5.
  for (const SurfaceRecord& s : level.surfaces) kinds[s.type]++;
  EXPECT_GT(kinds[bspgen::SURFACE_FACE], 80);
  EXPECT_EQ(kinds[bspgen::SURFACE_PATCH], 1);
  EXPECT_EQ(kinds[bspgen::SURFACE_TRIANGLES], 1);
  EXPECT_EQ(kinds[bspgen::SURFACE_FLARE], 1);
  EXPECT_EQ(level.fogs.size(), 1u);
  EXPECT_FALSE(level.lightmaps.empty());
  float spacing[3];
  // The spacing comes from a bare worldspawn without a gridsize, so the size below matches only
  // while the demo level's own entity leads to the same spacing.
  bspgen::GridSpacing({{{"classname", "worldspawn"}}}, spacing);
  int64_t counts[3];
  bspgen::GridPointCounts(level.models[0].mins, level.models[0].maxs, spacing, counts);
  EXPECT_EQ(level.lightGrid.size(), static_cast<size_t>(counts[0] * counts[1] * counts[2]) * 8);
}
