// The tesselator on the recording GL driver: the strip rule and the element modes, batch
// ends (empty, overflowing, hidden by r_debugSort), shader time, animated and video stages,
// the generic iterator's calls, the dynamic-light and fog passes, the debug views, and a
// 2D picture drawn through a script shader.
#include <algorithm>
#include <string>
#include <vector>

#include "renderer/r_shade.h"
#include "renderer/renderer_fixture.h"

namespace {

using rtest::RendererTest;
using test::GlCall;

// The fixture runs a started renderer on a recording GL driver and checks the batch code through
// the calls it logs and the values left in the globals tess, glState and backEnd. Those globals
// outlive a single batch, so a test that sets them by hand puts them back before it ends or before
// its next case.
class TessTest : public RendererTest {
 protected:
  void SetUp() override {
    WriteImage("pic.tga");
    ASSERT_TRUE(Start());
    // The start-up calls are dropped from the log here. BatchEnds relies on this, as it expects an
    // empty log without clearing it first.
    glr.Clear();
    host.ClearPrinted();
  }
  // A batch of the shader holding a square of two triangles, (0 1 2) and (2 1 3).
  void Square(shaderrec_t* shader, float z = 0) {
    // This comes before the vertex writes because it opens the batch and sets tess.stageTime from
    // the scene time. A test that needs another time must therefore set backEnd.scene.timeSeconds
    // before it calls Square.
    RB_StartSurface(shader, 0);
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; i++) {
      tess.xyz[i][0] = corners[i][0] * 64;
      tess.xyz[i][1] = corners[i][1] * 64;
      tess.xyz[i][2] = z;
      tess.normal[i][2] = 1;
      tess.texCoords[i][0][0] = corners[i][0];
      tess.texCoords[i][0][1] = corners[i][1];
      // Each channel gets its own value so that a mixed-up vertex or channel shows: vertex 3 holds
      // 30, 31, 32, 33.
      for (int c = 0; c < 4; c++) tess.vertexRGBA[i][c] = static_cast<uint8_t>(10 * i + c);
    }
    // The second triangle starts on the shared edge in the reverse direction, 2 then 1, which is
    // what lets strip mode send the whole square as one strip of four vertexes.
    const uint32_t indexes[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; i++) tess.indexes[i] = indexes[i];
    // The totals are written directly, without RB_CheckOverflow; four vertexes and six indexes are
    // far below the limits.
    tess.vertexTotal = 4;
    tess.indexTotal = 6;
  }
  std::vector<std::string> Calls(const std::string& prefix) { return glr.CallsStartingWith(prefix); }
};

// Strip windings alternate, so the edge a triangle must begin on alternates too. After 0 1 2 the
// next one must begin 2 1 (last, middle); after 2 1 3 it must begin 2 3 (first, last). In the
// third row 1 2 3 has the right edge in the wrong direction, and in the fourth 3 1 4 repeats the
// last-middle form when first-last is due, so both open a new strip. An empty list sends nothing
// yet still counts one begin.
TEST_F(TessTest, StripsContinueOnTheSharedEdgeOfTheirWinding) {
  struct row_t {
    std::vector<uint32_t> indexes;
    std::vector<std::string> calls;
    long begins;
    long vertexes;
  };
  const row_t rows[] = {
      {{0, 1, 2, 2, 1, 3}, {"Begin 5", "ArrayElement 0", "ArrayElement 1", "ArrayElement 2", "ArrayElement 3", "End"},
       1, 4},
      {{0, 1, 2, 2, 1, 3, 2, 3, 4},
       {"Begin 5", "ArrayElement 0", "ArrayElement 1", "ArrayElement 2", "ArrayElement 3", "ArrayElement 4", "End"}, 1,
       5},
      {{0, 1, 2, 1, 2, 3},
       {"Begin 5", "ArrayElement 0", "ArrayElement 1", "ArrayElement 2", "End", "Begin 5", "ArrayElement 1",
        "ArrayElement 2", "ArrayElement 3", "End"},
       2, 6},
      {{0, 1, 2, 2, 1, 3, 3, 1, 4},  // the second continuation needs the other winding
       {"Begin 5", "ArrayElement 0", "ArrayElement 1", "ArrayElement 2", "ArrayElement 3", "End", "Begin 5",
        "ArrayElement 3", "ArrayElement 1", "ArrayElement 4", "End"},
       2, 7},
      {{}, {}, 1, 0},
  };
  Set("r_primitives", "1");
  for (const row_t& row : rows) {
    glr.Clear();
    // The counters add up from call to call, so each row starts them from zero.
    r_stripCounters = tessstripcounters_t{};
    R_DrawIndexedTriangles(static_cast<int>(row.indexes.size()), row.indexes.data());
    EXPECT_EQ(glr.Calls(), row.calls);
    EXPECT_EQ(r_stripCounters.begins, row.begins);
    EXPECT_EQ(r_stripCounters.vertexes, row.vertexes);
  }
}

