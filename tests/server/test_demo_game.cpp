// The demo game on the real server, as a native library, interpreted and compiled: it spawns
// the demo level's entities, refuses a player without a name, gives players bodies that fall,
// walk and jump through the engine's traces, chats, runs its door and its bots, and ends up
// in the same state in every build.
#include <cmath>
#include <cstring>

#include "collision/cm.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files/files.h"
#include "common/lib/text.h"
#include "built_files.h"
#include "sv_fixture.h"

using svtest::ServerTest;

namespace {

const std::string kGameFolder = TAZU_BINARY_DIR "/gamedata/kvdemo";

const char* ModeName(int mode) { return mode == 0 ? "native" : mode == 1 ? "interpreted" : "compiled"; }

// Where the players are after a run, to the bit.
struct Snapshot {
  std::vector<float> numbers;
  bool operator==(const Snapshot&) const = default;
};

class DemoGame : public ServerTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Cvar_SetForced("fs_basepath", TAZU_BINARY_DIR "/gamedata");
    Cvar_SetForced("fs_game", "kvdemo");
    // The game sets the bot library up, which reads its files (the level's navigation
    // file, the game's bot script) through the filesystem.
    Cvar_SetForced("fs_homepath", home_.Path().c_str());
    Cvar_SetForced("com_standalone", "1");
    FS_Startup(BASEGAME);
    const std::string module = svtest::ReadBuiltFile(kGameFolder + "/vm/yagame.yvm");
    ASSERT_FALSE(module.empty());
    test::PutModuleFile("vm/yagame.yvm", std::vector<uint8_t>(module.begin(), module.end()));
    level_ = svtest::ReadBuiltFile(kGameFolder + "/maps/arena1.bsp");
    ASSERT_FALSE(level_.empty());
  }

  // The level and the game, as the spawn brings them up.
  void StartGame(int mode) {
    CM_ResetMap();
    int checksum = 0;
    ASSERT_EQ(test::CatchError([&] {
                CM_LoadMapFromMemory("maps/arena1.bsp", level_.data(), static_cast<int>(level_.size()), false,
                                     &checksum);
              }),
              -1);
    StartClients(8);
    SV_ClearSectorTree();
    sv.state = LEVEL_LOADING;
    Cvar_SetForced("vm_game", std::to_string(mode).c_str());
    SV_CreateGameModule();
    ASSERT_NE(gvm, nullptr);
    if (mode == VMMODE_NATIVE) {
      ASSERT_NE(gvm->vmMainFn, nullptr) << "the native library did not load";
    }
    sv.state = LEVEL_RUNNING;
  }

  void Frame() {
    SV_BotRunAIFrame(sv.time);
    sv.time += 50;
    svs.time += 50;
    VM_Call(gvm, GAME_RUN_FRAME, sv.time);
  }

  // Connects a player with the user info, as the connection handshake would.
  intptr_t Connect(int slot, const char* userinfo) {
    svclient_t* client = &svs.clients[slot];
    client->state = CS_CONNECTED;
    SV_SetUserinfo(slot, userinfo);
    return VM_Call(gvm, GAME_CLIENT_CONNECT, slot, 1, 0);
  }

  void Enter(int slot) {
    const usercommand_t none = {};
    svs.clients[slot].state = CS_PRIMED;
    SV_ActivateClient(&svs.clients[slot], &none);
  }

  void Move(int slot, int forward, int up, int yaw) {
    usercommand_t command = {};
    command.cmdTime = sv.time;
    command.moveForward = static_cast<int8_t>(forward);
    command.moveUp = static_cast<int8_t>(up);
    command.aimAngles[1] = yaw;
    SV_RunUserCommand(&svs.clients[slot], &command);
  }

  const plrstate_t* Player(int slot) { return SV_GamePlayerAt(slot); }

  void TearDown() override {
    if (gvm) {
      SV_ShutdownGameVM();
    }
    if (FS_IsRunning()) {
      FS_Unmount();
    }
    ServerTest::TearDown();
  }

  test::TempDir home_;
  std::string level_;
};

TEST_P(DemoGame, SpawnsTheLevelAndItsDoorGoesBackAndForth) {
  test::PrintCapture capture;
  StartGame(GetParam());
  const std::string text = capture.Text();
  EXPECT_NE(text.find("level: Arena One\n"), std::string::npos) << text;
  EXPECT_NE(text.find("4 spawn points, 1 doors\n"), std::string::npos) << text;
  char name[64];
  SV_GetConfigstring(2, name, sizeof(name));
  EXPECT_STREQ(name, "yagame demo");

  // The door (the first entity after the clients) starts shut between the halls' areas.
  const gentityhead_t* door = SV_GameEntityAt(64);
  EXPECT_EQ(door->isBrushModel, 1);
  EXPECT_EQ(door->isLinked, 1);
  EXPECT_EQ(CM_AreasAreConnected(0, 1), 0);
  float highest = door->position[2];
  bool opened = false, closedAgain = false;
  for (int i = 0; i < 400; i++) {
    Frame();
    highest = std::max(highest, door->position[2]);
    opened |= CM_AreasAreConnected(0, 1) == 1;
    closedAgain |= opened && door->position[2] == 0 && !CM_AreasAreConnected(0, 1);
  }
  // It rises by its height (the model's bounds) less the lip of 32, up to the sky.
  EXPECT_FLOAT_EQ(highest, door->boundsMax[2] - door->boundsMin[2] - 32);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(closedAgain);
}

