// The tesselator's handlers: faces, triangle soups and curved grids of a loaded level against
// a python reading of the level file (grids at several distances, a grid too large for one
// batch emitted in strips that share their rows); polygon fans, flares, display lists, the
// bad and skipped surfaces; the entity shapes on a synthetic entity and view; the
// vertex-animated mesh of the model writer's files; and the overflow check.
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "mdlgen/mdl_file.h"
#include "mdlgen/mdl_shapes.h"
#include "common/lib/text.h"
#include "renderer/r_surface.h"
#include "renderer/world_fixture.h"

using rtest::LevelFromText;
using rtest::WorldTest;

namespace {

// One ended batch as the stage iterator saw it: 14 numbers a vertex (position, normal, both
// coordinate sets, colour) and the indexes.
struct batch_t {
  std::vector<std::array<double, 14>> vertexes;
  std::vector<uint32_t> indexes;
};
std::vector<batch_t> captured;

void Capture() {
  batch_t b;
  for (int i = 0; i < tess.vertexTotal; i++) {
    b.vertexes.push_back({tess.xyz[i][0], tess.xyz[i][1], tess.xyz[i][2], tess.normal[i][0], tess.normal[i][1],
                          tess.normal[i][2], tess.texCoords[i][0][0], tess.texCoords[i][0][1],
                          tess.texCoords[i][1][0], tess.texCoords[i][1][1], double(tess.vertexRGBA[i][0]),
                          double(tess.vertexRGBA[i][1]), double(tess.vertexRGBA[i][2]),
                          double(tess.vertexRGBA[i][3])});
  }
  b.indexes.assign(tess.indexes, tess.indexes + tess.indexTotal);
  captured.push_back(b);
}

class SurfaceTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    capture.wantsNormals = 1;
    capture.stageIterator = Capture;
    Y_strncpyz(capture.name, "capture", sizeof(capture.name));
    captured.clear();
    // The world seen from the origin along +x; the entity at the world's orientation.
    Math_AxisIdentity(backEnd.view.orient.axis);
    Math_AxisIdentity(backEnd.orient.axis);
    backEnd.currentEntity = &entity;
  }
  // The batches one surface makes from an empty batch.
  std::vector<batch_t> Tesselate(int32_t* surface) {
    captured.clear();
    RB_StartSurface(&capture, 0);
    rb_surfaceTable[*surface](surface);
    RB_EndSurface();
    return captured;
  }
  shaderrec_t capture{};
  rentity_t entity{};
};

std::map<int, std::vector<batch_t>> RunTessOracle(const bspgen::Level& level, const char* subdivisions, float viewX,
                                                  float lodError) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = bspgen::WriteLevel(level);
  const std::string path = dir.Write("level.bsp", std::string(bytes.begin(), bytes.end()));
  char numbers[64];
  snprintf(numbers, sizeof(numbers), " %g %g", viewX, lodError);
  const std::string command = std::string("cd ") + TAZU_SOURCE_DIR "/tests/renderer/oracle && python3 tess.py " +
                              path + " " + subdivisions + " " +
                              std::to_string(r_mapOverBrightBits->valueInt - rimg.overbrightShift) + numbers;
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) text.append(chunk, got);
  EXPECT_EQ(pclose(pipe), 0) << command;
  std::map<int, std::vector<batch_t>> out;
  std::istringstream lines(text);
  std::string line;
  int surface = -1;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string head;
    in >> head;
    if (head == "surface") {
      in >> surface;
    } else if (head == "batch") {
      out[surface].emplace_back();
    } else if (head == "v") {
      std::array<double, 14> v{};
      for (double& c : v) in >> c;
      out[surface].back().vertexes.push_back(v);
    } else if (head == "i") {
      uint32_t i;
      while (in >> i) out[surface].back().indexes.push_back(i);
    }
  }
  return out;
}

void ExpectBatches(const std::vector<batch_t>& got, const std::vector<batch_t>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t b = 0; b < got.size(); b++) {
    ASSERT_EQ(got[b].vertexes.size(), want[b].vertexes.size()) << what << " batch " << b;
    EXPECT_EQ(got[b].indexes, want[b].indexes) << what << " batch " << b;
    for (size_t v = 0; v < got[b].vertexes.size(); v++) {
      for (int c = 0; c < 14; c++) {
        ASSERT_NEAR(got[b].vertexes[v][c], want[b].vertexes[v][c], 1e-4)
            << what << " batch " << b << " vertex " << v << " field " << c;
      }
    }
  }
}

