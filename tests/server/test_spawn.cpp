// Starting a server, spawning levels and shutting down, with the demo game and its level in
// a scratch game folder: the order of the spawn, the clocks and the level state it leaves,
// the client slots across spawns and across a change of their number, and the shutdown.

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/game_folder.h"
#include "common/lib/text.h"
#include "common/memory/zone.h"
#include "built_files.h"
#include "sv_fixture.h"

using svtest::ServerTest;

namespace {

// The fixture sets up what a real spawn needs before each test: the demo level and the game module
// in a scratch folder, and the cvars that choose how the module runs. Tests start levels through
// SpawnLevel, which hands back what was printed, or through the map commands, and then read the
// global server state (sv, svs and the cvars). That state outlives a single spawn, so several
// tests spawn repeatedly and compare what stayed. TearDown undoes the setup in reverse order, with
// the server going down while its folder still exists.
class Spawn : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    com_dedicated = Cvar_Get("dedicated", "1", 0);
    folder_ = std::make_unique<test::GameFolder>();
    folder_->Write("maps/arena1.bsp", svtest::ReadBuiltFile(TAZU_BINARY_DIR "/gamedata/kvdemo/maps/arena1.bsp"));
    const std::string module = svtest::ReadBuiltFile(TAZU_BINARY_DIR "/gamedata/kvdemo/vm/yagame.yvm");
    test::PutModuleFile("vm/yagame.yvm", std::vector<uint8_t>(module.begin(), module.end()));
    // These are forced before the first spawn. A test that needs another value, as the pure server
    // test does, forces it again after SetUp.
    Cvar_SetForced("vm_game", "1");
    Cvar_SetForced("sv_pure", "0");
    Cvar_SetForced("bot_enable", "0");
  }
  void TearDown() override {
    SV_ShutdownServer("test over");
    folder_.reset();
    ServerTest::TearDown();
  }
  // The capture lives only as long as this call, so the text holds one spawn and nothing printed
  // before it. A nonzero killBots drops the bots instead of carrying them over.
  std::string SpawnLevel(int killBots = 0) {
    test::PrintCapture capture;
    SV_SpawnLevel("arena1", killBots);
    return capture.Text();
  }
  // The game command reads its words from the tokenizer, so the line is tokenized first; a result
  // of 1 means that the command was handled. A failed ASSERT here leaves only this helper, and the
  // test goes on.
  void AddBot(const char* name) {
    Cmd_Tokenize((std::string("addbot ") + name).c_str());
    ASSERT_EQ(SV_GameConsoleCommand(), 1);
  }
  std::unique_ptr<test::GameFolder> folder_;
};

TEST_F(Spawn, TheFirstSpawnStartsTheServerAndRunsFourSettleFrames) {
  const std::string text = SpawnLevel();
  const char* order[] = {"------ Server Initialization ------\n", "Server: arena1\n", "----- FS_Startup -----",
                         "------- yagame: demo rules -------\n", "-----------------------------------\n"};
  size_t at = 0;
  for (const char* line : order) {
    // Each search starts where the last line was found, so a line printed too early fails even
    // though it is in the text.
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    at = found;
  }
  EXPECT_EQ(svs.initialized, 1);
  EXPECT_EQ(com_svRunning->valueInt, 1);
  EXPECT_EQ(sv.state, LEVEL_RUNNING);
  // Four settle frames of 100 make 400. On the first spawn the level clock and the server clock
  // agree; the next test shows them part.
  EXPECT_EQ(sv.time, 400);
  EXPECT_EQ(svs.time, 400);
  EXPECT_EQ(svs.generationFlag, SNAPF_SERVER_GENERATION);
  EXPECT_EQ(svs.clientCount, 8);
  EXPECT_EQ(svs.numSnapshotEntities, 8 * 2048);
  EXPECT_STREQ(Cvar_ReadString("mapname"), "arena1");
  EXPECT_STREQ(Cvar_ReadString("nextmap"), "map_restart 0");
  EXPECT_STRNE(Cvar_ReadString("sv_mapChecksum"), "");
  EXPECT_EQ(Cvar_ReadInteger("sv_serverid"), sv.serverId);
  char info[MAX_INFO_STRING];
  SV_GetConfigstring(CS_SERVERINFO, info, sizeof(info));
  EXPECT_NE(std::string(info).find("\\mapname\\arena1"), std::string::npos);
  SV_GetConfigstring(CS_SYSTEMINFO, info, sizeof(info));
  EXPECT_NE(std::string(info).find("\\sv_serverid\\"), std::string::npos);
  // The spawn has just written both info strings out, so it must leave no change of theirs
  // pending.
  EXPECT_EQ(cvar_changedFlags & (CVF_SERVER_INFO | CVF_SYSTEM_INFO), 0);
  EXPECT_NE(svs.heartbeatDueTime, 0);
}

