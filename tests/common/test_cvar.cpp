// Console variables: the flag rules of the setter in their order, latching, registration of
// user-made cvars, the set commands, listings, "cvar_restart", archive lines, info strings
// and module mirrors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/files/game_folder.h"
#include "support/engine_fixture.h"

namespace {

// Every test starts from running core services and a cleared change mask. The cvars are global, so
// the tests work under their own t_ names, and a test that depends on exactly which cvars exist
// resets the services itself.
class Cvars : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    // Registrations during start-up can set bits here, and leftovers would pass for a change made
    // by the test.
    cvar_changedFlags = 0;
  }
  // The capture lives just as long as the one command, so the result is what this line printed,
  // without output from set-up or earlier commands.
  static std::string Run(const char* line) {
    test::PrintCapture capture;
    Cmd_ExecuteLine(line);
    return capture.Text();
  }
};

}  // namespace

TEST_F(Cvars, CheckedSetsFollowTheFlagsInOrder) {
  // Cheats have to be off, or the t_cheat row would accept the new value.
  Cvar_SetForced("sv_cheats", "0");
  // Each protected row also carries flags of rules further down, so the message shows which rule
  // answers first: read only, write protected, latched, then cheat. For example, t_wp is latched
  // and a cheat cvar too, but prints just that it is write protected and latches nothing visible
  // in its value.
  const struct {
    const char* name;
    int flags;
    const char* message;  // what a checked set to "new" prints
    const char* value;    // the value afterwards
  } cases[] = {
      {"t_plain", 0, "", "new"},
      {"t_ro", CVF_READ_ONLY | CVF_WRITE_PROTECTED | CVF_LATCHED, "t_ro is read only.\n", "old"},
      {"t_wp", CVF_WRITE_PROTECTED | CVF_LATCHED | CVF_CHEAT, "t_wp is write protected.\n", "old"},
      {"t_latch", CVF_LATCHED | CVF_CHEAT, "t_latch will be changed upon restarting.\n", "old"},
      {"t_cheat", CVF_CHEAT, "t_cheat is cheat protected.\n", "old"},
  };
  for (const auto& c : cases) {
    cvarrec_t* cvar = Cvar_Get(c.name, "old", c.flags);
    // Cleared after the registration, so that the comparison below sees just the bits added by the
    // checked set. For t_plain, which has no flags, the mask stays 0 although its value changes.
    cvar_changedFlags = 0;
    test::PrintCapture capture;
    Cvar_SetChecked(c.name, "new");
    EXPECT_EQ(capture.Text(), c.message) << c.name;
    EXPECT_STREQ(cvar->valueText, c.value) << c.name;
    // Refused or not, the change is noted for the config and info strings.
    EXPECT_EQ(cvar_changedFlags, c.flags) << c.name;
    // A forced set passes every protection.
    Cvar_SetForced(c.name, "forced");
    EXPECT_STREQ(cvar->valueText, "forced") << c.name;
    // In the t_latch row "new" was waiting here. A forced set has to drop it, or the next
    // registration would replace the forced value with it.
    EXPECT_EQ(cvar->latchedText, nullptr) << c.name;
  }
  // With cheats on, the same kind of checked set that was refused in the loop now goes through.
  Cvar_SetForced("sv_cheats", "1");
  Cvar_SetChecked("t_cheat", "allowed");
  EXPECT_STREQ(Cvar_ReadString("t_cheat"), "allowed");
}

