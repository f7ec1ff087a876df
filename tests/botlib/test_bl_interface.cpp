// The library's binding, its top-level operations, set-up and shutdown, and the log path.
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "botlib_fixture.h"
#include "support/engine_fixture.h"

namespace test {
namespace {

using BotLibInterface = BotLibTest;

// Binary mode keeps the \r\n line ends that the stamped log lines are checked for. A file that
// can't be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(BotLibInterface, OnlyVersionTwoBinds) {
  const botlib_host_t table = host.Table();
  // The version must match exactly: newer, older, zero and negative numbers all get a null table
  // and a message naming the number.
  for (int version : {1, 3, 0, -2}) {
    host.ClearPrints();
    EXPECT_EQ(BotLibBindHost(version, &table), nullptr);
    EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR),
              "Mismatched BOTLIB_API_VERSION: expected 2, got " + std::to_string(version) + "\n");
  }
  EXPECT_NE(BotLibBindHost(2, &table), nullptr);
}

TEST_F(BotLibInterface, EverySlotIsFilledInItsPlace) {
  ASSERT_NE(api, nullptr);
  using slot_t = void (*)();
  // The table holds nothing but function pointers, so it can be viewed as a flat array. The
  // static_assert stops the build when a slot is added or removed without changing 134 here.
  slot_t slots[134];
  static_assert(sizeof(slots) == sizeof(botlib_api_t));
  memcpy(slots, api, sizeof(slots));
  for (int i = 0; i < 134; i++) {
    EXPECT_NE(slots[i], nullptr) << "slot " << i;
  }
  // The tables lie in order, the 13 top-level operations last.
  EXPECT_EQ(offsetof(botlib_api_t, action), 22 * sizeof(slot_t));
  // The numbers follow from the table sizes: 22 navigation slots, then 24 action slots up to 46,
  // then 75 AI slots up to 121, then 13 more make 134. Inserting a slot shifts every later one and
  // fails here.
  EXPECT_EQ(offsetof(botlib_api_t, ai), 46 * sizeof(slot_t));
  EXPECT_EQ(offsetof(botlib_api_t, BotLibInitialize), 121 * sizeof(slot_t));
  EXPECT_EQ(offsetof(botlib_api_t, BotLibTest), 133 * sizeof(slot_t));
  EXPECT_EQ(offsetof(botlib_aas_api_t, AAS_SimulateClientMove), 21 * sizeof(slot_t));
  EXPECT_EQ(offsetof(botlib_action_api_t, BotActClearFrame), 23 * sizeof(slot_t));
  EXPECT_EQ(offsetof(botlib_ai_api_t, BotAttachChatFile), 24 * sizeof(slot_t));
  EXPECT_EQ(offsetof(botlib_ai_api_t, BotReadItemWeights), 49 * sizeof(slot_t));
  EXPECT_EQ(offsetof(botlib_ai_api_t, BotReadWeaponWeights), 70 * sizeof(slot_t));

  // The top-level slots answer as their operations do.
  EXPECT_EQ(api->BotLibSetVariable("probe", "42"), 0);
  char buffer[8];
  EXPECT_EQ(api->BotLibReadVariable("probe", buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "42");
  EXPECT_EQ(api->Precomp_AddGlobalDefine("PROBE 1"), 1);
  EXPECT_EQ(api->Precomp_OpenSourceHandle("missing.txt"), 0);
  // Handle 5 was never opened. The handle calls answer 0 for it.
  EXPECT_EQ(api->Precomp_CloseSourceHandle(5), 0);
  precomp_hosttoken_t token;
  EXPECT_EQ(api->Precomp_ReadHandleToken(5, &token), 0);
  char file[PRECOMP_HANDLE_FILENAME];
  int line;
  EXPECT_EQ(api->Precomp_HandleFileAndLine(5, file, &line), 0);
  EXPECT_EQ(api->BotLibTest(0, nullptr, nullptr, nullptr), 0);
  float mins[3], maxs[3];
  api->aas.AAS_PresenceTypeBoundingBox(4, mins, maxs);
  EXPECT_EQ(maxs[2], 8);
  api->aas.AAS_PresenceTypeBoundingBox(2, mins, maxs);
  EXPECT_EQ(maxs[2], 32);
  EXPECT_EQ(mins[0], -15);
  EXPECT_EQ(mins[2], -24);
}

TEST_F(BotLibInterface, OperationsBeforeSetupNameThemselves) {
  // The lambdas capture nothing, so they convert to plain function pointers and operations with
  // different arguments share one table.
  struct {
    const char* name;
    int (*call)(botlib_api_t*);
  } cases[] = {
      {"BotStartFrame", [](botlib_api_t* a) { return a->BotStartFrame(1); }},
      {"BotLoadMap", [](botlib_api_t* a) { return a->BotLoadMap("q"); }},
      {"BotUpdateEntity", [](botlib_api_t* a) { return a->BotUpdateEntity(0, nullptr); }},
      {"BotLibShutdown", [](botlib_api_t* a) { return a->BotLibShutdown(); }},
  };
  for (const auto& c : cases) {
    host.ClearPrints();
    // The set-up check comes before the arguments matter: BotUpdateEntity gets a null state here
    // and still returns the set-up error.
    EXPECT_EQ(c.call(api), BOTLIB_ERR_NOT_SETUP) << c.name;
    EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), std::string(c.name) + ": bot library used before being setup\n");
  }
}

