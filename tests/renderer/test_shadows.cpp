// Model shadows on the recording driver: the stencil volume of a batch (the far copy of its
// vertexes, the silhouette strips drawn to count up then down, mirrors, the 500-vertex,
// 32-edge and stencil-bit limits), the darkening quad, and projected shadows flattened onto
// the shadow plane with a low light bent toward the ground.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "renderer/r_shadows.h"
#include "renderer/renderer_fixture.h"

namespace {

class Shadows : public rtest::RendererTest {
 protected:
  void SetUp() override {
    ASSERT_NE(Start(), nullptr);
    entity_ = rentity_t{};
    Math_AxisIdentity(entity_.entity.axis);
    backEnd.currentEntity = &entity_;
    backEnd.view.mirrorView = 0;
    glConfig.stencilBitCount = 8;
    tess.vertexTotal = tess.indexTotal = 0;
  }
  void TearDown() override {
    tess.vertexTotal = tess.indexTotal = 0;
    backEnd.currentEntity = nullptr;
    RendererTest::TearDown();
  }
  void Vertex(float x, float y, float z) {
    float* p = tess.xyz[tess.vertexTotal++];
    p[0] = x, p[1] = y, p[2] = z, p[3] = 1;
  }
  void Triangle(int a, int b, int c) {
    tess.indexes[tess.indexTotal++] = static_cast<uint32_t>(a);
    tess.indexes[tess.indexTotal++] = static_cast<uint32_t>(b);
    tess.indexes[tess.indexTotal++] = static_cast<uint32_t>(c);
  }
  // A cube of 8 shared corners, its 12 triangles wound counter-clockwise seen from outside.
  void Cube() {
    for (int i = 0; i < 8; i++) Vertex(i & 1 ? 8.0f : -8.0f, i & 2 ? 8.0f : -8.0f, i & 4 ? 8.0f : -8.0f);
    const int faces[6][4] = {{4, 5, 7, 6}, {0, 2, 3, 1}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
      Triangle(f[0], f[1], f[2]);
      Triangle(f[0], f[2], f[3]);
    }
  }
  void Light(float x, float y, float z) {
    entity_.lightDirection[0] = x, entity_.lightDirection[1] = y, entity_.lightDirection[2] = z;
  }
  // The strips the volume drew, and the calls around them in order, strips as "strip".
  std::vector<std::string> Volume() {
    glr.Clear();
    RB_ShadowTessEnd();
    std::vector<std::string> out;
    for (const std::string& call : glr.Calls()) {
      if (call == "Begin " + std::to_string(GL_TRIANGLE_STRIP)) {
        out.push_back("strip");
      } else if (!call.compare(0, 8, "CullFace") || !call.compare(0, 9, "StencilOp")) {
        out.push_back(call);
      }
    }
    return out;
  }
  static int Strips(const std::vector<std::string>& calls) {
    int n = 0;
    for (const std::string& c : calls) n += c == "strip";
    return n;
  }
  rentity_t entity_;
};

TEST_F(Shadows, TheVolumeOfACubeLitFromAbove) {
  Cube();
  Light(0, 0, 1);
  const std::vector<std::string> calls = Volume();
  // The top's outer edges are the silhouette (its diagonal is shared by its two lit
  // triangles): four strips counting up through the front faces, four counting down.
  const std::string cullBack = test::GlCall("CullFace", GL_BACK);
  const std::string cullFront = test::GlCall("CullFace", GL_FRONT);
  const std::string incr = test::GlCall("StencilOp", GL_KEEP, GL_KEEP, GL_INCR);
  const std::string decr = test::GlCall("StencilOp", GL_KEEP, GL_KEEP, GL_DECR);
  const std::vector<std::string> expected = {cullBack, incr, "strip", "strip", "strip", "strip",
                                             cullFront, decr, "strip", "strip", "strip", "strip"};
  EXPECT_EQ(calls, expected);
  // The far copy, 512 away from the light.
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(tess.xyz[8 + i][0], tess.xyz[i][0]);
    EXPECT_EQ(tess.xyz[8 + i][2], tess.xyz[i][2] - 512);
  }
  // Colour writes off around the volume and back as they were, the stencil always passing.
  EXPECT_TRUE(glr.Called(test::GlCall("ColorMask", 0, 0, 0, 0)));
  EXPECT_TRUE(glr.Called(test::GlCall("ColorMask", 1, 1, 1, 1)));
  EXPECT_TRUE(glr.Called(test::GlCall("StencilFunc", GL_ALWAYS, 1, 255u)));
  EXPECT_TRUE(glr.Called(test::GlCall("Enable", GL_STENCIL_TEST)));
  // Each strip joins an edge to its far copy; the first is the edge from corner 4 to 5.
  const std::vector<std::string> vertexes = glr.CallsStartingWith("Vertex3fv");
  ASSERT_EQ(vertexes.size(), 32u);
  const std::vector<std::string> first(vertexes.begin(), vertexes.begin() + 4);
  const std::vector<std::string> edge = {"Vertex3fv -8 -8 8", "Vertex3fv -8 -8 -504", "Vertex3fv 8 -8 8",
                                         "Vertex3fv 8 -8 -504"};
  EXPECT_EQ(first, edge);

  // In a mirror the order of the two passes turns round.
  backEnd.view.mirrorView = 1;
  const std::vector<std::string> mirrored = Volume();
  EXPECT_EQ(mirrored[0], cullFront);
  EXPECT_EQ(mirrored[6], cullBack);
  EXPECT_EQ(mirrored[1], incr);
}

