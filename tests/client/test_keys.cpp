// Keys: the bindings' command lines for presses, repeats and releases, key routing by the
// catchers, key names, the binding commands and config lines, and refused key codes.
#include <gtest/gtest.h>

#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/console_fixture.h"
#include "common/cvar.h"
#include "common/files/files.h"

namespace {

using Lines = std::vector<std::string>;

class Keys : public cltest::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    cls.state = CLST_ACTIVE;
  }
};

TEST_F(Keys, PlusBindingsPairPressAndReleaseWhateverTheRepeats) {
  CL_SetBinding('w', "+forward");
  Press('w', 5);
  Press('w', 35);  // repeats
  Press('w', 65);
  Release('w', 90);
  EXPECT_EQ(RunBuffer(), (Lines{"+forward 119 5", "-forward 119 90"}));

  // An ordinary command after a '+' part runs on the press and again on the release;
  // separators and spaces between parts are skipped.
  CL_SetBinding(K_MOUSE2, "+zoom ;  nextview;+strafe");
  Press(K_MOUSE2, 1);
  Release(K_MOUSE2, 2);
  EXPECT_EQ(RunBuffer(), (Lines{"+zoom 179 1", "nextview", "+strafe 179 1", "-zoom 179 2", "nextview",
                                "-strafe 179 2"}));

  // A binding not beginning with '+' runs whole on the press, nothing on the release.
  CL_SetBinding('q', "nextweapon;prevweapon");
  Press('q');
  Release('q');
  EXPECT_EQ(RunBuffer(), (Lines{"nextweapon", "prevweapon"}));
}

TEST_F(Keys, CatchersTakeThePressButTheReleaseStillRuns) {
  CL_SetBinding('w', "+forward");
  CL_SetKeyCatchers(CATCH_CONSOLE);
  Press('w', 3);
  Release('w', 4);
  EXPECT_EQ(RunBuffer(), (Lines{"-forward 119 4"}));
  EXPECT_EQ(con_inputLine.text, std::string());  // keys are not characters

  // Disconnected, nothing of the binding runs.
  cls.state = CLST_DISCONNECTED;
  CL_SetKeyCatchers(0);
  Press('w');
  Release('w');
  EXPECT_EQ(RunBuffer(), Lines{});

  // Changing the catchers while a '+' key is held releases it.
  cls.state = CLST_ACTIVE;
  Press('w', 7);
  CL_SetKeyCatchers(CATCH_CHAT);
  EXPECT_EQ(RunBuffer(), (Lines{"+forward 119 7", "-forward 119 0"}));
  EXPECT_EQ(CL_KeyIsDown('w'), 0);
}

TEST_F(Keys, ConsoleKeysAndAltEnter) {
  Cvar_Get("r_fullscreen", "0", 0);
  Press(K_ALT);
  Press(K_ENTER);
  EXPECT_EQ(Cvar_ReadInteger("r_fullscreen"), 1);
  Release(K_ENTER);
  Release(K_ALT);

  for (int key : {int(K_BACKQUOTE), int(K_TILDE)}) {
    Press(key);
    EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CONSOLE) << key;
    Release(key);
    Press(key);
    EXPECT_EQ(CL_GetKeyCatchers(), 0) << key;
    Release(key);
  }
  Press(K_SHIFT);
  Press(K_ESCAPE);
  EXPECT_EQ(CL_GetKeyCatchers(), CATCH_CONSOLE);
  EXPECT_EQ(CL_KeyIsDown(K_SHIFT), 0);  // all keys released
}

TEST_F(Keys, UnboundHighKeysSaySoAndBadCodesAreRefused) {
  std::string said;
  {
    test::PrintCapture capture;
    Press(K_JOY16);
    Press('z');
    said = capture.Text();
  }
  EXPECT_EQ(said, "JOY16 is unbound, use controls menu to set.\n");

  for (int key : {-1, -200, MAX_KEYS, 100000}) {
    CL_HandleKeyEvent(key, true, 0);
    CL_HandleKeyEvent(key, false, 0);
    CL_SetBinding(key, "quit");
    EXPECT_EQ(CL_KeyIsDown(key), 0) << key;
    EXPECT_STREQ(CL_GetBinding(key), "") << key;
  }
  EXPECT_EQ(CL_KeyForBinding("quit"), -1);
  EXPECT_EQ(RunBuffer(), Lines{});
}

