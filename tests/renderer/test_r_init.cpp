// The renderer's entry point, start-up and shutdown: the table exchange, the order of the
// start, its cvars with their range checks, the default GL state, gfxinfo, the end of
// registration and both kinds of shutdown.
#include <cstring>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/memory/hunk.h"
#include "renderer/renderer_fixture.h"
#include "sdl/sdl_glimp.h"

namespace rtest {
namespace {

using test::GlCall;

// Loads twice, first with the accepted version and then with 7, and reads the export table as
// plain pointers so that no entry has to be named. The pointer from the first load is kept on
// purpose: through it the test sees what a caller holding an old table would see after a refusal.
TEST_F(RendererTest, InterfaceRefusesOtherVersionsAndClearsTheTable) {
  const renderexports_t* good = host.Load();
  ASSERT_NE(good, nullptr);
  void* slots[RENDER_EXPORT_SLOTS];
  // The table is copied as raw slots, which holds only while it consists of nothing but
  // RENDER_EXPORT_SLOTS pointers. A null slot here means an export was added without being filled
  // in.
  memcpy(slots, good, sizeof(slots));
  for (int i = 0; i < RENDER_EXPORT_SLOTS; i++) {
    EXPECT_NE(slots[i], nullptr) << "slot " << i;
  }
  host.ClearPrinted();
  EXPECT_EQ(host.Load(7), nullptr);
  EXPECT_EQ(host.Printed(RPRINT_ALL), "Mismatched REF_API_VERSION: expected 8, got 7\n");
  // The same static table, now empty; nothing was started.
  memcpy(slots, good, sizeof(slots));
  for (int i = 0; i < RENDER_EXPORT_SLOTS; i++) {
    EXPECT_EQ(slots[i], nullptr) << "slot " << i;
  }
  EXPECT_TRUE(sdl.Calls().empty());
}

TEST_F(RendererTest, StartRunsInOrderAndFillsTheConfig) {
  ASSERT_TRUE(Start());
  const std::string out = host.Printed();
  const char* order[] = {"----- R_Init -----\n",
                         "SDL_Init( SDL_INIT_VIDEO )... OK\n",
                         "Initializing OpenGL display\n",
                         "Estimated display aspect: 1.333\n",
                         "...setting mode 3: 640 480\n",
                         "Using 8/8/8 Color bits, 24 depth, 8 stencil display.\n",
                         "Available modes: '1024x768'\n",
                         "GL_RENDERER: GL recorder\n",
                         "Initializing OpenGL extensions\n",
                         "\nGL_VENDOR: tazu\n",
                         "----- finished R_Init -----\n"};
  // A cursor into the output. Each text is searched for from the end of the previous match, so the
  // loop proves the order and not just the presence, while other lines may still stand between the
  // expected ones.
  size_t at = 0;
  for (const char* text : order) {
    const size_t found = out.find(text, at);
    // Stops at the first missing text, because adding to npos would give the following searches a
    // meaningless starting point.
    ASSERT_NE(found, std::string::npos) << text << "\nin:\n" << out;
    at = found + strlen(text);
  }
  EXPECT_EQ(config.videoWidth, 640);
  EXPECT_EQ(config.videoHeight, 480);
  EXPECT_FLOAT_EQ(config.displayAspect, 640.0f / 480.0f);
  EXPECT_STREQ(config.rendererText, "GL recorder");
  EXPECT_STREQ(config.vendorText, "tazu");
  EXPECT_EQ(config.maxTexSize, 2048);
  EXPECT_EQ(config.texUnitCount, 2);
  EXPECT_EQ(config.colorBitCount, 24);
  EXPECT_EQ(config.depthBitCount, 24);
  EXPECT_EQ(config.stencilBitCount, 8);
  EXPECT_EQ(config.hasGammaRamp, 1);
  EXPECT_EQ(config.fullscreenOn, 1);
  EXPECT_EQ(config.smpOn, 0);
  EXPECT_EQ(sdl.CallsStartingWith("setCaption"), std::vector<std::string>{"setCaption tazuforge tazu"});
  EXPECT_EQ(Cvar_ReadString("r_availableModes"), std::string("1024x768"));
  // Only the one bit is tested here and on the next line; other flags on these cvars do not matter
  // to this test.
  EXPECT_TRUE(Cvar_ReadFlags("r_availableModes") & CVF_READ_ONLY);
  EXPECT_TRUE(Cvar_ReadFlags("r_allowSoftwareGL") & CVF_LATCHED);
}

TEST_F(RendererTest, CvarsAreRegisteredWithTheirDefaultsAndFlags) {
  ASSERT_TRUE(Start());
  struct row_t {
    const char* name;
    const char* value;
    int flags;
  };
  const row_t rows[] = {
      {"r_allowExtensions", "1", CVF_CONFIG | CVF_LATCHED},
      {"r_mode", "3", CVF_CONFIG | CVF_LATCHED},
      {"r_customwidth", "1600", CVF_CONFIG | CVF_LATCHED},
      {"r_swapInterval", "0", CVF_CONFIG | CVF_LATCHED},
      {"r_intensity", "1", CVF_LATCHED},
      {"r_textureMode", "GL_LINEAR_MIPMAP_NEAREST", CVF_CONFIG},
      {"r_anaglyphMode", "0", CVF_CONFIG},
      {"r_singleShader", "0", CVF_CHEAT | CVF_LATCHED},
      {"r_lodCurveError", "250", CVF_CONFIG | CVF_CHEAT},
      {"r_ambientScale", "0.6", CVF_CHEAT},
      {"r_drawBuffer", "GL_BACK", CVF_CHEAT},
      {"r_offsetunits", "-2", CVF_CHEAT},
      {"r_showImages", "0", CVF_TEMPORARY},
      {"cg_shadows", "1", 0},
      {"r_maxpolys", "600", 0},
      {"r_maxpolyverts", "3000", 0},
  };
  // Values are compared as text, so a default spelled "0.60" would fail against "0.6". The mask
  // keeps four flags and drops the rest: a row with 0 says that none of those four is set, not
  // that the cvar has no flags.
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(Cvar_ReadString(row.name), row.value);
    EXPECT_EQ(Cvar_ReadFlags(row.name) & (CVF_CONFIG | CVF_LATCHED | CVF_CHEAT | CVF_TEMPORARY), row.flags);
  }
}

TEST_F(RendererTest, RangeChecksWarnAndResetAtOnce) {
  struct row_t {
    const char* name;
    const char* set;
    const char* after;
    const char* warning;
  };
  // A value reset to a limit is written with six decimals (20 becomes "16.000000"), while an
  // accepted one keeps the text it was given, as 0.5 does for r_znear. "1e1" is reported as
  // 10.000000 but left at "1". An empty warning means nothing may be printed.
  const row_t rows[] = {
      {"r_picmip", "20", "16.000000", "WARNING: cvar 'r_picmip' out of range (20.000000 > 16.000000)\n"},
      {"r_picmip", "-1", "0.000000", "WARNING: cvar 'r_picmip' out of range (-1.000000 < 0.000000)\n"},
      {"r_picmip", "1e1", "1", "WARNING: cvar 'r_picmip' must be integral (10.000000)\n"},
      {"r_picmip", "2.5", "2.5", ""},
      {"r_znear", "0", "0.001000", "WARNING: cvar 'r_znear' out of range (0.000000 < 0.001000)\n"},
      {"r_znear", "0.5", "0.5", ""},
      {"r_displayRefresh", "300", "200.000000", "WARNING: cvar 'r_displayRefresh' out of range (300.000000 > 200.000000)\n"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.set);
    // The cvar has to exist with the row's value before registration runs. Several rows share a
    // name, so the Set that follows gives the value even where an earlier row has already made the
    // cvar.
    Cvar_Get(row.name, row.set, 0);
    Set(row.name, row.set);
    host.ClearPrinted();
    // This test does not call Start, so the table exchange is done by hand before the registration
    // function is called directly.
    host.Load();
    R_RegisterCvarsAndCommands();
    EXPECT_STREQ(Cvar_ReadString(row.name), row.after);
    EXPECT_EQ(host.Printed(RPRINT_WARNING), row.warning);
    // Takes back the commands that registration added, so the next row can register them afresh.
    R_RemoveCommands();
  }
}

// Both cvars are made before the start, so registration finds these values instead of its
// defaults. The 10 is raised to 600; the 5000 is already high enough and stays.
TEST_F(RendererTest, PolyLimitsHaveFloors) {
  Cvar_Get("r_maxpolys", "10", 0);
  Cvar_Get("r_maxpolyverts", "5000", 0);
  ASSERT_TRUE(Start());
  EXPECT_EQ(tr.maxScenePolys, 600);
  EXPECT_EQ(tr.maxScenePolyVerts, 5000);
  // The vertices follow the polygons within one block, so the distance in bytes shows which limit
  // sized it: 600 polygons, not the 10 that was asked for.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(tr.frameData[0]->polyVerts) - reinterpret_cast<uint8_t*>(tr.frameData[0]->polys),
            static_cast<long>(600 * sizeof(scenepoly_t)));
  EXPECT_EQ(tr.frameData[1], nullptr);
}

