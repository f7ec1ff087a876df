// The console: the text ring with wrapping and colours, the dump, notify lines, opening,
// sliding and scrolling, and what the open console and the chat prompt draw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_screen.h"
#include "client/console_fixture.h"
#include "common/cvar.h"

namespace {

class Console : public cltest::ConsoleTest {
 protected:
  std::string Dump() {
    Command("condump dump.txt");
    return HomeFile("dump.txt");
  }
  void Draw() {
    renderer_.ClearCalls();
    CON_Draw();
  }
};

TEST_F(Console, TextWrapsAtWordsAndLinesAndDumpsWithoutTheBlankStart) {
  CL_PrintToConsole("first line\n");
  EXPECT_EQ(con.currentLine, 420);  // 419 empty lines above the first text
  EXPECT_EQ(Dump(), "first line\n\n");

  Command("clear");
  CL_PrintToConsole(std::string(74, 'a').append(" bbbbbbbbbb\n").c_str());  // the word at column 75
  CL_PrintToConsole(std::string(100, 'c').append("\n").c_str());
  CL_PrintToConsole("^1red ^7white\rW\n");  // colour codes are not text; \r goes back
  EXPECT_EQ(Dump(), std::string(74, 'a') + "\nbbbbbbbbbb\n" + std::string(78, 'c') + "\n" + std::string(22, 'c') +
                        "\nWed white\n\n");
  const uint16_t* line = con.text + ((con.currentLine - 1) % CON_LINE_COUNT) * CON_LINE_WIDTH;
  EXPECT_EQ(line[0], (7 << 8) | 'W');  // colour restarts at white for each print
  EXPECT_EQ(line[1], (1 << 8) | 'e');
  EXPECT_EQ(line[4], (7 << 8) | 'w');
}

TEST_F(Console, DumpReportsSuccessOnlyAfterTheWrite) {
  CL_PrintToConsole("kept\n");
  EXPECT_EQ(Command("condump"), "usage: condump <filename>\n");
  std::filesystem::create_directories(dir_.Path() + "/home/basekv/adir");
  std::string said = Command("condump adir");
  EXPECT_NE(said.find("ERROR: couldn't open.\n"), std::string::npos) << said;
  EXPECT_EQ(said.find("Dumped"), std::string::npos) << said;
  ASSERT_EQ(symlink("/dev/full", (dir_.Path() + "/home/basekv/full.txt").c_str()), 0);
  said = Command("condump full.txt");
  EXPECT_NE(said.find("ERROR: couldn't write full.txt"), std::string::npos) << said;
  EXPECT_EQ(said.find("Dumped"), std::string::npos) << said;
  EXPECT_EQ(Command("condump good.txt"), "Dumped console text to good.txt.\n");
  EXPECT_EQ(HomeFile("good.txt"), "kept\n\n");
}

TEST_F(Console, NotifyLinesShowForTheirTimeAndNeverWithSkipNotify) {
  cls.state = CLST_ACTIVE;
  Cvar_SetForced("con_notifytime", "3");
  cls.realTime = 1000;
  CL_PrintToConsole("[skipnotify]quiet\n");
  CL_PrintToConsole("loud\n");
  cls.realTime = 4000;
  Draw();
  EXPECT_EQ(GlyphText(), "loud");
  EXPECT_EQ(Glyphs()[0].x, 8);
  EXPECT_EQ(Glyphs()[0].y, 0);
  cls.realTime = 4001;
  Draw();
  EXPECT_EQ(GlyphText(), "");
  // A module holding the keys hides them, except at the intermission.
  cls.realTime = 2000;
  CL_SetKeyCatchers(CATCH_UI);
  Draw();
  EXPECT_EQ(GlyphText(), "");
  cl.snap.playerState.pm_type = 5;
  Draw();
  EXPECT_EQ(GlyphText(), "loud");
}

TEST_F(Console, OpenConsoleGeometry) {
  CL_PrintToConsole("hi\n");
  Draw();  // disconnected with no module catcher: the whole screen
  const std::vector<cltest::glyph_t> glyphs = Glyphs();
  ASSERT_EQ(GlyphText(), "tazu1.3hi]\n");  // the cursor is character 10
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(glyphs[i].x, 640 - 64 + 8 * i);
    EXPECT_EQ(glyphs[i].y, 480 - 24);
    EXPECT_EQ(glyphs[i].colour, "setDrawColor 1 0 0 1");
  }
  EXPECT_EQ(glyphs[7].x, 8);  // "hi", the newest line, 48 pixels above the bottom
  EXPECT_EQ(glyphs[7].y, 432);
  EXPECT_EQ(glyphs[8].x, 16);
  EXPECT_EQ(glyphs[9].x, 8);  // the prompt
  EXPECT_EQ(glyphs[9].y, 448);
  EXPECT_EQ(renderer_.Calls()[0], "drawPicRect 0 0 640 478 0 0 1 1 " + std::to_string(cls.consoleShader));

  // A full console draws every visible cell: 29 rows of 78 reach the top.
  for (int i = 0; i < 100; i++) {
    CL_PrintToConsole(std::string(78, 'x').c_str());
  }
  Draw();
  const std::string text = GlyphText();
  EXPECT_EQ(std::count(text.begin(), text.end(), 'x'), 29 * 78);

  // Scrolled back, a row of marks takes the bottom line.
  CON_ScrollBack();
  Draw();
  const std::string marked = GlyphText();
  EXPECT_EQ(marked.substr(7, 20), std::string(20, '^'));
  EXPECT_EQ(Glyphs()[8].x, 8 + 32);
}

TEST_F(Console, ToggleSlideAndScroll) {
  Command("toggleconsole");
  EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CONSOLE);
  Command("toggleconsole");  // the main console cannot be closed
  EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CONSOLE);

  cls.state = CLST_ACTIVE;
  CL_SetKeyCatchers(0);
  Command("toggleconsole");
  cls.frameMsec = 100;
  CON_Slide();
  EXPECT_FLOAT_EQ(con.shownFraction, 0.3f);
  CON_Slide();
  EXPECT_FLOAT_EQ(con.shownFraction, 0.5f);
  CON_ForceClosed();
  EXPECT_EQ(con.shownFraction, 0.0f);
  EXPECT_EQ(CL_GetKeyCatchers(), 0);

  for (int i = 0; i < 1000; i++) {
    CL_PrintToConsole("line\n");
  }
  for (int i = 0; i < 1000; i++) {
    CON_ScrollBack();
  }
  EXPECT_EQ(con.viewLine, con.currentLine - 419);  // the oldest line kept
  CON_ScrollNewest();
  EXPECT_EQ(con.viewLine, con.currentLine);
  CON_ScrollOldest();
  EXPECT_EQ(con.viewLine, con.currentLine - 419);
  CON_ScrollForward();
  EXPECT_EQ(con.viewLine, con.currentLine - 417);
}

TEST_F(Console, ChatPromptDrawsBelowTheNotifyLines) {
  cls.state = CLST_ACTIVE;
  Command("messagemode2");
  Type("hey");
  cls.realTime = 0;  // the cursor is shown
  Draw();
  EXPECT_EQ(GlyphText(), "say_team:say_team:heyhey\n");
  const std::vector<cltest::glyph_t> glyphs = Glyphs();
  EXPECT_EQ(glyphs[0].x, 8 + 2);  // the shadow
  EXPECT_EQ(glyphs[18].x, 160 + 2);
  EXPECT_EQ(glyphs.back().x, 160 + 3 * 16);
  EXPECT_EQ(glyphs.back().w, 16);
}

}  // namespace
