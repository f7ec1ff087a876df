// The dispatch step, the loopback queues, the delay queue and the out-of-band text sender.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/cvar.h"
#include "common/netchan.h"
#include "support/engine_fixture.h"

namespace {

// Follows packets from the dispatch step to where they end: a loopback queue, the delay queue, a
// real socket, or nowhere. The engine's packet clock reads fakeNow, so a test moves time by
// assigning it instead of waiting. Tests that need real datagrams call OpenSocketsAndPeer first,
// dispatch to the address it returns, advance fakeNow, call NET_SendDuePackets and compare what
// the peer socket received. Loopback tests write as one side and read as the other into the
// fixture's message.
int fakeNow;
int FakeClock() { return fakeNow; }

class NetDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    com_clPacketdelay = Cvar_Get("cl_packetdelay", "0", CVF_CHEAT);
    com_svPacketdelay = Cvar_Get("sv_packetdelay", "0", CVF_CHEAT);
    Netchan_RegisterCvars(0x4321);
    fakeNow = 0;
    NET_SetPacketClock(FakeClock);
    // Larger than the longest datagram, so a read can fail for lack of room only where a test
    // lowers maxsize.
    buffer.resize(NET_MAX_DATAGRAM + 16);
    memset(&msg, 0, sizeof(msg));
    msg.data = buffer.data();
    msg.maxsize = static_cast<int>(buffer.size());
  }
  void TearDown() override {
    // The clock is set for the whole engine, not for this fixture, so FakeClock must not stay
    // installed for later tests.
    NET_SetPacketClock(nullptr);
    // Only OpenSocketsAndPeer opens the peer; -1 means the test never called it.
    if (peer != -1) {
      close(peer);
    }
    NET_Shutdown();
  }

  netaddress_t Loopback() {
    netaddress_t address;
    memset(&address, 0, sizeof(address));
    address.addrType = ADDR_LOOPBACK;
    return address;
  }

  // The engine's IPv4 socket on a free port and an outside peer socket to talk to.
  netaddress_t OpenSocketsAndPeer() {
    Cvar_SetForced("net_enabled", "1");
    Cvar_SetForced("net_port", "-1");
    NET_Startup();
    // Non-blocking, so that the loop in PeerReceived ends when no datagram is left instead of
    // hanging.
    peer = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in local is still 0, which lets the system pick a free one; getsockname then reads
    // back which it was.
    EXPECT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    socklen_t length = sizeof(local);
    getsockname(peer, reinterpret_cast<sockaddr*>(&local), &length);
    netaddress_t address;
    memset(&address, 0, sizeof(address));
    address.addrType = ADDR_IPV4;
    memcpy(address.ipv4, &local.sin_addr, 4);
    // Copied as the socket call returned it, in network byte order, like the address bytes above.
    address.port = local.sin_port;
    return address;
  }

  // What reached the peer so far, one string per datagram (waiting briefly for stragglers).
  std::vector<std::string> PeerReceived() {
    std::vector<std::string> got;
    usleep(20000);
    char data[65536];
    ssize_t n;
    // An empty queue makes recv return -1 and ends the loop; a datagram of length 0 would still be
    // counted.
    while ((n = recv(peer, data, sizeof(data), 0)) >= 0) {
      got.emplace_back(data, n);
    }
    return got;
  }

  std::vector<uint8_t> buffer;
  msg_t msg;
  int peer = -1;
};

TEST_F(NetDispatch, LoopbackCrossesToTheOtherSide) {
  NET_DispatchPacket(SIDE_CLIENT, 5, "hello", Loopback());
  netaddress_t from;
  // The sender's own side must find nothing: a packet written by the client is readable by the
  // server only.
  EXPECT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 0);
  ASSERT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &msg), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.data), msg.size), "hello");
  EXPECT_EQ(from.addrType, ADDR_LOOPBACK);
  EXPECT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &msg), 0);
}

TEST_F(NetDispatch, SeventeenWritesLoseTheOldest) {
  for (int i = 0; i < 17; i++) {
    const uint8_t byte = static_cast<uint8_t>(i);
    NET_WriteLoopback(SIDE_SERVER, 1, &byte);
  }
  netaddress_t from;
  // The queue holds 16 packets, so the seventeenth write pushes out byte 0 and reading starts at
  // byte 1.
  for (int i = 1; i < 17; i++) {
    ASSERT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 1);
    EXPECT_EQ(msg.data[0], i);
  }
  EXPECT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 0);
}

