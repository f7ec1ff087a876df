// The console's input line, its history ring and file, the chat line, and the keys and
// characters of edit fields.
#include <gtest/gtest.h>

#include <cstring>

#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/console_fixture.h"
#include "common/cmd.h"
#include "common/editline.h"

namespace {

using Lines = std::vector<std::string>;

// Keys and characters go in through the fixture's Type and Press, and each test then reads what
// came out: the command buffer, the edited line or the reliable queue.
class ConsoleLine : public cltest::ConsoleTest {
 protected:
  void Enter(const std::string& text) {
    Type(text);
    Press(K_ENTER);
    Release(K_ENTER);
  }
};

TEST_F(ConsoleLine, EnterRunsCommandsOrSaysTheLineInGame) {
  std::string echoed;
  {
    test::PrintCapture capture;
    Enter("nextmap now");  // disconnected: the console line has the keys
    echoed = capture.Text();
  }
  // Outside a game a line typed without a slash gets a backslash in front, which the echo shows
  // after the prompt "]". The mark is stripped again before the command runs, so the buffer holds
  // plain "nextmap now".
  EXPECT_EQ(echoed, "]\\nextmap now\n");
  EXPECT_EQ(RunBuffer(), (Lines{"nextmap now"}));
  EXPECT_STREQ(con_inputLine.text, "");

  cls.state = CLST_ACTIVE;
  // With the state active the console line no longer has the keys by default, so its catcher has
  // to be set first.
  CL_SetKeyCatchers(CATCH_CONSOLE);
  Enter("hello all");
  Enter("/nextmap");
  EXPECT_EQ(RunBuffer(), (Lines{"cmd say hello all", "nextmap"}));

  Press(K_CTRL);
  Press('l');
  // RunBuffer has taken the earlier commands, so the length counts this one alone.
  EXPECT_EQ(Cbuf_PendingLength(), 6);  // "clear\n"
}

TEST_F(ConsoleLine, HistoryWalksBackAndForthAndIsSaved) {
  for (const char* line : {"first", "second", "third"}) {
    Enter(line);
  }
  RunBuffer();
  Press(K_UPARROW);
  EXPECT_STREQ(con_inputLine.text, "\\third");
  Press(K_UPARROW);
  Press(K_UPARROW);
  Press(K_UPARROW);  // not past the oldest
  EXPECT_STREQ(con_inputLine.text, "\\first");
  Press(K_DOWNARROW);
  EXPECT_STREQ(con_inputLine.text, "\\second");
  Press(K_DOWNARROW);
  Press(K_DOWNARROW);
  EXPECT_STREQ(con_inputLine.text, "");  // back at the line being typed

  // Each entry is cursor, scroll, text length and text, newest first: "\third" has 6 characters
  // with the cursor behind them.
  EXPECT_EQ(HomeFile("kvhistory"), "6 0 6 \\third 7 0 7 \\second 6 0 6 \\first ");
  // Memory is emptied first, so the lines found afterwards can only come from the file.
  CL_ClearHistory(78);
  CL_ReadHistoryFile();
  ASSERT_NE(CL_HistoryLine(2), nullptr);
  EXPECT_STREQ(CL_HistoryLine(0)->text, "\\third");
  EXPECT_STREQ(CL_HistoryLine(2)->text, "\\first");
  EXPECT_EQ(CL_HistoryLine(3), nullptr);
}

TEST_F(ConsoleLine, HistoryFilesAreBoundedAndCheckedEntryByEntry) {
  const std::string entry = "1 0 8 " + std::string(8, 'x') + " ";  // 15 bytes
  std::string exact = "";
  // The loop stops at 67 entries, 1005 bytes. The closing entry adds 6 bytes of numbers and 13 of
  // text, which makes 1024, the largest file accepted; one byte more is refused whole.
  while (exact.size() + entry.size() <= 1024 - 15) {
    exact += entry;
  }
  exact += "1 0 9 " + std::string(1024 - exact.size() - 6, 'y');
  ASSERT_EQ(exact.size(), 1024u);
  struct {
    std::string file;
    std::string printed;
    int lines;
  } cases[] = {
      {exact, "", 32},  // at most 32 entries are read
      {exact + "z", "Couldn't read kvhistory.\n", 0},
      {"3 1 900 " + std::string(900, 'a'), "^3WARNING: probable corrupt history\n", 0},
      {"0 0 2 ab 5 0 40 abc", "^3WARNING: probable corrupt history\n", 1},
      {"0 0 -4 abcd", "^3WARNING: probable corrupt history\n", 0},
      {"99 -7 3 abc 1 2", "", 1},
      {"junk", "", 0},
  };
  // A length that is negative, too big for a line or beyond the end of the file draws the warning,
  // and entries read before it stay. A file that merely stops where numbers are expected ends the
  // reading silently.
  for (const auto& c : cases) {
    WriteHomeFile("kvhistory", c.file);
    CL_ClearHistory(78);
    std::string printed;
    {
      test::PrintCapture capture;
      CL_ReadHistoryFile();
      printed = capture.Text();
    }
    EXPECT_EQ(printed, c.printed) << c.file.substr(0, 40);
    int lines = 0;
    while (CL_HistoryLine(lines)) {
      const editline_t* line = CL_HistoryLine(lines);
      const int length = static_cast<int>(strlen(line->text));
      EXPECT_LT(length, 256);
      EXPECT_GE(line->cursor, 0);
      EXPECT_LE(line->cursor, length);
      EXPECT_GE(line->scroll, 0);
      EXPECT_LE(line->scroll, length);
      lines++;
    }
    EXPECT_EQ(lines, c.lines) << c.file.substr(0, 40);
  }
  // The cursor 99 is pulled back to the text length 3 and the scroll -7 up to 0.
  WriteHomeFile("kvhistory", "99 -7 3 abc");
  CL_ReadHistoryFile();
  EXPECT_EQ(CL_HistoryLine(0)->cursor, 3);
  EXPECT_EQ(CL_HistoryLine(0)->scroll, 0);
}

TEST_F(ConsoleLine, ChatLineSendsTheMessageKindAndCloses) {
  cls.state = CLST_ACTIVE;
  struct {
    const char* command;
    const char* sent;
  } modes[] = {{"messagemode", "say \"gg\"\n"}, {"messagemode2", "say_team \"gg\"\n"}};
  for (const auto& m : modes) {
    Command(m.command);
    EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CHAT);
    Type("gg");
    Press(K_ENTER);
    EXPECT_EQ(CL_GetKeyCatchers(), 0);
    EXPECT_STREQ(clconn.reliableCommands[clconn.reliableSequence & 63], m.sent);
  }
  // Escape must drop the typed text, so the sequence of the last queued command has to stay where
  // it is.
  const int sent = clconn.reliableSequence;
  Command("messagemode");
  Type("never");
  Press(K_ESCAPE);
  EXPECT_EQ(CL_GetKeyCatchers(), 0);
  EXPECT_EQ(clconn.reliableSequence, sent);
  // Nobody under the crosshair (no client-game module at all): no chat line.
  Command("messagemode3");
  EXPECT_EQ(CL_GetKeyCatchers(), 0);
}

