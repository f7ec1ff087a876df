// The UDP sockets: the net_ cvars, opening one IPv4 and one IPv6 socket on the first free
// port of ten, the IPv6 multicast group for LAN discovery, receiving and sending datagrams,
// and a dedicated server's wait for traffic. Sockets are non-blocking BSD sockets.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/net/net_sys.h"
#include "common/print.h"
#include "common/lib/text.h"

namespace {

// Consecutive ports tried per family, counting up from the configured one: a net_port of 27960
// gives 27960 to 27969.
constexpr int PORT_TRIES = 10;

// These pointers are null until registered: net_enabled and the two multicast settings in
// RegisterCvars, the address and port settings not before OpenSockets runs.
cvarrec_t* net_enabled;
cvarrec_t* net_ip;
cvarrec_t* net_ip6;
cvarrec_t* net_port;
cvarrec_t* net_port6;
cvarrec_t* net_mcast6addr;
cvarrec_t* net_mcast6iface;

// A descriptor of -1 means not open. multicastSocket may hold the same descriptor as ip6Socket, so
// closing, receiving and leaving the group must compare the two first.
int ipSocket = -1;
int ip6Socket = -1;
int multicastSocket = -1;
// The address and port the IPv6 socket was asked to bind to, kept so that NET_JoinMulticast6 can
// tell whether that socket can take group traffic itself.
sockaddr_in6 boundTo6;
// The on/off state last applied by NET_ApplyConfig. It can be true with no socket open, when every
// bind failed.
bool networkingEnabled;
bool started;

// Registers one of the settings that decide whether the sockets must reopen; a record that
// existed already and was changed since it was last looked at counts as a change.
cvarrec_t* RegisterNoting(const char* name, const char* value, int flags, bool* changed) {
  // The look-up must come before Cvar_Get, which creates a missing record; afterwards a new cvar
  // could not be told from an old one.
  const bool existed = Cvar_Lookup(name) != nullptr;
  cvarrec_t* cvar = Cvar_Get(name, value, flags);
  if (existed && cvar->changed) {
    *changed = true;
  }
  // Clearing the flag makes each change count once: the next pass reports only what was changed
  // after this one.
  cvar->changed = 0;
  return cvar;
}

// Returns true if a setting here changed since the previous call, and uses that news up, so a
// caller that needs the answer must keep it. The address and port cvars are registered in
// OpenSockets instead, so a change to them alone does not make NET_ApplyConfig reopen anything.
bool RegisterCvars() {
  bool changed = false;
  net_enabled = RegisterNoting("net_enabled", "3", CVF_CONFIG | CVF_LATCHED, &changed);
  net_mcast6addr = RegisterNoting("net_mcast6addr", "ff04::6b65:6c76:6f72:6b76", CVF_CONFIG | CVF_LATCHED, &changed);
  net_mcast6iface = RegisterNoting("net_mcast6iface", "0", CVF_CONFIG | CVF_LATCHED, &changed);
  RegisterNoting("net_socksEnabled", "0", CVF_CONFIG | CVF_LATCHED, &changed);
  RegisterNoting("net_socksServer", "", CVF_CONFIG | CVF_LATCHED, &changed);
  RegisterNoting("net_socksPort", "1080", CVF_CONFIG | CVF_LATCHED, &changed);
  RegisterNoting("net_socksUsername", "", CVF_CONFIG | CVF_LATCHED, &changed);
  // The password travels in clear to the proxy; it must never also land in the config file,
  // even when someone set it with "seta".
  RegisterNoting("net_socksPassword", "", CVF_LATCHED | CVF_SECRET, &changed);
  return changed;
}

// "localhost" is the default of net_ip and net_ip6 and stands for the wildcard address here, not
// for loopback; resolving it would cut the socket off from the network.
bool MeansEveryAddress(const char* iface) { return !iface || !iface[0] || !Y_CompareNoCase(iface, "localhost"); }

// NET_GetPacket tries the sockets in turn and relies on an empty one failing with EAGAIN; a
// blocking socket would hang the caller there.
bool SetNonBlocking(int fd) {
  int on = 1;
  return ioctl(fd, FIONBIO, &on) == 0;
}

// Takes the variable's address so that it can be reset to -1, which makes a second close harmless.
// A copy of the descriptor held in another variable is not reset.
void CloseSocket(int* fd) {
  if (*fd != -1) {
    close(*fd);
    *fd = -1;
  }
}

// A non-blocking UDP socket of the family, or -1 (with error set) after the warning that
// names the opening function.
int CreateUdpSocket(int family, const char* function, int* error) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started through exec,
  // which would otherwise hold the port.
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd == -1) {
    *error = errno;
    Com_Print("WARNING: %s: socket: %s\n", function, NET_ErrorText());
    return -1;
  }
  if (!SetNonBlocking(fd)) {
    *error = errno;
    Com_Print("WARNING: %s: ioctl FIONBIO: %s\n", function, NET_ErrorText());
    close(fd);
    return -1;
  }
  return fd;
}