TEST_F(NetDispatch, LongOutOfBandTextIsCutAndArrivesWholeOverLoopback) {
  const std::string text(20000, 'x');
  NET_SendOutOfBandText(SIDE_CLIENT, Loopback(), "%s", text.c_str());
  netaddress_t from;
  ASSERT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &msg), 1);
  // The 20000 characters are cut to MAX_OOB_TEXT, and the four 0xff bytes that mark an out-of-band
  // packet come on top of that limit.
  ASSERT_EQ(msg.size, 4 + MAX_OOB_TEXT);
  EXPECT_EQ(memcmp(msg.data, "\xff\xff\xff\xff", 4), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(msg.data) + 4, MAX_OOB_TEXT), text.substr(0, MAX_OOB_TEXT));
}

TEST_F(NetDispatch, LoopbackReaderSkipsWhatItsBufferCannotHold) {
  const std::vector<uint8_t> big(2000, 7);
  NET_WriteLoopback(SIDE_CLIENT, static_cast<int>(big.size()), big.data());
  NET_WriteLoopback(SIDE_CLIENT, 3, "abc");
  // The 2000-byte packet no longer fits. One read call must pass over it and return "abc", not
  // report an empty queue.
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
  EXPECT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 0);
}

TEST_F(NetDispatch, ShowpacketsTracesOutOfBandSends) {
  Cvar_SetForced("showpackets", "1");
  test::PrintCapture capture;
  NET_SendOutOfBandText(SIDE_SERVER, Loopback(), "getinfo");
  NET_DispatchPacket(SIDE_SERVER, 5, "hello", Loopback());
  // 11 is the 4 marker bytes plus the 7 of "getinfo". The plain "hello" has no marker and leaves
  // no trace.
  EXPECT_EQ(capture.Text(), "send packet   11\n");
}

TEST_F(NetDispatch, DelayedPacketLeavesAfterAtMost999Msec) {
  const netaddress_t to = OpenSocketsAndPeer();
  // The 2000 asked for is held to 999. Sent at 5000, the packet is still waiting at 5999, when
  // exactly 999 have passed, and leaves at 6000.
  Cvar_SetForced("cl_packetdelay", "2000");
  fakeNow = 5000;
  NET_DispatchPacket(SIDE_CLIENT, 4, "late", to);
  // The server side has no delay of its own: its datagram goes at once.
  NET_DispatchPacket(SIDE_SERVER, 3, "now", to);
  EXPECT_EQ(PeerReceived(), std::vector<std::string>{"now"});
  fakeNow = 5999;
  NET_SendDuePackets();
  EXPECT_TRUE(PeerReceived().empty());
  fakeNow = 6000;
  NET_SendDuePackets();
  EXPECT_EQ(PeerReceived(), std::vector<std::string>{"late"});
}

TEST_F(NetDispatch, DelayQueueKeepsArrivalOrder) {
  const netaddress_t to = OpenSocketsAndPeer();
  Cvar_SetForced("cl_packetdelay", "500");
  Cvar_SetForced("sv_packetdelay", "100");
  NET_DispatchPacket(SIDE_CLIENT, 5, "first", to);
  NET_DispatchPacket(SIDE_SERVER, 6, "second", to);
  // Both sides share one queue. The second packet's own delay of 100 is over by now, but it waits
  // behind the first, which is due only after 500.
  fakeNow = 200;
  NET_SendDuePackets();
  EXPECT_TRUE(PeerReceived().empty());
  fakeNow = 501;
  NET_SendDuePackets();
  EXPECT_EQ(PeerReceived(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(NetDispatch, SendingToAnUnsendableTypeIsFatal) {
  // The error ends the process with status 1, so the statement runs in a child process that the
  // test can watch exit.
  EXPECT_EXIT(
      {
        netaddress_t loop = Loopback();
        Sys_SendPacket(1, "x", loop);
      },
      ::testing::ExitedWithCode(1), "Sys_SendPacket: bad address type");
}

}  // namespace
