// Configuration strings as the client keeps them: the packed game state, replacing one
// string, and the system info the server sends in string 1.
#include <cstring>
#include <string>

#include "client/client_fixture.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/vm/vm.h"
#include "support/services.h"

namespace {

class ConfigStrings : public cltest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    cl.gameState.textUsed = 1;
    Cvar_Get("sv_pure", "0", CVF_SYSTEM_INFO);
  }
  void Set(const std::string& command) {
    Cmd_Tokenize(command.c_str());
    CL_SetConfigString();
  }
};

TEST_F(ConfigStrings, ReplacingAStringRepacksTheOthers) {
  CL_AppendConfigString(&cl.gameState, 2, "two");
  CL_AppendConfigString(&cl.gameState, 5, "five");
  Set("cs 2 \"a longer two\"");
  EXPECT_STREQ(CL_ConfigString(2), "a longer two");
  EXPECT_STREQ(CL_ConfigString(5), "five");
  EXPECT_EQ(cl.gameState.textUsed, 1 + 5 + 13);  // index order: string 2, then 5
  EXPECT_EQ(cl.gameState.textOffsets[2], 1);
  Set("cs 5 split into words");  // tokens 2 on, joined by single spaces
  EXPECT_STREQ(CL_ConfigString(5), "split into words");
  Set("cs 2 \"\"");
  EXPECT_STREQ(CL_ConfigString(2), "");
  EXPECT_EQ(cl.gameState.textOffsets[2], 0);
  EXPECT_STREQ(CL_ConfigString(-1), "");
  EXPECT_STREQ(CL_ConfigString(MAX_CONFIGSTRINGS), "");
}

TEST_F(ConfigStrings, TheSameTextChangesNothing) {
  CL_AppendConfigString(&cl.gameState, 3, "same");
  cl.gameState.packedText[MAX_GAMESTATE_CHARS - 1] = 'x';  // a rebuild would clear this
  Set("cs 3 same");
  EXPECT_EQ(cl.gameState.packedText[MAX_GAMESTATE_CHARS - 1], 'x');
}