// Binds fd to the interface (every address for none or "localhost") and port (any for -1);
// closes it on failure. A name that does not resolve leaves error at 0.
bool BindUdpSocket(int fd, int family, const char* iface, int port, sockaddr_storage* address, const char* function,
                   int* error) {
  // The zeroed address is already the wildcard of either family, so when no interface is named
  // only the family and port remain to be filled in.
  memset(address, 0, sizeof(*address));
  const int length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // On this path the descriptor is closed and error is not touched, so it keeps the 0 that the
  // opening function stored at its start.
  if (!MeansEveryAddress(iface) && !Sys_StringToSockaddr(iface, reinterpret_cast<sockaddr*>(address), length, family)) {
    close(fd);
    return false;
  }
  // Port 0 asks the kernel to pick a free port; NET_LocalPort finds out afterwards which one it
  // was.
  const uint16_t networkPort = port == -1 ? 0 : htons(static_cast<uint16_t>(port));
  // Set after resolving, because the wildcard case skips the resolver and would otherwise leave
  // the family at 0.
  address->ss_family = static_cast<sa_family_t>(family);
  if (family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(address)->sin_port = networkPort;
  } else {
    reinterpret_cast<sockaddr_in6*>(address)->sin6_port = networkPort;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(address), length) != 0) {
    *error = errno;
    Com_Print("WARNING: %s: bind: %s\n", function, NET_ErrorText());
    close(fd);
    return false;
  }
  return true;
}

// Returns a bound descriptor that the caller owns, or -1 with nothing left open. OpenSockets reads
// error to decide whether another port is worth trying.
int NET_IPSocket(const char* iface, int port, int* error) {
  *error = 0;
  if (MeansEveryAddress(iface)) {
    Com_Print("Opening IP socket: localhost:%i\n", port);
  } else {
    Com_Print("Opening IP socket: %s:%i\n", iface, port);
  }
  const int fd = CreateUdpSocket(AF_INET, "NET_IPSocket", error);
  if (fd == -1) {
    return -1;
  }
  int on = 1;
  // Without this option the kernel refuses sends to a broadcast address. Failure only warns, since
  // ordinary traffic does not need it.
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
    Com_Print("WARNING: NET_IPSocket: setsockopt SO_BROADCAST: %s\n", NET_ErrorText());
  }
  sockaddr_storage address;
  return BindUdpSocket(fd, AF_INET, iface, port, &address, "NET_IPSocket", error) ? fd : -1;
}

