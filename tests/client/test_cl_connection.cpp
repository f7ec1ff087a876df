// Joining a server: the connect command and its states, the connect request's bytes, the
// out-of-band replies and who may send them, the level load after a game state, the
// time-out and leaving. The server's end is played by the test over the loopback channel.
#include <cstring>

#include "client/session_fixture.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/lib/info.h"
#include "common/lib/text.h"
#include "common/msg/huffman.h"
#include "common/print.h"

namespace {

using cltest::ServerMessage;

class Connection : public cltest::SessionTest {
 protected:
  // The out-of-band text of a client datagram (the four 0xFF bytes stripped).
  static std::string OutOfBandText(const std::vector<uint8_t>& datagram) {
    EXPECT_GE(datagram.size(), 4u);
    EXPECT_EQ(datagram[0] & datagram[1] & datagram[2] & datagram[3], 0xFF);
    return std::string(datagram.begin() + 4, datagram.end());
  }
  void Frame(int msec) {
    com_frameStartTime += msec;
    CL_RunClientFrame(msec);
  }
  // Runs frames of `msec` until the client has been `total` ms in them.
  void Frames(int total, int msec = 10) {
    for (int t = 0; t < total; t += msec) Frame(msec);
  }
  void ReachPrimed() {
    JoinLoopback();
    SendGamestate("\\mapname\\arena1\\sv_hostname\\test", "\\sv_serverid\\77\\sv_cheats\\1\\sv_pure\\0\\fs_game\\kvdemo");
  }
  // The reliable commands in a client datagram, as (sequence, text).
  std::vector<std::pair<int, std::string>> ReliableCommands(const std::vector<uint8_t>& datagram) {
    std::vector<uint8_t> payload = ClientPayload(datagram);
    msg_t msg;
    MSG_InitBuffer(&msg, payload.data(), static_cast<int>(payload.size()));
    msg.size = static_cast<int>(payload.size());
    MSG_StartReading(&msg);
    for (int i = 0; i < 3; i++) MSG_ReadInt32(&msg);
    std::vector<std::pair<int, std::string>> out;
    while (MSG_ReadUInt8(&msg) == 4) {
      const int sequence = MSG_ReadInt32(&msg);
      out.emplace_back(sequence, MSG_ReadText(&msg));
    }
    return out;
  }
};

TEST_F(Connection, TheConnectRequestIsTheUserInfoInQuotes) {
  Cvar_SetForced("name", "Tester");
  Cmd_ExecuteLine("connect localhost");
  EXPECT_EQ(cls.state, CLST_CHALLENGING);  // loopback skips the challenge
  Frame(10);
  std::vector<uint8_t> datagram;
  ASSERT_TRUE(TakeClientDatagram(&datagram));
  ASSERT_GT(datagram.size(), 12u);
  EXPECT_EQ(std::string(datagram.begin() + 4, datagram.begin() + 12), "connect ");
  // Expanded from byte 12 on, it is the quoted info string without a terminating zero.
  std::vector<uint8_t> buffer(datagram);
  buffer.resize(4096);
  msg_t msg{};
  msg.data = buffer.data();
  msg.maxsize = static_cast<int>(buffer.size());
  msg.size = static_cast<int>(datagram.size());
  Huffman_ExpandMessage(&msg, 12);
  const std::string request(buffer.begin() + 4, buffer.begin() + msg.size);
  ASSERT_EQ(request.front(), 'c');
  const std::string info = request.substr(9, request.size() - 10);
  EXPECT_EQ(request, "connect \"" + info + "\"");
  EXPECT_EQ(static_cast<int>(request.size()), static_cast<int>(info.size()) + 10);
  EXPECT_EQ(request.find('\0'), std::string::npos);
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "protocol"), "68");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "yport"), "4660");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "challenge"), "0");
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "name"), "Tester");
  // The next one waits 3000 ms.
  Frames(2990);
  EXPECT_FALSE(TakeClientDatagram(&datagram));
  Frames(20);
  EXPECT_TRUE(TakeClientDatagram(&datagram));
  EXPECT_EQ(clconn.connectPacketCount, 2);
}

