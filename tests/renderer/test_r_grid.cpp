// Curved-surface grids of loaded levels held against a python run of the grid building
// (subdivision, points put on the curve, straight lines removed, turning, wrapped normals)
// and of the world passes (stitching within LoD groups, shared errors); and every grid vertex
// on its patch's biquadratic surface.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "bspgen/bsp_presets.h"
#include "renderer/world_fixture.h"

using rtest::LevelFromText;
using rtest::WorldTest;

namespace {

struct oraclegrid_t {
  int surface = 0;
  int width = 0;
  int height = 0;
  std::vector<double> columns;
  std::vector<double> rows;
  std::vector<std::vector<double>> vertexes;  // 14 numbers each
};

struct oracle_t {
  int stitched = -1;
  std::vector<oraclegrid_t> grids;
};

std::vector<double> Numbers(std::istringstream& line) {
  std::vector<double> out;
  std::string word;
  while (line >> word) out.push_back(std::strtod(word.c_str(), nullptr));
  return out;
}

oracle_t RunOracle(const bspgen::Level& level, const char* subdivisions) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = bspgen::WriteLevel(level);
  const std::string path = dir.Write("level.bsp", std::string(bytes.begin(), bytes.end()));
  const std::string command =
      std::string("python3 ") + TAZU_SOURCE_DIR "/tests/renderer/oracle/grids.py " + path + " " + subdivisions + " " +
      std::to_string(r_mapOverBrightBits->valueInt - rimg.overbrightShift);
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, got);
  EXPECT_EQ(pclose(pipe), 0) << command;
  oracle_t oracle;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string head;
    in >> head;
    if (head == "stitched") {
      in >> oracle.stitched;
    } else if (head == "grid") {
      oracle.grids.emplace_back();
      in >> oracle.grids.back().surface >> oracle.grids.back().width >> oracle.grids.back().height;
    } else if (head == "columns") {
      oracle.grids.back().columns = Numbers(in);
    } else if (head == "rows") {
      oracle.grids.back().rows = Numbers(in);
    } else if (head == "v") {
      oracle.grids.back().vertexes.push_back(Numbers(in));
    }
  }
  return oracle;
}

// Patches of one LoD group meeting edge to edge, the second bent more along its far row so
// that it is subdivided more; with `group` off each is in a group of its own.
std::string StitchLevel(bool group) {
  const std::string g = group ? " group=1" : "";
  return "shader textures/floor contents=1\n"
         "draw\n"
         "box -64 -64 -16  256 256 0 shader=textures/floor\n"
         "patch 3 3 shader=textures/curve" + g +
         "  0 0 0  32 0 16  64 0 0   0 32 0  32 32 16  64 32 0   0 64 0  32 64 16  64 64 0\n"
         "patch 3 3 shader=textures/curve" + g +
         "  0 64 0  32 64 16  64 64 0   0 96 0  32 96 40  64 96 0   0 128 0  32 128 64  64 128 0\n"
         "patch 5 3 shader=textures/curve" + g +
         "  64 0 0  80 0 30  96 0 0  112 0 -30  128 0 0"
         "  64 32 0  80 32 30  96 32 0  112 32 -30  128 32 0"
         "  64 64 0  80 64 30  96 64 0  112 64 -30  128 64 0\n";
}