// Like NET_IPSocket, but also copies the requested address to bound when that is not null.
// NET_JoinMulticast6 passes null for its extra socket so that boundTo6 keeps describing the main
// one.
int NET_IP6Socket(const char* iface, int port, sockaddr_in6* bound, int* error) {
  *error = 0;
  if (MeansEveryAddress(iface)) {
    Com_Print("Opening IP6 socket: localhost:%i\n", port);
  } else if (strchr(iface, ':')) {
    Com_Print("Opening IP6 socket: [%s]:%i\n", iface, port);
  } else {
    Com_Print("Opening IP6 socket: %s:%i\n", iface, port);
  }
  const int fd = CreateUdpSocket(AF_INET6, "NET_IP6Socket", error);
  if (fd == -1) {
    return -1;
  }
  // Linux lets an IPv6 socket take IPv4 traffic unless told otherwise; the IPv4 socket owns
  // that, and the two share one port number.
  int on = 1;
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0) {
    Com_DevPrint("WARNING: NET_IP6Socket: setsockopt IPV6_V6ONLY: %s\n", NET_ErrorText());
  }
  sockaddr_storage address;
  if (!BindUdpSocket(fd, AF_INET6, iface, port, &address, "NET_IP6Socket", error)) {
    return -1;
  }
  if (bound) {
    memcpy(bound, &address, sizeof(*bound));
  }
  return fd;
}

// Opens each family that net_enabled asks for, independently: failure of one leaves the other
// usable. RegisterCvars must have run, as net_enabled is read without a null test.
void OpenSockets() {
  net_ip = Cvar_Get("net_ip", "localhost", CVF_LATCHED);
  net_ip6 = Cvar_Get("net_ip6", "localhost", CVF_LATCHED);
  net_port = Cvar_Get("net_port", "27960", CVF_LATCHED);
  net_port6 = Cvar_Get("net_port6", "27960", CVF_LATCHED);
  NET_CollectLocalAddresses();

  if (net_enabled->valueInt & NETEN_IPV4) {
    const int first = net_port->valueInt;
    for (int i = 0; i < PORT_TRIES; i++) {
      int error;
      ipSocket = NET_IPSocket(net_ip->valueText, first + i, &error);
      if (ipSocket != -1) {
        // The port actually bound: for a net_port of -1 the system chose it, and the relay
        // must be told the port datagrams really come from.
        const int bound = NET_LocalPort(ADDR_IPV4);
        // Stores the port really in use: if 27960 was taken and 27961 bound, the cvar is set to
        // 27961.
        Cvar_SetNumber("net_port", static_cast<float>(bound));
        if (Cvar_ReadInteger("net_socksEnabled")) {
          NET_OpenSocks(bound);
        }
        break;
      }
      // A system without this address family fails the same way on every port, so the remaining
      // tries are skipped.
      if (error == EAFNOSUPPORT) {
        break;
      }
    }
    if (ipSocket == -1) {
      Com_Print("WARNING: Couldn't bind to a v4 ip address.\n");
    }
  }

  if (net_enabled->valueInt & NETEN_IPV6) {
    const int first = net_port6->valueInt;
    for (int i = 0; i < PORT_TRIES; i++) {
      int error;
      ip6Socket = NET_IP6Socket(net_ip6->valueText, first + i, &boundTo6, &error);
      if (ip6Socket != -1) {
        Cvar_SetNumber("net_port6", static_cast<float>(NET_LocalPort(ADDR_IPV6)));
        break;
      }
      if (error == EAFNOSUPPORT) {
        break;
      }
    }
    if (ip6Socket == -1) {
      Com_Print("WARNING: Couldn't bind to a v6 ip address.\n");
    }
  }
}

