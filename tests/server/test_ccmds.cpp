// The operator's commands on a running server with slots filled by hand: the player
// lookups, status with its columns, kicking, dumpuser, console chat, map_restart delayed
// and in place, and killserver.
#include <string>

#include "bspgen/bsp_presets.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/lib/text.h"
#include "sv_fixture.h"

using svtest::ServerTest;

namespace {

// Runs operator commands against a server put together by hand and checks the printed text, the
// slot states and the commands queued for clients. Set-up makes the level, the game module, six
// slots and eight entities, then sets the running flag the commands look at. Occupy fills a slot
// without any connection, Run executes a line and returns its output, and Last reads the newest
// command queued for a slot. Messages to players are checked through Last, since they go to the
// clients' queues.
class Operator : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    LoadLevel(bspgen::FloorLevel());
    LoadTrampoline(VMMODE_INTERPRETED);
    StartClients(6);
    UseHostEntities(8);
    Cvar_SetForced("sv_running", "1");
    Cvar_SetForced("mapname", "arena1");
    svs.initialized = 1;
    // Well above zero, so that a test can place a client's last message in the past.
    svs.time = 10000;
  }
  void TearDown() override {
    // The cvar would otherwise stay set for the tests that follow.
    Cvar_SetForced("sv_running", "0");
    ServerTest::TearDown();
  }
  svclient_t* Occupy(int slot, int state, const char* name, const char* address) {
    svclient_t* c = &svs.clients[slot];
    c->state = state;
    Y_strncpyz(c->name, name, 32);
    // "bot" and "loopback" are not parsed as addresses; they set the address type directly.
    if (!strcmp(address, "bot")) {
      c->channel.remote.addrType = ADDR_BOT;
    } else if (!strcmp(address, "loopback")) {
      c->channel.remote.addrType = ADDR_LOOPBACK;
    } else {
      NET_TextToAdr(address, &c->channel.remote, ADDR_IPV4);
    }
    c->gameEntity = Entity(slot);
    // Heard from just now, so status shows 0 in the lastmsg column unless a test changes it.
    c->lastHeardTime = svs.time;
    return c;
  }
  std::string Run(const std::string& line) {
    test::PrintCapture capture;
    Cmd_ExecuteLine(line.c_str());
    return capture.Text();
  }
  std::string Last(int slot) {
    const svclient_t& c = svs.clients[slot];
    // The ring has 64 entries and the sequence keeps counting, so command 65 lies at index 1.
    return c.commandRing[c.commandSequence & 63];
  }
};

TEST_F(Operator, StatusListsEverySlotInItsColumns) {
  svclient_t* alice = Occupy(0, CS_ACTIVE, "Alice", "203.0.113.9:5000");
  alice->ping = 42;
  alice->rate = 25000;
  alice->channel.yport = 1234;
  alice->lastHeardTime = svs.time - 100;
  // The score column is taken from the game's player record, not from the client slot.
  players_[0].persistant[0] = 7;
  Occupy(1, CS_CONNECTED, "Bob", "198.51.100.20:27960")->rate = 3000;
  Occupy(2, CS_ZOMBIE, "", "198.51.100.21:27960");
  Occupy(4, CS_ACTIVE, "Rusty", "bot")->rate = 16384;
  Occupy(5, CS_ACTIVE, "^1Slow^7", "203.0.113.10:1")->ping = 12345;
  // Slot 3 is free and gets no row. The ping column shows the state for clients not yet active or
  // already dropped, and stops at 9999. The added ^7 does not count toward the 15 columns of the
  // name, but colour codes within the name do, so the ^1Slow^7 row gets less padding.
  EXPECT_EQ(Run("status"),
            "map: arena1\n"
            "num score ping name            lastmsg address               yport rate\n"
            "--- ----- ---- --------------- ------- --------------------- ----- -----\n"
            "  0     7   42 Alice^7               100 203.0.113.9            1234 25000\n"
            "  1     0 CNCT Bob^7                   0 198.51.100.20             0  3000\n"
            "  2     0 ZMBI ^7                      0 198.51.100.21             0     0\n"
            "  4     0    0 Rusty^7                 0 bot                       0 16384\n"
            "  5     0 9999 ^1Slow^7^7              0 203.0.113.10              0     0\n"
            "\n");
  Cvar_SetForced("sv_running", "0");
  EXPECT_EQ(Run("status"), "Server is not running.\n");
}