// With r_smp set, the start still succeeds without a second thread: smpOn stays 0, yet the second
// frame block is allocated. One empty frame then shows that the renderer really switches to it,
// since 1 - before turns 0 into 1 and 1 into 0.
TEST_F(RendererTest, SecondThreadIsRefusedButItsBlockIsKept) {
  Cvar_Get("r_smp", "1", 0);
  ASSERT_TRUE(Start());
  EXPECT_NE(host.Printed(RPRINT_ALL).find("Trying SMP acceleration...\n...failed.\n"), std::string::npos);
  EXPECT_EQ(host.Printed(RPRINT_WARNING),
            "ERROR: SMP support was disabled at compile time\nWARNING: no shader files found\n");
  EXPECT_EQ(config.smpOn, 0);
  ASSERT_NE(tr.frameData[1], nullptr);
  const int before = tr.smpFrame;
  re->beginFrame(0);
  re->finishFrame(nullptr, nullptr);
  EXPECT_EQ(tr.smpFrame, 1 - before) << "the lists alternate between the two blocks";
}

TEST_F(RendererTest, DefaultStateIsSetInOrder) {
  ASSERT_TRUE(Start());
  const std::vector<std::string>& calls = glr.Calls();
  // Clearing the depth value is the first call of the default state, so it serves as the anchor;
  // whatever GL calls the start made before it are skipped.
  const std::string first = GlCall("ClearDepth", 1.0);
  auto at = std::find(calls.begin(), calls.end(), first);
  ASSERT_NE(at, calls.end());
  // The block must appear without gaps. Unit 1 is set up first and left with texturing off, then
  // unit 0 is selected and left with texturing on, so later code that selects no unit works on
  // unit 0.
  const std::vector<std::string> expected = {
      first,
      GlCall("CullFace", GL_FRONT),
      GlCall("Color4f", 1.0f, 1.0f, 1.0f, 1.0f),
      GlCall("ActiveTextureARB", GL_TEXTURE1_ARB),
      GlCall("ClientActiveTextureARB", GL_TEXTURE1_ARB),
      GlCall("TexEnvf", GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<float>(GL_MODULATE)),
      GlCall("Disable", GL_TEXTURE_2D),
      GlCall("ActiveTextureARB", GL_TEXTURE0_ARB),
      GlCall("ClientActiveTextureARB", GL_TEXTURE0_ARB),
      GlCall("Enable", GL_TEXTURE_2D),
      GlCall("TexEnvf", GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<float>(GL_MODULATE)),
      GlCall("ShadeModel", GL_SMOOTH),
      GlCall("DepthFunc", GL_LEQUAL),
      GlCall("EnableClientState", GL_VERTEX_ARRAY),
      GlCall("PolygonMode", GL_FRONT_AND_BACK, GL_FILL),
      GlCall("DepthMask", GL_TRUE),
      GlCall("Disable", GL_DEPTH_TEST),
      GlCall("Enable", GL_SCISSOR_TEST),
      GlCall("Disable", GL_CULL_FACE),
      GlCall("Disable", GL_BLEND),
  };
  // Guards the range built on the next line: with fewer calls left than expected, the end iterator
  // would lie past the vector.
  ASSERT_GE(calls.end() - at, static_cast<long>(expected.size()));
  EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(expected.size())), expected);
  EXPECT_EQ(glState.glStateBits, 0x10100u);
}