TEST_F(Cvars, LatchedValueWaitsForTheNextRegistration) {
  cvarrec_t* cvar = Cvar_Get("t_mode", "4", CVF_LATCHED);
  const int count = cvar->changeCount;
  EXPECT_EQ(Run("t_mode 6"), "t_mode will be changed upon restarting.\n");
  EXPECT_STREQ(cvar->valueText, "4");
  EXPECT_STREQ(cvar->latchedText, "6");
  // Latching counts as a change although valueText is still "4", so code that compares change
  // counts notices it.
  EXPECT_EQ(cvar->changeCount, count + 1);
  // These 20 characters are the flag column (8), the name with its quoted current value (10) and
  // two newlines. The totals after them depend on how many cvars exist, so they are cut off.
  EXPECT_EQ(Run("cvarlist t_mode").substr(0, 20), "     L  t_mode \"4\"\n\n");
  EXPECT_EQ(Run("t_mode"), "\"t_mode\" is:\"4^7\", the default\nlatched: \"6\"\n");
  // Setting it to what is latched again does nothing.
  EXPECT_EQ(Run("t_mode 6"), "");
  // Registering again is what applies the latched "6", even though the default passed is "4". The
  // record stays the same, so pointers taken earlier remain good.
  EXPECT_EQ(Cvar_Get("t_mode", "4", CVF_LATCHED), cvar);
  EXPECT_STREQ(cvar->valueText, "6");
  EXPECT_EQ(cvar->latchedText, nullptr);
  // To its current value with nothing latched: nothing at all.
  EXPECT_EQ(Run("t_mode 6"), "");
  EXPECT_EQ(cvar->latchedText, nullptr);
}

TEST_F(Cvars, RegistrationTakesOverAUserMadeCvar) {
  Run("set t_user hello");
  cvarrec_t* cvar = Cvar_Lookup("t_user");
  ASSERT_NE(cvar, nullptr);
  EXPECT_EQ(cvar->flags, CVF_USER_CREATED);
  // Names match without regard to case, so T_USER finds t_user. Registration replaces the user
  // mark with the caller's flags and sets the default, but keeps the value the user chose.
  EXPECT_EQ(Cvar_Get("T_USER", "dflt", CVF_CONFIG), cvar);
  EXPECT_EQ(cvar->flags, CVF_CONFIG);
  EXPECT_STREQ(cvar->valueText, "hello");
  EXPECT_STREQ(cvar->defaultText, "dflt");

  // A read-only registration makes its default the value.
  Run("set t_owned mine");
  // The user's "mine" is thrown away here, so a value set before registration can't preset a cvar
  // that only code may change.
  cvarrec_t* owned = Cvar_Get("t_owned", "theirs", CVF_READ_ONLY);
  EXPECT_STREQ(owned->valueText, "theirs");

  // Registration with an empty default takes it over as well.
  Run("set t_empty kept");
  cvarrec_t* empty = Cvar_Get("t_empty", "", 0);
  // Had the user mark stayed, the cvar_restart below would remove this record, as it removes
  // t_script in the next test, and the holder of the pointer would lose its cvar.
  EXPECT_EQ(empty->flags & CVF_USER_CREATED, 0);
  Run("cvar_restart");
  EXPECT_EQ(Cvar_Lookup("t_empty"), empty);
  EXPECT_STREQ(empty->valueText, "kept");
}