TEST_F(BotLibInterface, SetupFrameMapAndShutdown) {
  // Has to come before BotLibInitialize, which copies the value into bl_state.
  api->BotLibSetVariable("maxclients", "64");
  ASSERT_EQ(api->BotLibInitialize(), 0);
  EXPECT_EQ(bl_state.setup, 1);
  EXPECT_EQ(bl_state.maxClients, 64) << "the host's value wins over the default";
  EXPECT_EQ(bl_state.maxEntities, 1024);
  EXPECT_NE(host.PrintedAt(BOTLIB_PRINT_MESSAGE).find("------- BotLib Initialization -------\n"),
            std::string::npos);

  // Without its navigation file the map load stops after its first banner.
  host.ClearPrints();
  EXPECT_EQ(api->BotLoadMap("flat"), BOTLIB_ERR_AAS_OPEN);
  // Compares the whole output, so any further banner or message after the failed open breaks the
  // test.
  EXPECT_EQ(host.Printed(),
            "------------ Map Loading ------------\ntrying to load maps/flat.aas\n^1Fatal: can't open maps/flat.aas\n");
  // Frames still run after a failed map load, and the clock takes the time passed in.
  EXPECT_EQ(api->BotStartFrame(2.5f), 0);
  EXPECT_EQ(api->aas.AAS_CurrentTime(), 2.5f);

  EXPECT_EQ(api->BotLibShutdown(), 0);
  EXPECT_EQ(bl_state.setup, 0);
  // Shutdown frees the library variables: the host's value is gone.
  EXPECT_STREQ(BotLibVar_String("maxclients"), "");
  host.ClearPrints();
  EXPECT_EQ(api->BotLibShutdown(), BOTLIB_ERR_NOT_SETUP);

  // A second set-up runs every step again.
  host.ClearPrints();
  ASSERT_EQ(api->BotLibInitialize(), 0);
  EXPECT_NE(host.Printed().find("------- BotLib Initialization -------\n"), std::string::npos);
  // Back at the default, since the 64 set at the start went with the variables at shutdown.
  EXPECT_EQ(bl_state.maxClients, 128);
}

TEST_F(BotLibInterface, EntityNumbersAreCheckedAgainstMaxEntities) {
  // With 16 entities the valid numbers are 0 to 15, so the test takes 15 as the last good one and
  // 16 and -1 as the nearest bad ones.
  api->BotLibSetVariable("maxentities", "16");
  ASSERT_EQ(api->BotLibInitialize(), 0);
  host.ClearPrints();
  // The last entity reaches the navigation (which has nothing loaded yet).
  EXPECT_EQ(api->BotUpdateEntity(15, nullptr), BOTLIB_ERR_NO_AAS);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "");
  for (int bad : {16, -1}) {
    host.ClearPrints();
    EXPECT_EQ(api->BotUpdateEntity(bad, nullptr), BOTLIB_ERR_BAD_ENTITY);
    EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR),
              "BotUpdateEntity: invalid entity number " + std::to_string(bad) + ", [0, 15]\n");
  }
}