void ExpectGridsMatch(const oracle_t& oracle, const char* what) {
  ASSERT_FALSE(oracle.grids.empty()) << what;
  for (const oraclegrid_t& want : oracle.grids) {
    const int32_t* data = worldData.surfaces[want.surface].data;
    ASSERT_EQ(*data, STYPE_GRID) << what << " surface " << want.surface;
    const gridmesh_t* grid = reinterpret_cast<const gridmesh_t*>(data);
    ASSERT_EQ(grid->width, want.width) << what << " surface " << want.surface;
    ASSERT_EQ(grid->height, want.height) << what << " surface " << want.surface;
    EXPECT_EQ(grid->inZone, 0);
    for (int i = 1; i + 1 < grid->width; i++) {
      EXPECT_NEAR(grid->columnErrors[i], want.columns[static_cast<size_t>(i)], 1e-4) << what << " column " << i;
    }
    for (int j = 1; j + 1 < grid->height; j++) {
      EXPECT_NEAR(grid->rowErrors[j], want.rows[static_cast<size_t>(j)], 1e-4) << what << " row " << j;
    }
    for (int k = 0; k < grid->width * grid->height; k++) {
      const drawvertex_t& v = grid->vertexes[k];
      const float got[14] = {v.xyz[0],        v.xyz[1],        v.xyz[2],   v.st[0],    v.st[1],
                             v.lightmapST[0], v.lightmapST[1], v.normal[0], v.normal[1], v.normal[2],
                             float(v.color[0]), float(v.color[1]), float(v.color[2]), float(v.color[3])};
      const std::vector<double>& w = want.vertexes[static_cast<size_t>(k)];
      for (int c = 0; c < 14; c++) {
        EXPECT_NEAR(got[c], w[static_cast<size_t>(c)], 1e-4)
            << what << " surface " << want.surface << " vertex " << k << " field " << c;
      }
    }
  }
}

}  // namespace

TEST_F(WorldTest, GridsEqualTheOracleAtEverySubdivision) {
  bspgen::Level patches;
  ASSERT_TRUE(bspgen::MakePreset("patches", &patches));
  const struct {
    const char* name;
    bspgen::Level level;
  } levels[] = {{"patches", patches}, {"stitch", LevelFromText(StitchLevel(true))}};
  for (const auto& l : levels) {
    for (const char* subdivisions : {"4", "1", "16"}) {
      Set("r_subdivisions", subdivisions);
      host.ClearPrinted();
      rmod.count = 1;
      Load(l.level);
      const oracle_t oracle = RunOracle(l.level, subdivisions);
      const std::string what = std::string(l.name) + " at " + subdivisions;
      ExpectGridsMatch(oracle, what.c_str());
      EXPECT_NE(host.Printed().find("stitched " + std::to_string(oracle.stitched) + " LoD cracks\n"),
                std::string::npos)
          << what << " " << host.Printed();
    }
  }
}

TEST_F(WorldTest, StitchingStaysInsideLodGroups) {
  Set("r_subdivisions", "4");
  Load(LevelFromText(StitchLevel(true)));
  const oracle_t grouped = RunOracle(LevelFromText(StitchLevel(true)), "4");
  EXPECT_GT(grouped.stitched, 0);
  EXPECT_NE(host.Printed().find("stitched " + std::to_string(grouped.stitched) + " LoD cracks\n"), std::string::npos);
  host.ClearPrinted();
  rmod.count = 1;
  Load(LevelFromText(StitchLevel(false)));
  EXPECT_NE(host.Printed().find("stitched 0 LoD cracks\n"), std::string::npos);
  // The flat 3 x 3 of the preset is a 2 x 2 grid; the tall 31 x 33 turns wide.
  bspgen::Level patches;
  ASSERT_TRUE(bspgen::MakePreset("patches", &patches));
  rmod.count = 1;
  Load(patches);
  int grids = 0;
  for (int i = 0; i < worldData.surfaceCount; i++) {
    if (*worldData.surfaces[i].data != STYPE_GRID) continue;
    const auto* grid = reinterpret_cast<const gridmesh_t*>(worldData.surfaces[i].data);
    if (grids == 0) {
      EXPECT_EQ(grid->width, 2);
      EXPECT_EQ(grid->height, 2);
    }
    EXPECT_GE(grid->width, grid->height);
    grids++;
  }
  EXPECT_EQ(grids, 5);
}

