// Network addresses and the UDP sockets.
#pragma once

#include "shared.h"

enum netaddrtype_t : int32_t {
  ADDR_BOT = 0,
  ADDR_BAD = 1,
  ADDR_LOOPBACK = 2,
  ADDR_BROADCAST = 3,
  ADDR_IPV4 = 4,
  ADDR_IPV6 = 5,
  ADDR_MCAST6 = 6,
  ADDR_ANYFAMILY = 7,
};

// Passed and stored by value; packet events carry it in front of the datagram.
struct netaddress_t {
  int32_t addrType;
  uint8_t ipv4[4];
  uint8_t ipv6[16];
  uint16_t port;  // network byte order
};
static_assert(sizeof(netaddress_t) == 28, "netaddress_t travels in packet events and journals");

void NET_Startup();
void NET_Shutdown();
// Waits up to msec for a datagram on the sockets (a dedicated server's idle wait).
void NET_WaitForPacket(int msec);