TEST_F(TessTest, ElementModesByPrimitivesSetting) {
  Square(rsh.defaultShader);
  for (int i = 0; i < 4; i++) {
    // Vertex 0 gets colour 0 1 2 3, coordinates 0 0 on the first unit and 0 0.5 on the second, so
    // the calls below show which array each value came from.
    for (int c = 0; c < 4; c++) tess.stageColors[i][c] = static_cast<uint8_t>(i + c);
    tess.stageTexCoords[0][i][0] = static_cast<float>(i);
    tess.stageTexCoords[1][i][1] = static_cast<float>(i) + 0.5f;
  }
  struct row_t {
    const char* primitives;
    std::vector<std::string> first;  // the first calls
    size_t count;
  };
  // The counts follow from four vertexes: a strip is Begin, four ArrayElement calls and End, 6 in
  // all; discrete mode sends colour, coordinates and position for each vertex, 4 x 3 + 2 = 14.
  // Mode 0 picks DrawElements here because the driver offers locked arrays, and mode 4 draws
  // nothing.
  const row_t rows[] = {
      {"0", {GlCall("DrawElements", GL_TRIANGLES, 6, GL_UNSIGNED_INT, static_cast<const void*>(tess.indexes))}, 1},
      {"2", {GlCall("DrawElements", GL_TRIANGLES, 6, GL_UNSIGNED_INT, static_cast<const void*>(tess.indexes))}, 1},
      {"1", {"Begin 5", "ArrayElement 0"}, 6},
      {"3", {"Begin 5", "Color4ubv 0 1 2 3", "TexCoord2fv 0 0", "Vertex3fv 0 0 0"}, 14},
      {"4", {}, 0},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.primitives);
    Set("r_primitives", row.primitives);
    glr.Clear();
    R_DrawIndexedTriangles(tess.indexTotal, tess.indexes);
    // This has to be an ASSERT: the next line copies the first calls by iterator and would run
    // past the end of a shorter log.
    ASSERT_EQ(glr.Calls().size(), row.count);
    EXPECT_EQ(std::vector<std::string>(glr.Calls().begin(), glr.Calls().begin() + row.first.size()), row.first);
  }
  // Discrete vertexes on the second unit send both units' coordinates.
  Set("r_primitives", "3");
  // Selecting a unit makes GL calls of its own, so the log is cleared after it. Calls 0 and 1 are
  // then Begin and the colour, and 2 and 3 are the coordinates of the two units.
  GL_SelectTexture(1);
  glr.Clear();
  R_DrawIndexedTriangles(3, tess.indexes);
  EXPECT_EQ(glr.Calls()[2], GlCall("MultiTexCoord2fARB", GL_TEXTURE0_ARB, 0.0f, 0.0f));
  EXPECT_EQ(glr.Calls()[3], GlCall("MultiTexCoord2fARB", GL_TEXTURE1_ARB, 0.0f, 0.5f));
  GL_SelectTexture(0);
  // This batch never goes through RB_EndSurface, which would have emptied it, so it is emptied by
  // hand.
  tess.indexTotal = 0;
}

