// Screen composition: the text kit's colour passes and lengths, the debug graph, the
// black fill of wide windows and the field's state rules.
#include <gtest/gtest.h>

#include "client/cl_keys.h"
#include "client/cl_screen.h"
#include "client/console_fixture.h"
#include "common/cvar.h"
#include "common/error.h"

namespace {

// The tests draw through the recording renderer and then compare the calls it logged. Text is read
// back as glyphs with their position and the colour call in force, while bars and fills are looked
// up as whole drawPicRect lines. Client state, key catchers and cvars decide what
// SCR_DrawScreenField draws, so they are set before it is called, and the log is cleared between
// cases.
class Screen : public cltest::ConsoleTest {};

TEST_F(Screen, LargeTextShadowAndColourCodes) {
  const float colour[4] = {0.5f, 0.5f, 0.5f, 0.75f};
  SCR_DrawLargeText(10, 20, 16, "^1abc^7defgh", colour, false, false);
  // The eight letters appear twice: a shadow pass first, then the coloured pass over it.
  EXPECT_EQ(GlyphText(), "abcdefghabcdefgh");
  const std::vector<cltest::glyph_t> glyphs = Glyphs();
  EXPECT_EQ(glyphs[0].colour, "setDrawColor 0 0 0 0.75");
  // The shadow is shifted by 2 both ways, 10 to 12 and 20 to 22, and is black with the caller's
  // alpha.
  EXPECT_EQ(glyphs[0].x, 12);
  EXPECT_EQ(glyphs[0].y, 22);
  EXPECT_EQ(glyphs[8].colour, "setDrawColor 1 0 0 0.75");
  EXPECT_EQ(glyphs[8].x, 10);
  // Glyph 11 is the fourth letter of the second pass, 8 + 3, and the first one after ^7.
  EXPECT_EQ(glyphs[11].colour, "setDrawColor 1 1 1 0.75");
  EXPECT_EQ(glyphs[15].x, 10 + 7 * 16);
  EXPECT_EQ(renderer_.Calls().back(), "setDrawColor null");

  renderer_.ClearCalls();
  SCR_DrawLargeText(10, 20, 16, "^1abc^7defgh", colour, false, true);
  EXPECT_EQ(GlyphText(), "^1abc^7defgh^1abc^7defgh");
  // With the last flag set the codes are drawn as text, so a pass has 12 glyphs and glyph 12 opens
  // the second, in the caller's own colour.
  EXPECT_EQ(Glyphs()[12].colour, "setDrawColor 0.5 0.5 0.5 0.75");

  // The first ^ is followed by another ^ and so counts as a character; ^1 is skipped, and the "a"
  // makes two.
  EXPECT_EQ(SCR_PrintableLength("^^1a"), 2);
  EXPECT_EQ(SCR_LargeTextWidth("^3ab"), 32);
}

TEST_F(Screen, GraphBarsAndBadHeights) {
  Cvar_SetForced("debuggraph", "1");
  SCR_AddGraphSample(-5, 0);
  SCR_AddGraphSample(40, 0);
  cls.state = CLST_CONNECTING;
  CL_SetKeyCatchers(CATCH_UI);  // the console stays closed
  SCR_DrawScreenField(0);
  const std::vector<std::string> calls = renderer_.CallsStartingWith("drawPicRect");
  const std::string white = " " + std::to_string(cls.whiteShader);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "drawPicRect 0 448 640 32 0 0 0 0" + white), calls.end());
  // The newest sample is at the right edge. Heights wrap at 32: 40 becomes 8, whose top is 480 - 8
  // = 472.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "drawPicRect 639 472 1 8 0 0 0 0" + white), calls.end());
  // The older sample wraps upwards, -5 + 32 = 27, and its top is 480 - 27 = 453.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "drawPicRect 638 453 1 27 0 0 0 0" + white), calls.end());

  for (const char* height : {"0", "-8"}) {
    Cvar_SetForced("graphheight", height);
    renderer_.ClearCalls();
    SCR_DrawScreenField(0);
    EXPECT_TRUE(renderer_.CallsStartingWith("drawPicRect").empty()) << height;
  }
}

TEST_F(Screen, WideWindowsGetABlackFillOutsideLevelsAndFilms) {
  // Wide means wider than 4:3: 1280 * 480 exceeds 720 * 640, whereas for 1024 by 768 both products
  // are equal.
  struct {
    int width, height, state;
    bool filled;
  } cases[] = {{1280, 720, CLST_DISCONNECTED, true},
               {1024, 768, CLST_DISCONNECTED, false},
               {1280, 720, CLST_ACTIVE, false},
               {1280, 720, CLST_CINEMATIC, false},
               {1280, 720, CLST_CONNECTING, true}};
  for (const auto& c : cases) {
    cls.gfxConfig.videoWidth = c.width;
    cls.gfxConfig.videoHeight = c.height;
    cls.state = c.state;
    CL_SetKeyCatchers(CATCH_UI);  // keeps the console closed in the menu
    renderer_.ClearCalls();
    SCR_DrawScreenField(0);
    ASSERT_GE(renderer_.Calls().size(), 1u);
    EXPECT_EQ(renderer_.Calls()[0], "beginFrame 0");
    // The size is tested first because a frame without the fill may have logged fewer than three
    // calls.
    const bool filled = renderer_.Calls().size() > 2 &&
                        renderer_.Calls()[2] == "drawPicRect 0 0 " + std::to_string(c.width) + " " +
                                                    std::to_string(c.height) + " 0 0 0 0 " +
                                                    std::to_string(cls.whiteShader);
    EXPECT_EQ(filled, c.filled) << c.width << "x" << c.height << " state " << c.state;
  }
}

TEST_F(Screen, BadStatesAreFatalAndNothingDrawsWithoutTheUI) {
  for (int state : {2, 10}) {
    cls.state = state;
    EXPECT_EXIT(SCR_DrawScreenField(0), ::testing::ExitedWithCode(1), "SCR_DrawScreenField: bad cls.state") << state;
  }
  // The fatal calls ran in child processes, so this process still holds the bad state and needs a
  // good one.
  cls.state = CLST_DISCONNECTED;
  renderer_.ClearCalls();
  SCR_UpdateScreen();
  EXPECT_TRUE(renderer_.Calls().empty());
}

}  // namespace