TEST_F(Connection, OnlyTheServerMovesTheConnection) {
  Cmd_ExecuteLine("connect 127.0.0.1");
  EXPECT_EQ(cls.state, CLST_CONNECTING);
  EXPECT_EQ(clconn.serverAddress.port, Com_SwapBytes16(27960));
  // A stranger's challenge would redirect the connection: ignored.
  DeliverText("challengeResponse 1234", Address("192.0.2.7:27960"));
  EXPECT_EQ(cls.state, CLST_CONNECTING);
  DeliverText("connectResponse", Address("127.0.0.1:27960"));
  EXPECT_EQ(cls.state, CLST_CONNECTING);
  DeliverText("challengeResponse 1234", Address("127.0.0.1:27961"));
  EXPECT_EQ(cls.state, CLST_CHALLENGING);
  EXPECT_EQ(clconn.challenge, 1234);
  EXPECT_EQ(clconn.serverAddress.port, Com_SwapBytes16(27961));  // the sender's port from now on
  DeliverText("challengeResponse 999", Address("127.0.0.1:27961"));
  EXPECT_EQ(clconn.challenge, 1234);  // only while asking for one

  test::PrintCapture capture;
  DeliverText("connectResponse", Address("192.0.2.7:27961"));
  EXPECT_EQ(cls.state, CLST_CHALLENGING);
  EXPECT_NE(capture.Text().find("connectResponse from a different address.  Ignored.\n"
                                "192.0.2.7:27961 should have been 127.0.0.1:27961\n"),
            std::string::npos);
  // The server's host on yet another port: accepted, and the channel talks to that port.
  DeliverText("connectResponse", Address("127.0.0.1:27962"));
  EXPECT_EQ(cls.state, CLST_CONNECTED);
  EXPECT_EQ(clconn.channel.remote.port, Com_SwapBytes16(27962));
  DeliverText("connectResponse", Address("127.0.0.1:27962"));
  EXPECT_NE(capture.Text().find("Dup connect received.  Ignored.\n"), std::string::npos);
}

TEST_F(Connection, PrintsAreTakenFromTheServerOnly) {
  Cmd_ExecuteLine("connect 127.0.0.1");
  test::PrintCapture capture;
  DeliverText("print\nfree pizza at evil.example\n", Address("192.0.2.7:27960"));
  EXPECT_STREQ(clconn.serverMessage, "");
  DeliverText("print\nServer is full.\n", Address("127.0.0.1:27960"));
  EXPECT_STREQ(clconn.serverMessage, "Server is full.\n");
  EXPECT_EQ(capture.Text().find("pizza"), std::string::npos);
  // A remote console target answers too.
  CL_DisconnectFromServer(true);
  Cvar_SetForced("rconPassword", "hunter2");
  Cvar_SetForced("rconAddress", "192.0.2.9:27000");
  Cmd_ExecuteLine("rcon status");
  DeliverText("print\nmap: arena1\n", Address("192.0.2.9:27000"));
  EXPECT_NE(capture.Text().find("map: arena1\n"), std::string::npos);
  EXPECT_EQ(capture.Text().find("hunter2"), std::string::npos);
}

TEST_F(Connection, ABadAddressLeavesTheClientDisconnected) {
  test::PrintCapture capture;
  Cmd_ExecuteLine("connect 300.1.1.1");
  EXPECT_EQ(cls.state, CLST_DISCONNECTED);
  EXPECT_NE(capture.Text().find("Bad server address\n"), std::string::npos);
  Cmd_ExecuteLine("connect");
  Cmd_ExecuteLine("connect -5 127.0.0.1");
  const std::string printed = capture.Text();
  EXPECT_NE(printed.find("usage: connect [-4|-6] server\n"), std::string::npos);
  EXPECT_NE(printed.find("warning: only -4 or -6 as address type understood.\n"), std::string::npos);
  EXPECT_EQ(cls.state, CLST_CONNECTING);
  Cmd_ExecuteLine("connect -6 127.0.0.1");  // an IPv4 text asked for as IPv6
  EXPECT_EQ(cls.state, CLST_DISCONNECTED);
  Cmd_ExecuteLine("connect -6 [::1]:27970");
  EXPECT_EQ(cls.state, CLST_CONNECTING);
  EXPECT_EQ(clconn.serverAddress.addrType, ADDR_IPV6);
  EXPECT_STREQ(Cvar_ReadString("cl_currentServerAddress"), "[::1]:27970");
}

TEST_F(Connection, AGameStateLoadsTheLevel) {
  ReachPrimed();
  EXPECT_EQ(cls.state, CLST_PRIMED);
  EXPECT_EQ(cl.serverId, 77);
  EXPECT_EQ(clconn.checksumFeed, 0x1357);
  EXPECT_STREQ(cl.mapName, "maps/arena1.bsp");
  EXPECT_NE(CL_CGameModule(), nullptr);
  // The pure report goes out with three packets at once.
  const auto datagrams = TakeClientDatagrams();
  ASSERT_EQ(datagrams.size(), 3u);
  const auto commands = ReliableCommands(datagrams[0]);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().second.rfind("cp 77 ", 0), 0u) << commands.back().second;

  // The first snapshot that is not marked inactive makes the client active.
  plrstate_t player{};
  player.commandTime = 100;
  ServerMessage inactive(clconn.reliableSequence);
  inactive.Snapshot(1000, 0, SNAPF_NOT_ACTIVE, player).Byte(8);
  SendFromServer(inactive);
  Frame(10);
  EXPECT_EQ(cls.state, CLST_PRIMED);
  ServerMessage active(clconn.reliableSequence);
  active.Snapshot(1050, 0, 0, player).Byte(8);
  SendFromServer(active);
  Frame(10);
  EXPECT_EQ(cls.state, CLST_ACTIVE);
  EXPECT_GT(cl.commandNumber, 0);
}