// Fills net_mcastGroup for joining and leaving. An empty or unresolvable address leaves the group
// as it was and sets the NETEN_NO_MULTICAST bit through the cvar, keeping the other bits.
void ReadMulticastSetting() {
  sockaddr_in6 group;
  if (net_mcast6addr->valueText[0] &&
      Sys_StringToSockaddr(net_mcast6addr->valueText, reinterpret_cast<sockaddr*>(&group), sizeof(group), AF_INET6)) {
    memcpy(net_mcastGroup.address, &group.sin6_addr, 16);
    net_mcastGroup.interfaceIndex = static_cast<uint32_t>(atoi(net_mcast6iface->valueText));
    return;
  }
  Com_Print("WARNING: NET_JoinMulticast6: Incorrect multicast address given, please set cvar %s to a sane value.\n",
            net_mcast6addr->name);
  Cvar_SetNumber(net_enabled->name, static_cast<float>(net_enabled->valueInt | NETEN_NO_MULTICAST));
}

// The multicast descriptor is dealt with while ip6Socket still holds its value. Closing ip6Socket
// first would reset it to -1, the comparison would then see two different sockets, and a shared
// descriptor would be closed twice.
void CloseSockets() {
  CloseSocket(&ipSocket);
  if (multicastSocket != ip6Socket) {
    CloseSocket(&multicastSocket);
  }
  multicastSocket = -1;
  CloseSocket(&ip6Socket);
  NET_CloseSocks();
}

void OpenConfiguredSockets() {
  if (!net_enabled->valueInt) {
    return;
  }
  OpenSockets();
  ReadMulticastSetting();
}

// net_enabled is null until RegisterCvars has run, hence the test before it is read.
bool MulticastDisabled() { return net_enabled && (net_enabled->valueInt & NETEN_NO_MULTICAST); }

// One datagram from one socket: 1 taken, 0 nothing there (try the next), -1 refused.
int ReceiveFrom(int fd, netaddress_t* from, msg_t* msg) {
  sockaddr_storage sender;
  socklen_t senderLength = sizeof(sender);
  const ssize_t received =
      recvfrom(fd, msg->data, msg->maxsize, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (received < 0) {
    // Unreachable peers reported by the kernel are not the receiver's concern.
    if (errno != EAGAIN && errno != ECONNRESET && errno != ECONNREFUSED) {
      Com_Print("NET_GetPacket: %s\n", NET_ErrorText());
    }
    return 0;
  }
  NET_SockaddrToAdr(reinterpret_cast<sockaddr*>(&sender), from);
  // recvfrom cuts a longer datagram to the buffer without saying so, so a completely filled buffer
  // cannot be told from a truncated one and is refused. With a maxsize of 16384 the longest
  // datagram accepted is 16383 bytes.
  if (received >= msg->maxsize) {
    Com_Print("Oversize packet from %s\n", NET_AdrToText(*from));
    return -1;
  }
  int length = static_cast<int>(received);
  // The relay is an IPv4 peer, so only ipSocket is checked. Its datagrams carry a wrapper that
  // must come off before the message is used; a negative length means refused.
  if (fd == ipSocket && NET_SocksInUse() && NET_SocksIsRelay(reinterpret_cast<sockaddr*>(&sender))) {
    length = NET_SocksUnwrap(msg->data, length, from);
    if (length < 0) {
      return -1;
    }
  }
  // Set only once the datagram is accepted; a refused one may have overwritten the bytes in data
  // but leaves size and readPos alone.
  msg->readPos = 0;
  msg->size = length;
  return 1;
}

}  // namespace

void NET_Startup() {
  if (started) {
    return;
  }
  started = true;
  Com_Print("Winsock Initialized\n");
  // The result is ignored because NET_ApplyConfig opens the sockets anyway when networking was
  // off.
  RegisterCvars();
  NET_ApplyConfig(true);
}

// Clearing started lets NET_Startup run again later.
void NET_Shutdown() {
  if (networkingEnabled) {
    networkingEnabled = false;
    CloseSockets();
  }
  started = false;
}

