// The server frame on a fake clock: whole game frames of 1000 / sv_fps milliseconds scaled
// by timescale with the rest banked, the corrections of sv_fps and timescale, restarts
// before the clocks wrap, pings, time-outs and zombies, the pause rule, and packets from
// senders the server does not know.
#include <cstring>

#include "bspgen/bsp_presets.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/net/netchan.h"
#include "sv_fixture.h"

using svtest::ServerTest;

namespace {

// Drives the server by handing it elapsed milliseconds, then reads back its clocks, cvars, console
// output and queued commands. The fixture loads a level with an interpreted module and four client
// slots at 20 frames a second, so one game frame is 50 ms unless a test changes it. Tests write
// the server's globals directly to reach states that would otherwise take long play, and some call
// a single step of the frame on its own. Cvars and the command buffer outlive a test, so the
// fixture sets them before and puts the rates back after.
class Frame : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    LoadLevel(bspgen::FloorLevel());
    LoadTrampoline(VMMODE_INTERPRETED);
    StartClients(4);
    UseHostEntities(8);
    Cvar_SetForced("sv_running", "1");
    Cvar_SetForced("sv_fps", "20");
    Cvar_SetForced("timescale", "1");
    Cvar_SetForced("sv_timeout", "200");
    Cvar_SetForced("sv_zombietime", "2");
    Cvar_SetForced("cl_paused", "0");
    // Some tests compare the exact number of queued characters, so they must start from an empty
    // command buffer.
    Cbuf_Setup();
  }
  void TearDown() override {
    // The case table below ends with timescale at 0.02, which would shrink the frames of whatever
    // runs next.
    Cvar_SetForced("timescale", "1");
    Cvar_SetForced("sv_fps", "20");
    Cbuf_Setup();
    ServerTest::TearDown();
  }
};

TEST_F(Frame, GameFramesFollowTheFrameRateAndBankTheRest) {
  struct Case {
    const char* fps;
    const char* timescale;
    std::vector<int> elapsed;
    int frames;
    int frameMsec;
    int banked;
    const char* fpsAfter;
    const char* timescaleAfter;
  };
  // A frame lasts 1000 / sv_fps in whole milliseconds, times timescale: 30 gives 33, so 100 ms
  // make three frames and leave 1. Timescale stretches the frame, not the elapsed time: at 2 a
  // frame is 100 ms, and 250 ms hold two with 50 left. In the last case 50 * 0.01 is cut to 0 ms,
  // which could never use up the time, so timescale goes up to 1 / 50 = 0.02.
  const Case cases[] = {
      {"20", "1", {250}, 5, 50, 0, "20", "1"},
      {"20", "1", {30, 30}, 1, 50, 10, "20", "1"},
      {"30", "1", {100}, 3, 33, 1, "30", "1"},
      {"20", "2", {250}, 2, 100, 50, "20", "2"},
      {"0", "1", {250}, 2, 100, 50, "10", "1"},        // below 1: 10
      {"2000", "1", {7}, 7, 1, 0, "1000", "1"},        // above 1000: 1000
      {"20", "0.01", {5}, 5, 1, 0, "20", "0.020000"},  // a frame of 0 ms: timescale raised
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sv_fps " << c.fps << " timescale " << c.timescale);
    Cvar_SetForced("sv_fps", c.fps);
    Cvar_SetForced("timescale", c.timescale);
    // Otherwise a case inherits the rest of the one before: the 10 ms left by the second would
    // make the third end with 11 banked instead of 1.
    sv.bankedTime = 0;
    const int before = svs.time, levelBefore = sv.time;
    for (int msec : c.elapsed) SV_RunServerFrame(msec);
    EXPECT_EQ(svs.time - before, c.frames * c.frameMsec);
    EXPECT_EQ(sv.time - levelBefore, c.frames * c.frameMsec);
    EXPECT_EQ(sv.bankedTime, c.banked);
    EXPECT_STREQ(Cvar_ReadString("sv_fps"), c.fpsAfter);
    EXPECT_STREQ(Cvar_ReadString("timescale"), c.timescaleAfter);
  }
}