// The drawn world, a bumpy patch that subdivides past one batch, and two grids of one LoD
// group that stitch.
std::string TessLevel() {
  std::string text = rtest::kDrawnWorld;
  text += "patch 33 31 shader=textures/bumps";
  for (int j = 0; j < 31; j++) {
    for (int i = 0; i < 33; i++) {
      text += " " + std::to_string(200 + i * 8) + " " + std::to_string(j * 8) + " " +
              std::to_string(((i + j) % 2) * 24 + (i % 3) * 5);
    }
  }
  text +=
      "\npatch 3 3 shader=textures/curve group=1  0 200 0  32 200 16  64 200 0   0 232 0  32 232 16  64 232 0"
      "   0 264 0  32 264 16  64 264 0\n"
      "patch 3 3 shader=textures/curve group=1  0 264 0  32 264 16  64 264 0   0 296 0  32 296 40  64 296 0"
      "   0 328 0  32 328 64  64 328 0\n";
  return text;
}

}  // namespace

TEST_F(SurfaceTest, LevelSurfacesEqualTheOracleAtEveryDistance) {
  const bspgen::Level level = LevelFromText(TessLevel());
  Set("r_subdivisions", "1");
  Load(level);
  bool sawStrips = false;
  bool sawLargeGrid = false;
  const struct {
    float viewX;
    float lodError;
  } views[] = {{-100, 250}, {-3000, 250}, {-200000, 250}, {-100, -1}};
  for (const auto& view : views) {
    backEnd.view.orient.origin[0] = view.viewX;
    Set("r_lodCurveError", std::to_string(view.lodError).c_str());
    const auto oracle = RunTessOracle(level, "1", view.viewX, view.lodError);
    ASSERT_FALSE(oracle.empty());
    for (const auto& [surface, want] : oracle) {
      const auto got = Tesselate(worldData.surfaces[surface].data);
      ExpectBatches(got, want, "surface " + std::to_string(surface) + " from " + std::to_string(view.viewX));
      if (*worldData.surfaces[surface].data == STYPE_GRID) {
        const auto* grid = reinterpret_cast<const gridmesh_t*>(worldData.surfaces[surface].data);
        sawLargeGrid = sawLargeGrid || grid->width * grid->height > SHADER_MAX_VERTEXES;
        sawStrips = sawStrips || got.size() > 1;
      }
    }
  }
  EXPECT_TRUE(sawLargeGrid);
  EXPECT_TRUE(sawStrips);
}

TEST_F(SurfaceTest, LargeGridStripsShareRowsAndFarGridsKeepTheirCorners) {
  const bspgen::Level level = LevelFromText(TessLevel());
  Set("r_subdivisions", "1");
  Load(level);
  const gridmesh_t* big = nullptr;
  for (int i = 0; i < worldData.surfaceCount && !big; i++) {
    const auto* g = reinterpret_cast<const gridmesh_t*>(worldData.surfaces[i].data);
    if (g->surfaceType == STYPE_GRID && g->width * g->height > SHADER_MAX_VERTEXES) big = g;
  }
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->width, MAX_GRID_SIZE);
  Set("r_lodCurveError", "1e9");  // everything kept
  const auto strips = Tesselate(const_cast<int32_t*>(&big->surfaceType));
  ASSERT_GT(strips.size(), 1u);
  size_t rows = 0;
  for (size_t b = 0; b < strips.size(); b++) {
    ASSERT_EQ(strips[b].vertexes.size() % static_cast<size_t>(big->width), 0u);
    rows += strips[b].vertexes.size() / static_cast<size_t>(big->width) - 1;
    if (b > 0) {
      // The first row of a strip is the last row of the one before.
      for (int c = 0; c < big->width; c++) {
        const auto& last = strips[b - 1].vertexes[strips[b - 1].vertexes.size() - static_cast<size_t>(big->width) +
                                                  static_cast<size_t>(c)];
        EXPECT_EQ(strips[b].vertexes[static_cast<size_t>(c)], last);
      }
    }
  }
  EXPECT_EQ(rows, static_cast<size_t>(big->height - 1));
  // Far away a grid whose every inner error is too large keeps its four corners only; with
  // a negative curve error only errors of 0 or less stay.
  drawvertex_t vertexes[25] = {};
  for (int i = 0; i < 25; i++) {
    vertexes[i].xyz[0] = float(i % 5);
    vertexes[i].xyz[1] = float(i / 5);
  }
  const float errors[5] = {0, 1, 0.5f, 2, 0};
  gridmesh_t* small = R_NewGridMesh(5, 5, vertexes, errors, errors);
  const struct {
    float viewX;
    const char* lodError;
    size_t vertexCount;
  } cases[] = {{-1e7f, "250", 4}, {-100, "250", 25}, {-100, "-1", 4}};
  for (const auto& c : cases) {
    backEnd.view.orient.origin[0] = c.viewX;
    Set("r_lodCurveError", c.lodError);
    const auto got = Tesselate(&small->surfaceType);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].vertexes.size(), c.vertexCount) << c.viewX << " " << c.lodError;
    if (c.vertexCount == 4) {
      EXPECT_EQ(got[0].indexes, (std::vector<uint32_t>{0, 2, 1, 1, 2, 3}));
      EXPECT_EQ(got[0].vertexes[3][0], 4.0);
      EXPECT_EQ(got[0].vertexes[3][1], 4.0);
    }
  }
  R_ReleaseGridMesh(small);
}

