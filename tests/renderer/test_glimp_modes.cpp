// The platform layer's pure parts: the mode table and the custom mode, the bits each of the
// 16 attempts tries, the order of full-screen modes and the gamma ramp.
#include "renderer/renderer_fixture.h"
#include "sdl/sdl_glimp.h"

namespace rtest {
namespace {

// Checks the platform layer's calculations mostly by calling its functions directly and comparing
// the results. The mode lookup needs only the registered cvars, while the attempt schedule, the
// mode order and the gamma ramp need no renderer at all. The tests of the list of available modes
// do start the renderer on a fake SDL, because that list is built while the window opens, and read
// it back from the printed text or from r_availableModes.
TEST_F(RendererTest, VideoModesComeFromTheTableOrTheCustomSize) {
  host.Load();
  R_RegisterCvarsAndCommands();
  struct row_t {
    int mode;
    bool valid;
    int width, height;
  };
  // The table holds modes 0 to 11, so 12 is just past its end. Mode -1 is not in the table but
  // takes the custom size, here still the default 1600x1024, and -2 is refused.
  const row_t rows[] = {{0, true, 320, 240},  {3, true, 640, 480},     {10, true, 2048, 1536},
                        {11, true, 856, 480}, {12, false, 0, 0},       {-2, false, 0, 0},
                        {-1, true, 1600, 1024}};
  for (const row_t& row : rows) {
    int width = 0, height = 0;
    float aspect = 0;
    EXPECT_EQ(R_LookupVideoMode(&width, &height, &aspect, row.mode), row.valid) << row.mode;
    if (row.valid) {
      EXPECT_EQ(width, row.width) << row.mode;
      EXPECT_EQ(height, row.height) << row.mode;
      EXPECT_FLOAT_EQ(aspect, static_cast<float>(row.width) / static_cast<float>(row.height)) << row.mode;
    }
  }
  Set("r_customwidth", "1280");
  Set("r_customheight", "720");
  Set("r_customPixelAspect", "1");
  int width = 0, height = 0;
  float aspect = 0;
  ASSERT_TRUE(R_LookupVideoMode(&width, &height, &aspect, -1));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_NEAR(aspect, 1.7778f, 1e-4f);
  // The pixel aspect divides the result: 1280 / (720 * 1) is 1.7778 and 1280 / (720 * 2) is
  // 0.8889.
  Set("r_customPixelAspect", "2");
  ASSERT_TRUE(R_LookupVideoMode(&width, &height, &aspect, -1));
  EXPECT_NEAR(aspect, 0.8889f, 1e-4f);

  host.ClearPrinted();
  GLimp_ModeListCommand();
  const std::string listed = host.Printed();
  EXPECT_EQ(listed.substr(0, 18), "\nMode  0: 320x240\n");
  EXPECT_NE(listed.find("Mode 10: 2048x1536\nMode 11: 856x480 (wide)\n\n"), std::string::npos);
}

// Colour, depth and stencil tried at each attempt, and the bits asked for afterwards.
TEST(GlimpAttempts, FollowTheScheduleAttemptByAttempt) {
  struct schedule_t {
    modebits_t start;
    modebits_t tried[VIDEO_MODE_ATTEMPTS];
  };
  // Attempts go in groups of four: the request itself, then one try each with stencil, depth or
  // colour a step lower. Those variants do not last, but the request itself drops at attempt 4
  // (depth and stencil), 8 (colour) and 12 (stencil). From 24/24/24 the groups thus start at
  // 24/16/16, 16/16/16 and 16/16/8. A variant may try stencil 0, but the request never goes below
  // 8.
  const schedule_t schedules[] = {
      {{24, 24, 8},
       {{24, 24, 8}, {24, 24, 0}, {24, 16, 8}, {16, 24, 8},     // as asked, then one variant each
        {24, 16, 8}, {24, 16, 0}, {24, 8, 8}, {16, 16, 8},      // depth lowered for good
        {16, 16, 8}, {16, 16, 0}, {16, 8, 8}, {16, 16, 8},      // colour lowered for good
        {16, 16, 8}, {16, 16, 0}, {16, 8, 8}, {16, 16, 8}}},    // stencil 8 has no lower step
      {{24, 24, 24},
       {{24, 24, 24}, {24, 24, 16}, {24, 16, 24}, {16, 24, 24},
        {24, 16, 16}, {24, 16, 8}, {24, 8, 16}, {16, 16, 16},
        {16, 16, 16}, {16, 16, 8}, {16, 8, 16}, {16, 16, 16},
        {16, 16, 8}, {16, 16, 0}, {16, 8, 8}, {16, 16, 8}}},
      {{16, 16, 16},
       {{16, 16, 16}, {16, 16, 8}, {16, 8, 16}, {16, 16, 16},
        {16, 8, 8}, {16, 8, 0}, {16, 8, 8}, {16, 8, 8},
        {16, 8, 8}, {16, 8, 0}, {16, 8, 8}, {16, 8, 8},
        {16, 8, 8}, {16, 8, 0}, {16, 8, 8}, {16, 8, 8}}},
  };
  for (const schedule_t& schedule : schedules) {
    // GLimp_AttemptBits lowers this request in place, so the attempts must run in order from 0 on
    // one copy, and each schedule needs a fresh one.
    modebits_t requested = schedule.start;
    for (int i = 0; i < VIDEO_MODE_ATTEMPTS; i++) {
      const modebits_t tried = GLimp_AttemptBits(&requested, i);
      const modebits_t& want = schedule.tried[i];
      EXPECT_EQ(tried.color, want.color) << "start stencil " << schedule.start.stencil << " attempt " << i;
      EXPECT_EQ(tried.depth, want.depth) << "start stencil " << schedule.start.stencil << " attempt " << i;
      EXPECT_EQ(tried.stencil, want.stencil) << "start stencil " << schedule.start.stencil << " attempt " << i;
    }
  }
}

TEST(GlimpModes, SortByAspectThenWidthThenHeight) {
  const float fourByThree = 4.0f / 3.0f;
  // The first key is the distance from the wanted aspect: 640x480 is at 0 and 1280x1024 (1.25) at
  // about 0.083.
  EXPECT_LT(GLimp_ModeOrder({640, 480}, {1280, 1024}, fourByThree), 0) << "4:3 before 5:4";
  EXPECT_GT(GLimp_ModeOrder({1280, 1024}, {640, 480}, fourByThree), 0);
  EXPECT_LT(GLimp_ModeOrder({640, 480}, {800, 600}, fourByThree), 0) << "same aspect: by width";
  // The aspects 1.5 and 1.25 both lie 0.125 from 1.375 and the widths are equal, so 480 against
  // 576 decides.
  EXPECT_LT(GLimp_ModeOrder({720, 480}, {720, 576}, 1.375f), 0) << "within 0.001 of the same distance: by height";
  EXPECT_EQ(GLimp_ModeOrder({800, 600}, {800, 600}, fourByThree), 0);
  // The wider mode comes first here because it matches 16:9 exactly; aspect outranks width.
  EXPECT_LT(GLimp_ModeOrder({1280, 720}, {1024, 768}, 16.0f / 9.0f), 0);
}

TEST_F(RendererTest, ListedModesKeepTheFirstAndSortTheRest) {
  // 1024x768 is first in SDL's list and stays in front although 640x480 is narrower. Of the rest,
  // 1280x1024 goes last as the only one that is not 4:3.
  sdl.modes = {{0, 0, 1024, 768}, {0, 0, 1280, 1024}, {0, 0, 640, 480}, {0, 0, 800, 600}};
  ASSERT_TRUE(Start());
  EXPECT_NE(host.Printed().find("Available modes: '1024x768 640x480 800x600 1280x1024'\n"), std::string::npos);

  re->shutdown(1);
  sdl.modeList = test::FakeSdlVideo::ANY_MODE;
  host.ClearPrinted();
  re->prepareRegistration(&config);
  EXPECT_NE(host.Printed().find("Display supports any resolution\n"), std::string::npos);

  re->shutdown(1);
  sdl.modeList = test::FakeSdlVideo::NO_MODES;
  host.ClearPrinted();
  re->prepareRegistration(&config);
  EXPECT_NE(host.Printed(RPRINT_WARNING).find("Can't get list of available modes\n"), std::string::npos);
}

TEST_F(RendererTest, ModeListLongerThanItsBufferSkipsModes) {
  sdl.modes.clear();
  // Each entry, such as "1000x750 ", takes 9 characters, so 120 of them need 1080 and do not fit
  // in 1024. The widest mode is the furthest from 4:3, so it sorts to the end and is among those
  // skipped.
  for (int i = 0; i < 120; i++) {
    sdl.modes.push_back({0, 0, static_cast<Uint16>(1000 + i), 750});
  }
  ASSERT_TRUE(Start());
  const std::string listed = Cvar_ReadString("r_availableModes");
  EXPECT_LT(listed.size(), 1024u);
  EXPECT_EQ(listed.back(), '0') << "no trailing space";
  EXPECT_NE(host.Printed(RPRINT_WARNING).find("Skipping mode 1119x2ee, buffer too small\n"), std::string::npos)
      << host.Printed(RPRINT_WARNING);
}

TEST(GlimpGamma, RampIs257TimesTheTableAndNeverFalls) {
  uint8_t table[256];
  for (int i = 0; i < 256; i++) table[i] = static_cast<uint8_t>(i);
  // The ramp keeps a running maximum, so the 200 at entry 10 holds every later entry up until the
  // table itself passes it at 201. The factor 257 stretches 255 to exactly 65535.
  table[10] = 200;
  table[11] = 5;  // below its predecessor
  uint16_t ramp[256];
  GLimp_BuildGammaRamp(table, ramp);
  EXPECT_EQ(ramp[0], 0);
  EXPECT_EQ(ramp[9], 9 * 257);
  EXPECT_EQ(ramp[10], 200 * 257) << "no clamp of the dark half here";
  EXPECT_EQ(ramp[11], 200 * 257);
  EXPECT_EQ(ramp[12], 200 * 257);
  EXPECT_EQ(ramp[201], 201 * 257);
  EXPECT_EQ(ramp[255], 0xffff);
}

}  // namespace
}  // namespace rtest