TEST_F(RendererTest, GfxInfoReportsTheConfiguration) {
  Cvar_Get("r_primitives", "3", 0);
  Cvar_Get("r_finish", "1", 0);
  ASSERT_TRUE(Start());
  host.ClearPrinted();
  // Set directly after the start to bring out the ragePro line of the report. Turning r_fullscreen
  // off afterwards likewise changes the mode line to "windowed", although the window was opened
  // fullscreen.
  glConfig.hardwareKind = 3;
  Set("r_fullscreen", "0");
  R_GfxInfoCommand();
  // The whole text is compared, so a new or moved line in the report has to be entered here too.
  // The extension string comes from the recorder and follows any change made there.
  const std::string expected =
      "\nGL_VENDOR: tazu\nGL_RENDERER: GL recorder\nGL_VERSION: 1.1 recorder\nGL_EXTENSIONS: " + glr.extensions +
      "\nGL_MAX_TEXTURE_SIZE: 2048\nGL_MAX_TEXTURE_UNITS_ARB: 2\n"
      "\nPIXELFORMAT: color(24-bits) Z(24-bit) stencil(8-bits)\n"
      "MODE: 3, 640 x 480 windowed hz:N/A\n"
      "GAMMA: hardware w/ 1 overbright bits\n"
      "rendering primitives: multiple glColor4ubv + glTexCoord2fv + glVertex3fv\n"
      "texturemode: GL_LINEAR_MIPMAP_NEAREST\npicmip: 1\ntexture bits: 0\n"
      "multitexture: enabled\ncompiled vertex arrays: enabled\ntexenv add: enabled\ncompressed textures: disabled\n"
      "HACK: ragePro approximations\nForcing glFinish\n";
  EXPECT_EQ(host.Printed(), expected);

  struct row_t {
    int primitives;
    const char* text;
  };
  // Value 3 was covered by the full report above. For 0 the renderer chooses for itself, here
  // glDrawElements. For 7 no name is printed, not even a line end, so the next line's
  // "texturemode" follows the label at once.
  for (const row_t& row : {row_t{-1, "none\n"}, row_t{0, "single glDrawElements\n"},
                           row_t{1, "multiple glArrayElement\n"}, row_t{2, "single glDrawElements\n"},
                           row_t{7, "texturemode"}}) {
    Set("r_primitives", std::to_string(row.primitives).c_str());
    host.ClearPrinted();
    R_GfxInfoCommand();
    EXPECT_NE(host.Printed().find(std::string("rendering primitives: ") + row.text), std::string::npos) << row.primitives;
  }
  // Without compiled vertex arrays the automatic choice for 0 changes from glDrawElements to
  // glArrayElement.
  gl.LockArraysEXT = nullptr;
  Set("r_primitives", "0");
  host.ClearPrinted();
  R_GfxInfoCommand();
  EXPECT_NE(host.Printed().find("rendering primitives: multiple glArrayElement\n"), std::string::npos);
}