// Brings the sockets in line with the settings. A net_enabled of 0 overrides the request. If the
// on/off state stays the same, the sockets are reopened only when networking is on and a noted
// setting changed; otherwise they are opened or closed.
void NET_ApplyConfig(bool enable) {
  const bool changed = RegisterCvars();
  if (!net_enabled->valueInt) {
    enable = false;
  }
  if (enable == networkingEnabled) {
    if (changed && enable) {
      CloseSockets();
      OpenConfiguredSockets();
    }
    return;
  }
  networkingEnabled = enable;
  if (enable) {
    OpenConfiguredSockets();
  } else {
    CloseSockets();
  }
}

// Does nothing without an IPv6 socket, when multicastSocket is already set, or when multicast is
// disabled, so repeated calls do not join twice.
void NET_JoinMulticast6() {
  if (ip6Socket == -1 || multicastSocket != -1 || MulticastDisabled()) {
    return;
  }
  const uint8_t* bound = boundTo6.sin6_addr.s6_addr;
  // A socket bound to the wildcard or to a multicast address can receive group traffic itself. One
  // bound to a single unicast address does not get datagrams sent to the group, so a second socket
  // is bound to the group address on the same port, with the main socket as fallback.
  if (bound[0] == 0xFF || IN6_IS_ADDR_UNSPECIFIED(&boundTo6.sin6_addr)) {
    multicastSocket = ip6Socket;
  } else {
    int error;
    multicastSocket = NET_IP6Socket(net_mcast6addr->valueText, ntohs(boundTo6.sin6_port), nullptr, &error);
    if (multicastSocket == -1) {
      multicastSocket = ip6Socket;
    }
  }
  const bool ownSocket = multicastSocket != ip6Socket;

  // Index 0 leaves the choice of interface to the kernel.
  if (net_mcastGroup.interfaceIndex) {
    const unsigned int index = net_mcastGroup.interfaceIndex;
    if (setsockopt(multicastSocket, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) != 0) {
      Com_Print("NET_JoinMulticast6: Couldn't set scope on multicast socket: %s\n", NET_ErrorText());
      // Only a socket opened for the group may be closed on failure; the shared one still carries
      // all unicast IPv6 traffic. Here and below, closing resets multicastSocket to -1, so a later
      // call can try again.
      if (ownSocket) {
        CloseSocket(&multicastSocket);
        return;
      }
    }
  }

  ipv6_mreq request;
  memcpy(&request.ipv6mr_multiaddr, net_mcastGroup.address, 16);
  request.ipv6mr_interface = net_mcastGroup.interfaceIndex;
  if (setsockopt(multicastSocket, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof(request)) != 0) {
    Com_Print("NET_JoinMulticast6: Couldn't join multicast group: %s\n", NET_ErrorText());
    if (ownSocket) {
      CloseSocket(&multicastSocket);
    }
  }
}

void NET_LeaveMulticastGroup() {
  if (multicastSocket == -1) {
    return;
  }
  // A shared socket must stay open, so the membership is dropped explicitly with the same group
  // and interface it was joined with. For a separate socket, closing it ends the membership.
  if (multicastSocket == ip6Socket) {
    ipv6_mreq request;
    memcpy(&request.ipv6mr_multiaddr, net_mcastGroup.address, 16);
    request.ipv6mr_interface = net_mcastGroup.interfaceIndex;
    setsockopt(multicastSocket, IPPROTO_IPV6, IPV6_LEAVE_GROUP, &request, sizeof(request));
    multicastSocket = -1;
  } else {
    CloseSocket(&multicastSocket);
  }
}

// Returns 1 with from and msg filled, or 0. A refused datagram also gives 0 and ends the call, so
// 0 does not prove that the sockets are empty. IPv4 is tried first, and a shared multicast
// descriptor is listed once.
int NET_GetPacket(netaddress_t* from, msg_t* msg) {
  const int sockets[] = {ipSocket, ip6Socket, multicastSocket != ip6Socket ? multicastSocket : -1};
  for (int fd : sockets) {
    if (fd == -1) {
      continue;
    }
    const int result = ReceiveFrom(fd, from, msg);
    if (result != 0) {
      return result > 0;
    }
  }
  return 0;
}