TEST_F(TessTest, WithoutLockedArraysTheDefaultModeIsStrips) {
  // The extension list is changed between a shutdown and a new start so that the start reads the
  // shorter list and leaves gl.LockArraysEXT null. r_primitives is not touched, so the renderer
  // makes the choice itself.
  re->shutdown(1);
  glr.extensions = "GL_EXT_texture_env_add GL_ARB_multitexture";
  ASSERT_TRUE(Start());
  ASSERT_EQ(gl.LockArraysEXT, nullptr);
  Square(rsh.defaultShader);
  glr.Clear();
  R_DrawIndexedTriangles(tess.indexTotal, tess.indexes);
  EXPECT_EQ(glr.Calls(),
            (std::vector<std::string>{"Begin 5", "ArrayElement 0", "ArrayElement 1", "ArrayElement 2", "ArrayElement 3",
                                      "End"}));
  tess.indexTotal = 0;
}

TEST_F(TessTest, BatchEnds) {
  // Nothing pending: nothing drawn, nothing counted.
  RB_StartSurface(rsh.defaultShader, 0);
  RB_EndSurface();
  EXPECT_EQ(backEnd.pc.shaders, 0);
  EXPECT_TRUE(glr.Calls().empty());

  // A filled last slot is an overflow.
  struct row_t {
    void (*fill)();
    const char* error;
  };
  // The last slot of each array serves as a guard: a batch may not reach it, and RB_EndSurface
  // takes a value other than zero there as proof that something wrote too far.
  const row_t rows[] = {
      {[] { tess.indexes[SHADER_MAX_INDEXES - 1] = 1; }, "RB_EndSurface() - SHADER_MAX_INDEXES hit"},
      {[] { tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 1; }, "RB_EndSurface() - SHADER_MAX_VERTEXES hit"},
  };
  for (const row_t& row : rows) {
    Square(rsh.defaultShader);
    row.fill();
    EXPECT_EQ(ErrorLevel([] { RB_EndSurface(); }), ERRC_DROP);
    EXPECT_EQ(LastError(), row.error);
    // Both guards go back to zero, or every later RB_EndSurface would raise the same error,
    // including the one in the next row.
    tess.indexes[SHADER_MAX_INDEXES - 1] = 0;
    tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 0;
  }

  // r_debugSort hides batches that sort above it.
  Set("r_debugSort", "2");
  // The default shader is hidden at 2 and drawn at 3, so a batch whose sort equals the setting
  // still shows.
  Square(rsh.defaultShader);
  RB_EndSurface();
  EXPECT_EQ(tess.indexTotal, 6) << "a hidden batch keeps its indexes";
  EXPECT_EQ(backEnd.pc.shaders, 0);
  Set("r_debugSort", "3");
  // No new Square is needed: the hidden batch kept its indexes, so ending it a second time draws
  // it. The counters then hold this one batch only, as neither the failed nor the hidden ends were
  // counted.
  RB_EndSurface();
  EXPECT_EQ(tess.indexTotal, 0);
  EXPECT_EQ(backEnd.pc.shaders, 1);
  EXPECT_EQ(backEnd.pc.vertexes, 4);
  EXPECT_EQ(backEnd.pc.totalIndexes, 6);
}

TEST_F(TessTest, ShaderTimeOffsetAndClamp) {
  // The test changes a copy, since the default shader is shared by the whole renderer.
  shaderrec_t shader = *rsh.defaultShader;
  backEnd.scene.timeSeconds = 5;
  shader.clampTime = 2;
  RB_StartSurface(&shader, 0);
  EXPECT_EQ(tess.stageTime, 2.0f);
  // A clamp time of 0 means no clamp. The offset is subtracted from the scene time: 5 - 1.5 = 3.5.
  shader.clampTime = 0;
  shader.timeOffset = 1.5f;
  RB_StartSurface(&shader, 0);
  EXPECT_EQ(tess.stageTime, 3.5f);
}