TEST_F(Cvars, CvarRestartRemovesUserCvarsWithoutLeavingNullTexts) {
  cvarrec_t* reset = Cvar_Get("t_reset", "1", 0);
  cvarrec_t* kept = Cvar_Get("t_kept", "1", CVF_KEEP_ON_RESTART);
  cvarrec_t* ro = Cvar_Get("t_ro2", "1", CVF_READ_ONLY);
  // Forced sets get past the read-only flag, so all three cvars differ from their default "1" and
  // a reset would show.
  Cvar_SetForced("t_reset", "2");
  Cvar_SetForced("t_kept", "2");
  Cvar_SetForced("t_ro2", "2");
  Run("set t_script 5");
  // The command line's set lines mark cvars that a subsystem already holds.
  cvarrec_t* held = Cvar_Get("t_held", "3", 0);
  held->flags |= CVF_USER_CREATED;
  const int slots = Cvar_SlotsUsed();

  Run("cvar_restart");
  // Just t_reset goes back to "1". The keep flag and the read-only flag each spare their cvar.
  EXPECT_STREQ(reset->valueText, "1");
  EXPECT_STREQ(kept->valueText, "2");
  EXPECT_STREQ(ro->valueText, "2");
  EXPECT_EQ(Cvar_Lookup("t_script"), nullptr);
  EXPECT_EQ(Cvar_Lookup("t_held"), nullptr);
  // The subsystem's pointer outlives the removal. The record can't be found by name any more, but
  // its texts are empty strings and its number is 0, so a holder that still reads it meets no
  // null.
  ASSERT_NE(held->valueText, nullptr);
  EXPECT_STREQ(held->valueText, "");
  EXPECT_STREQ(held->defaultText, "");
  EXPECT_EQ(held->valueInt, 0);

  const std::string list = Run("cvarlist t_*");
  EXPECT_EQ(list.find("t_script"), std::string::npos);
  // The counts cover the whole table, not just the names matching t_*. Removal leaves the slots
  // used as they were and lowers the total by two, for t_script and t_held: 50 slots would give 50
  // indexes and 48 cvars. This needs a table without gaps before the restart.
  EXPECT_NE(list.find(std::to_string(slots) + " cvar indexes\n"), std::string::npos);
  EXPECT_NE(list.find(std::to_string(slots - 2) + " total cvars\n"), std::string::npos);

  // The name is free again: a new record, a new slot.
  cvarrec_t* again = Cvar_Get("t_held", "3", 0);
  // The old slot isn't reused, so the stale pointer can't start showing the values of the new
  // cvar.
  EXPECT_NE(again, held);
  EXPECT_EQ(Cvar_SlotsUsed(), slots + 1);
}

TEST_F(Cvars, SetCommandsAndTheirFlags) {
  // The command name is found in any case, but the letter that adds a flag must be lower case:
  // SETA sets the value without the config flag. In the last row the tokens are joined with single
  // blanks, so the double blank is lost.
  const struct {
    const char* line;
    const char* name;
    int flags;
  } cases[] = {
      {"set t_s1 a", "t_s1", CVF_USER_CREATED},
      {"seta t_s2 a", "t_s2", CVF_USER_CREATED | CVF_CONFIG},
      {"SETA t_s3 a", "t_s3", CVF_USER_CREATED},
      {"sets t_s4 a", "t_s4", CVF_USER_CREATED | CVF_SERVER_INFO},
      {"setu t_s5 a b  c", "t_s5", CVF_USER_CREATED | CVF_USER_INFO},
  };
  for (const auto& c : cases) {
    cvar_changedFlags = 0;
    Run(c.line);
    EXPECT_EQ(Cvar_ReadFlags(c.name), c.flags) << c.line;
  }
  EXPECT_STREQ(Cvar_ReadString("t_s5"), "a b c");
  // A protected cvar still gets the flag, and an archived one makes the config dirty.
  Cvar_Get("t_prot", "1", CVF_READ_ONLY);
  cvar_changedFlags = 0;
  EXPECT_EQ(Run("seta t_prot 2"), "t_prot is read only.\n");
  EXPECT_EQ(Cvar_ReadFlags("t_prot"), CVF_READ_ONLY | CVF_CONFIG);
  EXPECT_TRUE(cvar_changedFlags & CVF_CONFIG);

  // The usage line repeats the command as it was typed, here "SetA".
  EXPECT_EQ(Run("SetA"), "usage: SetA <variable> <value>\n");
  // With a name but no value, set shows the cvar instead of changing it.
  EXPECT_EQ(Run("set t_s1"), "\"t_s1\" is:\"a^7\", the default\n");
  EXPECT_EQ(Run("print t_none"), "Cvar t_none does not exist.\n");
  EXPECT_EQ(Run("print"), "usage: print <variable>\n");

  // 600 tokens are more than one value can take, so the joining has to stop early.
  std::string line = "set t_long";
  for (int i = 0; i < 600; i++) {
    line += " x";
  }
  Run(line.c_str());
  const std::string joined = Cvar_ReadString("t_long");
  EXPECT_EQ(joined.size(), 1019u);  // 510 one-character tokens and their blanks
  // The value ends on a whole token: 510 letters and 509 blanks make 1019. One more blank and
  // letter would give 1021, and adding 2 to that makes 1023, which fails this check.
  EXPECT_LT(joined.size() + 2, 1022u);
}