TEST_F(RendererTest, AGLErrorLeftAfterStartIsOnlyPrinted) {
  // More errors than the start's uploads read (r_ignoreGLErrors 1 lets them pass).
  glr.errors.assign(500, GL_INVALID_ENUM);
  ASSERT_TRUE(Start());
  // 0x500 is GL_INVALID_ENUM. The match requires the error line directly before the closing line,
  // which places the check at the very end of the start, and the start has succeeded all the same.
  EXPECT_NE(host.Printed().find("glGetError() = 0x500\n----- finished R_Init -----\n"), std::string::npos);
}

// shutdown(0) ends the registration but keeps the window and the stored GL configuration. The
// second registration must reuse both and still fill the caller's config and print the report.
TEST_F(RendererTest, RestartWithTheWindowOpenKeepsItAndReportsAgain) {
  ASSERT_TRUE(Start());
  re->shutdown(0);
  EXPECT_TRUE(sdl.CallsStartingWith("quitSubSystem").empty());
  EXPECT_EQ(glConfig.videoWidth, 640);
  sdl.Clear();
  host.ClearPrinted();
  re->prepareRegistration(&config);
  EXPECT_TRUE(sdl.CallsStartingWith("setVideoMode").empty()) << "no second window";
  EXPECT_NE(host.Printed().find("\nGL_VENDOR: tazu\n"), std::string::npos);
  EXPECT_EQ(config.videoWidth, 640);
}

