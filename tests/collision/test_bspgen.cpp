// The level writer itself: its file layout read back independently, its rules, its text
// descriptions, and the demo level it writes for the demo game.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bspgen/bsp_description.h"
#include "support/level_text.h"
#include "cm_fixture.h"

using cmtest::CollisionTest;
using cmtest::Preset;

namespace {

// Puts four bytes together lowest first, so 2E 00 00 00 gives 46 and FF FF FF FF gives -1. Working
// unsigned keeps the shift by 24 from overflowing into the sign. The caller must make sure that at
// + 3 is inside the bytes.
int32_t Int(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
                              static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24);
}

using test::LevelFromText;
using test::LevelTextError;

}  // namespace

TEST(Bspgen, LumpsAreAlignedWholeRecordsInsideTheFile) {
  const std::vector<uint8_t> bytes = bspgen::WriteLevel(Preset("patches"));
  EXPECT_EQ(Int(bytes, 4), 46);
  // Indexed by lump number, so the order must follow the lump constants. A size of 1 makes the
  // remainder check below pass for any length.
  const int recordSizes[bspgen::LUMP_COUNT] = {1, 72, 16, 36, 48, 4, 4, 40, 12, 8, 44, 4, 72, 104, 49152, 8, 1};
  for (int lump = 0; lump < bspgen::LUMP_COUNT; lump++) {
    // The directory starts at byte 8 with an offset and a length of four bytes each: lump 2 has
    // its offset at 24 and its length at 28.
    const int32_t offset = Int(bytes, 8 + static_cast<size_t>(lump) * 8);
    const int32_t length = Int(bytes, 12 + static_cast<size_t>(lump) * 8);
    EXPECT_EQ(offset % 4, 0) << lump;
    EXPECT_GE(offset, bspgen::HEADER_BYTES) << lump;
    EXPECT_LE(static_cast<size_t>(offset) + static_cast<size_t>(length), bytes.size()) << lump;
    EXPECT_EQ(length % recordSizes[lump], 0) << lump;
  }
  // The first patch's surface record: kind at 8, sizes at 96 and 100.
  const size_t surfaces = static_cast<size_t>(Int(bytes, 8 + bspgen::kSurfaces * 8));
  EXPECT_EQ(Int(bytes, surfaces + 8), bspgen::SURFACE_PATCH);
  EXPECT_EQ(Int(bytes, surfaces + 96), 3);
  EXPECT_EQ(Int(bytes, surfaces + 100), 3);
}

// CheckLevel returns an empty text for a level that keeps the rules and otherwise names the
// problem together with the record it was found in. The texts are compared whole, so rewording a
// message means changing this table too.
TEST(Bspgen, CheckNamesTheRuleABrokenLevelBreaks) {
  EXPECT_EQ(bspgen::CheckLevel(Preset("rooms")), "");
  EXPECT_EQ(bspgen::CheckLevel(Preset("patches")), "");
  const struct {
    const char* preset;
    const char* problem;
  } cases[] = {
      {"bad-version45", "version is not 46"},
      {"bad-noplanes", "no planes"},
      {"bad-models257", "more than 256 models"},
      {"bad-shadernum", "shader out of range in brush 0"},
      {"bad-child", "child out of range in node 0"},
      {"bad-cycle", "node reached twice from the root: 0"},
      {"bad-vis", "visibility rows do not match the header"},
      {"bad-areas300", "bad area in leaf 1"},
      {"bad-brush3", "fewer than six sides in brush 0"},
      {"bad-patch33", "bad patch size in surface 0"},
      {"bad-shaderlump", "a lump is overridden"},
  };
  for (const auto& c : cases) EXPECT_EQ(bspgen::CheckLevel(Preset(c.preset)), c.problem) << c.preset;

  bspgen::Level twisted = Preset("floor");
  // The brush keeps the same sides and only their order changes, which shows that the position of
  // the leading sides is itself a rule.
  std::swap(twisted.brushSides[0], twisted.brushSides[1]);
  EXPECT_EQ(bspgen::CheckLevel(twisted), "leading sides not axial in brush 0");
}

TEST(Bspgen, DescriptionMakesTheSameLevelAsTheBuilder) {
  const bspgen::Level fromText = LevelFromText(R"(
    # the floor preset, written out
    shader textures/floor contents=1
    box -64 -64 -16  64 64 0  shader=textures/floor
    node root z 0 above below
    leaf above cluster=0 area=0
    leaf below cluster=-1 area=0
  )");
  // Comparing the written bytes also covers the order of the records, so the text has to produce
  // planes, sides and shaders in the same sequence as the preset. The node line may name its
  // leaves before they are described.
  EXPECT_EQ(bspgen::WriteLevel(fromText), bspgen::WriteLevel(Preset("floor")));
}