TEST_P(DemoGame, PlayersNeedANameAndGetABodyThatFallsWalksAndJumps) {
  StartGame(GetParam());
  const intptr_t refusal = Connect(2, "\\rate\\5000");
  ASSERT_NE(refusal, 0);
  EXPECT_STREQ(SV_GameText(refusal), "No name in your user info: set the name cvar to join this game.");

  test::PrintCapture capture;
  EXPECT_EQ(Connect(2, "\\name\\Alice\\rate\\5000"), 0);
  Enter(2);
  EXPECT_NE(capture.Text().find("Alice connected\n"), std::string::npos);
  EXPECT_NE(capture.Text().find("Alice entered the game\n"), std::string::npos);
  const gentityhead_t* body = SV_GameEntityAt(2);
  EXPECT_EQ(body->isLinked, 1);
  EXPECT_EQ(body->sharedState.solid, 64 << 16 | 24 << 8 | 15);

  // It falls from the spawn point (40) to stand on the floor (24, less than a quarter unit
  // above, where the traces stop short of it).
  const float start[2] = {Player(2)->origin[0], Player(2)->origin[1]};
  for (int i = 0; i < 20; i++) {
    Frame();
    Move(2, 0, 0, 0);
  }
  EXPECT_NEAR(Player(2)->origin[2], 24.25, 0.125);
  // It walks along +x (yaw 0) ...
  for (int i = 0; i < 10; i++) {
    Frame();
    Move(2, 127, 0, 0);
  }
  EXPECT_GT(Player(2)->origin[0], start[0] + 100);
  EXPECT_FLOAT_EQ(Player(2)->origin[1], start[1]);
  // ... and jumps, then lands again.
  float peak = 0;
  for (int i = 0; i < 30; i++) {
    Frame();
    Move(2, 0, i == 0 ? 127 : 0, 0);
    peak = std::max(peak, Player(2)->origin[2]);
  }
  EXPECT_GT(peak, 60);
  EXPECT_NEAR(Player(2)->origin[2], 24.25, 0.125);

  // Walking on through the doorway stops at the shut door (x from -4 to 4).
  for (int i = 0; i < 60; i++) {
    Frame();
    Move(2, 127, 0, 0);
  }
  EXPECT_NEAR(Player(2)->origin[0], -4 - 15 - 0.125, 0.05);
}

TEST_P(DemoGame, ChatGoesToEveryPlayerAndLeavingIsAnnounced) {
  StartGame(GetParam());
  ASSERT_EQ(Connect(1, "\\name\\Bob"), 0);
  Enter(1);
  ASSERT_EQ(Connect(3, "\\name\\Cleo"), 0);
  Enter(3);
  SV_RunClientCommand(&svs.clients[1], "say hello   there", true);
  const svclient_t& cleo = svs.clients[3];
  EXPECT_STREQ(cleo.commandRing[cleo.commandSequence & 63], "print \"Bob: hello there\n\"");
  SV_RunClientCommand(&svs.clients[1], "userinfo \\name\\Bobby\\rate\\500", true);
  EXPECT_STREQ(svs.clients[1].name, "Bobby");
  EXPECT_EQ(svs.clients[1].rate, 1000);  // held to 1000..90000
  SV_RunClientCommand(&svs.clients[1], "say hi", true);
  EXPECT_STREQ(cleo.commandRing[cleo.commandSequence & 63], "print \"Bobby: hi\n\"");  // the game heard
  SV_RunClientCommand(&svs.clients[1], "dance", true);
  const svclient_t& bob = svs.clients[1];
  EXPECT_STREQ(bob.commandRing[bob.commandSequence & 63], "print \"unknown command dance\n\"");

  test::PrintCapture capture;
  SV_DropClientSlot(&svs.clients[1], "left");
  EXPECT_NE(capture.Text().find("Bobby disconnected\n"), std::string::npos);
  EXPECT_EQ(SV_GameEntityAt(1)->isLinked, 0);
  EXPECT_STREQ(cleo.commandRing[cleo.commandSequence & 63], "print \"Bobby disconnected\n\"");
}