TEST_F(Shadows, SilhouetteAndLimits) {
  struct {
    const char* what;
    int vertexes;     // a strip of triangles of this many vertexes, all lit
    int stencilBits;
    int strips;       // of both passes
  } cases[] = {
      // A strip of n vertexes has n - 2 triangles; its outline has n edges.
      {"a lit strip: its outline", 10, 8, 20},
      {"499 vertexes cast", 499, 8, 2 * 499},
      {"500 vertexes cast nothing", 500, 8, 0},
      {"4 stencil bits are enough", 10, 4, 20},
      {"3 are not", 10, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tess.vertexTotal = tess.indexTotal = 0;
    glConfig.stencilBitCount = c.stencilBits;
    for (int i = 0; i < c.vertexes; i++) Vertex(static_cast<float>(i / 2), static_cast<float>(i % 2), 0);
    for (int i = 0; i + 2 < c.vertexes; i++) {
      if (i % 2) {
        Triangle(i, i + 1, i + 2);
      } else {
        Triangle(i, i + 2, i + 1);
      }
    }
    Light(0, 0, 1);
    EXPECT_EQ(Strips(Volume()), c.strips);
  }
  // Turned away from the light: no lit edge, no strip.
  tess.vertexTotal = tess.indexTotal = 0;
  glConfig.stencilBitCount = 8;
  Cube();
  Light(0, 0, 0);
  EXPECT_EQ(Strips(Volume()), 0);
}

TEST_F(Shadows, AVertexKeepsItsFirst32Edges) {
  // A fan of 40 lit triangles about vertex 0: (0, k, k + 1) for k = 1..40. Vertex 0 keeps
  // its edges to 1..32, so the edges from 33..41 back to 0 find no partner.
  Vertex(0, 0, 0);
  for (int k = 0; k <= 40; k++) {
    const float a = static_cast<float>(k) * 0.07f;
    Vertex(10 * std::cos(a), 10 * std::sin(a), 0);
  }
  for (int k = 1; k <= 40; k++) Triangle(0, k, k + 1);
  Light(0, 0, 1);
  // 40 rim edges, 0-1 at one end and 33..41 back to 0 (41-0 the other end anyway): 50 a
  // pass, where keeping every edge would give 42.
  EXPECT_EQ(Strips(Volume()), 2 * 50);
}

TEST_F(Shadows, TheDarkeningQuad) {
  struct {
    const char* shadows;
    int bits;
    bool drawn;
  } cases[] = {{"2", 8, true}, {"1", 8, false}, {"3", 8, false}, {"2", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shadows) + " " + std::to_string(c.bits));
    Set("cg_shadows", c.shadows);
    glConfig.stencilBitCount = c.bits;
    glr.Clear();
    RB_ShadowFinish();
    if (!c.drawn) {
      EXPECT_TRUE(glr.Calls().empty());
      continue;
    }
    const std::vector<std::string> expected = {
        test::GlCall("Vertex3f", -100.0f, 100.0f, -10.0f), test::GlCall("Vertex3f", 100.0f, 100.0f, -10.0f),
        test::GlCall("Vertex3f", 100.0f, -100.0f, -10.0f), test::GlCall("Vertex3f", -100.0f, -100.0f, -10.0f)};
    EXPECT_EQ(glr.CallsStartingWith("Vertex3f "), expected);
    EXPECT_TRUE(glr.Called(test::GlCall("StencilFunc", GL_NOTEQUAL, 0, 255u)));
    EXPECT_TRUE(glr.Called(test::GlCall("Color3f", 0.6f, 0.6f, 0.6f)));
    EXPECT_TRUE(glr.Called(test::GlCall("BlendFunc", GL_DST_COLOR, GL_ZERO)));
    EXPECT_TRUE(glr.Called(test::GlCall("Begin", GL_QUADS)));
    EXPECT_EQ(glr.Calls().back(), test::GlCall("Disable", GL_STENCIL_TEST));
  }
}

TEST_F(Shadows, ProjectedShadowsLieOnThePlane) {
  // The entity stands 10 above its shadow plane at z = 0; its axes are the world's.
  backEnd.orient = orient_t{};
  Math_AxisIdentity(backEnd.orient.axis);
  backEnd.orient.origin[2] = 10;
  entity_.entity.shadowPlaneZ = 0;
  const float s = 1 / std::sqrt(2.0f);
  const float low = 1 / std::sqrt(1.01f);
  struct {
    const char* what;
    float light[3];
    float point[3];
    float flat[3];
  } cases[] = {
      {"straight down", {0, 0, 1}, {1, 2, 0}, {1, 2, -10}},
      {"a raised point", {0, 0, 1}, {1, 2, 5}, {1, 2, -10}},
      {"at 45 degrees", {s, 0, s}, {0, 0, 0}, {-10, 0, -10}},
      // d = 0.0995 is raised to 0.5: the light becomes (0.995, 0, 0.5) / 0.5.
      {"a low light bent toward the ground", {low, 0, 0.1f * low}, {0, 0, 0}, {-19.9007f, 0, -10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tess.vertexTotal = 0;
    Vertex(c.point[0], c.point[1], c.point[2]);
    Light(c.light[0], c.light[1], c.light[2]);
    RB_FlattenShadowDeform();
    for (int k = 0; k < 3; k++) EXPECT_NEAR(tess.xyz[0][k], c.flat[k], 1e-3) << k;
  }
}

}  // namespace