TEST(Bspgen, DescriptionStatements) {
  // A backslash at the end of a line carries the statement on, so the nine patch points below
  // belong to one patch statement.
  const bspgen::Level level = LevelFromText(R"(
    entity classname=worldspawn message="two words"
    shader liquid contents=0x20 flags=4
    box 0 0 0 64 64 64 shader=liquid side 1 0 1 64
    patch 3 3 shader=curve \
      0 0 0  32 0 0  64 0 0 \
      0 32 8  32 32 8  64 32 8 \
      0 64 0  32 64 0  64 64 0
    model
    box 100 0 0 132 32 32
    tree auto leafsize=1
    vis 0 0
  )");
  EXPECT_EQ(bspgen::CheckLevel(level), "");
  EXPECT_EQ(level.entities, "{\n\"classname\" \"worldspawn\"\n\"message\" \"two words\"\n}\n");
  // The text names only liquid and curve, and the box after the model statement gives no shader,
  // yet the level ends up with three records.
  ASSERT_EQ(level.shaders.size(), 3u);
  EXPECT_EQ(level.shaders[0].contentFlags, 0x20);
  EXPECT_EQ(level.shaders[0].surfaceFlags, 4);
  EXPECT_EQ(level.shaders[1].name, "curve");
  // Six sides come from the box itself and the seventh from the side clause, which is therefore
  // found at index 6 below.
  EXPECT_EQ(level.brushes[0].numSides, 7);
  const bspgen::PlaneRecord& slanted = level.planes[static_cast<size_t>(level.brushSides[6].plane)];
  // The normal 1 0 1 has length 1.41421, and both it and the distance are divided by that: 1 /
  // 1.41421 = 0.70711 and 64 / 1.41421 = 45.2548.
  EXPECT_FLOAT_EQ(slanted.normal.x, 0.70710677f);
  EXPECT_FLOAT_EQ(slanted.dist, 45.254833f);
  ASSERT_EQ(level.models.size(), 2u);
  // Model 0 is the world. The model statement opens model 1, and since one box came before it, its
  // brushes start at index 1.
  EXPECT_EQ(level.models[1].firstBrush, 1);
  EXPECT_EQ(level.models[1].numBrushes, 1);
  EXPECT_EQ(level.surfaces[0].patchWidth, 3);
  EXPECT_TRUE(level.visibility.present);
}

TEST(Bspgen, DescriptionMistakesNameTheirLine) {
  EXPECT_EQ(LevelTextError("box 0 0 0\n"), "line 1: three numbers expected");
  // Blank lines count, so the third line is reported although it holds the first statement.
  EXPECT_EQ(LevelTextError("\n\nbox 0 0 0 1 1 x\n"), "line 3: not a number: x");
  EXPECT_EQ(LevelTextError("shader a\nwall 1 2\n"), "line 2: unknown statement: wall");
  EXPECT_EQ(LevelTextError("patch 3 3 0 0 0\n"), "line 1: patch needs width x height points");
  EXPECT_EQ(LevelTextError("box 0 0 0 1 1 1 side 0 0 0 1\n"), "line 1: a side needs a normal");
  // A child may be described later than its node, so a missing name shows only after the rest is
  // read; the message still gives the line of the node that asked for it. The same goes for the
  // loop below, where node a is its own child.
  EXPECT_EQ(LevelTextError("node a z 0 b c\nleaf b\n"), "line 1: no node or leaf named c");
  EXPECT_EQ(LevelTextError("node a z 0 b a\nleaf b\n"), "line 1: the tree loops through a");
  EXPECT_EQ(LevelTextError("leaf a\nleaf a\n"), "line 2: name used twice: a");
}

