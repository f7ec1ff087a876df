// The dispatch step, the loopback queues, the delay queue and the out-of-band text sender.
#include "common/net/net_fixture.h"

namespace {

using NetDispatch = test::NetFixture;

TEST_F(NetDispatch, LoopbackCrossesToTheOtherSide) {
  NET_DispatchPacket(SIDE_CLIENT, 5, "hello", loopback);
  netaddress_t from;
  EXPECT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 0);
  ASSERT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &msg), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.data), msg.size), "hello");
  EXPECT_EQ(from.addrType, ADDR_LOOPBACK);
  EXPECT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &msg), 0);
}

// Bytes 0 to 16 go in and 1 to 16 come out: a queue holds sixteen datagrams, and one write too
// many costs the oldest, not the newest.
TEST_F(NetDispatch, SeventeenWritesLoseTheOldest) {
  for (int i = 0; i < 17; i++) {
    const uint8_t byte = static_cast<uint8_t>(i);
    NET_WriteLoopback(SIDE_SERVER, 1, &byte);
  }
  netaddress_t from;
  for (int i = 1; i < 17; i++) {
    ASSERT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 1);
    EXPECT_EQ(msg.data[0], i);
  }
  EXPECT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 0);
}

TEST_F(NetDispatch, LongOutOfBandTextIsCutAndArrivesWholeOverLoopback) {
  const std::string text(20000, 'x');
  NET_SendOutOfBandText(SIDE_CLIENT, loopback, "%s", text.c_str());
  netaddress_t from;
  ASSERT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &msg), 1);
  // The size counts the four 0xFF marker bytes and the cut text, with no terminating zero.
  ASSERT_EQ(msg.size, 4 + MAX_OOB_TEXT);
  EXPECT_EQ(memcmp(msg.data, "\xff\xff\xff\xff", 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.data) + 4, MAX_OOB_TEXT), text.substr(0, MAX_OOB_TEXT));
}

TEST_F(NetDispatch, LoopbackReaderSkipsWhatItsBufferCannotHold) {
  const std::vector<uint8_t> big(2000, 7);
  NET_WriteLoopback(SIDE_CLIENT, static_cast<int>(big.size()), big.data());
  NET_WriteLoopback(SIDE_CLIENT, 3, "abc");
  // With room for 1400 bytes the 2000-byte datagram cannot be delivered. The same read call must
  // pass over it and return "abc", so that a drain loop does not stop early at an entry it cannot
  // take.
  msg.maxsize = 1400;
  netaddress_t from;
  ASSERT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &msg), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.data), msg.size), "abc");

  // A datagram beyond the longest the engine builds never enters a slot.
  const std::vector<uint8_t> huge(NET_MAX_DATAGRAM + 1, 1);
  NET_WriteLoopback(SIDE_CLIENT, static_cast<int>(huge.size()), huge.data());
  EXPECT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &msg), 0);
}

TEST_F(NetDispatch, BotAndBadAddressesReceiveNothing) {
  netaddress_t nowhere;
  memset(&nowhere, 0, sizeof(nowhere));
  for (int type : {ADDR_BOT, ADDR_BAD}) {
    nowhere.addrType = type;
    NET_DispatchPacket(SIDE_SERVER, 5, "hello", nowhere);
  }
  netaddress_t from;
  // What the server sends lands in the client's queue, so that is the one to find empty.
  EXPECT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 0);
}

TEST_F(NetDispatch, ShowpacketsTracesOutOfBandSends) {
  Cvar_SetForced("showpackets", "1");
  test::PrintCapture capture;
  NET_SendOutOfBandText(SIDE_SERVER, loopback, "getinfo");
  NET_DispatchPacket(SIDE_SERVER, 5, "hello", loopback);
  // 11 is the four marker bytes plus the seven of "getinfo". The plain "hello" has no marker and
  // leaves no trace line.
  EXPECT_EQ(capture.Text(), "send packet   11\n");
}

TEST_F(NetDispatch, DelayedPacketLeavesAfterAtMost999Msec) {
  const netaddress_t to = OpenSocketsAndPeer();
  Cvar_SetForced("cl_packetdelay", "2000");
  Now() = 5000;
  NET_DispatchPacket(SIDE_CLIENT, 4, "late", to);
  // The server side has no delay of its own: its datagram goes at once.
  NET_DispatchPacket(SIDE_SERVER, 3, "now", to);
  EXPECT_EQ(PeerReceived(), std::vector<std::string>{"now"});
  // The 2000 msec asked for are held to 999, so the packet falls due at 5999. It leaves only once
  // the clock has passed that moment, hence nothing here and the send at 6000.
  Now() = 5999;
  NET_SendDuePackets();
  EXPECT_TRUE(PeerReceived().empty());
  Now() = 6000;
  NET_SendDuePackets();
  EXPECT_EQ(PeerReceived(), std::vector<std::string>{"late"});
}

TEST_F(NetDispatch, DelayQueueKeepsArrivalOrder) {
  const netaddress_t to = OpenSocketsAndPeer();
  Cvar_SetForced("cl_packetdelay", "500");
  Cvar_SetForced("sv_packetdelay", "100");
  NET_DispatchPacket(SIDE_CLIENT, 5, "first", to);
  NET_DispatchPacket(SIDE_SERVER, 6, "second", to);
  // "second" has outwaited its own 100 msec, but it stands behind "first", which is held until
  // after 500. Both leave together at 501.
  Now() = 200;
  NET_SendDuePackets();
  EXPECT_TRUE(PeerReceived().empty());
  Now() = 501;
  NET_SendDuePackets();
  EXPECT_EQ(PeerReceived(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(NetDispatch, SendingToAnUnsendableTypeIsFatal) {
  // The statement runs in a child process, so the exit with code 1 does not end the test run.
  // Loopback traffic belongs in the queues and must not reach the socket call.
  EXPECT_EXIT(
      {
        Sys_SendPacket(1, "x", loopback);
      },
      ::testing::ExitedWithCode(1), "Sys_SendPacket: bad address type");
}

}  // namespace