TEST_F(Frame, ClocksRestartTheLevelBeforeTheyWrap) {
  Cvar_SetForced("mapname", "arena1");
  // Far enough below the signed 32-bit limit of 0x7FFFFFFF that the restart comes before the clock
  // can overflow.
  svs.time = 0x70000001;
  test::PrintCapture capture;
  SV_RunServerFrame(50);
  EXPECT_NE(capture.Text().find("----- Server Shutdown (Restarting server due to time wrapping) -----"),
            std::string::npos);
  // The new map is only queued: the frame shuts the server down and leaves the command, with the
  // name taken from mapname, in the buffer.
  EXPECT_EQ(Cbuf_PendingLength(), static_cast<int>(strlen("map arena1\n")));
  EXPECT_EQ(com_svRunning->valueInt, 0);
}

TEST_F(Frame, TheSnapshotCounterRestartsTheLevelToo) {
  Cvar_SetForced("mapname", "arena1");
  svs.numSnapshotEntities = 1000;
  // The counter plus the 1000 entries comes to exactly 0x7FFFFFFE, so the restart has to happen at
  // that sum already.
  svs.nextSnapshotEntities = 0x7FFFFFFE - 1000;
  test::PrintCapture capture;
  SV_RunServerFrame(50);
  EXPECT_NE(capture.Text().find("Restarting server due to numSnapshotEntities wrapping"), std::string::npos);
}

TEST_F(Frame, APendingRestartIsQueuedWhenItsTimeComes) {
  sv.time = 400;
  sv.pendingRestartTime = 500;
  // The due time is compared before the clock moves. The frames start at 400, 450 and 500, so the
  // clock reads 500 after the second, but only the third queues the command.
  SV_RunServerFrame(50);
  EXPECT_EQ(Cbuf_PendingLength(), 0);
  SV_RunServerFrame(50);
  EXPECT_EQ(sv.pendingRestartTime, 500);
  SV_RunServerFrame(50);
  EXPECT_EQ(sv.pendingRestartTime, 0);
  EXPECT_EQ(Cbuf_PendingLength(), static_cast<int>(strlen("map_restart 0\n")));
}

TEST_F(Frame, ChangedInfoCvarsReachTheirConfigstrings) {
  sv.state = LEVEL_RUNNING;
  Cvar_SetForced("sv_hostname", "Renamed");
  SV_RunServerFrame(50);
  char info[1024];
  SV_GetConfigstring(CS_SERVERINFO, info, sizeof(info));
  EXPECT_NE(std::string(info).find("\\sv_hostname\\Renamed"), std::string::npos);
  EXPECT_EQ(cvar_changedFlags & CVF_SERVER_INFO, 0);
}

TEST_F(Frame, PingsAverageTheAcknowledgedFrames) {
  svs.clients[0].state = CS_ACTIVE;
  svs.clients[0].gameEntity = Entity(0);
  svs.clients[0].snapshotFrames[3] = {};
  // Round trips of 50 and 61 ms average to 55 in whole numbers (111 / 2). The frame with ackTime
  // -1 is left out of both the sum and the count.
  svs.clients[0].snapshotFrames[3].sentTime = 100;
  svs.clients[0].snapshotFrames[3].ackTime = 150;
  svs.clients[0].snapshotFrames[9].sentTime = 200;
  svs.clients[0].snapshotFrames[9].ackTime = 261;
  svs.clients[0].snapshotFrames[12].sentTime = 300;
  svs.clients[0].snapshotFrames[12].ackTime = -1;  // not acknowledged
  svs.clients[1].state = CS_ACTIVE;
  svs.clients[1].gameEntity = Entity(1);
  Entity(1)->serverFlags = SVF_IS_BOT;
  svs.clients[2].state = CS_PRIMED;
  svs.clients[3].state = CS_ACTIVE;
  svs.clients[3].gameEntity = Entity(3);
  svs.clients[3].snapshotFrames[0].sentTime = 1;
  // A round trip of 1199 ms is held to 999, the value a primed slot reports too.
  svs.clients[3].snapshotFrames[0].ackTime = 1200;
  SV_UpdatePings();
  EXPECT_EQ(svs.clients[0].ping, 55);
  EXPECT_EQ(players_[0].latency, 55);
  EXPECT_EQ(svs.clients[1].ping, 0);
  EXPECT_EQ(svs.clients[2].ping, 999);
  EXPECT_EQ(svs.clients[3].ping, 999);
}