TEST_F(RendererTest, ShutdownRemovesCommandsAndClosesTheWindowWhenAsked) {
  // The hooks write into the same log as the SDL calls, so their place among those calls can be
  // checked. They capture nothing and reach the recorder through ActiveSdl.
  R_SetInputHooks([] { test::ActiveSdl().Log("input start"); }, [] { test::ActiveSdl().Log("input stop"); });
  ASSERT_TRUE(Start());
  // Input starts last in the window's start, before the texture manager loads the ramps.
  const std::vector<std::string>& calls = sdl.Calls();
  const auto started = std::find(calls.begin(), calls.end(), "input start");
  ASSERT_NE(started, calls.end());
  EXPECT_EQ(*(started - 1), "setGamma 1 1 1");
  EXPECT_EQ(*(started + 1), "setGammaRamp");

  host.ClearPrinted();
  re->shutdown(0);
  EXPECT_EQ(host.Printed(), "RE_Shutdown( 0 )\n");
  EXPECT_FALSE(CommandExists("gfxinfo"));
  EXPECT_TRUE(sdl.CallsStartingWith("input stop").empty());
  EXPECT_EQ(tr.registered, 0);

  // The commands removed by the shutdown must come back with the next registration, even though
  // the window stayed open.
  re->prepareRegistration(&config);
  EXPECT_TRUE(CommandExists("modelist"));
  sdl.Clear();
  re->shutdown(1);
  // The complete list is compared: input stops before the video subsystem is closed, and no other
  // SDL call is made.
  EXPECT_EQ(sdl.Calls(), (std::vector<std::string>{"input stop", "quitSubSystem"}));
  EXPECT_EQ(glConfig.videoWidth, 0);
  EXPECT_EQ(config.videoWidth, 640) << "the caller's copy is its own";

  // The next start opens a new window.
  sdl.Clear();
  re->prepareRegistration(&config);
  EXPECT_EQ(sdl.CallsStartingWith("setVideoMode").size(), 1u);
  EXPECT_EQ(sdl.CallsStartingWith("input start").size(), 1u);
}