TEST_F(ConsoleLine, EditFieldKeysAndCharacters) {
  editline_t f{};
  f.visibleWidth = 5;
  for (char c : std::string("abcdefg")) {
    EditLine_TypeChar(&f, c);
  }
  EXPECT_STREQ(f.text, "abcdefg");
  EXPECT_EQ(f.cursor, 7);
  // Typing keeps the cursor on the last of the 5 visible cells: 7 - 5 + 1 = 3.
  EXPECT_EQ(f.scroll, 3);
  EditLine_KeyDown(&f, K_HOME);
  EXPECT_EQ(f.scroll, 0);
  EditLine_KeyDown(&f, K_DEL);
  EditLine_KeyDown(&f, K_RIGHTARROW);
  // Home and Delete removed the "a" and the arrow moved behind "b", so the X lands at index 1.
  EditLine_TypeChar(&f, 'X');
  EXPECT_STREQ(f.text, "bXcdefg");
  EditLine_TypeChar(&f, 8);  // Ctrl-H
  EXPECT_STREQ(f.text, "bcdefg");
  EditLine_KeyDown(&f, K_INS);  // overstrike
  EditLine_TypeChar(&f, 'Z');
  EXPECT_STREQ(f.text, "bZdefg");
  EditLine_KeyDown(&f, K_INS);
  EditLine_TypeChar(&f, 5);  // Ctrl-E
  EXPECT_EQ(f.cursor, 6);
  // Ctrl-E scrolls to 6 - 5 = 1, one less than typing's rule would give.
  EXPECT_EQ(f.scroll, 1);
  EditLine_TypeChar(&f, 1);  // Ctrl-A
  EXPECT_EQ(f.cursor, 0);
  EditLine_TypeChar(&f, 7);  // other control codes do nothing
  EditLine_TypeChar(&f, 3);  // Ctrl-C
  EXPECT_STREQ(f.text, "");

  // The text holds at most 255 characters in either mode.
  for (int overstrike : {0, 1}) {
    CL_SetOverstrike(overstrike);
    EditLine_Clear(&f);
    for (int i = 0; i < 300; i++) {
      EditLine_TypeChar(&f, 'k');
    }
    EXPECT_EQ(strlen(f.text), 255u) << overstrike;
    EXPECT_EQ(f.cursor, 255) << overstrike;
  }
  // Overstrike is a setting outside the field, so it is put back for the field below and for later
  // tests.
  CL_SetOverstrike(0);
  // Numbers from outside are brought back into the text before they index it.
  editline_t bad{};
  strcpy(bad.text, "abc");
  bad.cursor = 5000;
  bad.scroll = -40;
  // The cursor 5000 becomes 3, the end of "abc", where Delete finds nothing to remove and the
  // typed "d" is appended.
  EditLine_KeyDown(&bad, K_DEL);
  EditLine_TypeChar(&bad, 'd');
  EXPECT_STREQ(bad.text, "abcd");
}

}  // namespace
