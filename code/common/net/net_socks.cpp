// The SOCKS5 UDP relay (RFC 1928, with RFC 1929 user name and password): negotiating the
// association over a TCP control connection when the IPv4 socket opens, and wrapping and
// unwrapping every IPv4 datagram that passes through the relay.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/cvar.h"
#include "common/net/net_sys.h"
#include "common/print.h"
#include "sys/sys.h"

namespace {

// A silent or stalled proxy must not hang start-up: every step of the exchange gets this long.
constexpr int SOCKS_TIMEOUT_MSEC = 5000;
constexpr int SOCKS_MAX_CREDENTIAL = 255;
constexpr int RELAY_HEADER = 10;

int socksSocket = -1;
bool usingSocks;
sockaddr_in socksRelayAddr;
// The longest message the control exchange sends: the RFC 1929 request with a name and a
// password of 255 bytes each.
uint8_t exchange[3 + SOCKS_MAX_CREDENTIAL + SOCKS_MAX_CREDENTIAL];
uint8_t wrapBuffer[NET_MAX_DATAGRAM + RELAY_HEADER];

// Waits for the socket to be ready until the deadline; false with errno set otherwise.
bool WaitReady(short events, int deadline) {
  const int remaining = Com_ClockDelta(deadline, Sys_ClockMsec());
  if (remaining <= 0) {
    errno = ETIMEDOUT;
    return false;
  }
  pollfd watched = {socksSocket, events, 0};
  const int ready = poll(&watched, 1, remaining);
  if (ready < 0 && errno == EINTR) {
    return WaitReady(events, deadline);  // a signal is no answer from the proxy
  }
  if (ready == 0) {
    errno = ETIMEDOUT;
    return false;
  }
  return ready > 0;
}

bool ConnectToProxy(const sockaddr_in& proxy) {
  if (connect(socksSocket, reinterpret_cast<const sockaddr*>(&proxy), sizeof(proxy)) == 0) {
    return true;
  }
  if (errno != EINPROGRESS || !WaitReady(POLLOUT, Sys_ClockMsec() + SOCKS_TIMEOUT_MSEC)) {
    return false;
  }
  int error = 0;
  socklen_t length = sizeof(error);
  getsockopt(socksSocket, SOL_SOCKET, SO_ERROR, &error, &length);
  errno = error;
  return error == 0;
}

bool SendAll(const uint8_t* data, int length) {
  const int deadline = Com_ClockAdd(Sys_ClockMsec(), SOCKS_TIMEOUT_MSEC);
  while (length > 0) {
    const ssize_t sent = send(socksSocket, data, length, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno != EAGAIN || !WaitReady(POLLOUT, deadline)) {
        return false;
      }
      continue;
    }
    data += sent;
    length -= static_cast<int>(sent);
  }
  return true;
}

// Reads until want bytes arrived, the proxy closed, or time ran out (TCP may split a reply).
// Returns the bytes read, or -1 with errno set when an error or the timeout came first.
int ReceiveUpTo(uint8_t* data, int want) {
  const int deadline = Com_ClockAdd(Sys_ClockMsec(), SOCKS_TIMEOUT_MSEC);
  int got = 0;
  while (got < want) {
    const ssize_t received = recv(socksSocket, data + got, want - got, 0);
    if (received == 0) {
      break;
    }
    if (received < 0) {
      if (errno != EAGAIN || !WaitReady(POLLIN, deadline)) {
        return got > 0 && errno == ETIMEDOUT ? got : -1;
      }
      continue;
    }
    got += static_cast<int>(received);
  }
  return got;
}

bool Send(const uint8_t* data, int length) {
  if (!SendAll(data, length)) {
    Com_Print("NET_OpenSocks: send: %s\n", NET_ErrorText());
    return false;
  }
  return true;
}

// Receives a reply of want bytes; -1 after printing the error.
int Receive(int want) {
  const int got = ReceiveUpTo(exchange, want);
  if (got < 0) {
    Com_Print("NET_OpenSocks: recv: %s\n", NET_ErrorText());
  }
  return got;
}