void Sys_SendPacket(int length, const void* data, netaddress_t to) {
  const int type = to.addrType;
  // Bot, bad, loopback and any-family addresses have no socket to go out on, so reaching here with
  // one is a fatal error.
  if (type != ADDR_BROADCAST && type != ADDR_IPV4 && type != ADDR_IPV6 && type != ADDR_MCAST6) {
    Com_RaiseError(ERRC_FATAL, "Sys_SendPacket: bad address type");
  }
  // These sends are dropped silently: the family may be switched off or have failed to bind, which
  // was already reported when the sockets opened.
  if ((type == ADDR_IPV4 && ipSocket == -1) || ((type == ADDR_IPV6 || type == ADDR_MCAST6) && ip6Socket == -1) ||
      (type == ADDR_MCAST6 && MulticastDisabled())) {
    return;
  }
  sockaddr_storage destination;
  NET_AdrToSockaddr(to, &destination);

  ssize_t sent;
  // Only plain IPv4 goes through the relay; broadcasts take the branch below and leave directly.
  if (type == ADDR_IPV4 && NET_SocksInUse()) {
    const uint8_t* wrapped;
    const int wrappedLength =
        NET_SocksWrap(reinterpret_cast<const sockaddr_in&>(destination), data, length, &wrapped);
    if (wrappedLength < 0) {
      Com_Print("NET_SendPacket: %i bytes are too many for the SOCKS relay\n", length);
      return;
    }
    const sockaddr_in& relay = NET_SocksRelayAddress();
    sent = sendto(ipSocket, wrapped, wrappedLength, 0, reinterpret_cast<const sockaddr*>(&relay), sizeof(relay));
  } else if (type == ADDR_IPV4 || type == ADDR_BROADCAST) {
    sent = sendto(ipSocket, data, length, 0, reinterpret_cast<sockaddr*>(&destination), sizeof(sockaddr_in));
  } else {
    sent = sendto(ip6Socket, data, length, 0, reinterpret_cast<sockaddr*>(&destination), sizeof(sockaddr_in6));
  }
  // A full send buffer (EAGAIN) just loses the datagram, as UDP may at any time, and a broadcast
  // with no usable local address is expected on some machines. Neither is worth a message.
  if (sent < 0 && errno != EAGAIN && !(type == ADDR_BROADCAST && errno == EADDRNOTAVAIL)) {
    Com_Print("NET_SendPacket: %s\n", NET_ErrorText());
  }
}

void NET_WaitForPacket(int msec) {
  // A negative timeout would make poll wait without limit, so it returns at once, as does a
  // process that is not a dedicated server.
  if (!com_dedicated || !com_dedicated->valueInt || msec < 0) {
    return;
  }
  // With no socket open (net_enabled 0, or nothing could be bound) the wait is on the clock
  // alone: returning at once would spin the dedicated loop at full speed.
  pollfd watched[2];
  int count = 0;
  const int sockets[] = {ipSocket, ip6Socket};
  for (int fd : sockets) {
    if (fd != -1) {
      watched[count].fd = fd;
      watched[count].events = POLLIN;
      watched[count].revents = 0;
      count++;
    }
  }
  poll(watched, count, msec);
}

// Asks the kernel for the port a socket is bound to and returns it in host byte order. Gives 0 for
// another address type, a closed socket or a failed query. The socket variable must be assigned
// before the call.
int NET_LocalPort(netaddrtype_t type) {
  const int fd = type == ADDR_IPV4 ? ipSocket : type == ADDR_IPV6 ? ip6Socket : -1;
  sockaddr_storage bound;
  socklen_t length = sizeof(bound);
  if (fd == -1 || getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return 0;
  }
  netaddress_t address;
  NET_SockaddrToAdr(reinterpret_cast<sockaddr*>(&bound), &address);
  return ntohs(address.port);
}