TEST_F(Keys, NamesAndCodes) {
  struct {
    const char* name;
    int code;
  } names[] = {{"0x41", 65}, {"a", 'a'}, {"A", 'A'},    {"kp_enter", K_KP_ENTER}, {"MWHEELUP", K_MWHEELUP},
               {"0x", -1},   {"0xzz", 0}, {"0x412", -1}, {"", -1},                {"NOSUCHKEY", -1},
               {"\xe9", -1}, {"UNDO", 339}, {"semicolon", ';'}};
  for (const auto& n : names) {
    EXPECT_EQ(CL_KeyNameToCode(n.name), n.code) << n.name;
  }
  EXPECT_EQ(CL_KeyNameToCode(nullptr), -1);
  struct {
    int code;
    const char* name;
  } codes[] = {{'"', "0x22"}, {';', "SEMICOLON"}, {'a', "a"},      {' ', "SPACE"},          {K_KP_ENTER, "KP_ENTER"},
               {0, "0x00"},   {-1, "<KEY NOT FOUND>"}, {-2, "<OUT OF RANGE>"}, {340, "<OUT OF RANGE>"},
               {K_POWER, "POWER"}};
  for (const auto& c : codes) {
    EXPECT_STREQ(CL_KeyCodeToName(c.code), c.name) << c.code;
  }
  static std::vector<std::string> listed;
  listed.clear();
  CL_ForEachKeyName([](const char* name) { listed.push_back(name); });
  ASSERT_EQ(listed.size(), 218u);
  EXPECT_EQ(listed.front(), "TAB");
  EXPECT_EQ(listed.back(), "UNDO");
}

TEST_F(Keys, BindingCommandsAndConfigLines) {
  EXPECT_EQ(Command("bind"), "bind <key> [command] : attach a command to a key\n");
  EXPECT_EQ(Command("bind nokey x"), "\"nokey\" isn't a valid key\n");
  EXPECT_EQ(Command("bind x"), "\"x\" is not bound\n");
  cvar_changedFlags = 0;
  Command("bind 0x41 +attack");
  EXPECT_STREQ(CL_GetBinding(65), "+attack");
  EXPECT_TRUE(cvar_changedFlags & CVF_CONFIG);
  Command("bind kp_enter say hello   there");
  EXPECT_STREQ(CL_GetBinding(K_KP_ENTER), "say hello there");
  EXPECT_EQ(Command("bind KP_ENTER"), "\"KP_ENTER\" = \"say hello there\"\n");
  EXPECT_EQ(Command("unbind"), "unbind <key> : remove commands from a key\n");
  EXPECT_EQ(Command("unbind nokey"), "\"nokey\" isn't a valid key\n");
  EXPECT_EQ(CL_KeyForBinding("SAY HELLO THERE"), K_KP_ENTER);
  // A module may bind text with quotes and line breaks; the config line leaves them out.
  CL_SetBinding(';', "say \"hi\"\nquit");
  EXPECT_EQ(Command("bindlist"), "SEMICOLON \"say \"hi\"\nquit\"\nA \"+attack\"\nKP_ENTER \"say hello there\"\n");

  const fshandle_t file = FS_FOpenFileWrite("binds.cfg");
  ASSERT_NE(file, 0);
  CL_WriteKeyBindings(file);
  FS_CloseHandle(file);
  EXPECT_EQ(HomeFile("binds.cfg"),
            "unbindall\nbind SEMICOLON \"say hiquit\"\nbind A \"+attack\"\nbind KP_ENTER \"say hello there\"\n");

  Command("unbind A");
  EXPECT_EQ(Command("bind A"), "\"A\" = \"\"\n");  // bound once, now empty
  Command("unbindall");
  EXPECT_EQ(Command("bindlist"), "");
}

}  // namespace
