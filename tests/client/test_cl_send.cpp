// Packets to the server: their layout (acknowledgements, reliable commands, keyed user
// commands), the pacing rules, the repeat of earlier commands, the reliable queue's limit
// and the forwarding of commands nobody else took.
#include <cstring>

#include "client/session_fixture.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/lib/text.h"
#include "common/msg/delta.h"

namespace {

struct sentpacket_t {
  int serverId = 0, messageAck = 0, reliableAck = 0;
  std::vector<std::pair<int, std::string>> reliable;
  int movesOperation = 0;  // 2, 3 or 0 without moves
  std::vector<usercommand_t> commands;
};

class Packets : public cltest::SessionTest {
 protected:
  // The client joined over loopback and in the game, with snapshot `sequence` current.
  void BeActive(int sequence = 20) {
    JoinLoopback();
    cls.state = CLST_ACTIVE;
    cl.serverId = 77;
    clconn.checksumFeed = 0x2468;
    clconn.serverMessageSequence = sequence;
    cl.snap.valid = 1;
    cl.snap.messageNum = sequence;
    com_clPaused->changed = 0;  // as a snapshot leaves it
    cvar_changedFlags &= ~CVF_USER_INFO;
    cl.cgameSensitivity = 1;
    clconn.serverCommandSequence = 3;
    Y_strncpyz(clconn.serverCommands[3], "print \"hi\"", SERVER_COMMAND_CHARS);
  }
  void Frame(int msec) {
    com_frameStartTime += msec;
    cl.cgameTime += msec;
    CL_RunClientFrame(msec);
  }
  // A client datagram read the way the server reads it.
  sentpacket_t Read(const std::vector<uint8_t>& datagram) {
    std::vector<uint8_t> payload = ClientPayload(datagram);
    msg_t msg;
    MSG_InitBuffer(&msg, payload.data(), static_cast<int>(payload.size()));
    msg.size = static_cast<int>(payload.size());
    MSG_StartReading(&msg);
    sentpacket_t packet;
    packet.serverId = MSG_ReadInt32(&msg);
    packet.messageAck = MSG_ReadInt32(&msg);
    packet.reliableAck = MSG_ReadInt32(&msg);
    for (;;) {
      const int operation = MSG_ReadUInt8(&msg);
      if (operation == 4) {
        const int sequence = MSG_ReadInt32(&msg);
        packet.reliable.emplace_back(sequence, MSG_ReadText(&msg));
        continue;
      }
      if (operation == 2 || operation == 3) {
        packet.movesOperation = operation;
        const int count = MSG_ReadUInt8(&msg);
        const int key = clconn.checksumFeed ^ packet.messageAck ^
                        Com_HashText(clconn.serverCommands[packet.reliableAck & 63], 32);
        usercommand_t previous{};
        for (int i = 0; i < count; i++) {
          usercommand_t command{};
          MSG_ReadUserCmdKeyed(&msg, key, &previous, &command);
          packet.commands.push_back(command);
          previous = command;
        }
        EXPECT_EQ(MSG_ReadUInt8(&msg), 5);  // the end byte
      } else {
        EXPECT_EQ(operation, 5);
      }
      break;
    }
    return packet;
  }
  // Frames of `msec` for `total` ms toward a server that is neither loopback nor on the
  // local network; the number of packets sent.
  int PacketsOver(int total, int msec) {
    const int before = clconn.channel.outSequence;
    for (int t = 0; t < total; t += msec) Frame(msec);
    return clconn.channel.outSequence - before;
  }
  void UseRemoteServer() {
    NET_TextToAdr("192.0.2.1:27960", &clconn.channel.remote, ADDR_IPV4);
  }
};

TEST_F(Packets, APacketCarriesAcknowledgementsCommandsAndMoves) {
  BeActive();
  Cmd_ExecuteLine("+forward 30 0");
  CL_QueueReliableCommand("say one");
  CL_QueueReliableCommand("say two");
  Frame(16);
  Frame(16);
  const auto datagrams = TakeClientDatagrams();
  ASSERT_EQ(datagrams.size(), 2u);  // loopback: every frame
  const sentpacket_t packet = Read(datagrams[1]);
  EXPECT_EQ(packet.serverId, 77);
  EXPECT_EQ(packet.messageAck, 20);
  EXPECT_EQ(packet.reliableAck, 3);
  ASSERT_EQ(packet.reliable.size(), 2u);  // resent until acknowledged
  EXPECT_EQ(packet.reliable[0], std::make_pair(1, std::string("say one")));
  EXPECT_EQ(packet.reliable[1], std::make_pair(2, std::string("say two")));
  EXPECT_EQ(packet.movesOperation, 2);
  // cl_packetdup 1: the command of the packet before comes again.
  ASSERT_EQ(packet.commands.size(), 2u);
  EXPECT_EQ(packet.commands[1].moveForward, 127);
  EXPECT_EQ(packet.commands[1].cmdTime, cl.commands[cl.commandNumber & 63].cmdTime);
  EXPECT_EQ(packet.commands[0].cmdTime + 16, packet.commands[1].cmdTime);
}

TEST_F(Packets, WithoutACurrentSnapshotMovesGoWithoutDelta) {
  BeActive();
  clconn.serverMessageSequence = 21;  // a message arrived that carried no snapshot
  Frame(16);
  std::vector<uint8_t> datagram;
  ASSERT_TRUE(TakeClientDatagram(&datagram));
  EXPECT_EQ(Read(datagram).movesOperation, 3);
  clconn.serverMessageSequence = 20;
  Cvar_SetForced("cl_nodelta", "1");
  Frame(16);
  ASSERT_TRUE(TakeClientDatagram(&datagram));
  EXPECT_EQ(Read(datagram).movesOperation, 3);
}

TEST_F(Packets, DuplicatesAreCappedAtThirtyTwo) {
  BeActive();
  Cvar_SetForced("cl_packetdup", "9");  // forced into 0..5
  for (int i = 0; i < 40; i++) Frame(16);
  EXPECT_EQ(Cvar_ReadInteger("cl_packetdup"), 5);
  TakeClientDatagrams();
  Frame(16);
  std::vector<uint8_t> datagram;
  ASSERT_TRUE(TakeClientDatagram(&datagram));
  EXPECT_EQ(Read(datagram).commands.size(), 6u);  // this frame's and the five before
  // A gap of 40 commands without packets sends the newest 32.
  Cvar_SetForced("cl_packetdup", "0");
  for (int i = 0; i < 40; i++) CL_BuildUserCommand();
  Frame(16);
  ASSERT_TRUE(TakeClientDatagram(&datagram));
  EXPECT_EQ(Read(datagram).commands.size(), 32u);
}

TEST_F(Packets, PacingFollowsMaxPackets) {
  BeActive();
  UseRemoteServer();
  Cvar_SetForced("cl_maxpackets", "30");  // at least 33 ms apart
  EXPECT_EQ(PacketsOver(1000, 10), 25);   // every fourth 10 ms frame
  Cvar_SetForced("cl_maxpackets", "500");
  EXPECT_EQ(PacketsOver(1000, 4), 125);  // forced down to 125
  EXPECT_EQ(Cvar_ReadInteger("cl_maxpackets"), 125);
  // A server on the local network gets every frame.
  NET_TextToAdr("10.1.2.3:27960", &clconn.channel.remote, ADDR_IPV4);
  EXPECT_EQ(PacketsOver(100, 1), 100);
  Cvar_SetForced("cl_lanForcePackets", "0");
  EXPECT_EQ(PacketsOver(100, 1), 12);
}

TEST_F(Packets, BeforeTheGameOnePacketASecond) {
  JoinLoopback();
  UseRemoteServer();
  clconn.lastPacketSentTime = cls.realTime;
  EXPECT_EQ(PacketsOver(3000, 10), 3);
  // A UDP download asks for blocks at most every 50 ms.
  Y_strncpyz(clconn.downloadTempName, "pak1.pk3.tmp", sizeof(clconn.downloadTempName));
  Cvar_SetForced("cl_maxpackets", "125");
  EXPECT_EQ(PacketsOver(1000, 10), 20);
}

TEST_F(Packets, TheReliableQueueHoldsSixtyFour) {
  BeActive();
  for (int i = 0; i < 63; i++) CL_QueueReliableCommand("say flood");
  EXPECT_EQ(ErrorOf([] { CL_QueueReliableCommand("sixty-fourth"); }), -1);
  std::string error;
  EXPECT_EQ(ErrorOf([] { CL_QueueReliableCommand("sixty-fifth"); }, &error), ERRC_DROP);
  EXPECT_EQ(error, "Client command overflow");
}

TEST_F(Packets, UnknownCommandsGoToTheServer) {
  test::PrintCapture capture;
  Cmd_ExecuteLine("-jump");
  Cmd_ExecuteLine("+jump");
  Cmd_ExecuteLine("vote yes");
  EXPECT_EQ(capture.Text(), "Unknown command \"+jump^7\"\nUnknown command \"vote^7\"\n");
  BeActive();
  Cmd_ExecuteLine("vote  yes now");
  Cmd_ExecuteLine("kill");
  Cmd_ExecuteLine("+jump");
  EXPECT_STREQ(clconn.reliableCommands[1], "vote  yes now");
  EXPECT_STREQ(clconn.reliableCommands[2], "kill");
  EXPECT_EQ(clconn.reliableSequence, 2);
  // `cmd` joins its arguments.
  Cmd_ExecuteLine("cmd team  red");
  EXPECT_STREQ(clconn.reliableCommands[3], "team red");
}

TEST_F(Packets, ChangedUserInfoIsSent) {
  BeActive();
  cvar_changedFlags = 0;
  Cvar_SetForced("name", "Renamed");
  Frame(16);
  EXPECT_EQ(std::string(clconn.reliableCommands[clconn.reliableSequence & 63]).rfind("userinfo \"", 0), 0u);
  EXPECT_NE(std::string(clconn.reliableCommands[clconn.reliableSequence & 63]).find("\\name\\Renamed"),
            std::string::npos);
  const int sequence = clconn.reliableSequence;
  Frame(16);
  EXPECT_EQ(clconn.reliableSequence, sequence);  // once per change
}

}  // namespace
