// The network layer behind the event loop: the socket poll, the delay queue and the
// loopback drain are run by Com_EventLoop.
#include "common/events.h"
#include "common/net/net_fixture.h"

namespace {

class NetEvents : public test::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    Com_ClearEventQueues();
  }
};

TEST_F(NetEvents, EventLoopTakesDatagramsFromTheSockets) {
  OpenSocketsAndPeer();
  PeerSend("first");
  PeerSend(std::string(PACKET_BUFFER_SIZE, 'x'));
  PeerSend("third");
  usleep(20000);
  test::PrintCapture capture;
  Com_EventLoop();
  // The poll's buffer holds PACKET_BUFFER_SIZE bytes; a datagram that fills it is refused,
  // and that poll ends the pass: the third waits for the next one.
  EXPECT_EQ(capture.Text(), "Oversize packet from 127.0.0.1\n");
  Com_EventLoop();
  netaddress_t from;
  EXPECT_EQ(NET_GetPacket(&from, &msg), 0);
}

TEST_F(NetEvents, EventLoopSendsDuePackets) {
  const netaddress_t to = OpenSocketsAndPeer();
  Cvar_SetForced("sv_packetdelay", "50");
  NET_DispatchPacket(SIDE_SERVER, 5, "later", to);
  Com_EventLoop();
  EXPECT_TRUE(PeerReceived().empty());
  Now() = 51;
  Com_EventLoop();
  EXPECT_EQ(PeerReceived(), std::vector<std::string>{"later"});
}

TEST_F(NetEvents, EventLoopDrainsBothLoopbackQueues) {
  NET_DispatchPacket(SIDE_SERVER, 9, "to client", loopback);
  NET_DispatchPacket(SIDE_CLIENT, 9, "to server", loopback);
  Com_EventLoop();
  netaddress_t from;
  EXPECT_EQ(NET_ReadLoopback(SIDE_CLIENT, &from, &msg), 0);
  EXPECT_EQ(NET_ReadLoopback(SIDE_SERVER, &from, &msg), 0);
}

}  // namespace