TEST_F(TessTest, AnimatedAndVideoStagesBindTheirFrame) {
  texbundle_t bundle{};
  for (int i = 0; i < 4; i++) bundle.image[i] = rimg.scratchImages[i];
  bundle.frameImageCount = 4;
  bundle.framesPerSecond = 2;
  struct row_t {
    float time;
    int frame;
  };
  // nearest(t x fps x 1024) >> 10, modulo the frames; a negative index is frame 0.
  const row_t rows[] = {{0.6f, 1}, {0.0f, 0}, {1.9999f, 0}, {2.5f, 1}, {-3.0f, 0}, {0.4999f, 1}};
  for (const row_t& row : rows) {
    // At 2 frames a second 0.4999 gives 1023.8, which rounds to 1024 and so to frame 1, where
    // cutting off would give frame 0. In the same way 1.9999 gives 4096, index 4, which wraps to
    // frame 0, and 2.5 gives index 5, frame 1.
    tess.stageTime = row.time;
    // Binding is skipped for a texture already recorded as current. Two rows in succession expect
    // frame 0, so the record is cleared to make each row log its bind.
    glState.currentTextures[0] = 0;
    glr.Clear();
    R_BindStageImage(&bundle);
    EXPECT_EQ(glr.Calls(),
              std::vector<std::string>{GlCall("BindTexture", GL_TEXTURE_2D, bundle.image[row.frame]->glTexName)})
        << row.time;
  }
  // The video flag wins over the four images still in the bundle: the host is asked to advance the
  // video and then to upload it, both with the bundle's handle.
  bundle.cinematicBundle = 1;
  bundle.cinematicHandle = 3;
  glr.Clear();
  R_BindStageImage(&bundle);
  EXPECT_EQ(host.cinematicCalls, (std::vector<std::string>{"advance 3", "upload 3"}));
  EXPECT_TRUE(glr.Calls().empty()) << "the upload binds the frame";
}