TEST_F(CollisionTest, DemoLevelHasTwoAreasJoinedByItsDoor) {
  std::ifstream in(std::string(TAZU_SOURCE_DIR) + "/tools/bspgen/levels/arena1.txt");
  ASSERT_TRUE(in) << "demo level description missing";
  std::stringstream text;
  text << in.rdbuf();
  bspgen::LevelBuilder builder;
  std::string error;
  ASSERT_TRUE(bspgen::ParseDescription(text.str(), &builder, &error)) << error;
  const bspgen::Level level = builder.Build();
  ASSERT_EQ(bspgen::CheckLevel(level), "");
  // Fills the global cm that the checks below read, so it has to come before any CM_ query.
  Load(bspgen::WriteLevel(level));

  EXPECT_EQ(cm.numSubmodels, 2);
  EXPECT_EQ(cm.numAreas, 2);
  const float west[3] = {-256, 0, 24};
  const float east[3] = {256, 0, 24};
  const int westArea = CM_LeafArea(CM_LeafAtPoint(west));
  const int eastArea = CM_LeafArea(CM_LeafAtPoint(east));
  EXPECT_EQ(westArea, 0);
  EXPECT_EQ(eastArea, 1);
  EXPECT_EQ(CM_AreasAreConnected(westArea, eastArea), 0);
  // Connection between areas is a state changed at run time, not part of the loaded tree: the same
  // two areas are apart before this call and joined after it.
  CM_AdjustAreaPortalState(westArea, eastArea, true);  // the door opens
  EXPECT_EQ(CM_AreasAreConnected(westArea, eastArea), 1);

  // The ramp: solid under its slanted top, open above it; the pool is water.
  const float underRamp[3] = {-352, 192, 40};
  const float overRamp[3] = {-352, 192, 60};
  const float pool[3] = {-320, -128, 8};
  EXPECT_EQ(CM_ContentsAtPoint(underRamp, 0), 1);
  // At this x and y the slanted top lies between z 40 and z 60, so the two points catch a ramp
  // that is missing, too high or too low.
  EXPECT_EQ(CM_ContentsAtPoint(overRamp, 0), 0);
  EXPECT_EQ(CM_ContentsAtPoint(pool, 0), 0x20);
  const float doorway[3] = {0, 0, 64};
  // The second argument selects the model. The door is model 1, so the doorway is empty in the
  // world but solid in the door's own brushes, even with the portal opened above.
  EXPECT_EQ(CM_ContentsAtPoint(doorway, 0), 0);
  EXPECT_EQ(CM_ContentsAtPoint(doorway, 1), 1);
}

namespace {

// Runs bspgen from the build folder; returns its exit status and what it printed.
int RunBspgen(const std::string& arguments, std::string* output) {
  // The shell splits the arguments at blanks, and 2>&1 adds the error stream, so refusals also end
  // up in output.
  const std::string command = std::string(TAZU_BINARY_DIR) + "/bspgen " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[256];
  output->clear();
  while (fgets(buffer, sizeof(buffer), pipe)) *output += buffer;
  const int status = pclose(pipe);
  // pclose gives a wait status, not an exit code. A command ended by a signal has no exit code and
  // is reported as -1, like a pipe that could not be opened.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that is missing or cannot be opened gives an empty vector and no error, so callers have
// to check for that or compare with bytes known to be there.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Bspgen, CommandLineWritesPresetsAndDescriptions) {
  test::TempDir dir;
  std::string output;
  EXPECT_EQ(RunBspgen("rooms " + dir.Path() + "/rooms.bsp", &output), 0) << output;
  // The tool must write exactly what the library writes in this process, byte for byte.
  EXPECT_EQ(ReadBytes(dir.Path() + "/rooms.bsp"), bspgen::WriteLevel(Preset("rooms")));

  // Broken presets are written as they are; broken descriptions are refused.
  EXPECT_EQ(RunBspgen("bad-cycle " + dir.Path() + "/cycle.bsp", &output), 0) << output;
  EXPECT_EQ(ReadBytes(dir.Path() + "/cycle.bsp"), bspgen::WriteLevel(Preset("bad-cycle")));
  const std::string description = dir.Write("bad.txt", "box 0 0 0 8 8 8\nbox 1 2\n");
  EXPECT_EQ(RunBspgen(description + " " + dir.Path() + "/bad.bsp", &output), 1);
  EXPECT_EQ(output, "bspgen: " + description + ": line 2: three numbers expected\n");
  // The first argument is a preset name or the path of a description; this one is neither, so the
  // exit status is 1.
  EXPECT_EQ(RunBspgen("no-such-preset " + dir.Path() + "/x.bsp", &output), 1);
  EXPECT_EQ(RunBspgen("--list", &output), 0);
  EXPECT_NE(output.find("bad-patch33"), std::string::npos);
}

// Reads the file the build left in the game folder, so that step must have run before the test.
TEST_F(CollisionTest, BuildWritesTheDemoLevelIntoTheGameFolder) {
  const std::vector<uint8_t> bytes = ReadBytes(std::string(TAZU_BINARY_DIR) + "/gamedata/kvdemo/maps/arena1.bsp");
  // Stops here when the file is missing, before the loader is given zero bytes.
  ASSERT_FALSE(bytes.empty());
  Load(bytes);
  EXPECT_EQ(cm.numSubmodels, 2);
}