TEST_F(Cvars, ToggleResetAndShow) {
  Cvar_Get("t_half", "0.5", 0);
  // The toggle treats 0.5 as off, in line with an integer value of 0, so the first call gives "1"
  // and the second "0". It doesn't bring back the fraction; reset does.
  Run("toggle t_half");
  EXPECT_STREQ(Cvar_ReadString("t_half"), "1");
  Run("toggle t_half");
  EXPECT_STREQ(Cvar_ReadString("t_half"), "0");
  EXPECT_EQ(Run("t_half"), "\"t_half\" is:\"0^7\" default:\"0.5^7\"\n");
  Run("reset t_half");
  EXPECT_STREQ(Cvar_ReadString("t_half"), "0.5");
  EXPECT_EQ(Run("toggle"), "usage: toggle <variable>\n");
  EXPECT_EQ(Run("reset"), "usage: reset <variable>\n");
  Cvar_Get("t_shown_ro", "x", CVF_READ_ONLY);
  Cvar_SetForced("t_shown_ro", "y");
  // A read-only cvar is shown without its default, even when the two differ as here.
  EXPECT_EQ(Run("t_shown_ro"), "\"t_shown_ro\" is:\"y^7\"\n");
}

TEST_F(Cvars, NamesNumbersAndReaders) {
  test::PrintCapture capture;
  // An invalid name still yields a usable record, under the substitute name, so callers needn't
  // handle a null.
  EXPECT_STREQ(Cvar_Get("bad;name", "1", 0)->name, "BADNAME");
  EXPECT_EQ(capture.Text(), "invalid cvar name string: bad;name\n");
  // A backslash separates the fields of an info string and a quote ends a value in an archive
  // line, so neither may be part of a name.
  EXPECT_FALSE(Cvar_NameIsValid("a\\b"));
  EXPECT_FALSE(Cvar_NameIsValid("a\"b"));
  EXPECT_FALSE(Cvar_NameIsValid(nullptr));

  Cvar_SetNumber("t_num", 3.0f);
  // Whole numbers are written without decimals, others with six.
  EXPECT_STREQ(Cvar_ReadString("t_num"), "3");
  Cvar_SetNumber("t_num", 0.25f);
  EXPECT_STREQ(Cvar_ReadString("t_num"), "0.250000");
  Cvar_SetNumber("t_num", 1e20f);
  // 1e20 is far beyond the range of an int, so it must not go through one on its way to text. Just
  // eight digits are compared because the nearest float is not exactly 1e20.
  EXPECT_EQ(std::string(Cvar_ReadString("t_num")).substr(0, 8), "10000000");
  EXPECT_FLOAT_EQ(Cvar_ReadFloat("T_NUM"), 1e20f);
  EXPECT_EQ(Cvar_ReadInteger("t_unknown"), 0);
  EXPECT_STREQ(Cvar_ReadString("t_unknown"), "");
  // -1 tells an unknown cvar from one without flags, which gives 0. It has every bit set, so a bit
  // test on the result passes for unknown names unless -1 is ruled out first.
  EXPECT_EQ(Cvar_ReadFlags("t_unknown"), -1);
  char buffer[3];
  Cvar_SetForced("t_copy", "abcdef");
  Cvar_CopyString("t_copy", buffer, sizeof(buffer));
  // Three bytes hold two characters and the terminator.
  EXPECT_STREQ(buffer, "ab");
}

