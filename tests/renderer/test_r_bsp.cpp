// The world loader on levels of the level writer: what a drawn level turns into, the load
// mark and the entity-token cursor, lightmap counts and colours, the worldspawn's grid size
// and the light grid, and every broken number refused with a drop error that names it,
// after which a good level still loads.
#include <cmath>
#include <cstring>
#include <functional>

#include "bspgen/bsp_drawing.h"
#include "bspgen/bsp_presets.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/memory/hunk.h"
#include "renderer/world_fixture.h"

using rtest::LevelFromText;
using rtest::WorldTest;

namespace {

// Lighting bytes scaled by 2^shift (right for a negative shift) and brought back under 256
// keeping their ratios.
void Shifted(const uint8_t in[3], int shift, int out[3]) {
  // With a shift of 1, {200, 100, 20} becomes {400, 200, 40}. The largest, 400, is over 255, so
  // each value is scaled by 255/400 and truncated to {255, 127, 25}. The tests compare exactly, so
  // this rounding has to match the loader's.
  int largest = 0;
  for (int k = 0; k < 3; k++) {
    out[k] = shift >= 0 ? in[k] << shift : in[k] >> -shift;
    largest = std::max(largest, out[k]);
  }
  if (largest > 255) {
    for (int k = 0; k < 3; k++) out[k] = out[k] * 255 / largest;
  }
}

// Returns the index of the first surface of that kind, or -1 when the level has none. The callers
// index with the result without checking it, so the level they pass must contain the kind they ask
// for.
int FirstSurfaceOfKind(const bspgen::Level& level, int kind) {
  for (size_t i = 0; i < level.surfaces.size(); i++) {
    if (level.surfaces[i].type == kind) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Compares the loaded world with the very records it was written from. Most expectations are
// computed from the level, and the fixed numbers depend on what the drawn text contains, so a
// change to that text can mean changing them here.
TEST_F(WorldTest, DrawnLevelLoadsEveryLump) {
  const bspgen::Level level = LevelFromText(rtest::kDrawnLevel);
  Load(level);
  const bspworld_t& w = worldData;
  EXPECT_STREQ(w.name, "maps/test.bsp");
  EXPECT_STREQ(w.shortName, "test");
  EXPECT_GT(w.hunkBytes, 0);
  EXPECT_EQ(w.shaderRecordCount, static_cast<int>(level.shaders.size()));
  EXPECT_EQ(w.planeCount, static_cast<int>(level.planes.size()));
  EXPECT_EQ(w.surfaceCount, static_cast<int>(level.surfaces.size()));
  // The level has one fog. Entry 0 stands for no fog, which is why surfaces store their fog number
  // plus one and a fog of -1 becomes 0.
  EXPECT_EQ(w.fogCount, 2);
  EXPECT_EQ(rworld.lightmapCount, std::max(2, static_cast<int>(level.lightmaps.size() / bspgen::LIGHTMAP_RECORD)));
  EXPECT_STREQ(rworld.lightmaps[0]->name, "*lightmap0");
  // Only the face count is taken from the level. The printed line also expects exactly one patch,
  // one triangle surface and one flare.
  int faces = 0;
  for (const auto& s : level.surfaces) faces += s.type == bspgen::SURFACE_FACE;
  EXPECT_NE(host.Printed().find("...loaded " + std::to_string(faces) + " faces, 1 meshes, 1 trisurfs, 1 flares\n"),
            std::string::npos)
      << host.Printed();

  // Every surface has its kind, its fog (+1) and its shader.
  const int kinds[] = {0, STYPE_FACE, STYPE_GRID, STYPE_TRIANGLES, STYPE_FLARE};
  for (int i = 0; i < w.surfaceCount; i++) {
    const bspgen::SurfaceRecord& s = level.surfaces[static_cast<size_t>(i)];
    // The first integer of the surface data tells its kind, and this check is what makes the casts
    // to the per-kind structs below valid.
    EXPECT_EQ(*w.surfaces[i].data, kinds[s.type]) << i;
    EXPECT_EQ(w.surfaces[i].fogNumber, s.fog + 1) << i;
    // Asserted rather than expected, because the next line reads through the pointer.
    ASSERT_NE(w.surfaces[i].shader, nullptr);
    EXPECT_STREQ(w.surfaces[i].shader->name, level.shaders[static_cast<size_t>(s.shader)].name.c_str());
    if (s.type == bspgen::SURFACE_FACE) {
      const auto* face = reinterpret_cast<const facesurface_t*>(w.surfaces[i].data);
      ASSERT_EQ(face->pointCount, s.numVerts);
      ASSERT_EQ(face->indexCount, s.numIndexes);
      // A face's indexes count from its own first vertex, not from the start of the vertex lump,
      // so they are expected to arrive unchanged.
      for (int k = 0; k < s.numIndexes; k++) {
        EXPECT_EQ(FaceIndexes(face)[k], level.drawIndexes[static_cast<size_t>(s.firstIndex + k)]);
      }
      const bspgen::DrawVertRecord& v = level.drawVerts[static_cast<size_t>(s.firstVert)];
      EXPECT_EQ(FacePoint(face, 0)[5], v.lightmapSt[0]);
      // The third lightmap vector serves as the face's plane normal. The distance is then the dot
      // product of that normal with the face's first vertex.
      EXPECT_EQ(face->plane.normal[2], s.lightmapVecs[2].z);
      EXPECT_FLOAT_EQ(face->plane.dist, v.xyz.x * s.lightmapVecs[2].x + v.xyz.y * s.lightmapVecs[2].y +
                                            v.xyz.z * s.lightmapVecs[2].z);
    }
  }
  const int flare = FirstSurfaceOfKind(level, bspgen::SURFACE_FLARE);
  const auto* f = reinterpret_cast<const flaresurface_t*>(w.surfaces[flare].data);
  EXPECT_EQ(f->origin[2], 48.0f);
  EXPECT_EQ(f->color[1], 0.5f);
  EXPECT_EQ(f->normal[2], 1.0f);
  const int soup = FirstSurfaceOfKind(level, bspgen::SURFACE_TRIANGLES);
  const auto* t = reinterpret_cast<const trisurface_t*>(w.surfaces[soup].data);
  EXPECT_EQ(t->vertexCount, 3);
  EXPECT_EQ(t->bounds[1][0], 10.0f);
  EXPECT_EQ(t->sphereRadius, 0.0f);

  // The fog's bounds come from its brush's axial sides; its visible side is +Z, facing in.
  const fogvolume_t& fog = w.fogs[1];
  EXPECT_EQ(fog.bounds[0][0], -64.0f);
  EXPECT_EQ(fog.bounds[1][2], 32.0f);
  EXPECT_EQ(fog.hasVisibleSide, 1);
  // The brush's top side lies at z = 32 and faces up, which is the plane (0, 0, 1, 32). Facing in,
  // all four numbers are negated, giving (0, 0, -1, -32).
  EXPECT_EQ(fog.visiblePlane[2], -1.0f);
  EXPECT_EQ(fog.visiblePlane[3], -32.0f);
  // The scale is one over eight times the opaque depth: with a depth of 64 that is 1/512.
  EXPECT_FLOAT_EQ(fog.depthScale, 1.0f / (8 * 64));
  EXPECT_EQ(fog.color[1], 0.25f);
  EXPECT_EQ(fog.opaqueDepth, 64.0f);
  // The separate colour keeps the script's value, 0.25 for green, while the packed one is
  // multiplied by the identity light first. Alpha stays at 1 and is not scaled.
  EXPECT_EQ(fog.colorPacked, Math_PackColor4(0.5f * rimg.identityLightScale, 0.25f * rimg.identityLightScale,
                                             0.125f * rimg.identityLightScale, 1.0f));

  // Nodes first, then leaves; parents lead back to node 0.
  EXPECT_EQ(w.nodeCount, static_cast<int>(level.nodes.size() + level.leafs.size()));
  EXPECT_EQ(w.nodes[0].parent, nullptr);
  // Each walk up the parents is limited to the number of nodes, so a loop in the parent links
  // fails the expectation instead of hanging the test.
  for (int i = 1; i < w.nodeCount; i++) {
    int steps = 0;
    const bspnode_t* n = &w.nodes[i];
    while (n->parent && steps < w.nodeCount) {
      n = n->parent;
      steps++;
    }
    EXPECT_EQ(n, &w.nodes[0]) << i;
  }
  for (size_t i = 0; i < level.leafs.size(); i++) {
    // Leaves share the array with the nodes, so leaf i is found at the node count plus i.
    const bspnode_t& leaf = w.nodes[level.nodes.size() + i];
    EXPECT_EQ(leaf.contents, 0);
    EXPECT_EQ(leaf.area, level.leafs[i].area);
    EXPECT_EQ(leaf.leafSurfaceCount, level.leafs[i].numLeafSurfaces);
  }

  // Inline models follow the null model in the table.
  ASSERT_EQ(rmod.count, 1 + static_cast<int>(level.models.size()));
  EXPECT_EQ(rmod.table[0]->modelType, MODTYPE_BAD);
  // Slot 0 is the null model and slot 1 the world itself, so the level's model 1, named "*1", has
  // handle 2.
  EXPECT_STREQ(rmod.table[2]->name, "*1");
  EXPECT_EQ(rmod.table[2]->modelType, MODTYPE_BRUSH);
  EXPECT_EQ(rmod.table[2]->brushModel->surfaceCount, level.models[1].numSurfaces);
  EXPECT_EQ(R_ModelForHandle(2), rmod.table[2]);
  // A handle past the table's end gives the null model, not a null pointer, so callers can read
  // the result without a check.
  EXPECT_EQ(R_ModelForHandle(99), rmod.table[0]);

  // The light grid: spacing from the worldspawn, counts from model 0, colours shifted.
  EXPECT_EQ(w.gridSpacing[2], 64.0f);
  // Must equal the worldspawn's grid size in the drawn level, since the expected counts are
  // computed from it and the model's bounds.
  float spacing[3] = {32, 32, 64};
  int64_t counts[3];
  const bspgen::ModelRecord& world = level.models[0];
  bspgen::GridPointCounts(world.mins, world.maxs, spacing, counts);
  for (int k = 0; k < 3; k++) EXPECT_EQ(w.gridPointCounts[k], counts[k]);
  ASSERT_NE(w.gridSamples, nullptr);
  // The same net shift applies to all lighting bytes: the map's overbright bits less those the
  // display already supplies.
  const int shift = r_mapOverBrightBits->valueInt - rimg.overbrightShift;
  // Every seventh point is enough to catch a wrong stride or order while keeping the number of
  // expectations down.
  for (int64_t k = 0; k < counts[0] * counts[1] * counts[2]; k += 7) {
    uint8_t point[8];
    // Gives the eight bytes expected at point k before shifting: three of ambient colour, three of
    // directed colour and two more.
    bspgen::LightGridPoint(k, point);
    int ambient[3];
    int directed[3];
    Shifted(point, shift, ambient);
    Shifted(point + 3, shift, directed);
    const uint8_t* got = w.gridSamples + k * 8;
    for (int c = 0; c < 3; c++) {
      EXPECT_EQ(got[c], ambient[c]) << k;
      EXPECT_EQ(got[3 + c], directed[c]) << k;
    }
    // The last two bytes are not colours, so they must come through without the shift.
    EXPECT_EQ(got[6], point[6]);
    EXPECT_EQ(got[7], point[7]);
  }
}

// Runs the loader's colour shift directly against the helper above, for left, right and zero
// shifts, with and without a result over 255.
TEST_F(WorldTest, ColourShiftScalesBytesKeepingTheirRatios) {
  // The third case shifts {80, 70, 60} by 2 to {320, 280, 240}, which scales back to {255, 223,
  // 191}. The fourth shifts right by one, {201, 100, 3} to {100, 50, 1}. The last has no shift,
  // and its 255 is exactly at the limit, so nothing is scaled.
  struct Case {
    int mapBits;
    int overbright;
    uint8_t in[4];
  } cases[] = {
      {2, 1, {100, 50, 25, 7}}, {2, 1, {200, 100, 20, 9}}, {2, 0, {80, 70, 60, 255}},
      {0, 1, {201, 100, 3, 1}},  {1, 1, {255, 0, 128, 0}},
  };
  for (const Case& c : cases) {
    Set("r_mapOverBrightBits", std::to_string(c.mapBits).c_str());
    // Set directly, so that the case controls the net shift whatever the start worked out for the
    // display.
    rimg.overbrightShift = c.overbright;
    uint8_t out[4];
    R_ShiftLightingColor(c.in, out);
    int want[3];
    Shifted(c.in, c.mapBits - c.overbright, want);
    for (int k = 0; k < 3; k++) EXPECT_EQ(out[k], want[k]) << c.mapBits << " " << c.overbright;
    // The fourth byte is copied as it is, even when the three colours are scaled down.
    EXPECT_EQ(out[3], c.in[3]);
  }
}

TEST_F(WorldTest, LightmapCountsAndColourCodes) {
  // One page still counts as two, and 257 pages are cut to 256 with a warning. Exactly 256 must
  // not warn, which fixes the limit as inclusive.
  struct Case {
    int pages;
    int count;
    bool warns;
  } cases[] = {{1, 2, false}, {2, 2, false}, {256, 256, false}, {257, 256, true}};
  for (const Case& c : cases) {
    bspgen::Level level = LevelFromText(rtest::kDrawnLevel);
    level.lightmaps.assign(static_cast<size_t>(c.pages) * bspgen::LIGHTMAP_RECORD, 40);
    // Cleared for each case, so the check for the warning sees only what this load printed.
    host.ClearPrinted();
    Load(level);
    EXPECT_EQ(rworld.lightmapCount, c.count) << c.pages;
    EXPECT_STREQ(rworld.lightmaps[c.count - 1]->name, ("*lightmap" + std::to_string(c.count - 1)).c_str());
    EXPECT_EQ(host.Printed(RPRINT_WARNING).find("WARNING: number of lightmaps > MAX_LIGHTMAPS\n") != std::string::npos,
              c.warns);
  }
  // Colour codes report the brightest intensity: 0.33 R + 0.685 G + 0.063 B.
  Set("r_lightmap", "2");
  bspgen::Level level = LevelFromText(rtest::kDrawnLevel);
  level.lightmaps.assign(static_cast<size_t>(2) * bspgen::LIGHTMAP_RECORD, 0);
  // Sets red and green of texel 77 on the first page, at three bytes a texel. All other texels are
  // black, so this one must be the brightest.
  level.lightmaps[3 * 77] = 100;
  level.lightmaps[3 * 77 + 1] = 200;
  host.ClearPrinted();
  Load(level);
  // 33 + 137 gives an intensity of about 170; blue is zero and drops out. The value is divided by
  // 255 and multiplied back in floats so that the cast to an integer truncates as it does in the
  // loader.
  const float brightest = (0.33f * 100 + 0.685f * 200) / 255.0f;
  EXPECT_NE(host.Printed().find("Brightest lightmap value: " + std::to_string(static_cast<int>(brightest * 255)) +
                                "\n"),
            std::string::npos)
      << host.Printed();
  // Vertex lighting counts the lightmaps but makes no images; the shaders are new ones.
  Set("r_lightmap", "0");
  Set("r_vertexLight", "1");
  re->shutdown(0);
  re->prepareRegistration(&config);
  Load(LevelFromText(rtest::kDrawnLevel));
  EXPECT_GE(rworld.lightmapCount, 2);
  // The count alone does not promise images: with vertex lighting it is at least two while the
  // entries are null.
  EXPECT_EQ(rworld.lightmaps[0], nullptr);
  EXPECT_EQ(worldData.surfaces[0].shader->lightmapRef, LMKIND_VERTEX);
}

// Adds two surfaces to the drawn world by hand, since both need something the ordinary level
// lacks: a face with too many points and a patch whose shader is not drawn.
TEST_F(WorldTest, LargeFacesAndSkippedPatches) {
  // A fan of 70 points keeps its first 64 and takes the default shader; its triangles that
  // reach past them are left out.
  bspgen::LevelBuilder b;
  std::string error;
  ASSERT_TRUE(bspgen::ParseDescription(rtest::kDrawnWorld, &b, &error));
  bspgen::SurfaceRecord face;
  face.type = bspgen::SURFACE_FACE;
  face.shader = b.Shader("textures/big");
  face.lightmapVecs[2] = {0, 0, 1};
  std::vector<bspgen::DrawVertRecord> points(70);
  std::vector<int32_t> indexes;
  for (int i = 0; i < 70; i++) {
    // 70 steps of 0.0897 radians come to about 6.28, so the points go once round a circle of
    // radius 50 at height 4.
    points[static_cast<size_t>(i)].xyz = {std::cos(i * 0.0897f) * 50, std::sin(i * 0.0897f) * 50, 4};
    // Each point from the third on closes a triangle with point 0 and the point before it, making
    // 68 triangles in all.
    if (i >= 2) indexes.insert(indexes.end(), {0, i - 1, i});
  }
  const int big = b.AddSurface(face, points, indexes);
  const int skipShader = b.Shader("textures/hidden", bspgen::CONTENTS_SOLID, bspgen::SURF_NODRAW);
  const int skipped = b.AddPatch(skipShader, 3, 3, bspgen::FlatPatchPoints(3, 3, 64, 30));
  Load(b.Build());
  EXPECT_NE(host.Printed(RPRINT_WARNING).find("WARNING: MAX_FACE_POINTS exceeded: 70\n"), std::string::npos);
  const auto* f = reinterpret_cast<const facesurface_t*>(worldData.surfaces[big].data);
  EXPECT_EQ(f->pointCount, 64);
  // Only the triangles ending at points 2 to 63 stay inside the first 64 points. That is 62 of the
  // 68, or 186 indexes.
  EXPECT_EQ(f->indexCount, 3 * 62);
  EXPECT_EQ(worldData.surfaces[big].shader, rsh.defaultShader);
  // Compares addresses: a skipped surface points at the one shared skip record and gets no data of
  // its own.
  EXPECT_EQ(worldData.surfaces[skipped].data, &skipSurfaceRecord);
  EXPECT_EQ(*worldData.surfaces[skipped].data, STYPE_SKIP);
  EXPECT_NE(host.Printed().find(" 2 meshes,"), std::string::npos);
}

TEST_F(WorldTest, LoadMarkAndEntityTokens) {
  const std::vector<uint8_t> bytes = bspgen::WriteLevel(LevelFromText(rtest::kDrawnLevel));
  // Written into the game directory so that the load goes by name through the file system, as the
  // engine's own call does.
  dir_.Write("base/basekv/maps/test.bsp", std::string(bytes.begin(), bytes.end()));
  // The mark is set before the file is read: a missing file blocks the next load too, until
  // the renderer starts again.
  EXPECT_EQ(ErrorLevel([&] { re->loadWorldMap("maps/none.bsp"); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "RE_LoadWorldMap: maps/none.bsp not found");
  EXPECT_EQ(ErrorLevel([&] { re->loadWorldMap("maps/test.bsp"); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "ERROR: attempted to redundantly load world map\n");
  // No level has loaded yet, so this is the default sun. The vector (0.45, 0.3, 0.9) has length
  // 1.05, which makes its z about 0.857.
  EXPECT_NEAR(rsh.sunDirection[2], 0.9f / std::sqrt(0.45f * 0.45f + 0.3f * 0.3f + 0.81f), 1e-6);
  re->shutdown(0);
  re->prepareRegistration(&config);
  // A level of -1 means that the call raised no error.
  ASSERT_EQ(ErrorLevel([&] { re->loadWorldMap("maps/test.bsp"); }), -1) << LastError();
  EXPECT_EQ(rworld.current, &worldData);

  // Eight bytes hold seven characters and the terminator, so the buffer is deliberately too short
  // for some of the tokens.
  char token[8];
  std::vector<std::string> tokens;
  while (re->nextEntityToken(token, sizeof(token))) tokens.push_back(token);
  ASSERT_GE(tokens.size(), 6u);
  EXPECT_EQ(tokens[0], "{");
  EXPECT_EQ(tokens[1], "classna");  // cut to the buffer
  // Token 4 is the value of the second key. A quoted string is one token, spaces included, and "32
  // 32 64" is one character too long for the buffer.
  EXPECT_EQ(tokens[4], "32 32 6");
  // Exhausted, the cursor starts again at the first token.
  ASSERT_EQ(re->nextEntityToken(token, sizeof(token)), 1);
  EXPECT_STREQ(token, "{");
}

// The engine clears the hunk once the renderer is down, and a start can fail part of the way:
// until the next start, nothing the renderer answers may come from the cleared memory.
TEST_F(WorldTest, AfterShutdownNothingReachesTheClearedHunk) {
  Load(LevelFromText(rtest::kDrawnLevel));
  const char* shader = worldData.surfaces[0].shader->name;
  // Copied before the shutdown, because the shader's own name lies in memory that the hunk clear
  // below wipes, and the name is still needed afterwards.
  const std::string shaderName = shader;
  // These handles must be above zero now, otherwise the zeros expected after the shutdown would
  // prove nothing.
  ASSERT_GT(re->registerShaderMipmapped(shaderName.c_str()), 0);
  ASSERT_GT(re->registerSkin(shaderName.c_str()), 0);
  re->registerModel("models/missing.md3");
  ASSERT_STREQ(rmod.table[2]->name, "*1");

  re->shutdown(0);
  // The order matters: the renderer goes down first and the hunk is cleared after it, so any
  // pointer it still followed would lead into cleared memory.
  Hunk_Clear();
  EXPECT_EQ(re->registerShaderMipmapped(shaderName.c_str()), 0);
  EXPECT_EQ(re->registerShaderUnmipped(shaderName.c_str()), 0);
  EXPECT_EQ(re->registerSkin(shaderName.c_str()), 0);
  EXPECT_EQ(re->registerModel("models/missing.md3"), 0);
  EXPECT_EQ(re->registerModel("*1"), 0);
  // Has no result to check; it only has to return without an error.
  re->remapShader(shaderName.c_str(), "textures/other", nullptr);
  // Filled with ones so that the zeros below show that the call wrote them. Handle 2 was a real
  // inline model before the shutdown.
  float mins[3] = {1, 1, 1}, maxs[3] = {1, 1, 1};
  re->getModelBounds(2, mins, maxs);
  EXPECT_EQ(mins[0], 0.0f);
  EXPECT_EQ(maxs[2], 0.0f);
  tagorientation_t tag;
  EXPECT_EQ(re->interpolateTag(&tag, 2, 0, 0, 0.0f, "tag_x"), 0);
  // Starts as "x", so the empty string below shows that the call wrote to the buffer even though
  // it had no token to give.
  char token[8] = "x";
  EXPECT_EQ(re->nextEntityToken(token, sizeof(token)), 0);
  EXPECT_STREQ(token, "");

  // The next start builds the tables again.
  re->prepareRegistration(&config);
  EXPECT_GT(re->registerShaderMipmapped(shaderName.c_str()), 0);
  EXPECT_GT(re->registerSkin(shaderName.c_str()), 0);
}

// One bad number rejects the whole grid size: "-8 32 32" gives 64 64 128, not a mix of good and
// default values. Missing numbers, words, zeros and nan end the same way.
TEST_F(WorldTest, GridSizeKeysAndLightGridMismatch) {
  struct Case {
    const char* value;
    float spacing[3];
  } cases[] = {
      {"32 32 64", {32, 32, 64}}, {"0 0 0", {64, 64, 128}},  {"-8 32 32", {64, 64, 128}},
      {"a b c", {64, 64, 128}},   {"32 32", {64, 64, 128}}, {"nan 32 32", {64, 64, 128}},
  };
  for (const Case& c : cases) {
    bspgen::Level level = LevelFromText(rtest::kDrawnLevel);
    // Spelled with capitals here and in lower case elsewhere, so the key must be matched without
    // regard to case.
    level.entities = std::string("{\n\"classname\" \"worldspawn\"\n\"GridSize\" \"") + c.value + "\"\n}\n";
    // With no light grid lump there are no samples, whatever the spacing, and the loop can look at
    // the spacing alone.
    level.lightGrid.clear();
    Load(level);
    for (int k = 0; k < 3; k++) EXPECT_EQ(worldData.gridSpacing[k], c.spacing[k]) << c.value;
    EXPECT_EQ(worldData.gridSamples, nullptr);
  }
  // Points counted in 64 bits: a grid of 2^33 points is a mismatch, not a wrapped count.
  bspgen::Level level = LevelFromText(rtest::kDrawnLevel);
  level.entities = "{\n\"classname\" \"worldspawn\"\n\"gridsize\" \"1 1 1\"\n}\n";
  // 2048 units a side at a spacing of 1 make about 2^11 points along each axis. The lump still
  // holds the grid of the drawn level's smaller bounds, so the sizes cannot agree.
  level.models[0].mins = {-1024, -1024, -1024};
  level.models[0].maxs = {1024, 1024, 1024};
  host.ClearPrinted();
  Load(level);
  EXPECT_NE(host.Printed(RPRINT_WARNING).find("WARNING: light grid mismatch\n"), std::string::npos);
  EXPECT_EQ(worldData.gridSamples, nullptr);
  // Remaps need their semicolon.
  level = LevelFromText(rtest::kDrawnLevel);
  // The remap comes before the grid size on purpose: the spacing staying at 64 instead of 16 shows
  // that nothing after the bad remap was read.
  level.entities = "{\n\"remapshader\" \"a-b\"\n\"gridsize\" \"16 16 16\"\n}\n";
  host.ClearPrinted();
  Load(level);
  EXPECT_NE(host.Printed(RPRINT_WARNING).find("WARNING: no semi colon in shaderremap 'a-b'\n"), std::string::npos);
  EXPECT_EQ(worldData.gridSpacing[0], 64.0f);  // the parse ended there
}

// Every number into another lump is checked; each bad one is a drop error that names it,
// and the next level loads.
TEST_F(WorldTest, BrokenNumbersAreDropErrors) {
  using Edit = std::function<void(bspgen::Level&)>;
  // These helpers return references into the level they are given, so an edit through them changes
  // the level that is then written.
  auto face = [](bspgen::Level& l) -> bspgen::SurfaceRecord& {
    return l.surfaces[static_cast<size_t>(FirstSurfaceOfKind(l, bspgen::SURFACE_FACE))];
  };
  auto patch = [](bspgen::Level& l) -> bspgen::SurfaceRecord& {
    return l.surfaces[static_cast<size_t>(FirstSurfaceOfKind(l, bspgen::SURFACE_PATCH))];
  };
  auto fogBrush = [](bspgen::Level& l) -> bspgen::BrushRecord& {
    return l.brushes[static_cast<size_t>(l.fogs[0].brush)];
  };
  // The message is only a part of the expected error, long enough to tell which check refused the
  // level.
  struct Case {
    const char* what;
    Edit edit;
    const char* message;
  } cases[] = {
      {"version", [](bspgen::Level& l) { l.version = 45; },
       "RE_LoadWorldMap: maps/test.bsp has wrong version number (45 should be 46)"},
      {"funny lump", [](bspgen::Level& l) { l.lumpOverrides.push_back({bspgen::kPlanes, std::vector<uint8_t>(17)}); },
       "LoadMap: funny lump size in maps/test.bsp"},
      {"node plane", [](bspgen::Level& l) { l.nodes[0].plane = 100000; }, "node 0 has plane 100000"},
      {"node child", [](bspgen::Level& l) { l.nodes[0].children[0] = static_cast<int32_t>(l.nodes.size()); },
       "outside the tree"},
      {"leaf child", [](bspgen::Level& l) { l.nodes[0].children[1] = -1 - static_cast<int32_t>(l.leafs.size()); },
       "outside the tree"},
      {"node cycle", [](bspgen::Level& l) { l.nodes.back().children[0] = 0; }, "is reached twice"},
      {"leaf surfaces", [](bspgen::Level& l) { l.leafs[0].firstLeafSurface = 1 << 30; }, "leaf surfaces outside"},
      {"leaf surface", [](bspgen::Level& l) { l.leafSurfaces[0] = -1; }, "names surface -1"},
      {"model surfaces", [](bspgen::Level& l) { l.models[1].numSurfaces = 1000; }, "model 1 has surfaces outside"},
      {"surface vertexes", [face](bspgen::Level& l) { face(l).firstVert = static_cast<int32_t>(l.drawVerts.size()); },
       "has vertexes outside"},
      {"surface indexes", [face](bspgen::Level& l) { face(l).numIndexes = -3; }, "has indexes outside"},
      {"face index", [face](bspgen::Level& l) { l.drawIndexes[static_cast<size_t>(face(l).firstIndex + 1)] = face(l).numVerts; },
       "past its"},
      {"shader number", [face](bspgen::Level& l) { face(l).shader = 999; }, "ShaderForShaderNum: bad num 999"},
      {"lightmap number", [face](bspgen::Level& l) { face(l).lightmapNum = 300; }, "bad lightmap number 300"},
      {"surface fog", [face](bspgen::Level& l) { face(l).fog = 1; }, "bad fog number 1"},
      {"surface kind", [face](bspgen::Level& l) { face(l).type = 5; }, "Bad surfaceType"},
      {"soup index", [](bspgen::Level& l) {
         // Indexes run from 0 to the vertex count less one, so the count itself is the smallest
         // bad value.
         const auto& s = l.surfaces[static_cast<size_t>(FirstSurfaceOfKind(l, bspgen::SURFACE_TRIANGLES))];
         l.drawIndexes[static_cast<size_t>(s.firstIndex)] = s.numVerts; },
       "Bad index in triangle surface"},
      {"patch 33x33", [patch](bspgen::Level& l) { patch(l).patchWidth = 33; patch(l).patchHeight = 33; },
       "past 65 a side or 1024 in all"},
      {"patch side 67", [patch](bspgen::Level& l) { patch(l).patchWidth = 67; patch(l).patchHeight = 3; },
       "past 65 a side or 1024 in all"},
      {"patch points", [patch](bspgen::Level& l) { patch(l).patchWidth = 5; }, "has 9 vertexes"},
      {"fog brush", [](bspgen::Level& l) { l.fogs[0].brush = -1; }, "fog brushNumber out of range"},
      {"fog five sides", [fogBrush](bspgen::Level& l) { fogBrush(l).numSides = 5; }, "fog brush sideNumber out of range"},
      {"fog sides past lump", [fogBrush](bspgen::Level& l) { fogBrush(l).firstSide = static_cast<int32_t>(l.brushSides.size()) - 3; },
       "fog brush sideNumber out of range"},
      {"fog visible side", [](bspgen::Level& l) { l.fogs[0].visibleSide = 6; }, "has visible side 6 of 6"},
      {"fog side plane", [fogBrush](bspgen::Level& l) { l.brushSides[static_cast<size_t>(fogBrush(l).firstSide + 2)].plane = -5; },
       "side plane out of range"},
      {"32 fogs", [](bspgen::Level& l) { l.fogs.resize(32, l.fogs[0]); }, "has 32 fogs, more than 31"},
      {"area 256", [](bspgen::Level& l) { l.leafs[0].area = 256; }, "area 256 outside 0..255"},
      {"area -1", [](bspgen::Level& l) { l.leafs[0].area = -1; }, "area -1 outside 0..255"},
      {"cluster", [](bspgen::Level& l) { l.leafs[0].cluster = 1 << 30; }, "past the"},
      {"vis short", [](bspgen::Level& l) {
         // The lump has 8 bytes of header and 3 of rows, 11 in all, but four rows of one byte need
         // 12.
         l.visibility = {true, 4, 1, std::vector<uint8_t>(3, 0xff)}; },
       "4 visibility rows of 1 bytes do not fit a lump of 11"},
      {"vis narrow rows", [](bspgen::Level& l) {
         // The nine bytes are all there, but a one-byte row has bits for only eight clusters and
         // nine are claimed.
         l.visibility = {true, 9, 1, std::vector<uint8_t>(9, 0xff)}; },
       "9 visibility rows of 1 bytes"},
      {"vis huge", [](bspgen::Level& l) {
         // The product is 2^40, whose low 32 bits are all zero. Multiplied in 32 bits it would
         // seem to fit, so the size has to be worked out in a wider type.
         l.visibility = {true, 1 << 20, 1 << 20, std::vector<uint8_t>(8, 0xff)}; },
       "do not fit"},
      {"vis too few rows", [](bspgen::Level& l) {
         // Clusters count from 0, so leaves in cluster 1 mean two clusters are in use, one more
         // than the single row covers.
         for (auto& leaf : l.leafs) leaf.cluster = 1;
         l.visibility = {true, 1, 1, std::vector<uint8_t>(1, 0xff)}; },
       "1 visibility rows, but the leaves use 2 clusters"},
      {"no models", [](bspgen::Level& l) { l.models.clear(); }, "has no models"},
      {"models past the table", [](bspgen::Level& l) { l.models.resize(MAX_MODELS + 1, l.models[0]); },
       "more inline models than the model table holds"},
  };
  // Each case edits a freshly built level, so exactly one thing is wrong and no earlier edit can
  // cause the error.
  for (const Case& c : cases) {
    bspgen::Level level = LevelFromText(rtest::kDrawnLevel);
    c.edit(level);
    rmod.count = 1;  // the model table as a new start leaves it
    const std::string failure = LoadFailure(level);
    EXPECT_NE(failure.find(c.message), std::string::npos) << c.what << ": " << failure;
  }
  // A lump that reaches past the file's end.
  std::vector<uint8_t> bytes = bspgen::WriteLevel(LevelFromText(rtest::kDrawnLevel));
  const int32_t past = static_cast<int32_t>(bytes.size());
  // The lump table starts at byte 8 with eight bytes an entry, the offset first. For lump 13 that
  // is byte 112. An offset equal to the file's size puts any lump that is not empty outside it.
  memcpy(&bytes[8 + 8 * bspgen::kSurfaces], &past, 4);
  EXPECT_EQ(LoadFailure(bytes), "LoadMap: lump 13 lies outside maps/test.bsp");
  // A hundred bytes end before the entry of lump 13 at byte 112, so the header itself is
  // incomplete.
  bytes.resize(100);
  EXPECT_NE(LoadFailure(bytes).find("too short"), std::string::npos);

  rmod.count = 1;
  // The closing good load shows that none of the failures above left something behind that blocks
  // the next level.
  Load(LevelFromText(rtest::kDrawnLevel));
}

// Loads the same level twice, first with the rows from its own lump and then with attached ones,
// so the second result can only come from the attachment.
TEST_F(WorldTest, AttachedVisibilityIsUsedInsteadOfACopy) {
  bspgen::Level level = LevelFromText(rtest::kDrawnLevel);
  int clusters = 0;
  for (const auto& leaf : level.leafs) clusters = std::max(clusters, leaf.cluster + 1);
  // One byte a row has room for eight clusters, so the drawn level may not use more than that.
  level.visibility = {true, clusters, 1, std::vector<uint8_t>(static_cast<size_t>(clusters), 0x01)};
  Load(level);
  EXPECT_EQ(worldData.clusterCount, clusters);
  EXPECT_EQ(worldData.clusterRowBytes, 1);
  EXPECT_EQ(worldData.clusterRows[0], 0x01);
  EXPECT_EQ(worldData.allVisibleRow[63], 0xff);
  // Static because the world keeps this address instead of copying the bytes, so they must outlive
  // the load.
  static const uint8_t held[64] = {0x7};
  RE_AttachWorldVis(held);
  rmod.count = 1;
  Load(level);
  // Compares addresses, not contents, since equal bytes in a copy would also pass a comparison of
  // values.
  EXPECT_EQ(worldData.clusterRows, held);
}

TEST_F(WorldTest, TheLevelsShadersDrawWithItsLightmapsAndFogs) {
  // A lit face of a shader whose script has a lightmap stage (scripts are read at the start).
  dir_.Write("base/basekv/scripts/plain.shader",
             "textures/plain\n{\n{\nmap $whiteimage\n}\n{\nmap $lightmap\nblendfunc GL_DST_COLOR GL_ZERO\n}\n}\n");
  re->shutdown(0);
  re->prepareRegistration(&config);
  // The box stands apart from the rest of the drawn world and is the part that uses the new
  // shader, so its faces can be found by name.
  Load(LevelFromText(rtest::kDrawnWorld + "box 200 200 0  220 220 20 shader=textures/plain light=10,20,30\n"));
  const worldsurface_t* face = nullptr;
  for (int i = 0; i < worldData.surfaceCount && !face; i++) {
    if (*worldData.surfaces[i].data == STYPE_FACE && !strcmp(worldData.surfaces[i].shader->name, "textures/plain")) {
      face = &worldData.surfaces[i];
    }
  }
  ASSERT_NE(face, nullptr);
  const shaderrec_t* shader = face->shader;
  // A value of zero or more is an index into the world's lightmaps, and it is used as one below.
  ASSERT_GE(shader->lightmapRef, 0);
  bool lightmapStage = false;
  for (int s = 0; s < shader->stageCount; s++) {
    for (const texbundle_t& bundle : shader->stages[s]->bundle) {
      // The stage must hold the very image the level made for this surface, so pointers are
      // compared. Any bundle of any stage will do.
      lightmapStage = lightmapStage || bundle.image[0] == rworld.lightmaps[shader->lightmapRef];
    }
  }
  EXPECT_TRUE(lightmapStage) << shader->name;
  // The fog volume of fog number 1, and none past the level's fogs.
  ASSERT_NE(rshaderLevel.fogVolume, nullptr);
  shaderfog_t fog{};
  // Valid fog numbers run from 1 to the fog count less one. Both 0, meaning no fog, and the count
  // itself must be refused.
  ASSERT_TRUE(rshaderLevel.fogVolume(1, &fog));
  EXPECT_EQ(fog.colorPacked, worldData.fogs[1].colorPacked);
  EXPECT_EQ(fog.depthScale, worldData.fogs[1].depthScale);
  EXPECT_FALSE(rshaderLevel.fogVolume(worldData.fogCount, &fog));
  EXPECT_FALSE(rshaderLevel.fogVolume(0, &fog));
  // A level that fails to load leaves the shaders none.
  std::vector<uint8_t> broken = bspgen::WriteLevel(LevelFromText(rtest::kDrawnLevel));
  broken[4] = 45;  // the version
  EXPECT_NE(LoadFailure(broken), "");
  // A good level was loaded just before, so these values show that its lightmaps and fogs were
  // withdrawn and are not still offered to the shaders.
  EXPECT_EQ(rshaderLevel.lightmapCount, 0);
  EXPECT_EQ(rshaderLevel.fogVolume, nullptr);
}
