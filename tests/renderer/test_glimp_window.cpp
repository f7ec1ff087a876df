// Opening the window on the fake SDL: attempts with fewer bits, the fall-back mode and the
// fatal end, full screen and in_nograb, the extension probe, gamma ramps, and what each
// frame's end does with the buffers and full-screen changes.
#include <cstring>

#include "common/cmd.h"
#include "common/cvar.h"
#include "renderer/renderer_fixture.h"
#include "sdl/sdl_glimp.h"

namespace rtest {
namespace {

// Starts the renderer on a fake SDL and a fake GL, which can be told to refuse modes, stereo,
// gamma, toggles or entry points, and reads the outcome from their recorded calls, the printed
// text, the filled-in config and the error that ErrorLevel catches. Cvars created with Cvar_Get
// before the start are already in place when the window opens. To try other settings later, a test
// shuts the renderer down and calls prepareRegistration again, which opens the window and probes
// the extensions afresh. The last tests call GLimp_FinishFrame directly and watch for swaps,
// toggles and queued commands.
TEST_F(RendererTest, AFailingModeFallsBackToModeThree) {
  Cvar_Get("r_mode", "12", 0);
  ASSERT_TRUE(Start());
  const std::string out = host.Printed();
  EXPECT_NE(out.find("...setting mode 12: invalid mode\n...WARNING: could not set the given mode (12)\n"
                     "Setting r_mode 12 failed, falling back on r_mode 3\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(config.videoWidth, 640);
  EXPECT_EQ(config.videoHeight, 480);
}

TEST_F(RendererTest, ModeThreeFailingIsFatal) {
  sdl.acceptMode = [](int, int, int, Uint32) { return false; };
  host.Load();
  // The error leaves prepareRegistration before it returns, so the call has to run inside
  // ErrorLevel rather than through Start().
  EXPECT_EQ(ErrorLevel([&] { re = &host.Exports(); re->prepareRegistration(&config); }), ERRC_FATAL);
  EXPECT_EQ(LastError(), "GLimp_Init() - could not load OpenGL subsystem\n");
  const std::string out = host.Printed();
  EXPECT_NE(out.find("Couldn't get a visual\n...WARNING: could not set the given mode (3)\n"), std::string::npos);
  EXPECT_EQ(out.find("falling back"), std::string::npos) << "mode 3 is the fall-back";
  // One round of 16 attempts. A second round for the fall-back would make 32, but the mode that
  // failed is already mode 3.
  EXPECT_EQ(sdl.CallsStartingWith("setVideoMode").size(), 16u);
  EXPECT_NE(host.Printed(RPRINT_DEVELOPER).find("SDL_SetVideoMode failed: no such visual\n"), std::string::npos);
}

TEST_F(RendererTest, AttemptsLowerTheBitsUntilAModeOpens) {
  // Only a window with no stencil and 16-bit depth opens: attempt 5 (24/16/0).
  sdl.acceptMode = [](int, int, int, Uint32) {
    // The fake asks this while a mode is being set, so the attributes are those of the current
    // attempt. Attempt 1 has stencil 0 but depth 24, attempt 2 depth 16 but stencil 8; attempt 5
    // is the first with both.
    const int* a = test::ActiveSdl().attributes;
    return a[SDL_GL_STENCIL_SIZE] == 0 && a[SDL_GL_DEPTH_SIZE] == 16;
  };
  ASSERT_TRUE(Start());
  const std::vector<std::string> tried = sdl.CallsStartingWith("setVideoMode");
  ASSERT_EQ(tried.size(), 6u);
  // The flags are SDL_FULLSCREEN (0x80000000) and SDL_OPENGL (0x2).
  EXPECT_EQ(tried[0], "setVideoMode 640x480 bits 24 flags 0x80000002 rgb 8/8/8 depth 24 stencil 8 stereo 0");
  // Attempt 3 is the one with lower colour: 16 bits are asked for as 4 for each channel, while the
  // bits passed to SDL stay at 24.
  EXPECT_EQ(tried[3], "setVideoMode 640x480 bits 24 flags 0x80000002 rgb 4/4/4 depth 24 stencil 8 stereo 0");
  EXPECT_EQ(tried[5], "setVideoMode 640x480 bits 24 flags 0x80000002 rgb 8/8/8 depth 16 stencil 0 stereo 0");
  EXPECT_NE(host.Printed().find("Using 8/8/8 Color bits, 16 depth, 0 stencil display.\n"), std::string::npos);
  // The config reports what the successful attempt used, not the 24/8 first asked for.
  EXPECT_EQ(config.depthBitCount, 16);
  EXPECT_EQ(config.stencilBitCount, 0);
  EXPECT_EQ(sdl.attributes[SDL_GL_DOUBLEBUFFER], 1);
}

TEST_F(RendererTest, ACustomModeOpensItsSizeAndATooSmallOneFallsBack) {
  Cvar_Get("r_mode", "-1", 0);
  Cvar_Get("r_customwidth", "322", 0);
  Cvar_Get("r_customheight", "200", 0);
  Cvar_Get("r_fullscreen", "0", 0);
  ASSERT_TRUE(Start());
  EXPECT_EQ(sdl.CallsStartingWith("setVideoMode")[0],
            "setVideoMode 322x200 bits 24 flags 0x2 rgb 8/8/8 depth 24 stencil 8 stereo 0");
  EXPECT_EQ(config.fullscreenOn, 0);
  re->shutdown(1);
  // A custom width of 0 makes mode -1 invalid, so the start goes on with mode 3 and its width of
  // 640.
  Set("r_customwidth", "0");
  host.ClearPrinted();
  re->prepareRegistration(&config);
  EXPECT_NE(host.Printed().find("...setting mode -1: invalid mode\n"), std::string::npos);
  EXPECT_EQ(config.videoWidth, 640);
}

TEST_F(RendererTest, StereoWithoutAStereoVisualIsFatal) {
  Cvar_Get("r_stereoEnabled", "1", 0);
  host.Load();
  // The fake refuses stereo until told otherwise below. Stereo is not dropped to get a window: the
  // start fails instead, with the attribute still set.
  EXPECT_EQ(ErrorLevel([&] { host.Exports().prepareRegistration(&config); }), ERRC_FATAL);
  EXPECT_EQ(LastError(), "GLimp_Init() - could not load OpenGL subsystem\n");
  EXPECT_EQ(sdl.attributes[SDL_GL_STEREO], 1);

  sdl.stereoRefused = false;
  re = host.Load();
  re->prepareRegistration(&config);
  EXPECT_EQ(config.stereoOn, 1);
}

TEST_F(RendererTest, NoGrabKeepsTheWindowOutOfFullScreen) {
  Cvar_Get("in_nograb", "1", 0);
  ASSERT_TRUE(Start());
  EXPECT_NE(host.Printed().find("Fullscreen not allowed with in_nograb 1\n"), std::string::npos);
  EXPECT_STREQ(Cvar_ReadString("r_fullscreen"), "0");
  // The renderer wrote r_fullscreen itself, so the mark is cleared; otherwise the next frame's end
  // would take the write for a change to act on.
  EXPECT_EQ(r_fullscreen->changed, 0);
  EXPECT_EQ(config.fullscreenOn, 0);
  // The space after 0x2 matters: it rules out a longer flag value, so the window has the OpenGL
  // flag alone.
  EXPECT_NE(sdl.CallsStartingWith("setVideoMode")[0].find("flags 0x2 "), std::string::npos);
}

TEST_F(RendererTest, VideoThatWillNotStartEndsInTheFatalError) {
  sdl.initFails = true;
  host.Load();
  EXPECT_EQ(ErrorLevel([&] { host.Exports().prepareRegistration(&config); }), ERRC_FATAL);
  EXPECT_NE(host.Printed().find("SDL_Init( SDL_INIT_VIDEO )... FAILED (no such visual)\n"), std::string::npos);
}

TEST_F(RendererTest, RefusedSwapControlIsReported) {
  sdl.swapControlRefused = true;
  // The start still succeeds; a refused swap interval costs only a line of text.
  ASSERT_TRUE(Start());
  EXPECT_NE(host.Printed().find("r_swapInterval requires libSDL >= 1.2.10\n"), std::string::npos);
}

TEST_F(RendererTest, ExtensionProbeUsesWhatIsListedAndWanted) {
  ASSERT_TRUE(Start());
  struct row_t {
    const char* extensions;
    std::vector<std::pair<const char*, const char*>> cvars;
    const char* report;
  };
  // A copy, because the loop overwrites glr.extensions and the first two rows keep pointers into
  // this text.
  const std::string all = glr.extensions;
  // The outcome depends on the driver's list and the cvar together: listed and wanted gives
  // "using", listed but switched off "ignoring", and not listed "not found" whatever the cvar
  // says. With r_allowExtensions 0 nothing is looked up and the single line replaces the whole
  // report.
  const row_t rows[] = {
      {all.c_str(),
       {{"r_ext_compressed_textures", "1"}, {"r_ext_texture_filter_anisotropic", "1"}},
       "Initializing OpenGL extensions\n...using GL_S3_s3tc\n...using GL_EXT_texture_env_add\n"
       "...using GL_ARB_multitexture\n...using GL_EXT_compiled_vertex_array\n"
       "...using GL_EXT_texture_filter_anisotropic (max: 16)\n"},
      {all.c_str(),
       {{"r_ext_compressed_textures", "0"}, {"r_ext_texture_env_add", "0"}, {"r_ext_multitexture", "0"},
        {"r_ext_compiled_vertex_array", "0"}, {"r_ext_texture_filter_anisotropic", "0"}},
       "Initializing OpenGL extensions\n...ignoring GL_S3_s3tc\n...ignoring GL_EXT_texture_env_add\n"
       "...ignoring GL_ARB_multitexture\n...ignoring GL_EXT_compiled_vertex_array\n"
       "...ignoring GL_EXT_texture_filter_anisotropic\n"},
      {"GL_ARB_imaging",
       {},
       "Initializing OpenGL extensions\n...GL_S3_s3tc not found\n...GL_EXT_texture_env_add not found\n"
       "...GL_ARB_multitexture not found\n...GL_EXT_compiled_vertex_array not found\n"
       "...GL_EXT_texture_filter_anisotropic not found\n"},
      // The first four are found without regard to case, the last one only as written.
      {"gl_s3_S3TC gl_ext_texture_env_add GL_arb_multitexture gl_ext_compiled_vertex_array "
       "gl_ext_texture_filter_anisotropic",
       {{"r_ext_texture_filter_anisotropic", "1"}},
       "Initializing OpenGL extensions\n...ignoring GL_S3_s3tc\n...using GL_EXT_texture_env_add\n"
       "...using GL_ARB_multitexture\n...using GL_EXT_compiled_vertex_array\n"
       "...GL_EXT_texture_filter_anisotropic not found\n"},
      {"", {{"r_allowExtensions", "0"}}, "* IGNORING OPENGL EXTENSIONS *\n"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.report);
    re->shutdown(1);
    const std::pair<const char*, const char*> defaults[] = {
        {"r_allowExtensions", "1"},           {"r_ext_compressed_textures", "0"},
        {"r_ext_texture_env_add", "1"},       {"r_ext_multitexture", "1"},
        {"r_ext_compiled_vertex_array", "1"}, {"r_ext_texture_filter_anisotropic", "0"}};
    // Cvars outlive the shutdown, so each row first gets the defaults and then its own changes.
    // Otherwise the zeros of the second row would still hold in the ones after it.
    for (const auto& [name, value] : defaults) Set(name, value);
    for (const auto& [name, value] : row.cvars) Set(name, value);
    glr.extensions = row.extensions;
    host.ClearPrinted();
    re->prepareRegistration(&config);
    const std::string out = host.Printed();
    // Other text is printed before the report, so its first line is looked up. The size test comes
    // first because the third row has no cvars to look at.
    const size_t from = out.find(row.cvars.size() && !strcmp(row.cvars[0].first, "r_allowExtensions")
                                     ? "* IGNORING"
                                     : "Initializing OpenGL extensions\n");
    ASSERT_NE(from, std::string::npos) << out;
    // Only as much text as the row gives is compared; whatever the start prints after it does not
    // count.
    EXPECT_EQ(out.substr(from, strlen(row.report)), row.report);
  }
}

TEST_F(RendererTest, ExtensionsAreSoughtInTheDriversWholeString) {
  Cvar_Get("r_ext_texture_filter_anisotropic", "1", 0);
  // The padding puts the name beyond the 8191 characters that fit in config.extensionText, so a
  // search of that copy would miss it.
  glr.extensions = std::string(8300, 'x') + " GL_EXT_texture_filter_anisotropic";
  ASSERT_TRUE(Start());
  EXPECT_NE(host.Printed().find("...using GL_EXT_texture_filter_anisotropic (max: 16)\n"), std::string::npos);
  EXPECT_EQ(strlen(config.extensionText), 8191u) << "the copy is cut to its field";
  EXPECT_EQ(glimpext.anisotropic, 1);
}

TEST_F(RendererTest, ExtensionEntryPointsAndLimits) {
  // Fewer than two texture units: no multitexture.
  glr.integers[GL_MAX_TEXTURE_UNITS_ARB] = 1;
  Cvar_Get("r_ext_texture_filter_anisotropic", "1", 0);
  // The extension is listed and switched on, but a maximum of 0 makes it unusable, so it ends up
  // off like one that is not there.
  glr.floats[GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT] = 0;
  ASSERT_TRUE(Start());
  const std::string out = host.Printed();
  EXPECT_NE(out.find("...not using GL_ARB_multitexture, < 2 texture units\n"), std::string::npos);
  EXPECT_NE(out.find("...GL_EXT_texture_filter_anisotropic not properly supported!\n"), std::string::npos);
  // Multitexture that is turned down leaves its function pointers null, though the driver lists
  // the extension.
  EXPECT_EQ(gl.ActiveTextureARB, nullptr);
  EXPECT_EQ(gl.MultiTexCoord2fARB, nullptr);
  EXPECT_EQ(glimpext.anisotropic, 0);
  EXPECT_NE(out.find("multitexture: disabled\n"), std::string::npos);

  // A listed compiled-vertex-array extension without its entry points is fatal.
  re->shutdown(1);
  // Here the driver lists the extension and its cvar is on, but one of its functions cannot be
  // found. Unlike the limits above, this ends the start.
  glr.missing = {"glUnlockArraysEXT"};
  EXPECT_EQ(ErrorLevel([&] { re->prepareRegistration(&config); }), ERRC_FATAL);
  EXPECT_EQ(LastError(), "bad getprocaddress");
}

TEST_F(RendererTest, MissingCoreEntryPointFailsTheMode) {
  // A GL library without a core function counts as a mode that could not be set, and with mode 3
  // already in use nothing is left to fall back on.
  glr.missing = {"glViewport"};
  host.Load();
  EXPECT_EQ(ErrorLevel([&] { host.Exports().prepareRegistration(&config); }), ERRC_FATAL);
  EXPECT_NE(host.Printed().find("...the GL library has no glViewport\n"), std::string::npos);
}

TEST_F(RendererTest, GammaRampsGoToTheDisplayUnlessIgnored) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(sdl.lastRamp[0].size(), 256u);
  EXPECT_EQ(sdl.lastRamp[1][255], 0xffff);
  // Full screen with r_overBrightBits 1: the table doubles.
  EXPECT_EQ(sdl.lastRamp[2][100], 200 * 257);
  // 128 doubles to 256, which is cut to 255, and 255 * 257 is 0xffff.
  EXPECT_EQ(sdl.lastRamp[2][128], 0xffff);

  uint8_t table[256] = {};
  table[255] = 128;
  GLimp_LoadGammaRamp(table, table, table);
  EXPECT_EQ(sdl.lastRamp[0][255], 128 * 257);
  Set("r_ignorehwgamma", "1");
  sdl.Clear();
  GLimp_LoadGammaRamp(table, table, table);
  EXPECT_TRUE(sdl.Calls().empty());
  Set("r_ignorehwgamma", "0");
  // The cvar is back at 0, so this checks the second condition by itself: without a gamma ramp in
  // glConfig nothing goes to the display.
  glConfig.hasGammaRamp = 0;
  GLimp_LoadGammaRamp(table, table, table);
  EXPECT_TRUE(sdl.Calls().empty());

  re->shutdown(1);
  sdl.gammaWorks = false;
  // The ramp from the first start is still recorded, so it must go before the check that the new
  // start sent none.
  sdl.lastRamp[0].clear();
  re->prepareRegistration(&config);
  EXPECT_EQ(config.hasGammaRamp, 0);
  EXPECT_TRUE(sdl.lastRamp[0].empty());
}

TEST_F(RendererTest, FrameEndSwapsUnlessDrawingToTheFrontBuffer) {
  ASSERT_TRUE(Start());
  // The name is compared without regard to case: each spelling of GL_FRONT stops the swap.
  for (const char* buffer : {"GL_BACK", "GL_FRONT", "gl_front", "Gl_Front"}) {
    Set("r_drawBuffer", buffer);
    sdl.swaps = 0;
    GLimp_FinishFrame();
    EXPECT_EQ(sdl.swaps, std::string(buffer) == "GL_BACK" ? 1 : 0) << buffer;
  }
}

TEST_F(RendererTest, FullScreenChangesToggleOrRestart) {
  Cvar_Get("r_fullscreen", "0", 0);
  ASSERT_TRUE(Start());
  // Empties the command buffer, so that the pending length counts only what the frame's end adds.
  Cbuf_Setup();
  // Creating the cvar may have marked it as changed; cleared, it gives the frame's end nothing to
  // do.
  r_fullscreen->changed = 0;
  GLimp_FinishFrame();
  EXPECT_TRUE(sdl.CallsStartingWith("toggle").empty());

  Set("r_fullscreen", "1");
  GLimp_FinishFrame();
  EXPECT_EQ(sdl.CallsStartingWith("toggle").size(), 1u);
  EXPECT_TRUE(sdl.surface.flags & SDL_FULLSCREEN);
  EXPECT_EQ(r_fullscreen->changed, 0);
  EXPECT_EQ(Cbuf_PendingLength(), 0);

  // Changed but already in that state: nothing to toggle.
  Set("r_fullscreen", "2");
  GLimp_FinishFrame();
  EXPECT_EQ(sdl.CallsStartingWith("toggle").size(), 1u);

  // A refused toggle restarts the video.
  sdl.toggleWorks = false;
  Set("r_fullscreen", "0");
  GLimp_FinishFrame();
  // The refused toggle is counted too, hence 2. The restart is only queued: its 12 characters wait
  // in the command buffer and are not run within the frame's end.
  EXPECT_EQ(sdl.CallsStartingWith("toggle").size(), 2u);
  EXPECT_EQ(Cbuf_PendingLength(), static_cast<int>(strlen("vid_restart\n")));

  // in_nograb undoes a change to full screen.
  Cbuf_Setup();
  sdl.toggleWorks = true;
  Cvar_Get("in_nograb", "1", 0);
  Set("r_fullscreen", "1");
  host.ClearPrinted();
  GLimp_FinishFrame();
  // The note is the whole output, and both the value and the changed mark are put back, so the
  // next frame does not try again.
  EXPECT_EQ(host.Printed(), "Fullscreen not allowed with in_nograb 1\n");
  EXPECT_STREQ(Cvar_ReadString("r_fullscreen"), "0");
  EXPECT_EQ(r_fullscreen->changed, 0);
}

TEST_F(RendererTest, FullScreenChangeWithNoWindowRestarts) {
  ASSERT_TRUE(Start());
  re->shutdown(1);
  Cbuf_Setup();
  // The start went to full screen by default, so 0 is a real change. After the shutdown there is
  // no window to toggle, which leaves a restart as the way to apply it.
  Set("r_fullscreen", "0");
  GLimp_FinishFrame();
  EXPECT_EQ(Cbuf_PendingLength(), static_cast<int>(strlen("vid_restart\n")));
}

}  // namespace
}  // namespace rtest