TEST_F(TessTest, GenericIteratorSetsArraysOnceForOnePass) {
  shaderrec_t* shader = R_FindOrCreateShader("pic", LMKIND_2D, 0);
  Square(shader);
  glr.Clear();
  RB_EndSurface();
  // With a single pass the colour and coordinate arrays can be set once, before the vertex array
  // is locked. The order matters, as the lock covers the arrays enabled at that time. The stride
  // of 16 is the four floats of one vertex, whether a padded position or two coordinate pairs.
  const std::vector<std::string> expected = {
      GlCall("EnableClientState", GL_COLOR_ARRAY),
      GlCall("ColorPointer", 4, GL_UNSIGNED_BYTE, 0, static_cast<const void*>(tess.stageColors)),
      GlCall("EnableClientState", GL_TEXTURE_COORD_ARRAY),
      // The surface's own coordinates, unmodified, are sent without a copy.
      GlCall("TexCoordPointer", 2, GL_FLOAT, 16, static_cast<const void*>(tess.texCoords[0][0])),
      GlCall("VertexPointer", 3, GL_FLOAT, 16, static_cast<const void*>(tess.xyz)),
      GlCall("LockArraysEXT", 0, 4),
  };
  const std::vector<std::string>& calls = glr.Calls();
  // State changes may come before the arrays, so the expected run is looked for from its first
  // call on; the ASSERT below keeps the copy inside the log.
  const auto first = std::find(calls.begin(), calls.end(), expected[0]);
  ASSERT_GE(calls.end() - first, static_cast<long>(expected.size()));
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(expected.size())), expected);
  EXPECT_TRUE(glr.Called(GlCall("BindTexture", GL_TEXTURE_2D, shader->stages[0]->bundle[0].image[0]->glTexName)));
  EXPECT_TRUE(glr.Called(GlCall("DrawElements", GL_TRIANGLES, 6, GL_UNSIGNED_INT, static_cast<const void*>(tess.indexes))));
  EXPECT_EQ(glr.Calls().back(), "UnlockArraysEXT");
  // rgbGen vertex scales the vertex colour by the identity light scale (one overbright bit
  // here: 0.5) and keeps its alpha.
  ASSERT_EQ(rimg.identityLightScale, 0.5f);
  // Vertex 3 was 30 31 32 33. Halved and cut to whole numbers the colour is 15, 15 (from 15.5) and
  // 16, while alpha stays 33.
  EXPECT_EQ(std::vector<int>(tess.stageColors[3], tess.stageColors[3] + 4), (std::vector<int>{15, 15, 16, 33}));

  // Modified coordinates are computed and sent from the stage's array.
  texmod_t scroll{};
  scroll.type = TCMOD_SCROLL;
  scroll.scroll[0] = 0.5f;
  texbundle_t& bundle = shader->stages[0]->bundle[0];
  bundle.texModList = &scroll;
  bundle.texModCount = 1;
  // The time is set before Square, which copies it into the batch. One second at 0.5 a second
  // moves s by 0.5, so vertex 1 goes from 1 to 1.5 and its t stays 0.
  backEnd.scene.timeSeconds = 1.0f;
  Square(shader);
  glr.Clear();
  RB_EndSurface();
  // The shader belongs to the renderer and outlives this test, while the list points at a local
  // variable, so it is detached as soon as the batch is drawn. The checks below read only the log
  // and the stage array.
  bundle.texModCount = 0;
  bundle.texModList = nullptr;
  EXPECT_TRUE(glr.Called(GlCall("TexCoordPointer", 2, GL_FLOAT, 0, static_cast<const void*>(tess.stageTexCoords[0]))));
  EXPECT_EQ(tess.stageTexCoords[0][1][0], 1.5f);
  EXPECT_EQ(tess.stageTexCoords[0][1][1], 0.0f);
  backEnd.scene.timeSeconds = 0.0f;
}

TEST_F(TessTest, CollapsedStageDrawsOnBothUnits) {
  imagerec_t* lightmaps[1] = {rimg.whiteImage};
  rshaderLevel = rshaderlevel_t{1, lightmaps, nullptr};
  shaderrec_t* shader = R_FindOrCreateShader("pic", 0, 1);
  // The level points at a local array, so it is reset once the shader exists. The shader holds its
  // own reference to the lightmap image, as the bind checked below shows.
  rshaderLevel = rshaderlevel_t{};
  // The picture and lightmap stages have become one stage that multiplies the two textures;
  // without this the checks on the second unit would mean nothing.
  ASSERT_EQ(shader->collapseEnv, GL_MODULATE);
  Square(shader);
  glr.Clear();
  RB_EndSurface();
  EXPECT_TRUE(glr.Called(GlCall("DisableClientState", GL_COLOR_ARRAY))) << "a collapsed stage points its arrays itself";
  EXPECT_TRUE(glr.Called(GlCall("ActiveTextureARB", GL_TEXTURE1_ARB)));
  EXPECT_TRUE(glr.Called(GlCall("Enable", GL_TEXTURE_2D)));
  EXPECT_TRUE(glr.Called(GlCall("TexCoordPointer", 2, GL_FLOAT, 16, static_cast<const void*>(tess.texCoords[0][1]))))
      << "the lightmap coordinates, unmodified, straight from the batch";
  EXPECT_TRUE(glr.Called(GlCall("BindTexture", GL_TEXTURE_2D, rimg.whiteImage->glTexName)));
  EXPECT_TRUE(glr.Called(GlCall("Disable", GL_TEXTURE_2D)));
  EXPECT_EQ(glState.currentTMU, 0);
}

