// The GL state cache: a state word, bind, unit, environment or culling that is already set
// sends nothing; changes send exactly their calls, in order; bad values end the level.
#include "renderer/renderer_fixture.h"

namespace rtest {
namespace {

using test::GlCall;

// Runs the state-setting functions against a recording GL and compares the exact text and order of
// the calls they send. The fixture starts the renderer and then empties the record, so each test
// begins with the state the start left behind: state word 0x10100, unit 0 selected, unit 1 on
// modulate. After() empties the record again but leaves the cache alone, so what it returns is the
// difference between the new word and the one before it. Inside a test the state therefore carries
// over from step to step, and the order of the steps matters.
class GlStateTest : public RendererTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start());
    glr.Clear();
  }
  std::vector<std::string> After(uint32_t word) {
    glr.Clear();
    GL_State(word);
    return glr.Calls();
  }
};

TEST_F(GlStateTest, StateWordSendsOnlyWhatChanged) {
  // From the start's 0x10100: depth test off, depth writes on.
  EXPECT_EQ(After(0x10100), std::vector<std::string>{});
  struct row_t {
    uint32_t word;
    std::vector<std::string> calls;
  };
  // The rows form a chain: each list of calls is the step from the row above, so adding, removing
  // or moving a row changes what the next one must expect. When several parts change they go out
  // in a fixed order: depth function, blending, depth mask and polygon mode, with the depth test
  // or the alpha test after these.
  const row_t rows[] = {
      {GLSTATE_2D,
       {GlCall("Enable", GL_BLEND), GlCall("BlendFunc", GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA),
        GlCall("DepthMask", GL_FALSE)}},
      {GLSTATE_2D, {}},
      {GLSTATE_DEPTH_EQUAL | GLSTATE_DEPTH_WRITE,
       {GlCall("DepthFunc", GL_EQUAL), GlCall("Disable", GL_BLEND), GlCall("DepthMask", GL_TRUE),
        GlCall("Enable", GL_DEPTH_TEST)}},
      {GLSTATE_DEPTH_WRITE | GLSTATE_LINES | GLSTATE_SRC_ONE | GLSTATE_DST_ONE,
       {GlCall("DepthFunc", GL_LEQUAL), GlCall("Enable", GL_BLEND), GlCall("BlendFunc", GL_ONE, GL_ONE),
        GlCall("PolygonMode", GL_FRONT_AND_BACK, GL_LINE)}},
      {GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ZERO | GLSTATE_ALPHA_GT_0,
       {GlCall("Enable", GL_BLEND), GlCall("BlendFunc", GL_DST_COLOR, GL_ZERO), GlCall("DepthMask", GL_FALSE),
        GlCall("PolygonMode", GL_FRONT_AND_BACK, GL_FILL), GlCall("Enable", GL_ALPHA_TEST),
        GlCall("AlphaFunc", GL_GREATER, 0.0f)}},
      {GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ZERO | GLSTATE_ALPHA_LT_HALF,
       {GlCall("Enable", GL_ALPHA_TEST), GlCall("AlphaFunc", GL_LESS, 0.5f)}},
      {GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ZERO | GLSTATE_ALPHA_GE_HALF,
       {GlCall("Enable", GL_ALPHA_TEST), GlCall("AlphaFunc", GL_GEQUAL, 0.5f)}},
      // Two alpha bits at once leave the alpha test as it was.
      {GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ZERO | GLSTATE_ALPHA_GE_HALF | GLSTATE_ALPHA_GT_0, {}},
      {GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ZERO, {GlCall("Disable", GL_ALPHA_TEST)}},
      {GLSTATE_SRC_ALPHA_SATURATE | GLSTATE_DST_ONE_MINUS_DST_ALPHA | GLSTATE_NO_DEPTH_TEST,
       {GlCall("Enable", GL_BLEND), GlCall("BlendFunc", GL_SRC_ALPHA_SATURATE, GL_ONE_MINUS_DST_ALPHA),
        GlCall("Disable", GL_DEPTH_TEST)}},
  };
  for (const row_t& row : rows) {
    EXPECT_EQ(After(row.word), row.calls) << std::hex << row.word;
    // The whole word is stored even when nothing was sent. After the row with two alpha bits the
    // cache holds both, so the next row, which has neither, still counts as a change and sends the
    // Disable.
    EXPECT_EQ(glState.glStateBits, row.word);
  }
}

