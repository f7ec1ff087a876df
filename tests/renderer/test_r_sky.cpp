// The sky on the recording GL driver: the sky triangles' clipping into face rectangles as a
// table, the far box's strips with their points and picture coordinates, the cloud layer
// built into the batch, the switches (r_fastsky, r_showsky), a box shown as "-", the vertex
// limit, and the cloud coordinates against a python working from the sphere's geometry
// (tests/renderer/oracle/sky.py).
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/r_sky.h"
#include "renderer/renderer_fixture.h"

namespace {

using rtest::RendererTest;
using test::GlCall;

constexpr float kEmptyMin = 9999.0f;
constexpr float kEmptyMax = -9999.0f;

class SkyTest : public RendererTest {
 protected:
  void SetUp() override {
    for (const char* side : {"rt", "bk", "lf", "ft", "up", "dn"}) {
      WriteImage(std::string("env/box_") + side + ".tga");
    }
    WriteImage("clouds.tga");
    files.Write("scripts/sky.shader",
                "sky/box\n{\nskyparms env/box 512 -\n}\n"
                "sky/clouds\n{\nskyparms - 256 -\n{\nmap clouds.tga\n}\n}\n"
                "sky/two\n{\nskyparms env/box 512 -\n{\nmap clouds.tga\n}\n{\nmap clouds.tga\nblendfunc blend\n}\n}\n"
                "sky/three\n{\nskyparms - 512 -\n{\nmap clouds.tga\n}\n{\nmap clouds.tga\nblendfunc blend\n}\n"
                "{\nmap clouds.tga\nblendfunc blend\n}\n}\n");
    ASSERT_TRUE(Start());
    for (const char* name : {"sky/box", "sky/clouds", "sky/two", "sky/three"}) {
      ASSERT_FALSE(R_FindOrCreateShader(name, LMKIND_NONE, 1)->isDefaulted) << name;
    }
    backEnd.view = viewdef_t{};
    Math_CopyVector(kEye, backEnd.view.orient.origin);
    backEnd.view.zFar = 1750.0f;  // a box of half-size 1000
    glr.Clear();
  }
  // A sky batch of the shader holding triangles given relative to the eye.
  void Batch(const char* shaderName, const std::vector<std::vector<float>>& triangles) {
    shaderrec_t* shader = R_FindOrCreateShader(shaderName, LMKIND_NONE, 1);
    ASSERT_EQ(shader->stageIterator, RB_StageIteratorSky) << shaderName;
    RB_StartSurface(shader, 0);
    for (const std::vector<float>& t : triangles) {
      for (int p = 0; p < 3; p++) {
        for (int c = 0; c < 3; c++) tess.xyz[tess.vertexTotal][c] = kEye[c] + t[p * 3 + c];
        tess.indexes[tess.indexTotal++] = static_cast<uint32_t>(tess.vertexTotal++);
      }
    }
  }
  // The twelve triangles of the whole cube around the eye.
  static std::vector<std::vector<float>> Cube() {
    std::vector<std::vector<float>> out;
    for (int axis = 0; axis < 3; axis++) {
      for (float sign : {1.0f, -1.0f}) {
        const int u = (axis + 1) % 3;
        const int v = (axis + 2) % 3;
        float corners[4][3];
        const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int k = 0; k < 4; k++) {
          corners[k][axis] = 1000 * sign;
          corners[k][u] = 1000 * signs[k][0];
          corners[k][v] = 1000 * signs[k][1];
        }
        const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& tri : triangles) {
          std::vector<float> t;
          for (int k : tri) t.insert(t.end(), corners[k], corners[k] + 3);
          out.push_back(t);
        }
      }
    }
    return out;
  }
  std::vector<std::string> Calls(const std::string& prefix) { return glr.CallsStartingWith(prefix); }
  static constexpr vec3f_t kEye = {100, 200, 300};
};