TEST_F(Operator, PlayersAreFoundBySlotOrByTheirPlainName) {
  Occupy(1, CS_ACTIVE, "^1Red^7Fox", "203.0.113.9:1");
  Occupy(3, CS_ACTIVE, "3", "203.0.113.9:2");
  auto byHandle = [&](const char* line, std::string* text) {
    test::PrintCapture capture;
    // The lookup takes its argument from the command tokenized last, so this has to come before
    // the call.
    Cmd_Tokenize(line);
    svclient_t* found = SV_PlayerByHandle();
    *text = capture.Text();
    return found ? SV_ClientNumber(found) : -1;
  };
  std::string text;
  EXPECT_EQ(byHandle("kick", &text), -1);
  EXPECT_EQ(text, "No player specified.\n");
  EXPECT_EQ(byHandle("kick 1", &text), 1);
  // Colour codes are removed and case is ignored, so ^1Red^7Fox answers to redfox.
  EXPECT_EQ(byHandle("kick redfox", &text), 1);
  EXPECT_EQ(byHandle("kick ^1red^7fox", &text), 1);
  EXPECT_EQ(byHandle("kick 2", &text), -1);  // a free slot, and nobody named "2"
  EXPECT_EQ(text, "Player 2 is not on the server\n");
  // The number is far beyond any slot, and the message repeats the text as typed.
  EXPECT_EQ(byHandle("kick 99999999999", &text), -1);
  EXPECT_EQ(text, "Player 99999999999 is not on the server\n");

  auto bySlot = [&](const char* line, std::string* text) {
    test::PrintCapture capture;
    Cmd_Tokenize(line);
    svclient_t* found = SV_PlayerBySlot();
    *text = capture.Text();
    return found ? SV_ClientNumber(found) : -1;
  };
  EXPECT_EQ(bySlot("clientkick 3", &text), 3);
  // A single character that is no digit is enough for refusal; this lookup does not try names.
  EXPECT_EQ(bySlot("clientkick x3", &text), -1);
  EXPECT_EQ(text, "Bad slot number: x3\n");
  EXPECT_EQ(bySlot("clientkick 6", &text), -1);
  EXPECT_EQ(text, "Bad client slot: 6\n");
  EXPECT_EQ(bySlot("clientkick 99999999999", &text), -1);
  // The number is too large for an int and is held at its maximum, 2147483647, instead of wrapping
  // to a value that might name a slot.
  EXPECT_EQ(text, "Bad client slot: 2147483647\n");
  EXPECT_EQ(bySlot("clientkick 2", &text), -1);
  EXPECT_EQ(text, "Client 2 is not active\n");
}