TEST_F(Connection, LeavingSendsThreeGoodbyes) {
  JoinLoopback();
  CL_QueueReliableCommand("say bye");
  EXPECT_EQ(ErrorOf([] { Cmd_ExecuteLine("disconnect"); }), ERRC_USER_DISCONNECT);
  EXPECT_EQ(cls.state, CLST_DISCONNECTED);
  const auto datagrams = TakeClientDatagrams();
  ASSERT_EQ(datagrams.size(), 3u);
  for (const auto& datagram : datagrams) {
    const auto commands = ReliableCommands(datagram);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].second, "say bye");
    EXPECT_EQ(commands[1].second, "disconnect");
  }
  // Disconnected (or in a film) there is nothing to leave.
  EXPECT_EQ(ErrorOf([] { Cmd_ExecuteLine("disconnect"); }), -1);
}

TEST_F(Connection, LeavingNeverFailsOnAFullQueue) {
  JoinLoopback();
  for (int i = 0; i < 64; i++) CL_QueueReliableCommand("say flood");
  EXPECT_EQ(ErrorOf([] { CL_QueueReliableCommand("one more"); }), ERRC_DROP);
  EXPECT_EQ(cls.state, CLST_DISCONNECTED);  // the drop left the server, saying goodbye
}

TEST_F(Connection, TheServerTimesOutInTheSixthFrameOverTheLimit) {
  JoinLoopback();
  Cvar_SetForced("cl_timeout", "1");
  cls.realTime = clconn.lastPacketTime;
  Frame(1001);
  for (int i = 0; i < 4; i++) {
    Frame(1);
    EXPECT_EQ(cls.state, CLST_CONNECTED) << i;
  }
  test::PrintCapture capture;
  Frame(1);
  EXPECT_EQ(cls.state, CLST_DISCONNECTED);
  EXPECT_NE(capture.Text().find("\nServer connection timed out.\n"), std::string::npos);
}

TEST_F(Connection, APacketResetsTheTimeoutCount) {
  JoinLoopback();
  Cvar_SetForced("cl_timeout", "1");
  Frame(1001);
  Frame(1);
  EXPECT_EQ(cl.timeoutCount, 2);
  DeliverText("junk", Address("192.0.2.7:1"));  // any packet counts as heard
  Frame(1);
  EXPECT_EQ(cl.timeoutCount, 0);
  // While paused on a local server nothing is counted.
  Cvar_SetForced("cl_paused", "1");
  Cvar_SetForced("sv_paused", "1");
  Frames(3000, 500);
  EXPECT_EQ(cls.state, CLST_CONNECTED);
}

TEST_F(Connection, AForgedDisconnectIsIgnored) {
  JoinLoopback();
  cls.realTime = 10000;
  DeliverText("junk", Loopback());
  cls.realTime = 12000;
  DeliverText("disconnect", Address("192.0.2.7:27960"));  // not the server
  EXPECT_EQ(cls.state, CLST_CONNECTED);
  DeliverText("disconnect", Loopback());  // the server, but it talked 2000 ms ago
  EXPECT_EQ(cls.state, CLST_CONNECTED);
  cls.realTime = 16000;
  test::PrintCapture capture;
  DeliverText("disconnect", Loopback());
  EXPECT_EQ(cls.state, CLST_DISCONNECTED);
  EXPECT_NE(capture.Text().find("Server disconnected for unknown reason\n"), std::string::npos);
  EXPECT_STREQ(Cvar_ReadString("com_errorMessage"), "Server disconnected for unknown reason\n");
}

TEST_F(Connection, ReconnectNeedsARemoteServer) {
  test::PrintCapture capture;
  Cmd_ExecuteLine("reconnect");
  JoinLoopback();
  Cmd_ExecuteLine("reconnect");
  EXPECT_NE(capture.Text().find("Can't reconnect to localhost.\n"), std::string::npos);
  CL_DisconnectFromServer(false);
  Cmd_ExecuteLine("connect 127.0.0.1:27999");
  Cmd_ExecuteLine("reconnect");
  EXPECT_EQ(Cbuf_PendingLength(), static_cast<int>(strlen("connect 127.0.0.1:27999\n")));
}

}  // namespace