// x and y of the control points are evenly spaced, so the surface's parameters of a vertex
// follow from its x and y; its z must be the biquadratic Bezier surface's there.
TEST_F(WorldTest, GridVertexesLieOnTheBezierSurface) {
  const int width = 5;
  const int height = 7;
  auto controlZ = [](int i, int j) { return static_cast<float>(((i * 7 + j * 13) % 11) * 6 - 30); };
  std::string text = "shader textures/floor contents=1\ndraw\nbox -64 -64 -64  256 256 -48 shader=textures/floor\n";
  text += "patch 5 7 shader=textures/curve";
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i++) {
      text += " " + std::to_string(i * 32) + " " + std::to_string(j * 24) + " " + std::to_string(controlZ(i, j));
    }
  }
  text += "\n";
  for (const char* subdivisions : {"4", "0.5"}) {
    Set("r_subdivisions", subdivisions);
    rmod.count = 1;
    Load(LevelFromText(text));
    const auto* grid = reinterpret_cast<const gridmesh_t*>(worldData.surfaces[0].data);
    ASSERT_EQ(grid->surfaceType, STYPE_GRID);
    EXPECT_GT(grid->width * grid->height, width * height);
    for (int k = 0; k < grid->width * grid->height; k++) {
      const drawvertex_t& v = grid->vertexes[k];
      const double u = v.xyz[0] / 64.0;  // 0..2 across the two pieces along x
      const double w = v.xyz[1] / 48.0;  // 0..3 across the three pieces along y
      const int pu = std::min(static_cast<int>(u), 1);
      const int pw = std::min(static_cast<int>(w), 2);
      const double s = u - pu;
      const double t = w - pw;
      const double bs[3] = {(1 - s) * (1 - s), 2 * s * (1 - s), s * s};
      const double bt[3] = {(1 - t) * (1 - t), 2 * t * (1 - t), t * t};
      double z = 0;
      for (int a = 0; a < 3; a++) {
        for (int b = 0; b < 3; b++) z += bs[a] * bt[b] * controlZ(pu * 2 + a, pw * 2 + b);
      }
      EXPECT_NEAR(v.xyz[2], z, 1e-3) << subdivisions << " vertex " << k << " at " << u << ", " << w;
    }
  }
}