TEST_P(DemoGame, BotsTakeSlotsAndWalk) {
  StartGame(GetParam());
  Cmd_Tokenize("addbot Rusty");
  EXPECT_EQ(SV_GameConsoleCommand(), 1);
  const svclient_t& bot = svs.clients[0];
  EXPECT_EQ(bot.state, CS_ACTIVE);
  EXPECT_EQ(bot.channel.remote.addrType, ADDR_BOT);
  EXPECT_STREQ(bot.name, "Rusty");
  EXPECT_EQ(SV_GameEntityAt(0)->serverFlags & SVF_IS_BOT, SVF_IS_BOT);
  const float start[3] = {Player(0)->origin[0], Player(0)->origin[1], Player(0)->origin[2]};
  for (int i = 0; i < 40; i++) Frame();
  EXPECT_NE(Player(0)->origin[0], start[0]);
  EXPECT_NE(Player(0)->origin[1], start[1]);
  EXPECT_EQ(bot.lastHeardTime, svs.time - 50);  // reading its messages keeps it from timing out

  Cmd_Tokenize("players");
  test::PrintCapture capture;
  EXPECT_EQ(SV_GameConsoleCommand(), 1);
  EXPECT_NE(capture.Text().find("0 Rusty (bot) at "), std::string::npos);
  Cmd_Tokenize("nosuchcommand");
  EXPECT_EQ(SV_GameConsoleCommand(), 0);
  // While the level loads, console commands are not offered to the game.
  sv.state = LEVEL_LOADING;
  Cmd_Tokenize("players");
  EXPECT_EQ(SV_GameConsoleCommand(), 0);
}

TEST_P(DemoGame, MapRestartInPlaceRestartsTheGameAndBringsThePlayersBack) {
  StartGame(GetParam());
  Cvar_SetForced("sv_running", "1");
  Cvar_SetForced("g_doWarmup", "0");
  sv_maxclients->changed = 0;
  sv_gametype->changed = 0;
  Cmd_Tokenize("addbot Rusty");
  SV_GameConsoleCommand();
  ASSERT_EQ(Connect(1, "\\name\\Alice"), 0);
  Enter(1);
  sv.serverId = 1;
  com_frameStartTime = 2;
  const int generation = svs.generationFlag;
  const int level = sv.time, server = svs.time;
  test::PrintCapture capture;
  Cmd_ExecuteLine("map_restart 0");
  const std::string text = capture.Text();
  EXPECT_NE(text.find("yagame: shut down for a restart\n"), std::string::npos) << text;
  EXPECT_NE(text.find(", restarted\n"), std::string::npos);
  EXPECT_EQ(svs.generationFlag, generation ^ SNAPF_SERVER_GENERATION);
  EXPECT_EQ(sv.serverId, 2);
  EXPECT_EQ(sv.previousServerId, 1);
  EXPECT_EQ(Cvar_ReadInteger("sv_serverid"), 2);
  EXPECT_EQ(sv.time, level + 400);  // three frames, the clients back in, one more
  EXPECT_EQ(svs.time, server + 400);
  EXPECT_EQ(sv.state, LEVEL_RUNNING);
  EXPECT_EQ(sv.restarting, 0);
  EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
  EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
  EXPECT_EQ(SV_GameEntityAt(1)->isLinked, 1);  // the restarted game placed Alice again
  const svclient_t& alice = svs.clients[1];
  EXPECT_STREQ(alice.commandRing[alice.commandSequence & 63], "map_restart\n");
  // A second restart in the same frame is ignored.
  Cmd_ExecuteLine("map_restart 0");
  EXPECT_EQ(sv.time, level + 400);

  // A player the restarted game refuses is dropped.
  SV_SetUserinfo(1, "\\rate\\5000");
  com_frameStartTime = 3;
  test::PrintCapture refused;
  Cmd_ExecuteLine("map_restart 0");
  EXPECT_NE(refused.Text().find("SV_MapRestart_f(0): dropped client 1 - denied!\n"), std::string::npos);
  EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
  Cvar_SetForced("sv_running", "0");
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoGame, ::testing::Values(VMMODE_NATIVE, VMMODE_INTERPRETED, VMMODE_COMPILED),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

// The same commands give the same game, to the bit, in every build.
class DemoGameBuilds : public DemoGame {};

TEST_F(DemoGameBuilds, EveryBuildEndsInTheSameState) {
  std::vector<Snapshot> results;
  for (int mode : {VMMODE_NATIVE, VMMODE_INTERPRETED, VMMODE_COMPILED}) {
    SCOPED_TRACE(ModeName(mode));
    sv.time = 0;
    svs.time = 0;
    StartGame(mode);
    Cmd_Tokenize("addbot Rusty");
    SV_GameConsoleCommand();
    Cmd_Tokenize("addbot Tin");
    SV_GameConsoleCommand();
    ASSERT_EQ(Connect(4, "\\name\\Dee"), 0);
    Enter(4);
    Snapshot snapshot;
    for (int i = 0; i < 300; i++) {
      Frame();
      Move(4, (i / 20) % 2 ? 127 : -60, i % 37 == 0 ? 127 : 0, (i * 997) & 0xFFFF);
    }
    for (int slot : {0, 1, 4}) {
      for (int k = 0; k < 3; k++) {
        snapshot.numbers.push_back(Player(slot)->origin[k]);
        snapshot.numbers.push_back(Player(slot)->velocity[k]);
      }
    }
    snapshot.numbers.push_back(SV_GameEntityAt(64)->position[2]);
    results.push_back(snapshot);
    SV_ShutdownGameVM();
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

}  // namespace