TEST_F(Cvars, InfoStringsListOldestOrNewestFirst) {
  // Every info cvar counts: start from none.
  test::ResetCoreServices();
  test::StartCoreServices();
  Cvar_Get("t_info1", "a", CVF_SYSTEM_INFO);
  Cvar_Get("t_info2", "b", CVF_SYSTEM_INFO | CVF_SERVER_INFO);
  Cvar_Get("t_info3", "", CVF_SYSTEM_INFO);  // empty values are left out
  const std::string small = Cvar_CollectInfo(CVF_SYSTEM_INFO);
  EXPECT_NE(small.find("\\t_info1\\a\\t_info2\\b"), std::string::npos) << small;
  EXPECT_EQ(small.find("t_info3"), std::string::npos);
  const std::string big = Cvar_CollectBigInfo(CVF_SYSTEM_INFO);
  EXPECT_NE(big.find("\\t_info2\\b\\t_info1\\a"), std::string::npos) << big;
  char copy[10];
  Cvar_CopyInfo(CVF_SERVER_INFO, copy, sizeof(copy));
  // The full text \t_info2\b has 10 characters, but one of the 10 bytes goes to the terminator, so
  // the value is cut off.
  EXPECT_STREQ(copy, "\\t_info2\\");
}

TEST_F(Cvars, ResetCheatVars) {
  cvarrec_t* cheat = Cvar_Get("t_cheat2", "1", CVF_CHEAT | CVF_LATCHED);
  Cvar_SetForced("t_cheat2", "9");
  Cvar_SetForced("sv_cheats", "1");
  Cvar_SetChecked("t_cheat2", "5");
  // Cheats are on, yet the latch rule still holds the "5" back, so the reset has both a changed
  // value and a waiting one to undo. A "5" left behind would come in at the next registration.
  ASSERT_STREQ(cheat->latchedText, "5");
  Cvar_ResetCheatVars();
  EXPECT_STREQ(cheat->valueText, "1");
  EXPECT_EQ(cheat->latchedText, nullptr);
}

TEST_F(Cvars, MirrorsCopyChangesAndCheckTheirHandle) {
  cvarmirror_t mirror;
  // Filled with junk to show that binding writes the fields itself and doesn't rely on zeroed
  // memory.
  memset(&mirror, 0x55, sizeof(mirror));
  Cvar_BindMirror(&mirror, "t_mirror", "2.5", 0);
  const cvarrec_t* cvar = Cvar_Lookup("t_mirror");
  EXPECT_EQ(mirror.changeCount, cvar->changeCount);
  EXPECT_STREQ(mirror.valueText, "2.5");
  EXPECT_FLOAT_EQ(mirror.valueFloat, 2.5f);
  EXPECT_EQ(mirror.valueInt, 2);

  // Nothing changed: nothing copied.
  strcpy(mirror.valueText, "stale");
  Cvar_Update(&mirror);
  EXPECT_STREQ(mirror.valueText, "stale");
  Cvar_SetForced("t_mirror", "3");
  Cvar_Update(&mirror);
  EXPECT_STREQ(mirror.valueText, "3");

  // A long value is cut for the module, with one warning, instead of dropping the game.
  const std::string longValue(300, 'v');
  Cvar_SetForced("t_mirror", longValue.c_str());
  {
    test::PrintCapture capture;
    // The copy carries the old change count, so both updates below have to fetch the long value,
    // and a warning given for each mirror would show up twice.
    cvarmirror_t second = mirror;
    Cvar_Update(&mirror);
    Cvar_Update(&second);
    EXPECT_EQ(std::string(mirror.valueText), longValue.substr(0, 255));
    const std::string text = capture.Text();
    EXPECT_NE(text.find("cut to 255"), std::string::npos);
    // The first and the last occurrence are at the same place, so the warning was printed exactly
    // once.
    EXPECT_EQ(text.find("cut to 255"), text.rfind("cut to 255"));
  }

  // Handles from module memory are checked both ways.
  // (Each drop error creates its com_error cvars, so the count of slots is read each time.)
  for (const int handle : {-1, -1000000, 0, 1 << 30}) {
    Com_ResetErrorHistory();  // four quick drops in a row would be fatal
    // The 0 in the list is a marker for the first index past the used slots, the nearest handle
    // that must be refused.
    mirror.handle = handle ? handle : Cvar_SlotsUsed();
    EXPECT_EQ(test::CatchError([&] { Cvar_Update(&mirror); }), ERRC_DROP) << handle;
  }
}