TEST_F(BotLibInterface, ReadVariableTerminatesAndHonoursTheSize) {
  char buffer[8];
  // The x filling shows which bytes the call wrote.
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(api->BotLibReadVariable("absent", buffer, sizeof(buffer)), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(BotLibVar_Find("absent"), nullptr) << "reading does not create";

  api->BotLibSetVariable("long", "abcdefghij");
  // The size counts the terminator: 4 leaves room for three characters and the zero.
  api->BotLibReadVariable("long", buffer, 4);
  EXPECT_STREQ(buffer, "abc");

  // With no room even for a terminator the buffer must stay untouched, yet the call still returns
  // 0.
  for (int size : {0, -1, -1000}) {
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(api->BotLibReadVariable("long", buffer, size), 0);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), "xxxxxxxx") << size;
  }
}

TEST_F(BotLibInterface, OpenHandlesAreNamedAtShutdown) {
  host.files["menu.txt"] = "a b c";
  ASSERT_EQ(api->BotLibInitialize(), 0);
  const int handle = api->Precomp_OpenSourceHandle("menu.txt");
  ASSERT_EQ(handle, 1);
  host.ClearPrints();
  EXPECT_EQ(api->BotLibShutdown(), 0);
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "file menu.txt still open in precompiler\n");
  // The handle stays usable: shutdown reports but does not close.
  precomp_hosttoken_t token;
  EXPECT_EQ(api->Precomp_ReadHandleToken(handle, &token), 1);
  EXPECT_STREQ(token.text, "a");
}

TEST_F(BotLibInterface, ClockIsMonotonicWallTime) {
  const int before = BotLib_ClockMsec();
  timespec pause = {0, 60 * 1000 * 1000};
  nanosleep(&pause, nullptr);  // sleeping uses no processor time
  const int after = BotLib_ClockMsec();
  // The 5 ms below the 60 ms pause allow for rounding. A clock of processor time would show almost
  // nothing here, and one in microseconds would pass the upper bound.
  EXPECT_GE(after - before, 55);
  EXPECT_LT(after - before, 5000);
}

// ---- the log file

class BotLibLog : public BotLibTest {
 protected:
  TempDir home;
  std::string Home() const { return home.Path(); }
};

TEST_F(BotLibLog, PathFromHomeAndGameFolders) {
  // The folders are made first because opening a log does not create missing ones, as
  // OpeningTwiceAndFailingToCreate shows.
  std::filesystem::create_directories(Home() + "/kvdemo");
  std::filesystem::create_directories(Home() + "/basekv");
  struct {
    const char* game;
    std::string expected;
  } cases[] = {
      {"kvdemo", Home() + "/kvdemo/botlib.log"},
      {"", Home() + "/basekv/botlib.log"},
  };
  for (const auto& c : cases) {
    // Set again in each round, since the shutdown at the end of the last one freed the variables.
    api->BotLibSetVariable("log", "1");
    api->BotLibSetVariable("homedir", Home().c_str());
    api->BotLibSetVariable("gamedir", c.game);
    host.ClearPrints();
    ASSERT_EQ(api->BotLibInitialize(), 0);
    EXPECT_NE(host.Printed().find("Opened log " + c.expected + "\n"), std::string::npos) << host.Printed();
    BotLog_Print("%s", "written\n");
    EXPECT_EQ(api->BotLibShutdown(), 0);
    EXPECT_NE(host.Printed().find("Closed log " + c.expected + "\n"), std::string::npos);
    // Read only after shutdown has closed the log. The exact match also shows that the library
    // wrote nothing of its own into it.
    EXPECT_EQ(ReadFile(c.expected), "written\n");
  }
}

