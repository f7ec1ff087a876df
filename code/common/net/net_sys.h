// What the network files share below the public address and socket interface: system
// socket addresses, the open sockets, error names and the SOCKS5 relay's hooks.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/net/net.h"

// Resolves host (family AF_INET, AF_INET6 or AF_UNSPEC) into out; true on success.
bool Sys_StringToSockaddr(const char* host, sockaddr* out, int room, int family);
void NET_AdrToSockaddr(const netaddress_t& address, sockaddr_storage* out);
void NET_SockaddrToAdr(const sockaddr* in, netaddress_t* out);
// The numeric host text of a system address (no port, no scope).
void NET_SockaddrToText(const sockaddr* in, char* out, int size);
void NET_CollectLocalAddresses();

// Names for errno values and getaddrinfo codes, "NO ERROR" for anything else.
const char* NET_ErrnoName(int code);
const char* NET_ResolverErrorName(int code);

// The configured multicast group; sends to ADDR_MCAST6 go there.
struct mcastgroup_t {
  uint8_t address[16];
  uint32_t interfaceIndex;
};
extern mcastgroup_t net_mcastGroup;

// The SOCKS5 relay (net_socks.cpp).
void NET_OpenSocks(int localPort);
void NET_CloseSocks();
bool NET_SocksInUse();
// Builds the relay header for destination in front of data; returns the wrapped length, or
// -1 when the datagram cannot be relayed. The result points into the relay's own buffer.
int NET_SocksWrap(const sockaddr_in& destination, const void* data, int length, const uint8_t** wrapped);
const sockaddr_in& NET_SocksRelayAddress();
bool NET_SocksIsRelay(const sockaddr* from);
// Strips the relay header from a received datagram in place: the sender comes from the
// header and data holds only the payload. Returns the payload length, -1 to drop it.
int NET_SocksUnwrap(uint8_t* data, int length, netaddress_t* from);