TEST_F(Cvars, ArchiveLinesNeverBreakOutOfTheirQuotes) {
  test::GameFolder folder;
  Cvar_Get("t_arch_plain", "1", CVF_CONFIG);
  Cvar_Get("t_arch_evil", "", CVF_CONFIG);
  // The quotes, the newline and the carriage return are dropped when the line is written, which
  // leaves x;quit;quit inside one pair of quotes. Kept, they would end the value early and let
  // quit run as a command when the config is executed.
  Cvar_SetForced("t_arch_evil", "x\";quit;\"\nquit\r");
  Cvar_Get("t_arch_latch", "1", CVF_CONFIG | CVF_LATCHED);
  Cvar_SetChecked("t_arch_latch", "2");
  // Name and value of 1015 characters are too long; 1014 still fit.
  Cvar_Get("t_arch_long", std::string(1004, 'l').c_str(), CVF_CONFIG);
  Cvar_Get("t_arch_edge", std::string(1003, 'e').c_str(), CVF_CONFIG);
  Cvar_Get("t_not_archived", "1", 0);

  test::PrintCapture capture;
  const fshandle_t file = FS_FOpenFileWrite("lines.cfg");
  ASSERT_NE(file, 0);
  // A value that is too long is skipped with a warning and doesn't make the whole write fail.
  EXPECT_TRUE(Cvar_WriteArchiveLines(file));
  FS_CloseHandle(file);
  const std::string text = folder.Read("lines.cfg");
  EXPECT_NE(text.find("seta t_arch_plain \"1\"\n"), std::string::npos);
  EXPECT_NE(text.find("seta t_arch_evil \"x;quit;quit\"\n"), std::string::npos);
  // The waiting value is written, not the current "1", so the change survives a restart of the
  // program.
  EXPECT_NE(text.find("seta t_arch_latch \"2\"\n"), std::string::npos);
  EXPECT_EQ(text.find("t_arch_long"), std::string::npos);
  EXPECT_NE(text.find("seta t_arch_edge \"eee"), std::string::npos);
  EXPECT_EQ(text.find("t_not_archived"), std::string::npos);
  EXPECT_EQ(capture.Text(), "^3WARNING: value of variable \"t_arch_long\" too long to write to file\n");
  // Newest first: the latched one was registered after the plain one.
  EXPECT_LT(text.find("t_arch_latch"), text.find("t_arch_plain"));
}

TEST(CvarSecrets, NeverArchivedShownOrMirrored) {
  test::StartCoreServices();
  Cvar_Get("test_password", "", CVF_SECRET);
  // Both commands set the value, but neither may add its flag: seta would put the password in the
  // config file and setu in the user info.
  Cmd_ExecuteLine("seta test_password hunter2");
  Cmd_ExecuteLine("setu test_password hunter2");
  EXPECT_STREQ(Cvar_ReadString("test_password"), "hunter2");
  EXPECT_FALSE(Cvar_ReadFlags("test_password") & (CVF_CONFIG | CVF_USER_INFO));
  // Even asking for the secret flag itself collects nothing.
  EXPECT_EQ(std::string(Cvar_CollectInfo(CVF_SECRET)), "");
  {
    test::PrintCapture capture;
    Cmd_ExecuteLine("test_password");
    Cmd_ExecuteLine("cvarlist test_*");
    const std::string shown = capture.Text();
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("********"), std::string::npos) << shown;
  }
  cvarmirror_t mirror;
  Cvar_BindMirror(&mirror, "test_password", "", 0);
  // The mirror of a module stays empty, while engine code still reads the real value through
  // Cvar_ReadString.
  EXPECT_STREQ(mirror.valueText, "");
}
