// A fixture for tests of the network layer: the channel's settings, a clock the test sets,
// the engine's IPv4 socket on a free port and an outside peer socket (the kernel's own UDP)
// to talk to it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/cvar.h"
#include "common/net/netchan.h"
#include "support/engine_fixture.h"

namespace test {

class NetFixture : public ::testing::Test {
 protected:
  static int& Now() {
    static int now;
    return now;
  }
  static int FakeClock() { return Now(); }

  void SetUp() override {
    StartCoreServices();
    com_clPacketdelay = Cvar_Get("cl_packetdelay", "0", CVF_CHEAT);
    com_svPacketdelay = Cvar_Get("sv_packetdelay", "0", CVF_CHEAT);
    Netchan_RegisterCvars(0x4321);
    Now() = 0;
    NET_SetPacketClock(FakeClock);
    buffer.resize(NET_MAX_DATAGRAM);
    memset(&msg, 0, sizeof(msg));
    msg.data = buffer.data();
    msg.maxsize = static_cast<int>(buffer.size());
    memset(&loopback, 0, sizeof(loopback));
    loopback.addrType = ADDR_LOOPBACK;
  }

  void TearDown() override {
    NET_SetPacketClock(nullptr);
    if (peer != -1) {
      close(peer);
    }
    NET_Shutdown();
  }

  // Opens the engine's IPv4 socket and the peer; returns the peer's address.
  netaddress_t OpenSocketsAndPeer() {
    Cvar_SetForced("net_enabled", "1");
    Cvar_SetForced("net_port", "-1");
    NET_Startup();
    peer = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    socklen_t length = sizeof(local);
    getsockname(peer, reinterpret_cast<sockaddr*>(&local), &length);
    netaddress_t address;
    memset(&address, 0, sizeof(address));
    address.addrType = ADDR_IPV4;
    memcpy(address.ipv4, &local.sin_addr, 4);
    address.port = local.sin_port;
    return address;
  }

  // Sends from the peer to the engine's IPv4 socket.
  void PeerSend(const std::string& data) {
    sockaddr_in engine = {};
    engine.sin_family = AF_INET;
    engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    engine.sin_port = htons(static_cast<uint16_t>(NET_LocalPort(ADDR_IPV4)));
    EXPECT_EQ(sendto(peer, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&engine), sizeof(engine)),
              static_cast<ssize_t>(data.size()));
  }

  // What reached the peer so far, one string per datagram (waiting briefly for stragglers).
  std::vector<std::string> PeerReceived() {
    std::vector<std::string> got;
    usleep(20000);
    char data[65536];
    ssize_t n;
    while ((n = recv(peer, data, sizeof(data), 0)) >= 0) {
      got.emplace_back(data, n);
    }
    return got;
  }

  std::vector<uint8_t> buffer;
  msg_t msg;
  netaddress_t loopback;
  int peer = -1;
};

}  // namespace test