TEST_F(SurfaceTest, PolygonsFlaresListsAndBadSurfaces) {
  polyvertex_t points[5];
  for (int i = 0; i < 5; i++) {
    points[i] = {{float(i), float(i * i), 1}, {0.5f * i, 1}, {uint8_t(i), 2, 3, 4}};
  }
  scenepoly_t poly{STYPE_POLY, 0, 0, 5, points};
  const auto fan = Tesselate(&poly.surfaceType);
  ASSERT_EQ(fan.size(), 1u);
  EXPECT_EQ(fan[0].indexes, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
  EXPECT_EQ(fan[0].vertexes[4][1], 16.0);
  EXPECT_EQ(fan[0].vertexes[3][6], 1.5);
  EXPECT_EQ(fan[0].vertexes[2][10], 2.0);

  flaresurface_t flare{STYPE_FLARE, {1, 2, 3}, {0, 0, 1}, {1, 1, 1}};
  const int before = backEnd.pc.flareAdds;
  Tesselate(&flare.surfaceType);
  EXPECT_EQ(backEnd.pc.flareAdds, before);
  Set("r_flares", "1");
  Tesselate(&flare.surfaceType);
  EXPECT_EQ(backEnd.pc.flareAdds, before + 1);

  int32_t list[2] = {STYPE_DISPLAY_LIST, 7};
  glr.Clear();
  Tesselate(list);
  EXPECT_EQ(glr.CallsStartingWith("CallList").size(), 1u);
  EXPECT_EQ(glr.CallsStartingWith("CallList 7").size(), 1u) << glr.Log();

  int32_t bad = STYPE_BAD;
  int32_t skip = STYPE_SKIP;
  host.ClearPrinted();
  EXPECT_TRUE(Tesselate(&bad).empty());
  EXPECT_TRUE(Tesselate(&bad).empty());
  EXPECT_TRUE(Tesselate(&skip).empty());
  EXPECT_EQ(host.Printed(), "Bad surface tesselated.\nBad surface tesselated.\n");
}

TEST_F(SurfaceTest, OverflowFlushesAndRefusesTooLargeRequests) {
  RB_StartSurface(&capture, 0);
  tess.vertexTotal = 990;
  tess.indexTotal = 30;
  RB_CheckOverflow(9, 6);  // fits
  EXPECT_TRUE(captured.empty());
  RB_CheckOverflow(10, 6);  // 1000 vertexes would fill it
  EXPECT_EQ(captured.size(), 1u);
  EXPECT_EQ(tess.vertexTotal, 0);
  struct Case {
    int vertexes, indexes;
    const char* message;
  } cases[] = {{1000, 3, "RB_CheckOverflow: verts > MAX (1000 > 1000)"},
               {12, 6000, "RB_CheckOverflow: indices > MAX (6000 > 6000)"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorLevel([&] { RB_CheckOverflow(c.vertexes, c.indexes); }), ERRC_DROP);
    EXPECT_EQ(LastError(), c.message);
  }
}

TEST_F(SurfaceTest, EntityShapes) {
  sceneentity_t& e = entity.entity;
  backEnd.view.orient.origin[0] = -100;
  int32_t surface = STYPE_ENTITY;
  // Sprites: the view's left and up axes scaled by the radius, turned by the rotation, left
  // negated in a mirror.
  const struct {
    float rotation;
    int mirror;
  } sprites[] = {{0, 0}, {90, 0}, {30, 1}};
  for (const auto& s : sprites) {
    e = sceneentity_t{};
    e.reType = RTYPE_SPRITE;
    e.origin[0] = 10;
    e.origin[2] = 5;
    e.radius = 8;
    e.rotation = s.rotation;
    e.colorRGBA[0] = 9;
    backEnd.view.mirrorView = s.mirror;
    const auto quad = Tesselate(&surface);
    ASSERT_EQ(quad.size(), 1u);
    EXPECT_EQ(quad[0].indexes, (std::vector<uint32_t>{0, 1, 3, 3, 1, 2}));
    const double a = s.rotation * M_PI / 180;
    // Corner 0 is origin + left + up with left = (0, c r, -s r) and up = (0, s r, c r).
    const double leftY = std::cos(a) * 8 * (s.mirror ? -1 : 1);
    const double leftZ = -std::sin(a) * 8 * (s.mirror ? -1 : 1);
    const double upY = std::sin(a) * 8;
    const double upZ = std::cos(a) * 8;
    const double signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    const double st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++) {
      EXPECT_NEAR(quad[0].vertexes[i][0], 10, 1e-5);
      EXPECT_NEAR(quad[0].vertexes[i][1], signs[i][0] * leftY + signs[i][1] * upY, 1e-4) << s.rotation << " " << i;
      EXPECT_NEAR(quad[0].vertexes[i][2], 5 + signs[i][0] * leftZ + signs[i][1] * upZ, 1e-4) << s.rotation << " " << i;
      EXPECT_EQ(quad[0].vertexes[i][3], -1.0);  // the negated view forward
      EXPECT_EQ(quad[0].vertexes[i][6], st[i][0]);
      EXPECT_EQ(quad[0].vertexes[i][9], st[i][1]);
      EXPECT_EQ(quad[0].vertexes[i][10], 9.0);
    }
  }
  backEnd.view.mirrorView = 0;

  // A rail core: four corners a span across the line as seen from the view.
  e = sceneentity_t{};
  e.reType = RTYPE_RAIL_CORE;
  e.prevOrigin[1] = -64;
  e.origin[1] = 64;
  e.colorRGBA[0] = 200;
  e.colorRGBA[1] = 100;
  const auto core = Tesselate(&surface);
  ASSERT_EQ(core.size(), 1u);
  ASSERT_EQ(core[0].vertexes.size(), 4u);
  EXPECT_EQ(core[0].indexes, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  EXPECT_NEAR(std::fabs(core[0].vertexes[0][2] - core[0].vertexes[1][2]), 12, 1e-4);  // 2 x r_railCoreWidth
  EXPECT_NEAR(core[0].vertexes[2][6], 128.0 / 256, 1e-6);
  EXPECT_EQ(core[0].vertexes[0][10], 50.0);  // a quarter on the first corner
  EXPECT_EQ(core[0].vertexes[1][10], 200.0);

  // Rail rings: one set below a segment's length; of 10 segments 9, starting one in.
  const struct {
    float length;
    size_t quads;
    double firstX;
  } rails[] = {{20, 1, 0}, {320, 9, 32}};
  for (const auto& r : rails) {
    e = sceneentity_t{};
    e.reType = RTYPE_RAIL_RINGS;
    e.origin[0] = r.length;
    const auto rings = Tesselate(&surface);
    ASSERT_EQ(rings.size(), 1u);
    ASSERT_EQ(rings[0].vertexes.size(), 4 * r.quads) << r.length;
    EXPECT_NEAR(rings[0].vertexes[0][0], r.firstX, 1e-4);
    EXPECT_NEAR(std::hypot(rings[0].vertexes[0][1], rings[0].vertexes[0][2]), 0.25 * 16, 1e-4);
    if (r.quads > 1) {
      EXPECT_NEAR(rings[0].vertexes[4][0], r.firstX + 32, 1e-4);
    }
  }

  // Ends from the module past any level, or no numbers: held to the longest line a level has
  // (131072 units, 4096 segments of 32) or to none; the core and the bolt take the same length.
  const struct {
    float end;
    size_t quads;
  } far[] = {{1e30f, 4095}, {INFINITY, 4095}, {NAN, 1}};
  for (const auto& f : far) {
    for (const int reType : {RTYPE_RAIL_RINGS, RTYPE_RAIL_CORE, RTYPE_LIGHTNING}) {
      e = sceneentity_t{};
      e.reType = reType;
      e.origin[0] = f.end;
      size_t vertexes = 0;
      for (const auto& batch : Tesselate(&surface)) {
        vertexes += batch.vertexes.size();
      }
      const size_t expected = reType == RTYPE_RAIL_RINGS ? 4 * f.quads : reType == RTYPE_RAIL_CORE ? 4 : 16;
      EXPECT_EQ(vertexes, expected) << f.end << " " << reType;
    }
  }

  // Lightning: four cores turned 45 degrees apart.
  e = sceneentity_t{};
  e.reType = RTYPE_LIGHTNING;
  e.prevOrigin[1] = 100;
  const auto bolt = Tesselate(&surface);
  ASSERT_EQ(bolt.size(), 1u);
  EXPECT_EQ(bolt[0].vertexes.size(), 16u);

  // A beam and the axis marker draw straight through GL; a beam of no length draws nothing.
  const struct {
    int reType;
    float prevX;
    const char* first;
    size_t vertexCalls;
  } direct[] = {{RTYPE_BEAM, 50, "Begin 5", 14}, {RTYPE_BEAM, 0, nullptr, 0}, {RTYPE_MODEL, 0, "LineWidth 3", 6}};
  for (const auto& d : direct) {
    e = sceneentity_t{};
    e.reType = d.reType;
    e.prevOrigin[0] = d.prevX;
    glr.Clear();
    EXPECT_TRUE(Tesselate(&surface).empty());
    const size_t vertexCalls = glr.CallsStartingWith("Vertex3").size();
    EXPECT_EQ(vertexCalls, d.vertexCalls) << d.reType << glr.Log();
    if (d.first) {
      EXPECT_EQ(glr.CallsStartingWith(d.first).size(), 1u) << glr.Log();
    }
  }
}

TEST_F(SurfaceTest, MeshFramesBlendPositionsAndNormals) {
  mdlgen::Model model;
  ASSERT_TRUE(mdlgen::MakePreset("box", 3, &model));
  const std::vector<uint8_t> bytes = mdlgen::WriteModel(model);
  std::vector<uint8_t> held(bytes);
  const auto* header = reinterpret_cast<const meshheader_t*>(held.data());
  auto* mesh = MeshPart<meshsurface_t>(held.data(), header->surfaceOffset);
  mesh->identifier = STYPE_MD3;
  const mdlgen::Surface& file = model.surfaces[0];
  const struct {
    int frame, prevFrame;
    float weight;
  } cases[] = {{1, 1, 0.7f}, {2, 0, 0.0f}, {2, 1, 0.25f}, {0, 2, 1.0f}};
  for (const auto& c : cases) {
    entity.entity = sceneentity_t{};
    entity.entity.frame = c.frame;
    entity.entity.prevFrame = c.prevFrame;
    entity.entity.prevFrameWeight = c.weight;
    capture.wantsNormals = 0;  // normals are written all the same
    const auto got = Tesselate(&mesh->identifier);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].vertexes.size(), file.st.size());
    const float w = c.frame == c.prevFrame ? 0.0f : c.weight;
    for (size_t v = 0; v < file.st.size(); v++) {
      const mdlgen::Vertex& now = file.frames[static_cast<size_t>(c.frame)][v];
      const mdlgen::Vertex& before = file.frames[static_cast<size_t>(c.prevFrame)][v];
      for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(got[0].vertexes[v][k], (now.xyz[k] * (1 - w) + before.xyz[k] * w) / 64.0, 1e-4);
      }
      // The renderer's sine table runs one turn over 1023 steps, so a byte of angle is 4
      // steps of it and a quarter turn 256.
      auto table = [](int i) { return std::sin((i & 1023) * 2 * M_PI / 1023); };
      auto decode = [&](const mdlgen::Vertex& x, double out[3]) {
        const int lat4 = x.latitude * 4;
        const int lng4 = x.longitude * 4;
        out[0] = table(lat4 + 256) * table(lng4);
        out[1] = table(lat4) * table(lng4);
        out[2] = table(lng4 + 256);
      };
      double n1[3];
      double n0[3];
      decode(now, n1);
      decode(before, n0);
      double n[3];
      double length = 0;
      for (int k = 0; k < 3; k++) {
        n[k] = w == 0 ? n1[k] : n0[k] * w + n1[k] * (1 - w);
        length += n[k] * n[k];
      }
      for (int k = 0; k < 3; k++) {
        const double want = w == 0 ? n[k] : n[k] / std::sqrt(length);
        EXPECT_NEAR(got[0].vertexes[v][3 + k], want, 2e-3) << v << " " << k;
      }
      EXPECT_EQ(got[0].vertexes[v][6], file.st[v][0]);
      EXPECT_EQ(got[0].vertexes[v][7], file.st[v][1]);
    }
    ASSERT_EQ(got[0].indexes.size(), file.triangles.size() * 3);
    for (size_t t = 0; t < file.triangles.size(); t++) {
      for (int k = 0; k < 3; k++) EXPECT_EQ(got[0].indexes[t * 3 + k], static_cast<uint32_t>(file.triangles[t][k]));
    }
  }
}