// The 2-byte replies to the greeting and to the credentials: the version byte, then the
// answer in exchange[1].
bool ReceiveShortReply(int version) {
  const int got = Receive(2);
  if (got < 0) {
    return false;
  }
  if (got != 2 || exchange[0] != version) {
    Com_Print("NET_OpenSocks: bad response\n");
    return false;
  }
  return true;
}

bool ResolveProxy(const char* server, sockaddr_in* proxy) {
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  const int status = getaddrinfo(server, nullptr, &hints, &results);
  if (status != 0) {
    // Tell a name that only has other kinds of address apart from one that has none.
    hints.ai_family = AF_UNSPEC;
    if (getaddrinfo(server, nullptr, &hints, &results) == 0) {
      freeaddrinfo(results);
      Com_Print("WARNING: NET_OpenSocks: gethostbyname: address type was not AF_INET\n");
    } else {
      Com_Print("WARNING: NET_OpenSocks: gethostbyname: %s\n", NET_ResolverErrorName(status));
    }
    return false;
  }
  memcpy(proxy, results->ai_addr, sizeof(*proxy));
  freeaddrinfo(results);
  return true;
}

bool ChooseMethod(bool credentials, int* method) {
  static const uint8_t plain[] = {5, 1, 0};
  static const uint8_t withPassword[] = {5, 2, 0, 2};
  if (!(credentials ? Send(withPassword, sizeof(withPassword)) : Send(plain, sizeof(plain)))) {
    return false;
  }
  if (!ReceiveShortReply(5)) {
    return false;
  }
  if (exchange[1] != 0 && exchange[1] != 2) {
    Com_Print("NET_OpenSocks: request denied\n");
    return false;
  }
  *method = exchange[1];
  return true;
}

bool Authenticate() {
  const char* username = Cvar_ReadString("net_socksUsername");
  const char* password = Cvar_ReadString("net_socksPassword");
  const int userLength = static_cast<int>(strlen(username));
  const int passwordLength = static_cast<int>(strlen(password));
  if (userLength > SOCKS_MAX_CREDENTIAL || passwordLength > SOCKS_MAX_CREDENTIAL) {
    Com_Print("NET_OpenSocks: user name and password may have at most %i characters each\n", SOCKS_MAX_CREDENTIAL);
    return false;
  }
  int length = 0;
  exchange[length++] = 1;
  exchange[length++] = static_cast<uint8_t>(userLength);
  memcpy(exchange + length, username, userLength);
  length += userLength;
  exchange[length++] = static_cast<uint8_t>(passwordLength);
  memcpy(exchange + length, password, passwordLength);
  length += passwordLength;
  const bool sent = Send(exchange, length);
  // The request held the password; it does not stay in memory longer than needed.
  memset(exchange, 0, sizeof(exchange));
  if (!sent) {
    return false;
  }
  if (!ReceiveShortReply(1)) {
    return false;
  }
  if (exchange[1] != 0) {
    Com_Print("NET_OpenSocks: authentication failed\n");
    return false;
  }
  return true;
}

bool AssociateUdp(int localPort) {
  uint8_t request[10] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
  const uint16_t port = htons(static_cast<uint16_t>(localPort));
  memcpy(request + 8, &port, 2);
  if (!Send(request, sizeof(request))) {
    return false;
  }
  // The reply's head decides how long the rest is; only an IPv4 relay address is taken.
  const int got = Receive(4);
  if (got < 0) {
    return false;
  }
  if (got < 2 || exchange[0] != 5) {
    Com_Print("NET_OpenSocks: bad response\n");
    return false;
  }
  if (exchange[1] != 0) {
    Com_Print("NET_OpenSocks: request denied: %i\n", exchange[1]);
    return false;
  }
  if (got < 4) {
    Com_Print("NET_OpenSocks: bad response\n");
    return false;
  }
  if (exchange[3] != 1) {
    Com_Print("NET_OpenSocks: relay address is not IPV4: %i\n", exchange[3]);
    return false;
  }
  const int rest = ReceiveUpTo(exchange + 4, 6);
  if (rest != 6) {
    Com_Print("NET_OpenSocks: bad response\n");
    return false;
  }
  memset(&socksRelayAddr, 0, sizeof(socksRelayAddr));
  socksRelayAddr.sin_family = AF_INET;
  memcpy(&socksRelayAddr.sin_addr, exchange + 4, 4);
  memcpy(&socksRelayAddr.sin_port, exchange + 8, 2);
  return true;
}

