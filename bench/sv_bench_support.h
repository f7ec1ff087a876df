// What the server benchmarks share: the server started on the engine's sockets the way a
// dedicated server starts it (without a level or clients), and a UDP socket on 127.0.0.1
// that stands for the clients, taking whatever the server sends.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/net/netchan.h"
#include "server/sv_local.h"
#include "support/services.h"

namespace bench {

// The module services, the network on a port the system picks, the server's cvars and
// commands. Call once.
inline void StartDedicatedServer() {
  test::StartModuleServices();
  test::DiscardPrints();
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  com_svRunning = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_timescale = Cvar_Get("timescale", "1", 0);
  com_clPacketdelay = Cvar_Get("cl_packetdelay", "0", 0);
  com_svPacketdelay = Cvar_Get("sv_packetdelay", "0", 0);
  Netchan_RegisterCvars(0x1234);
  Cvar_SetForced("net_enabled", "1");
  Cvar_SetForced("net_port", "-1");
  NET_Startup();
  SV_InitServer();
  Cbuf_Setup();
}

// A socket bound to a port of 127.0.0.1 that the system picks.
inline int LoopbackSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in self = {};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof(self));
  return fd;
}

// The engine's address of a bound socket.
inline netaddress_t SocketAddress(int fd) {
  sockaddr_in self = {};
  socklen_t length = sizeof(self);
  getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
  netaddress_t address = {};
  address.addrType = ADDR_IPV4;
  memcpy(address.ipv4, &self.sin_addr, 4);
  address.port = self.sin_port;
  return address;
}

// Reads and drops every datagram waiting on the socket.
inline void Drain(int fd) {
  char buffer[NET_MAX_DATAGRAM];
  while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
  }
}

}  // namespace bench