TEST_F(TessTest, FastPathIteratorsSendTheVertexArraysStraight) {
  re->shutdown(0);
  // The setting is changed while the renderer is down so that the new start and the shaders made
  // after it see it.
  Set("r_ignoreFastPath", "0");
  ASSERT_TRUE(Start());
  imagerec_t* lightmaps[1] = {rimg.defaultImage};
  rshaderLevel = rshaderlevel_t{1, lightmaps, nullptr};
  struct row_t {
    int lightmap;
    std::vector<std::string> pointers;
  };
  // Without a lightmap the colours are computed into stageColors and one coordinate set is sent.
  // With lightmap 0 the constant white array is used and both sets go out, one for each unit.
  const row_t rows[] = {
      {LMKIND_NONE,
       {GlCall("ColorPointer", 4, GL_UNSIGNED_BYTE, 0, static_cast<const void*>(tess.stageColors)),
        GlCall("TexCoordPointer", 2, GL_FLOAT, 16, static_cast<const void*>(tess.texCoords[0][0]))}},
      {0,
       {GlCall("ColorPointer", 4, GL_UNSIGNED_BYTE, 0, static_cast<const void*>(tess.whiteColors)),
        GlCall("TexCoordPointer", 2, GL_FLOAT, 16, static_cast<const void*>(tess.texCoords[0][0])),
        GlCall("TexCoordPointer", 2, GL_FLOAT, 16, static_cast<const void*>(tess.texCoords[0][1]))}},
  };
  for (const row_t& row : rows) {
    shaderrec_t* shader = R_FindOrCreateShader("pic", row.lightmap, 1);
    Square(shader);
    glr.Clear();
    RB_EndSurface();
    // The two kinds of call are gathered separately, colours first, so the comparison checks their
    // number and arguments but not how they interleave.
    std::vector<std::string> pointers = Calls("ColorPointer");
    for (const std::string& call : Calls("TexCoordPointer")) pointers.push_back(call);
    EXPECT_EQ(pointers, row.pointers) << row.lightmap;
    EXPECT_TRUE(glr.Called(GlCall("DrawElements", GL_TRIANGLES, 6, GL_UNSIGNED_INT, static_cast<const void*>(tess.indexes))));
  }
  rshaderLevel = rshaderlevel_t{};
}