TEST_F(Operator, KickDropsPlayersButNeverTheHost) {
  Occupy(0, CS_ACTIVE, "Host", "loopback");
  Occupy(1, CS_ACTIVE, "Alice", "203.0.113.9:1");
  Occupy(2, CS_ACTIVE, "Rusty", "bot");
  Occupy(3, CS_ACTIVE, "Tin", "bot");
  EXPECT_EQ(Run("kick"), "Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n");
  Run("kick Host");
  EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
  // The refusal goes to the players as a message, so it is found in Alice's queue.
  EXPECT_EQ(Last(1), "print \"Cannot kick host player\n\"");
  // Moves the clock on from the time Occupy stored, so the check below shows that the drop stamps
  // lastHeardTime again.
  svs.time += 50;
  Run("kick rusty");
  // A kicked client stays in its slot as a zombie; it is not freed at once.
  EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
  EXPECT_EQ(svs.clients[2].lastHeardTime, svs.time);
  EXPECT_EQ(Last(1), "print \"Rusty^7 was kicked\n\"");
  // "allbots" is first looked up as a player name, which explains the first line. Rusty is already
  // a zombie, so only Tin is dropped.
  EXPECT_EQ(Run("kick allbots"),
            "Player allbots is not on the server\nbroadcast: print \"Tin^7 was kicked\\n\"\n");
  EXPECT_EQ(svs.clients[3].state, CS_ZOMBIE);
  EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
  // Both bots are gone by now and the host is passed over, which leaves Alice alone.
  EXPECT_EQ(Run("kick all"), "Player all is not on the server\nbroadcast: print \"Alice^7 was kicked\\n\"\n");
  EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
  EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
  EXPECT_EQ(Run("clientkick"), "Usage: kicknum <client number>\n");
  Cvar_SetForced("sv_running", "0");
  EXPECT_EQ(Run("kick all"), "Server is not running.\n");
}

TEST_F(Operator, DumpuserPrintsTheUserInfoPairByPair) {
  Occupy(1, CS_ACTIVE, "Alice", "203.0.113.9:1");
  SV_SetUserinfo(1, "\\name\\Alice\\rate\\25000");
  EXPECT_EQ(Run("dumpuser"), "Usage: info <userid>\n");
  // Keys are padded to 20 columns: "name" is followed by 16 spaces.
  EXPECT_EQ(Run("dumpuser alice"), "userinfo\n--------\nname                Alice\nrate                25000\n");
  // 22 characters cover the heading and its newline; the values below it are not compared.
  EXPECT_EQ(Run("serverinfo").substr(0, 22), "Server info settings:\n");
  EXPECT_EQ(Run("systeminfo").substr(0, 22), "System info settings:\n");
}

TEST_F(Operator, ConsoleChatReachesEveryone) {
  Occupy(1, CS_ACTIVE, "Alice", "203.0.113.9:1");
  Run("say hello there");
  EXPECT_EQ(Last(1), "chat \"console: hello there\n\"");
  Run("say \"quoted words\"");
  // The quotes around the typed text are removed, as the message is itself sent inside quotes.
  EXPECT_EQ(Last(1), "chat \"console: quoted words\n\"");
  // A bare say must queue nothing, which shows as an unchanged sequence.
  const int before = svs.clients[1].commandSequence;
  Run("say");
  EXPECT_EQ(svs.clients[1].commandSequence, before);
}

TEST_F(Operator, MapRestartWithADelayWaitsForItsTime) {
  sv.state = LEVEL_RUNNING;
  sv.time = 3000;
  sv.serverId = 1;
  // Differs from serverId, since a restart in the frame that started the level is ignored.
  com_frameStartTime = 2;
  Cvar_SetForced("g_doWarmup", "0");
  sv_maxclients->changed = 0;  // nothing latched waits: a restart in place
  sv_gametype->changed = 0;
  Run("map_restart");
  // Without an argument the delay is five seconds: 3000 + 5000 = 8000. The warmup config string
  // holds the same time as text.
  EXPECT_EQ(sv.pendingRestartTime, 8000);
  char warmup[32];
  SV_GetConfigstring(CS_WARMUP, warmup, sizeof(warmup));
  EXPECT_STREQ(warmup, "8000");
  Run("map_restart 0");  // ignored while one is pending
  EXPECT_EQ(sv.pendingRestartTime, 8000);

}

TEST_F(Operator, KillserverStopsTheServer) {
  // Searched for rather than compared whole, as the shutdown may print other lines around it.
  EXPECT_NE(Run("killserver").find("----- Server Shutdown (killserver) -----\n"), std::string::npos);
  EXPECT_EQ(com_svRunning->valueInt, 0);
  com_frameStartTime = 5;  // not this level's frame (a second restart in one frame is ignored)
  EXPECT_EQ(Run("map_restart"), "Server is not running.\n");
}

}  // namespace
