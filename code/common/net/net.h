// Network addresses and the UDP sockets: address texts, comparison, the local-network test,
// one IPv4 and one IPv6 socket, IPv6 multicast for LAN discovery and the optional SOCKS5
// relay in front of the IPv4 socket.
#pragma once

#include "common/msg/msg.h"
#include "common/shared.h"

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
  uint16_t port;     // network byte order
  uint16_t scopeId;  // IPv6: the interface of a link-local address, 0 for none (or one past 16 bits)
};
static_assert(sizeof(netaddress_t) == 28, "netaddress_t travels in packet events and journals");

constexpr int PORT_SERVER = 27960;
// The static texts of NET_AdrToText and NET_AdrToTextWithPort: the longest IPv6 form with a
// scope and a port, "[" 39 "%" 5 "]:" 5, fits.
constexpr int NET_ADDRESS_TEXT_SIZE = 64;

// Bits of net_enabled.
enum netenable_t : int {
  NETEN_IPV4 = 1,
  NETEN_IPV6 = 2,
  NETEN_PREFER_IPV6 = 4,
  NETEN_NO_MULTICAST = 8,
};

// The longest datagram the engine builds: a whole message behind its 4-byte header, which
// is also the longest out-of-band text (four 0xFF bytes and 16380 characters). Loopback
// slots and the relay's wrapping buffer hold it, and a message that the channel rebuilds a
// reassembled message into needs this much room.
constexpr int NET_MAX_DATAGRAM = MAX_MSGLEN + 4;

// Addresses.
int NET_TextToAdr(const char* text, netaddress_t* out, netaddrtype_t wanted);
int NET_ResolveHost(const char* host, netaddress_t* out, netaddrtype_t wanted);
const char* NET_AdrToText(netaddress_t address);
const char* NET_AdrToTextWithPort(netaddress_t address);
bool NET_CompareBaseAdr(netaddress_t a, netaddress_t b);
bool NET_CompareAdrAndPort(netaddress_t a, netaddress_t b);
bool NET_AdrIsLoopback(netaddress_t address);
bool NET_AdrIsLan(netaddress_t address);
void NET_PrintLocalAddresses();

// Sockets.
void NET_Startup();
void NET_Shutdown();
void NET_ApplyConfig(bool enable);
// One received datagram from the sockets: 1 with the sender and the msg filled, else 0.
int NET_GetPacket(netaddress_t* from, msg_t* msg);
void Sys_SendPacket(int length, const void* data, netaddress_t to);
void NET_JoinMulticast6();
void NET_LeaveMulticastGroup();
// Waits up to msec for a datagram on the sockets (a dedicated server's idle wait).
void NET_WaitForPacket(int msec);
// The port (host order) the IPv4 or IPv6 socket is bound to; 0 when that socket is closed.
int NET_LocalPort(netaddrtype_t type);
// The Winsock-style name of the last socket error.
const char* NET_ErrorText();