TEST_F(GlStateTest, EveryBlendFactorMaps) {
  // The source factor is the low four bits of the word and the destination the next four. Both
  // count from 1, with 0 meaning no blending, hence the - 1 in the lookups. For example s = 5 and
  // d = 6 give 0x65: GL_SRC_ALPHA with GL_ONE_MINUS_SRC_ALPHA.
  const GLenum sources[] = {GL_ZERO, GL_ONE, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
                            GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE};
  const GLenum destinations[] = {GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                 GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA};
  for (uint32_t s = 1; s <= 9; s++) {
    for (uint32_t d = 1; d <= 8; d++) {
      // Going back to a word without blend bits makes every pair a change from blending off, so
      // exactly two calls follow: the Enable and the BlendFunc.
      GL_State(GLSTATE_DEFAULT);
      const std::vector<std::string> calls = After(GLSTATE_DEFAULT | s | d << 4);
      // This must be an ASSERT, as the next line reads calls[1].
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[1], GlCall("BlendFunc", sources[s - 1], destinations[d - 1]));
    }
  }
}

TEST_F(GlStateTest, BadBlendFieldsEndTheLevel) {
  // Blending needs both fields. 0x60 has a destination (6) but source 0, and 0x0a is source 10,
  // one past the last of the nine.
  EXPECT_EQ(ErrorLevel([] { GL_State(0x60); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "GL_State: invalid src blend state bits\n");
  EXPECT_EQ(ErrorLevel([] { GL_State(0x0a | 0x10); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "GL_State: invalid src blend state bits\n");
  // The same for the other field: 0x05 has a source but destination 0, and 0x95 has destination 9,
  // one past the last of the eight.
  EXPECT_EQ(ErrorLevel([] { GL_State(0x05); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "GL_State: invalid dst blend state bits\n");
  EXPECT_EQ(ErrorLevel([] { GL_State(0x05 | 0x90); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "GL_State: invalid dst blend state bits\n");
  EXPECT_EQ(glState.glStateBits, 0x10100u) << "the cache keeps the last good word";
}

TEST_F(GlStateTest, BindsGoThroughTheCache) {
  imagerec_t* white = rimg.whiteImage;
  // The second bind finds the texture already on the unit, so the two binds send one call.
  GL_Bind(white);
  GL_Bind(white);
  EXPECT_EQ(glr.Calls(), std::vector<std::string>{GlCall("BindTexture", GL_TEXTURE_2D, white->glTexName)});
  EXPECT_EQ(white->lastFrameBound, tr.frameCount);
  EXPECT_EQ(white->glTexName, IMAGE_TEXNAME_BASE + 1);

  glr.Clear();
  host.ClearPrinted();
  GL_Bind(nullptr);
  // Position 0 means that the warning is the first thing printed. The null bind then goes on with
  // the default image.
  EXPECT_EQ(host.Printed(RPRINT_WARNING).find("GL_Bind: NULL image\n"), 0u);
  EXPECT_EQ(glr.Calls(), std::vector<std::string>{GlCall("BindTexture", GL_TEXTURE_2D, rimg.defaultImage->glTexName)});

  // With r_nobind every image binds as the dynamic-light image.
  Set("r_nobind", "1");
  glr.Clear();
  GL_Bind(white);
  EXPECT_EQ(glr.Calls(), std::vector<std::string>{GlCall("BindTexture", GL_TEXTURE_2D, rimg.dlightImage->glTexName)});

  // Each unit keeps its own bind.
  Set("r_nobind", "0");
  // The unit is selected before the record is cleared, so its two selection calls do not show in
  // the list below. Unit 0 still holds the dynamic-light image from the r_nobind step, so white is
  // sent there again although unit 1 already has it.
  GL_SelectTexture(1);
  glr.Clear();
  GL_Bind(white);
  GL_SelectTexture(0);
  GL_Bind(white);
  EXPECT_EQ(glr.Calls(), (std::vector<std::string>{GlCall("BindTexture", GL_TEXTURE_2D, white->glTexName),
                                                   GlCall("ActiveTextureARB", GL_TEXTURE0_ARB),
                                                   GlCall("ClientActiveTextureARB", GL_TEXTURE0_ARB),
                                                   GlCall("BindTexture", GL_TEXTURE_2D, white->glTexName)}));
}

TEST_F(GlStateTest, AnImageJustMadeBindsAgain) {
  const uint8_t pixels[4] = {1, 2, 3, 255};
  // Making an image binds it for the upload. If the cache still named it afterwards, the GL_Bind
  // below would send nothing and the unit would stay on texture 0.
  imagerec_t* image = R_CreateImage("*test", pixels, 1, 1, 0, 0, GL_REPEAT);
  glr.Clear();
  GL_Bind(image);
  EXPECT_EQ(glr.Calls(), std::vector<std::string>{GlCall("BindTexture", GL_TEXTURE_2D, image->glTexName)})
      << "the unit was left with texture 0 after the upload";
}

TEST_F(GlStateTest, UnitsAndEnvironments) {
  GL_SelectTexture(0);
  EXPECT_TRUE(glr.Calls().empty());
  GL_SelectTexture(1);
  EXPECT_EQ(glr.Calls(), (std::vector<std::string>{GlCall("ActiveTextureARB", GL_TEXTURE1_ARB),
                                                   GlCall("ClientActiveTextureARB", GL_TEXTURE1_ARB)}));
  // Only units 0 and 1 are accepted. The refused call leaves unit 1 current, and the texEnv[1]
  // check further down depends on that.
  EXPECT_EQ(ErrorLevel([] { GL_SelectTexture(2); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "GL_SelectTexture: unit = 2");

  glr.Clear();
  GL_TexEnv(GL_MODULATE);  // unit 1 was set to modulate by the start
  GL_TexEnv(GL_ADD);
  GL_TexEnv(GL_ADD);
  GL_SelectTexture(0);
  // The calls sent for unit 1 are dropped here; that unit is checked through its cached value
  // instead.
  glr.Clear();
  GL_TexEnv(GL_REPLACE);
  GL_TexEnv(GL_DECAL);
  EXPECT_EQ(glr.Calls(),
            (std::vector<std::string>{GlCall("TexEnvf", GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_REPLACE)),
                                      GlCall("TexEnvf", GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, float(GL_DECAL))}));
  // The environment is cached for each unit, so the two changes on unit 0 leave unit 1 on GL_ADD.
  EXPECT_EQ(glState.texEnv[1], GL_ADD);
  // GL_BLEND is a real GL environment but not one GL_TexEnv takes. The message gives its value,
  // 0x0BE2, in decimal.
  EXPECT_EQ(ErrorLevel([] { GL_TexEnv(GL_BLEND); }), ERRC_DROP);
  EXPECT_EQ(LastError(), "GL_TexEnv: invalid env '3042' passed\n");
}

TEST_F(GlStateTest, CullingIsInvertedInMirrors) {
  struct row_t {
    int mirror;
    int cull;
    std::vector<std::string> calls;
  };
  // A mirror reverses the winding of what is drawn, so the side to cull is swapped while
  // mirrorView is set. The rows build on each other, and a change of side sends Enable again even
  // when culling is already on, as in the third row and the last.
  const row_t rows[] = {
      {0, CULL_FRONT, {GlCall("Enable", GL_CULL_FACE), GlCall("CullFace", GL_FRONT)}},
      {0, CULL_FRONT, {}},
      {0, CULL_BACK, {GlCall("Enable", GL_CULL_FACE), GlCall("CullFace", GL_BACK)}},
      {0, CULL_TWOSIDED, {GlCall("Disable", GL_CULL_FACE)}},
      {1, CULL_FRONT, {GlCall("Enable", GL_CULL_FACE), GlCall("CullFace", GL_BACK)}},
      {1, CULL_BACK, {GlCall("Enable", GL_CULL_FACE), GlCall("CullFace", GL_FRONT)}},
  };
  // No culling type has the value -1, so the first row is sure to count as a change.
  glState.faceCulling = -1;
  for (const row_t& row : rows) {
    backEnd.view.mirrorView = row.mirror;
    glr.Clear();
    GL_SetCulling(row.cull);
    EXPECT_EQ(glr.Calls(), row.calls) << row.mirror << " " << row.cull;
  }
}

TEST_F(GlStateTest, GLErrorsAreFatalOnlyWhenNotIgnored) {
  glr.errors = {GL_OUT_OF_MEMORY};
  GL_CheckErrors();  // r_ignoreGLErrors 1
  Set("r_ignoreGLErrors", "0");
  // This call must end quietly. It can do so only if the call above took the queued error, even
  // though it was set to ignore it.
  GL_CheckErrors();
  struct row_t {
    GLenum error;
    const char* text;
  };
  // Known errors are reported by name and others by their decimal value: 0x9999 is 39321.
  for (const row_t& row : {row_t{GL_INVALID_ENUM, "GL_CheckErrors: GL_INVALID_ENUM"},
                           row_t{GL_INVALID_VALUE, "GL_CheckErrors: GL_INVALID_VALUE"},
                           row_t{GL_INVALID_OPERATION, "GL_CheckErrors: GL_INVALID_OPERATION"},
                           row_t{GL_STACK_OVERFLOW, "GL_CheckErrors: GL_STACK_OVERFLOW"},
                           row_t{GL_STACK_UNDERFLOW, "GL_CheckErrors: GL_STACK_UNDERFLOW"},
                           row_t{GL_OUT_OF_MEMORY, "GL_CheckErrors: GL_OUT_OF_MEMORY"},
                           row_t{0x9999, "GL_CheckErrors: 39321"}}) {
    glr.errors = {row.error};
    EXPECT_EQ(ErrorLevel([] { GL_CheckErrors(); }), ERRC_FATAL);
    EXPECT_EQ(LastError(), row.text);
  }
}

}  // namespace
}  // namespace rtest