TEST_F(BotLibLog, NoHomeWritesInTheWorkingFolder) {
  const std::filesystem::path previous = std::filesystem::current_path();
  // The working folder belongs to the whole process, so it is put back below for the tests that
  // follow. Without homedir the gamedir value plays no part in the path.
  std::filesystem::current_path(Home());
  api->BotLibSetVariable("log", "1");
  api->BotLibSetVariable("gamedir", "kvdemo");
  ASSERT_EQ(api->BotLibInitialize(), 0);
  EXPECT_NE(host.Printed().find("Opened log botlib.log\n"), std::string::npos);
  api->BotLibShutdown();
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(Home() + "/botlib.log"));
}

TEST_F(BotLibLog, GameFolderMustBeOnePlainName) {
  // Covers the parent folder, both kinds of slash, an absolute path and a drive-style colon.
  // Set-up still succeeds for each; only the log stays closed.
  for (const char* game : {"..", "../outside", "/etc", "a/b", "a\\b", "c:x"}) {
    api->BotLibSetVariable("log", "1");
    api->BotLibSetVariable("homedir", Home().c_str());
    api->BotLibSetVariable("gamedir", game);
    host.ClearPrints();
    ASSERT_EQ(api->BotLibInitialize(), 0) << game;
    EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR),
              std::string("bot log not opened: gamedir \"") + game + "\" is not a plain folder name\n");
    EXPECT_EQ(BotLog_FileHandle(), nullptr);
    api->BotLibShutdown();
  }
  EXPECT_FALSE(std::filesystem::exists(Home() + "/../outside/botlib.log"));
}

TEST_F(BotLibLog, LogSwitchedOffOpensNothing) {
  // The null entry stands for a variable that is never set, which must act like 0.
  for (const char* value : {static_cast<const char*>("0"), static_cast<const char*>(nullptr)}) {
    if (value) {
      api->BotLibSetVariable("log", value);
    }
    api->BotLibSetVariable("homedir", Home().c_str());
    host.ClearPrints();
    ASSERT_EQ(api->BotLibInitialize(), 0);
    EXPECT_EQ(host.Printed().find("log"), std::string::npos) << host.Printed();
    EXPECT_EQ(BotLog_FileHandle(), nullptr);
    api->BotLibShutdown();
  }
}

TEST_F(BotLibLog, OpeningTwiceAndFailingToCreate) {
  api->BotLibSetVariable("log", "1");
  BotLog_Open((Home() + "/one.log").c_str());
  host.ClearPrints();
  BotLog_Open((Home() + "/two.log").c_str());
  // The message names the file already open, not the one asked for, and the first log stays open
  // until the close below. Without that close the next open would fail for this reason instead of
  // for its path.
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "log file " + Home() + "/one.log is already opened\n");
  BotLog_Close();
  host.ClearPrints();
  BotLog_Open((Home() + "/no/such/folder.log").c_str());
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "can't open the log file " + Home() + "/no/such/folder.log\n");
  host.ClearPrints();
  BotLog_Open("");
  EXPECT_EQ(host.Printed(), "openlog <filename>\n");
}

TEST_F(BotLibLog, StampedLinesShowTotals) {
  api->BotLibSetVariable("log", "1");
  const std::string path = Home() + "/stamped.log";
  BotLog_Open(path.c_str());
  // Chosen so that each part of the stamp differs: 3725.25 seconds give 1 hour, 62 minutes, 3725
  // seconds and 25 hundredths. The parts are totals, so minutes and seconds do not wrap at 60.
  bl_state.logTime = 3725.25f;
  BotLog_PrintStamped("first %d", 1);
  BotLog_PrintStamped("second");
  BotLog_Close();
  bl_state.logTime = 0;
  const std::string text = ReadFile(path);
  int line1 = -1, line2 = -1;
  char rest1[64], rest2[64];
  // The width 63 leaves room for the terminator in the 64-byte buffers. All four fields must be
  // read before they are compared.
  ASSERT_EQ(sscanf(text.c_str(), "%d   %63[^\r]\r\n%d   %63[^\r]", &line1, rest1, &line2, rest2), 4) << text;
  EXPECT_EQ(std::string(rest1), "01:62:3725:25   first 1");
  EXPECT_EQ(std::string(rest2), "01:62:3725:25   second");
  // Only the step between the two line numbers is checked, so the test does not depend on where
  // the count starts.
  EXPECT_EQ(line2, line1 + 1);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

}  // namespace
}  // namespace test