TEST_F(Frame, ASilentClientIsDroppedOnTheSixthLateCheckAndZombiesAreFreed) {
  Cvar_SetForced("sv_timeout", "1");
  // With a limit of 1 second, packets from before 4000 are late, so 3000 counts. The zombie limit
  // of 2 seconds puts its edge at 3000, and 3500 is still inside it.
  svs.time = 5000;
  svclient_t& silent = svs.clients[1];
  silent.state = CS_ACTIVE;
  silent.lastHeardTime = 3000;
  svclient_t& zombie = svs.clients[2];
  zombie.state = CS_ZOMBIE;
  zombie.lastHeardTime = 3500;
  svclient_t& future = svs.clients[3];
  future.state = CS_ACTIVE;
  // A time ahead of the server clock would not count as late for a long while, so the check pulls
  // it back to the clock.
  future.lastHeardTime = 99999;
  for (int check = 1; check <= 5; check++) {
    SV_CheckClientTimeouts();
    EXPECT_EQ(silent.state, CS_ACTIVE) << check;
    EXPECT_EQ(silent.silentFrames, check);
  }
  SV_CheckClientTimeouts();
  EXPECT_EQ(silent.state, CS_FREE);  // no zombie phase
  EXPECT_EQ(future.lastHeardTime, 5000);
  EXPECT_EQ(future.silentFrames, 0);

  // The zombie goes 2 seconds after its last packet.
  EXPECT_EQ(zombie.state, CS_ZOMBIE);
  // The zombie's edge moves to 3501, just past its 3500.
  svs.time = 5501;
  SV_CheckClientTimeouts();
  EXPECT_EQ(zombie.state, CS_FREE);

  // A client heard again starts its count afresh.
  silent.state = CS_ACTIVE;
  silent.silentFrames = 4;
  silent.lastHeardTime = svs.time;
  SV_CheckClientTimeouts();
  EXPECT_EQ(silent.silentFrames, 0);
}

TEST_F(Frame, AListenServerPausesWithAtMostOneHuman) {
  Cvar_SetForced("cl_paused", "1");
  svs.clients[0].state = CS_ACTIVE;
  svs.clients[0].channel.remote.addrType = ADDR_LOOPBACK;
  svs.clients[1].state = CS_ACTIVE;
  svs.clients[1].channel.remote.addrType = ADDR_BOT;
  const int before = svs.time;
  SV_RunServerFrame(100);
  EXPECT_EQ(svs.time, before);
  EXPECT_EQ(com_svPaused->valueInt, 1);
  // A second human counts as soon as it is connected, before it enters the game. The pause lifts
  // although cl_paused is still 1, and the 100 ms run as two frames.
  svs.clients[2].state = CS_CONNECTED;
  svs.clients[2].channel.remote.addrType = ADDR_IPV4;
  SV_RunServerFrame(100);
  EXPECT_EQ(svs.time, before + 100);
  EXPECT_EQ(com_svPaused->valueInt, 0);
}

TEST_F(Frame, KillServerShutsTheServerDownOnTheNextFrame) {
  Cvar_SetForced("sv_killserver", "1");
  test::PrintCapture capture;
  SV_RunServerFrame(50);
  EXPECT_NE(capture.Text().find("----- Server Shutdown (Server was killed) -----"), std::string::npos);
  // The request is cleared once served, so it does not shut down a server started later.
  EXPECT_EQ(Cvar_ReadInteger("sv_killserver"), 0);
  EXPECT_EQ(com_svRunning->valueInt, 0);
}

TEST_F(Frame, ASequencedPacketFromAnUnknownSenderIsToldToDisconnect) {
  netaddress_t from = {};
  from.addrType = ADDR_LOOPBACK;
  // The first four bytes read as sequence 1, not as the four 0xFF bytes that mark a connectionless
  // packet, so the server needs a matching client, and this test has connected none.
  uint8_t data[16] = {1, 0, 0, 0, 7, 0};
  msg_t message;
  MSG_InitRawBuffer(&message, data, sizeof(data));
  message.size = 8;
  SV_PacketEvent(&from, &message);
  uint8_t reply[64];
  msg_t answer;
  MSG_InitRawBuffer(&answer, reply, sizeof(reply));
  netaddress_t sender;
  ASSERT_EQ(NET_ReadLoopback(SIDE_CLIENT, &sender, &answer), 1);
  // The literal is split because a hex escape takes in every hex digit that follows it and would
  // swallow the d of disconnect.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), static_cast<size_t>(answer.size)),
            std::string("\xff\xff\xff\xff" "disconnect"));
}

}  // namespace