// The normal pass takes eight vertexes at a time where the processor can and four elsewhere:
// both must give the same bits, across seams, on folded edges, with vertexes in one place and
// on grids of every lane remainder.
TEST_F(WorldTest, GridNormalsAreTheSameFourOrEightAtATime) {
  const struct {
    const char* name;
    int width, height;
    float (*z)(int i, int j);
    bool cylinder;  // the first and last columns meet
  } shapes[] = {
      {"bumps 13 x 9", 13, 9, [](int i, int j) { return static_cast<float>(((i * 7 + j * 13) % 11) * 6 - 30); }, false},
      {"cylinder 9 x 5", 9, 5, [](int, int j) { return j * 24.0f; }, true},
      {"folded 7 x 3", 7, 3, [](int i, int) { return i == 3 ? 0.0f : 8.0f * (i % 2); }, false},
      {"wide 65 x 15", 65, 15, [](int i, int j) { return static_cast<float>((i * j) % 5) * 3.0f; }, false},
      {"line 1 x 7", 1, 7, [](int, int j) { return j * 1.5f; }, false},
      {"flat 2 x 2", 2, 2, [](int, int) { return 0.0f; }, false},
  };
  Set("r_subdivisions", "4");
  for (const auto& shape : shapes) {
    std::vector<drawvertex_t> points(static_cast<size_t>(shape.width * shape.height));
    for (int j = 0; j < shape.height; j++) {
      for (int i = 0; i < shape.width; i++) {
        drawvertex_t& v = points[static_cast<size_t>(j * shape.width + i)];
        v = drawvertex_t{};
        if (shape.cylinder) {
          const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(shape.width - 1);
          v.xyz[0] = i == shape.width - 1 ? 64.0f : 64.0f * std::cos(a);
          v.xyz[1] = i == shape.width - 1 ? 0.0f : 64.0f * std::sin(a);
        } else {
          // Columns 2 and 3 of the folded shape are in one place.
          v.xyz[0] = static_cast<float>((shape.name[0] == 'f' && i == 3 ? 2 : i) * 16);
          v.xyz[1] = static_cast<float>(j * 16);
        }
        v.xyz[2] = shape.z(i, j);
      }
    }
    gridmesh_t* grids[2];
    for (int pass = 0; pass < 2; pass++) {
      R_GridNormalLanes(pass == 0 ? 4 : 0);
      grids[pass] = R_BuildPatchGrid(shape.width, shape.height, points.data());
    }
    R_GridNormalLanes(0);
    ASSERT_EQ(grids[0]->width, grids[1]->width) << shape.name;
    ASSERT_EQ(grids[0]->height, grids[1]->height) << shape.name;
    bool someNormal = false;
    for (int k = 0; k < grids[0]->width * grids[0]->height; k++) {
      const float* four = grids[0]->vertexes[k].normal;
      const float* eight = grids[1]->vertexes[k].normal;
      EXPECT_EQ(memcmp(four, eight, sizeof(vec3f_t)), 0)
          << shape.name << " vertex " << k << ": " << four[0] << " " << four[1] << " " << four[2] << " against "
          << eight[0] << " " << eight[1] << " " << eight[2];
      someNormal = someNormal || four[0] != 0 || four[1] != 0 || four[2] != 0;
    }
    // A line has no normals; every other shape has some.
    EXPECT_EQ(someNormal, shape.width > 1) << shape.name;
    for (gridmesh_t* g : grids) R_ReleaseGridMesh(g);
  }
}

// A grid whose last row lies along its first at half the density stitches into itself (its
// first row's vertexes go into the last, each insertion adding a column to both rows, until
// the two rows no longer pair up: 7 columns); moved off the first row it takes nothing.
// Stitching passes over a grid against itself only where two vertexes of its edges meet,
// which the folded one has.
TEST_F(WorldTest, AFoldedGridStitchesIntoItself) {
  for (const float lastRowY : {0.0f, 32.0f}) {
    drawvertex_t vertexes[10] = {};
    for (int i = 0; i < 5; i++) {
      vertexes[i].xyz[0] = static_cast<float>(i * 8);
      vertexes[5 + i].xyz[0] = static_cast<float>(i * 16);
      vertexes[5 + i].xyz[1] = lastRowY;
    }
    const float columnErrors[5] = {0, 1, 1, 1, 0};
    const float rowErrors[2] = {0, 0};
    worldsurface_t surface{};
    surface.data = &R_NewGridMesh(5, 2, vertexes, columnErrors, rowErrors)->surfaceType;
    bspworld_t world{};
    world.surfaces = &surface;
    world.surfaceCount = 1;
    host.ClearPrinted();
    R_StitchPatchGroups(&world);
    const auto* grid = reinterpret_cast<gridmesh_t*>(surface.data);
    if (lastRowY == 0) {
      EXPECT_EQ(grid->width, 12);
      EXPECT_NE(host.Printed().find("stitched 7 LoD cracks\n"), std::string::npos) << host.Printed();
      // Every vertex of the last row now lies on the first's line, ordered along it.
      for (int i = 1; i < grid->width; i++) {
        EXPECT_LT(grid->vertexes[grid->width + i - 1].xyz[0], grid->vertexes[grid->width + i].xyz[0]) << i;
      }
    } else {
      EXPECT_EQ(grid->width, 5);
      EXPECT_NE(host.Printed().find("stitched 0 LoD cracks\n"), std::string::npos) << host.Printed();
    }
    R_ReleaseGridMesh(reinterpret_cast<gridmesh_t*>(surface.data));
  }
}