TEST_F(TessTest, DynamicLightsClipModulateAndBlend) {
  dynlight_t light{};
  light.transformedOrigin[0] = 32;
  light.transformedOrigin[1] = 32;
  light.transformedOrigin[2] = 40;  // 40 above z 0, 20 above z 20
  light.radius = 64;
  light.color[0] = 1;
  light.color[1] = 0.5f;
  light.color[2] = 0;
  backEnd.scene.dlights = &light;
  backEnd.scene.dlightCount = 1;
  Square(rsh.defaultShader, 0);
  // Raising one corner puts it 20 from the light's height instead of 40, so a single batch covers
  // both the faded and the full modulation.
  tess.xyz[3][2] = 20;
  // Bit 0 stands for the first light of the scene; a light whose bit is clear does not touch the
  // batch.
  tess.lightBits = 1;
  glr.Clear();
  RB_ProjectDlights();
  // s, t = 0.5 + distance / radius; m = 2 (radius - |dz|) / radius past half the radius.
  EXPECT_EQ(rb_dlight.texCoords[0][0], 1.0f);
  EXPECT_EQ(rb_dlight.texCoords[3][1], 0.0f);
  // Vertex 0 is 40 below the light, so m = 2 x (64 - 40) / 64 = 0.75, giving 191 and 0.5 x 0.75 x
  // 255 = 95.6, rounded to 96. Vertex 3 is 20 below, within half the radius, so m = 1 and the half
  // channel's 127.5 becomes 128.
  EXPECT_EQ(std::vector<int>(rb_dlight.colors[0], rb_dlight.colors[0] + 4), (std::vector<int>{191, 96, 0, 255}));
  EXPECT_EQ(std::vector<int>(rb_dlight.colors[3], rb_dlight.colors[3] + 4), (std::vector<int>{255, 128, 0, 255}));
  EXPECT_TRUE(glr.Called(GlCall("BlendFunc", GL_DST_COLOR, GL_ONE)));
  EXPECT_TRUE(glr.Called(GlCall("DepthFunc", GL_EQUAL)));
  EXPECT_TRUE(glr.Called(GlCall("BindTexture", GL_TEXTURE_2D, rimg.dlightImage->glTexName)));
  EXPECT_EQ(backEnd.pc.dlightIndexes, 6);
  EXPECT_EQ(backEnd.pc.dlightVertexes, 4);

  // Behind the light with r_dlightBacks 0: clipped, and coloured with the modulation of the
  // vertex before.
  Set("r_dlightBacks", "0");
  tess.normal[1][2] = -1;
  light.additive = 1;
  glr.Clear();
  RB_ProjectDlights();
  // 63 sets all six clip bits, so this vertex counts as outside on every side and cannot by itself
  // keep a triangle in the pass.
  EXPECT_EQ(rb_dlight.clipBits[1], 63);
  EXPECT_EQ(std::vector<int>(rb_dlight.colors[1], rb_dlight.colors[1] + 3),
            std::vector<int>(rb_dlight.colors[0], rb_dlight.colors[0] + 3));
  EXPECT_TRUE(glr.Called(GlCall("BlendFunc", GL_ONE, GL_ONE)));

  // A light above every vertex's slab reaches no triangle and draws nothing.
  light.transformedOrigin[2] = 200;
  // The light is now 200 and 180 above the corners, both beyond its radius of 64, so all corners
  // are clipped on the same side. The pass draws from its own list, hitIndexes, so the check below
  // names that array and not tess.indexes.
  glr.Clear();
  RB_ProjectDlights();
  EXPECT_FALSE(glr.Called(GlCall("DrawElements", GL_TRIANGLES, 6, GL_UNSIGNED_INT,
                                 static_cast<const void*>(rb_dlight.hitIndexes))));
  // The scene points at a local light, so the pointer and the count are cleared before the light
  // goes out of scope.
  backEnd.scene.dlights = nullptr;
  backEnd.scene.dlightCount = 0;
  tess.indexTotal = 0;
}

shaderfog_t testFog;
// Answers the fog lookup for volume 1 only, from testFog; for other numbers it returns false and
// leaves the output alone.
bool TestFog(int number, shaderfog_t* out) {
  if (number != 1) return false;
  *out = testFog;
  return true;
}

TEST_F(TessTest, FogPassColoursAndBlendsByTheShadersKind) {
  testFog = shaderfog_t{};
  // The packed colour is stored as it lies in memory, lowest byte first on a little-endian
  // machine, so the stage colours read 0x10 0x20 0x40 and alpha 0x80.
  testFog.colorPacked = 0x80402010u;
  testFog.depthScale = 1.0f / 256;
  rshaderLevel.fogVolume = TestFog;
  struct row_t {
    int kind;
    bool depthEqual;
  };
  for (const row_t row : {row_t{FOGPASS_EQUAL, true}, row_t{FOGPASS_LE, false}}) {
    shaderrec_t shader = *rsh.defaultShader;
    shader.fogPassKind = row.kind;
    Square(&shader);
    // Set after Square, which opens its batch with fog 0.
    tess.batchFog = 1;
    // Both rows start from the same state, set before the log is cleared. An equal depth test left
    // by the first row would otherwise carry over into the second, and a DepthFunc call in the log
    // could not be put down to the fog pass.
    GL_State(GLSTATE_DEPTH_WRITE);
    glState.currentTextures[0] = 0;
    glr.Clear();
    RB_DrawFogPass();
    EXPECT_EQ(std::vector<int>(tess.stageColors[2], tess.stageColors[2] + 4), (std::vector<int>{0x10, 0x20, 0x40, 0x80}));
    EXPECT_EQ(tess.stageTexCoords[0][0][1], 31.0f / 32) << "no visible side: the eye is inside";
    EXPECT_TRUE(glr.Called(GlCall("BindTexture", GL_TEXTURE_2D, rimg.fogImage->glTexName)));
    EXPECT_TRUE(glr.Called(GlCall("BlendFunc", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)));
    EXPECT_EQ(glr.Called(GlCall("DepthFunc", GL_EQUAL)), row.depthEqual);
  }
  rshaderLevel = rshaderlevel_t{};
  tess.indexTotal = 0;
}