TEST_F(SkyTest, TrianglesWidenTheRectanglesOfTheFacesTheyCover) {
  struct face_t {
    int face;
    float mins[2], maxs[2];
  };
  struct row_t {
    const char* what;
    std::vector<float> triangle;
    std::vector<face_t> faces;  // every other face stays empty
  };
  const float third = 2.0f / 3.0f;
  const row_t rows[] = {
      {"small, straight above", {10, 0, 100, -10, 10, 100, -10, -10, 100}, {{4, {-0.1f, -0.1f}, {0.1f, 0.1f}}}},
      {"straight below", {10, 0, -100, -10, 10, -100, -10, -10, -100}, {{5, {-0.1f, -0.1f}, {0.1f, 0.1f}}}},
      {"ahead, split by a plane on the same face", {100, -50, 0, 100, 50, 20, 100, 0, -30},
       {{0, {-0.5f, -0.3f}, {0.5f, 0.2f}}}},
      {"across the diagonal between ahead and left", {100, 50, 0, 100, 150, 0, 100, 150, 10},
       {{0, {-1, 0}, {-0.5f, 0.05f}}, {2, {third, 0}, {1, 1 / 15.0f}}}},
      // (100, 100, -20) is on the plane: the lowest point of both halves.
      {"a point on the splitting plane goes to both halves", {100, 100, -20, 100, 50, 0, 100, 150, 10},
       {{0, {-1, -0.2f}, {-0.5f, 0.05f}}, {2, {third, -0.2f}, {1, 1 / 15.0f}}}},
      {"one point behind: an empty rectangle at its place", {-100, 0, 0, -100, 0, 0, -100, 0, 0},
       {{1, {0, 0}, {0, 0}}}},
  };
  Set("r_fastsky", "0");
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    Batch("sky/box", {row.triangle});
    R_ClearSkyFaces();
    RB_StageIteratorSky();
    for (int face = 0; face < 6; face++) {
      SCOPED_TRACE(face);
      float mins[2] = {kEmptyMin, kEmptyMin};
      float maxs[2] = {kEmptyMax, kEmptyMax};
      for (const face_t& f : row.faces) {
        if (f.face == face) {
          mins[0] = f.mins[0], mins[1] = f.mins[1], maxs[0] = f.maxs[0], maxs[1] = f.maxs[1];
        }
      }
      for (int c = 0; c < 2; c++) {
        EXPECT_NEAR(rsky.faceMins[face][c], mins[c], 1e-5f);
        EXPECT_NEAR(rsky.faceMaxs[face][c], maxs[c], 1e-5f);
      }
    }
    tess.indexTotal = 0;
  }
}