TEST_F(Spawn, LaterSpawnsKeepTheServerClockAndTheBotsUnlessTheyAreKilled) {
  SpawnLevel();
  AddBot("Rusty");
  AddBot("Tin");
  const int checksumBase = sv.checksumBase;
  SpawnLevel();
  // The server clock runs on, 400 + 400 = 800, while the level clock starts over and reaches 400
  // again.
  EXPECT_EQ(svs.time, 800);
  EXPECT_EQ(sv.time, 400);
  EXPECT_EQ(svs.generationFlag, 0);
  EXPECT_NE(sv.checksumBase, checksumBase);  // drawn afresh from the secure source
  EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
  EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
  // Entity numbers match client slots, so this is the second bot, standing in the new level.
  EXPECT_EQ(SV_GameEntityAt(1)->isLinked, 1);

  const std::string text = SpawnLevel(1);
  // The fresh game never had them: only the server's own word of the drop.
  EXPECT_NE(text.find("broadcast: print \"Rusty^7 \\n\"\n"), std::string::npos) << text;
  EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);
  EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
}

TEST_F(Spawn, TheSlotCountChangesAtASpawnWithoutLosingOccupiedSlots) {
  SpawnLevel();
  // A connected human in slot 5 with a message waiting behind fragments.
  svclient_t* human = &svs.clients[5];
  human->state = CS_CONNECTED;
  SV_SetUserinfo(5, "\\name\\Five");
  auto* queued = static_cast<svqueuedmessage_t*>(Z_Malloc(sizeof(svqueuedmessage_t)));
  queued->data[0] = 42;
  human->sendQueueHead = human->sendQueueTail = queued;
  // A zombie does not count as occupied: slot 6 and its waiting message may go when the array
  // shrinks, or the count below would be 7.
  svs.clients[6].state = CS_ZOMBIE;
  svs.clients[6].sendQueueHead = svs.clients[6].sendQueueTail =
      static_cast<svqueuedmessage_t*>(Z_Malloc(sizeof(svqueuedmessage_t)));

  Cvar_SetChecked("sv_maxclients", "3");  // latched: applies at the next spawn
  EXPECT_EQ(svs.clientCount, 8);
  SpawnLevel();
  // Slots count from 0, so keeping slot 5 takes 5 + 1 = 6 slots although 3 were asked for.
  EXPECT_EQ(Cvar_ReadInteger("sv_maxclients"), 6);  // raised to the highest occupied slot
  EXPECT_EQ(svs.clientCount, 6);
  EXPECT_EQ(svs.numSnapshotEntities, 6 * 2048);
  EXPECT_STREQ(svs.clients[5].name, "Five");
  // The same node is expected, not a copy: only the pointers move to the new array. ASSERT,
  // because the next line reads through the queue.
  ASSERT_EQ(svs.clients[5].sendQueueHead, queued);  // the queue stays whole in the new array
  EXPECT_EQ(svs.clients[5].sendQueueTail->data[0], 42);

  // Growing works the same way: 99 is cut to 64, and slot 5 keeps its client.
  Cvar_SetChecked("sv_maxclients", "99");
  SpawnLevel();
  EXPECT_EQ(Cvar_ReadInteger("sv_maxclients"), 64);
  EXPECT_EQ(svs.clientCount, 64);
  EXPECT_STREQ(svs.clients[5].name, "Five");
}