TEST_F(ConfigStrings, TheGameStateHasALimitAndIndicesARange) {
  // 16000 characters with the leading empty string: 15999 fill it exactly.
  const std::string fill(15998, 'f');
  CL_AppendConfigString(&cl.gameState, 4, fill.c_str());
  EXPECT_EQ(cl.gameState.textUsed, MAX_GAMESTATE_CHARS);
  std::string message;
  EXPECT_EQ(ErrorOf([&] { Set("cs 5 x"); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "MAX_GAMESTATE_CHARS exceeded");
  EXPECT_EQ(ErrorOf([&] { Set("cs 1024 x"); }, &message), ERRC_DROP);
  EXPECT_EQ(message, "configstring > MAX_CONFIGSTRINGS");
  EXPECT_EQ(ErrorOf([&] { Set("cs -1 x"); }, &message), ERRC_DROP);
}

TEST_F(ConfigStrings, TheSystemInfoSetsWhatTheServerMay) {
  Cvar_Get("cl_cheatvar", "1", CVF_CHEAT);
  Cvar_SetForced("cl_cheatvar", "5");
  Cvar_Get("cl_serverset", "0", CVF_SYSTEM_INFO);
  Cvar_Get("cl_ownvar", "mine", 0);
  test::PrintCapture capture;
  Set("cs 1 \"\\sv_serverid\\77\\sv_cheats\\0\\cl_serverset\\4\\cl_ownvar\\theirs\\cl_newvar\\made\\fs_game\\..\\sv_pure\\1\"");
  EXPECT_EQ(cl.serverId, 77);
  EXPECT_EQ(cl_connectedToCheatServer, 0);
  EXPECT_STREQ(Cvar_ReadString("cl_cheatvar"), "1");  // cheats off: back to the default
  EXPECT_STREQ(Cvar_ReadString("cl_serverset"), "4");
  EXPECT_STREQ(Cvar_ReadString("cl_ownvar"), "mine");
  EXPECT_STREQ(Cvar_ReadString("cl_newvar"), "made");
  EXPECT_EQ(Cvar_ReadFlags("cl_newvar") & (CVF_SET_BY_SERVER | CVF_READ_ONLY), CVF_SET_BY_SERVER | CVF_READ_ONLY);
  EXPECT_EQ(cl_connectedToPureServer, 1);
  const std::string printed = capture.Text();
  EXPECT_NE(printed.find("^3WARNING: server is not allowed to set cl_ownvar=theirs\n"), std::string::npos);
  EXPECT_NE(printed.find("^3WARNING: Server sent invalid fs_game value ..\n"), std::string::npos);
  FS_SetServerLoadedList("", "");
  FS_SetServerReferencedList("", "");
}

// Cvar slots are never given back: a server naming ever more new cvars would otherwise end
// the client with "MAX_CVARS" once the table is full.
TEST_F(ConfigStrings, AServerCreatesCvarsOnlyWhileTheReserveIsLeft) {
  Cvar_Get("cl_serverset", "0", CVF_SYSTEM_INFO);
  for (int i = Cvar_SlotsUsed(); i < MAX_CVARS - SERVER_CVAR_RESERVE - 1; i++) {
    Cvar_Get(("t_fill" + std::to_string(i)).c_str(), "", 0);
  }
  test::PrintCapture capture;
  Set("cs 1 \"\\t_made\\1\\sv_serverid\\1\\t_skipped1\\2\\cl_serverset\\3\\t_skipped2\\4\"");
  EXPECT_STREQ(Cvar_ReadString("t_made"), "1");
  EXPECT_EQ(Cvar_ReadFlags("t_skipped1"), -1);
  EXPECT_EQ(Cvar_ReadFlags("t_skipped2"), -1);
  EXPECT_STREQ(Cvar_ReadString("cl_serverset"), "3");  // cvars that exist are still set
  EXPECT_EQ(Cvar_SlotsUsed(), MAX_CVARS - SERVER_CVAR_RESERVE);
  EXPECT_NE(capture.Text().find("^3WARNING: server cvars not created, too many cvars: 3\n"), std::string::npos)
      << capture.Text();
  // The reserve is the client's own.
  for (int i = 0; i < SERVER_CVAR_RESERVE; i++) {
    Cvar_Get(("t_own" + std::to_string(i)).c_str(), "", 0);
  }
  EXPECT_EQ(Cvar_SlotsUsed(), MAX_CVARS);
  FS_SetServerLoadedList("", "");
  FS_SetServerReferencedList("", "");
  // The next test starts from an empty cvar table.
  VM_FreeAll();
  test::ResetCoreServices();
}

TEST_F(ConfigStrings, TheServerNamesOnlyOnePlainGameFolder) {
  Cvar_Get("fs_game", "", CVF_SYSTEM_INFO);
  const struct {
    const char* sent;
    const char* kept;
  } cases[] = {
      {"kvdemo", "kvdemo"}, {"other", "other"}, {"..", ""}, {".", ""}, {"../up", ""}, {"a/b", ""}, {"c:x", ""},
  };
  for (const auto& c : cases) {
    Cvar_SetForced("fs_game", "kvdemo");
    test::PrintCapture capture;
    Set(std::string("cs 1 \"\\sv_serverid\\1\\fs_game\\") + c.sent + "\"");
    EXPECT_STREQ(Cvar_ReadString("fs_game"), c.kept) << c.sent;
    const bool warned = capture.Text().find("invalid fs_game value") != std::string::npos;
    // A rejected name counts as none sent: the client goes back to the base game.
    EXPECT_EQ(warned, !c.kept[0]) << c.sent;
  }
  FS_SetServerLoadedList("", "");
  FS_SetServerReferencedList("", "");
}

}  // namespace