// A start that fails part of the way (here the hunk refuses the first shader, after the
// images are made) leaves tables in the hunk; the shutdown and the clear that follow it must
// leave nothing for the next start to reach.
TEST_F(RendererTest, AStartThatFailedPartWayLeavesNothingInTheClearedHunk) {
  // A full start followed by a shutdown and a cleared hunk gives the failing start below the same
  // ground a level change would: window open, hunk empty.
  ASSERT_TRUE(Start());
  re->shutdown(0);
  Hunk_Clear();
  void* (*const hunkAlloc)(size_t, int) = ri.hunkAlloc;
  // Refuses requests of exactly a shader record's size and passes the others on to the real hunk,
  // so the images get their memory and the first shader does not. The real function is put back
  // straight after the failure.
  ri.hunkAlloc = [](size_t size, int preference) {
    if (size == sizeof(shaderrec_t)) Com_RaiseError(ERRC_DROP, "no room for a shader");
    return Hunk_Alloc(size, preference);
  };
  EXPECT_EQ(ErrorLevel([&] { re->prepareRegistration(&config); }), ERRC_DROP);
  ri.hunkAlloc = hunkAlloc;
  // Makes sure the failure came late enough. If no image had been made, the checks after the
  // shutdown would pass without testing anything.
  ASSERT_GT(rimg.count, 0);
  EXPECT_EQ(tr.registered, 0);

  // The shutdown has to forget the images before the hunk is cleared, or the count would go on
  // describing tables whose memory is gone. It must do so even though registration never
  // completed.
  re->shutdown(0);
  EXPECT_EQ(rimg.count, 0);
  Hunk_Clear();
  // Between the clear and the next start a registration call must give handle 0 and not search the
  // old tables.
  EXPECT_EQ(re->registerShaderMipmapped("gfx/none"), 0);
  ASSERT_EQ(ErrorLevel([&] { re->prepareRegistration(&config); }), -1) << LastError();
  EXPECT_EQ(tr.registered, 1);
  EXPECT_GT(rimg.count, 0);
}

TEST_F(RendererTest, FinishRegistrationDrawsAllImagesUnlessMemoryIsLow) {
  ASSERT_TRUE(Start());
  glr.Clear();
  re->finishRegistration();
  EXPECT_NE(host.Printed().find(" msec to draw all images\n"), std::string::npos);
  // One Begin for each image in the table: every image is drawn once.
  EXPECT_EQ(glr.CallsStartingWith("Begin").size(), static_cast<size_t>(rimg.count));

  r_isLowMemoryMachine = [] { return true; };
  glr.Clear();
  host.ClearPrinted();
  // Queues a command so that the low-memory path has something to run. Skipping the drawing must
  // not skip the queue: the list ends empty, and the colour command itself makes no GL call.
  re->setDrawColor(nullptr);
  re->finishRegistration();
  EXPECT_TRUE(glr.Calls().empty()) << glr.Log();
  EXPECT_EQ(host.Printed(), "");
  EXPECT_EQ(tr.frameData[0]->commands.used, 0) << "the queued colour was run";
}

TEST_F(RendererTest, WaveTablesHaveTheirShapes) {
  ASSERT_TRUE(Start());
  EXPECT_FLOAT_EQ(tr.sinTable[0], 0.0f);
  EXPECT_NEAR(tr.sinTable[1023], 0.0f, 1e-6f) << "one full period over 1023 steps";
  // The step is 360/1023 degrees, so entry 256 lies slightly past the quarter period and its value
  // is just under 1.
  EXPECT_NEAR(tr.sinTable[256], static_cast<float>(std::sin(256 * 2 * M_PI / 1023)), 1e-7f);
  // The other tables divide the period by 1024. The square wave changes sign between 511 and 512,
  // the sawtooth has 512/1024 = 0.5 there, and the inverse sawtooth at 256 is 1 - 256/1024 = 0.75.
  EXPECT_EQ(tr.squareTable[511], 1.0f);
  EXPECT_EQ(tr.squareTable[512], -1.0f);
  EXPECT_EQ(tr.sawToothTable[512], 0.5f);
  EXPECT_EQ(tr.inverseSawToothTable[256], 0.75f);
  // Each quarter takes 256 entries: up to 1 at 256, back to 0 at 512, then the same shape negated,
  // so entry 640 = 512 + 128 is -0.5. The indexes are stored as floats to share the array with the
  // values.
  const float triangle[][2] = {{0, 0}, {128, 0.5f}, {256, 1}, {384, 0.5f}, {512, 0}, {640, -0.5f}, {768, -1}};
  for (const auto& [i, value] : triangle) {
    EXPECT_EQ(tr.triangleTable[static_cast<int>(i)], value) << i;
  }
  EXPECT_EQ(tess.whiteColors[999][3], 255);
}

}  // namespace
}  // namespace rtest