TEST_F(SkyTest, APolygonOfMoreThanSixtyTwoPointsIsADrop) {
  std::vector<vec3f_t> points(63);
  for (size_t i = 0; i < points.size(); i++) {
    const float a = static_cast<float>(i) * 0.1f;
    points[i][0] = 10 * std::cos(a);
    points[i][1] = 10 * std::sin(a);
    points[i][2] = 100;
  }
  R_ClearSkyFaces();
  EXPECT_EQ(ErrorLevel([&] { R_ClipSkyPolygon(62, points.data(), 0); }), -1);
  EXPECT_LT(rsky.faceMins[4][0], 0.0f);
  EXPECT_EQ(ErrorLevel([&] { R_ClipSkyPolygon(63, points.data(), 0); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "ClipSkyPolygon: MAX_CLIP_VERTS");
}

TEST_F(SkyTest, TheFarBoxDrawsTheVisibleGridOfEachFaceAtTheFarEnd) {
  Batch("sky/box", {{10, 0, 100, -10, 10, 100, -10, -10, 100}});
  const shaderrec_t* shader = tess.shader;
  RB_EndSurface();
  // Face 4 from -0.1..0.1 snaps to -0.25..0.25: rows t = -1, 0 of three columns each.
  EXPECT_EQ(Calls("BindTexture"), (std::vector<std::string>{GlCall("BindTexture", GL_TEXTURE_2D,
                                                                   shader->sky.farBoxImages[4]->glTexName)}));
  EXPECT_EQ(Calls("Begin"), (std::vector<std::string>(2, GlCall("Begin", GL_TRIANGLE_STRIP))));
  EXPECT_EQ(Calls("Vertex3fv").size(), 12u);
  EXPECT_EQ(Calls("DepthRange"), (std::vector<std::string>{"DepthRange 1 1", "DepthRange 0 1"}));
  EXPECT_TRUE(glr.Called(GlCall("Color3f", rimg.identityLightScale, rimg.identityLightScale, rimg.identityLightScale)));
  EXPECT_FALSE(glr.Called("DrawElements")) << "a box with no cloud stages draws no clouds";
  EXPECT_EQ(backEnd.skyRenderedThisView, 1);
  // The first vertex is face 4's point (s, t) = (-1/4, -1/4) of a box of half-size 1000,
  // around the eye; its picture coordinates ((s + 1) / 2, 1 - (t + 1) / 2).
  const std::vector<std::string> coords = Calls("TexCoord2fv");
  EXPECT_EQ(Calls("Vertex3fv")[0], GlCall("Vertex3fv", kEye[0] + 250.0f, kEye[1] + 250.0f, kEye[2] + 1000.0f));
  EXPECT_EQ(coords[0], GlCall("TexCoord2fv", 0.375f, 0.625f));
  EXPECT_EQ(Calls("Vertex3fv")[1], GlCall("Vertex3fv", kEye[0], kEye[1] + 250.0f, kEye[2] + 1000.0f));
  EXPECT_EQ(coords[1], GlCall("TexCoord2fv", 0.375f, 0.5f));

  // The whole cube: each face's picture, eight strips of eighteen points a face.
  glr.Clear();
  Batch("sky/box", Cube());
  RB_EndSurface();
  std::vector<std::string> binds;
  for (int face : {0, 1, 2, 3, 4, 5}) {
    const int picture[6] = {0, 2, 1, 3, 4, 5};
    binds.push_back(GlCall("BindTexture", GL_TEXTURE_2D, shader->sky.farBoxImages[picture[face]]->glTexName));
  }
  EXPECT_EQ(Calls("BindTexture"), binds);
  EXPECT_EQ(Calls("Begin").size(), 48u);
  EXPECT_EQ(Calls("Vertex3fv").size(), 48u * 18u);

  // In front of everything with r_showsky.
  Set("r_showsky", "1");
  glr.Clear();
  Batch("sky/box", {{10, 0, 100, -10, 10, 100, -10, -10, 100}});
  RB_EndSurface();
  EXPECT_EQ(Calls("DepthRange"), (std::vector<std::string>{"DepthRange 0 0", "DepthRange 0 1"}));
  Set("r_showsky", "0");

  // Nothing at all with r_fastsky.
  Set("r_fastsky", "1");
  backEnd.skyRenderedThisView = 0;
  glr.Clear();
  Batch("sky/box", Cube());
  RB_EndSurface();
  EXPECT_TRUE(glr.Calls().empty()) << glr.Log();
  EXPECT_EQ(backEnd.skyRenderedThisView, 0);
}

TEST_F(SkyTest, CloudsAreBuiltIntoTheBatchOnceForEveryStage) {
  // No far box ("-"): the clouds still come.
  Batch("sky/clouds", {{10, 0, 100, -10, 10, 100, -10, -10, 100}});
  RB_EndSurface();
  EXPECT_TRUE(Calls("Begin").empty());
  EXPECT_TRUE(glr.Called(GlCall("DrawElements", GL_TRIANGLES, 24, GL_UNSIGNED_INT, static_cast<const void*>(tess.indexes))));
  ASSERT_EQ(tess.vertexTotal, 9);
  // Grid point (s, t) = (-1, -1) of face 4 is the first; its coordinates are the table's.
  EXPECT_EQ(tess.xyz[0][0], kEye[0] + 250.0f);
  EXPECT_EQ(tess.xyz[0][1], kEye[1] + 250.0f);
  EXPECT_EQ(tess.xyz[0][2], kEye[2] + 1000.0f);
  for (int v = 0; v < 9; v++) {
    const int t = 3 + v / 3;
    const int s = 3 + v % 3;
    EXPECT_EQ(tess.texCoords[v][0][0], rsky.cloudTexCoords[4][t][s][0]) << v;
    EXPECT_EQ(tess.texCoords[v][0][1], rsky.cloudTexCoords[4][t][s][1]) << v;
  }
  const std::vector<uint32_t> indexes(tess.indexes, tess.indexes + 12);
  EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 3, 1, 3, 4, 1, 1, 4, 2, 4, 5, 2}));
  EXPECT_EQ(tess.indexes[23], 5u);

  // Two stages: the points twice, the triangles of one layer, drawn by both stages.
  glr.Clear();
  Batch("sky/two", {{10, 0, 100, -10, 10, 100, -10, -10, 100}});
  RB_EndSurface();
  EXPECT_EQ(tess.vertexTotal, 18);
  EXPECT_EQ(Calls("DrawElements").size(), 2u);
  EXPECT_EQ(Calls("DrawElements")[0], GlCall("DrawElements", GL_TRIANGLES, 24, GL_UNSIGNED_INT,
                                             static_cast<const void*>(tess.indexes)));
  EXPECT_EQ(Calls("Begin").size(), 2u) << "and the far box under them";

  // The whole sky: five faces of 81 points (the bottom has no clouds).
  Batch("sky/two", Cube());
  RB_EndSurface();
  EXPECT_EQ(tess.vertexTotal, 2 * 5 * 81);

  // Three stages over the whole sky pass the batch's vertex limit.
  Batch("sky/three", Cube());
  EXPECT_EQ(ErrorLevel([&] { RB_EndSurface(); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "SHADER_MAX_VERTEXES hit in FillCloudySkySide()\n");
  gl.DepthRange(0.0, 1.0);
  tess.indexTotal = 0;
}

TEST_F(SkyTest, CloudCoordinatesMeetTheSphereAtTheCloudHeight) {
  const float heights[] = {512, 128, 2000};
  std::string command = "python3 " TAZU_SOURCE_DIR "/tests/renderer/oracle/sky.py";
  for (float h : heights) command += " " + std::to_string(h);
  int status = 0;
  const std::string text = test::CommandOutput(command, &status);
  ASSERT_EQ(status, 0) << command;
  std::istringstream lines(text);
  for (float h : heights) {
    SCOPED_TRACE(h);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream words(line);
    R_BuildCloudTexCoords(h);
    const float* got = &rsky.cloudTexCoords[0][0][0][0];
    for (int i = 0; i < 6 * SKY_GRID * SKY_GRID * 2; i++) {
      double expected = 0;
      ASSERT_TRUE(words >> expected);
      // Single precision against double: the square root and the arc cosine near its ends.
      ASSERT_NEAR(got[i], expected, 2e-4) << "value " << i;
    }
  }
  // The straight-up point lies over the planet's pole: both angles a right angle.
  EXPECT_NEAR(rsky.cloudTexCoords[4][4][4][0], M_PI / 2, 1e-6);
}

}  // namespace