bool Negotiate(int localPort) {
  sockaddr_in proxy;
  if (!ResolveProxy(Cvar_ReadString("net_socksServer"), &proxy)) {
    return false;
  }
  proxy.sin_port = htons(static_cast<uint16_t>(Cvar_ReadInteger("net_socksPort")));
  if (!ConnectToProxy(proxy)) {
    Com_Print("NET_OpenSocks: connect: %s\n", NET_ErrorText());
    return false;
  }
  const bool credentials = Cvar_ReadString("net_socksUsername")[0] || Cvar_ReadString("net_socksPassword")[0];
  int method;
  if (!ChooseMethod(credentials, &method)) {
    return false;
  }
  if (method == 2 && !Authenticate()) {
    return false;
  }
  return AssociateUdp(localPort);
}

}  // namespace

void NET_OpenSocks(int localPort) {
  usingSocks = false;
  NET_CloseSocks();
  Com_Print("Opening connection to SOCKS server.\n");
  socksSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (socksSocket == -1) {
    Com_Print("WARNING: NET_OpenSocks: socket: %s\n", NET_ErrorText());
    return;
  }
  int on = 1;
  ioctl(socksSocket, FIONBIO, &on);
  if (!Negotiate(localPort)) {
    // Without an association the control connection has nothing left to keep alive.
    NET_CloseSocks();
    return;
  }
  usingSocks = true;
}

void NET_CloseSocks() {
  if (socksSocket != -1) {
    close(socksSocket);
    socksSocket = -1;
  }
  usingSocks = false;
}

bool NET_SocksInUse() { return usingSocks; }

const sockaddr_in& NET_SocksRelayAddress() { return socksRelayAddr; }

int NET_SocksWrap(const sockaddr_in& destination, const void* data, int length, const uint8_t** wrapped) {
  if (length < 0 || length > NET_MAX_DATAGRAM) {
    return -1;
  }
  wrapBuffer[0] = 0;
  wrapBuffer[1] = 0;
  wrapBuffer[2] = 0;
  wrapBuffer[3] = 1;
  memcpy(wrapBuffer + 4, &destination.sin_addr, 4);
  memcpy(wrapBuffer + 8, &destination.sin_port, 2);
  memcpy(wrapBuffer + RELAY_HEADER, data, length);
  *wrapped = wrapBuffer;
  return length + RELAY_HEADER;
}

bool NET_SocksIsRelay(const sockaddr* from) {
  if (from->sa_family != AF_INET) {
    return false;
  }
  const auto* sender = reinterpret_cast<const sockaddr_in*>(from);
  return sender->sin_addr.s_addr == socksRelayAddr.sin_addr.s_addr && sender->sin_port == socksRelayAddr.sin_port;
}

int NET_SocksUnwrap(uint8_t* data, int length, netaddress_t* from) {
  if (length < RELAY_HEADER || data[0] || data[1] || data[2] || data[3] != 1) {
    return -1;
  }
  memset(from, 0, sizeof(*from));
  from->addrType = ADDR_IPV4;
  memcpy(from->ipv4, data + 4, 4);
  memcpy(&from->port, data + 8, 2);
  memmove(data, data + RELAY_HEADER, length - RELAY_HEADER);
  return length - RELAY_HEADER;
}