TEST_F(Spawn, TheMapCommandsSetCheatsGameTypeAndBots) {
  auto run = [](const char* line) {
    test::PrintCapture capture;
    Cmd_ExecuteLine(line);
    return capture.Text();
  };
  EXPECT_EQ(run("map nothere"), "Can't find map maps/nothere.bsp\n");
  // Without an argument the level name is empty, which leaves only the folder and the extension in
  // the path.
  EXPECT_EQ(run("map"), "Can't find map maps/.bsp\n");
  // The missing level is noticed before anything starts, so both failed commands leave no server
  // running.
  EXPECT_EQ(com_svRunning->valueInt, 0);

  run("devmap arena1");
  EXPECT_EQ(Cvar_ReadInteger("sv_cheats"), 1);
  AddBot("Rusty");
  run("map arena1");
  EXPECT_EQ(Cvar_ReadInteger("sv_cheats"), 0);
  EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);  // map keeps the bots
  run("devmap arena1");
  EXPECT_EQ(svs.clients[0].state, CS_ZOMBIE);  // devmap does not

  run("spmap arena1");
  EXPECT_EQ(Cvar_ReadInteger("g_gametype"), 2);
  EXPECT_EQ(Cvar_ReadInteger("g_doWarmup"), 0);
  EXPECT_EQ(Cvar_ReadInteger("sv_cheats"), 0);
  EXPECT_EQ(svs.clientCount, 8);
  run("spdevmap arena1");
  EXPECT_EQ(Cvar_ReadInteger("sv_cheats"), 1);
  run("map arena1");
  EXPECT_EQ(Cvar_ReadInteger("g_gametype"), 0);  // back from single player
}

TEST_F(Spawn, APureServerWithoutPaksSaysSo) {
  // SetUp wrote the level as a plain file, not in a pak, so turning purity on leaves the list of
  // paks empty.
  Cvar_SetForced("sv_pure", "1");
  const std::string text = SpawnLevel();
  EXPECT_NE(text.find("WARNING: sv_pure set but no PK3 files loaded\n"), std::string::npos);
  EXPECT_STREQ(Cvar_ReadString("sv_paks"), "");
}

TEST_F(Spawn, ShutdownForgetsTheServerAndAMissingLevelIsADropError) {
  SpawnLevel();
  AddBot("Rusty");
  // Capturing starts after the spawn and the bot, so the text holds the shutdown alone.
  test::PrintCapture capture;
  SV_ShutdownServer("Server quit");
  const std::string text = capture.Text();
  EXPECT_NE(text.find("----- Server Shutdown (Server quit) -----\n"), std::string::npos);
  EXPECT_NE(text.find("yagame: shut down\n"), std::string::npos);
  EXPECT_NE(text.find("---------------------------\n"), std::string::npos);
  EXPECT_EQ(com_svRunning->valueInt, 0);
  EXPECT_EQ(svs.clients, nullptr);
  EXPECT_EQ(svs.initialized, 0);
  EXPECT_EQ(gvm, nullptr);
  // Again: nothing to do.
  test::PrintCapture again;
  SV_ShutdownServer("Server quit");
  EXPECT_EQ(again.Text(), "");

  // Called directly, the spawn raises a drop error for a missing level, where the map command only
  // prints a line.
  EXPECT_EQ(DropMessage([] { SV_SpawnLevel("nothere", 0); }), "Couldn't load maps/nothere.bsp");
}

}  // namespace