TEST_F(TessTest, DebugViewsDrawLinesInFront) {
  Set("r_showtris", "1");
  Set("r_shownormals", "1");
  Square(R_FindOrCreateShader("pic", LMKIND_2D, 0));
  glr.Clear();
  RB_EndSurface();
  const std::vector<std::string> depth = Calls("DepthRange");
  // Each of the two views squeezes the depth range to 0 0, which puts its lines in front of
  // everything, and then restores 0 1 for what is drawn next.
  EXPECT_EQ(depth, (std::vector<std::string>{"DepthRange 0 0", "DepthRange 0 1", "DepthRange 0 0", "DepthRange 0 1"}));
  EXPECT_TRUE(glr.Called(GlCall("PolygonMode", GL_FRONT_AND_BACK, GL_LINE)));
  EXPECT_TRUE(glr.Called(GlCall("Begin", GL_LINES)));
  // Vertex 3 lies at 64 64 0 with the normal 0 0 1, so its line ends at z 2. The four Vertex3fv
  // calls below are the starting points, one for each vertex.
  EXPECT_TRUE(glr.Called(GlCall("Vertex3f", 64.0f, 64.0f, 2.0f))) << "each normal twice its length from its vertex";
  EXPECT_EQ(Calls("Vertex3fv").size(), 4u);
}

TEST_F(TessTest, PicturesDrawThroughTheirScriptShader) {
  files.Write("scripts/ui.shader", "ui/glow\n{\nnopicmip\n{\nmap pic.tga\nblendfunc add\nrgbGen const ( 1 0.5 0 )\n}\n}\n");
  // The script is on disk before the restart because scripts are read when the renderer starts.
  re->shutdown(0);
  ASSERT_TRUE(Start());
  const rhandle_t glow = re->registerShaderUnmipped("ui/glow");
  ASSERT_NE(glow, 0);
  re->beginFrame(0);
  re->drawPicRect(8, 8, 32, 32, 0, 0, 1, 1, glow);
  // drawPicRect only queues the picture; the batch is drawn when finishFrame runs the queue, so
  // clearing the log here loses none of its calls.
  glr.Clear();
  re->finishFrame(nullptr, nullptr);
  EXPECT_TRUE(glr.Called(GlCall("BlendFunc", GL_ONE, GL_ONE)));
  EXPECT_TRUE(glr.Called(GlCall("DrawElements", GL_TRIANGLES, 6, GL_UNSIGNED_INT, static_cast<const void*>(tess.indexes))));
  // The constant colour is cut, not rounded: 0.5 x 255 = 127.5 becomes 127. Alpha is not given in
  // the script and comes out as 255.
  EXPECT_EQ(std::vector<int>(tess.stageColors[0], tess.stageColors[0] + 4), (std::vector<int>{255, 127, 0, 255}));
  EXPECT_TRUE(glr.Called(GlCall("TexCoordPointer", 2, GL_FLOAT, 16, static_cast<const void*>(tess.texCoords[0][0]))));
  // Ending a batch leaves its vertex arrays in place, so they can still be read after the frame.
  // Corner 2 of a picture is on its right side, s = 1, unlike corner 2 of Square.
  EXPECT_EQ(tess.texCoords[2][0][0], 1.0f);
}

}  // namespace
