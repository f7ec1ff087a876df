// Network addresses: parsing address texts and host names, printing them, comparing them,
// converting to and from system socket addresses, and deciding which are on the local
// network (with the table of this host's own addresses).
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cvar.h"
#include "common/net/net_sys.h"
#include "common/print.h"
#include "common/lib/text.h"

mcastgroup_t net_mcastGroup;

namespace {

constexpr int MAX_LOCAL_ADDRESSES = 32;

struct localaddress_t {
  char interfaceName[16];
  int addrType;
  int family;
  sockaddr_storage address;
  sockaddr_storage netmask;
};

localaddress_t localAddresses[MAX_LOCAL_ADDRESSES];
int localAddressCount;

const addrinfo* FirstOfFamily(const addrinfo* list, int family) {
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == family) {
      return ai;
    }
  }
  return nullptr;
}

// Without a wanted family the net_enabled bits choose, preferring IPv6 only when asked to.
const addrinfo* ChooseResult(const addrinfo* list, int family) {
  if (family != AF_UNSPEC) {
    return FirstOfFamily(list, family);
  }
  const int enabled = Cvar_ReadInteger("net_enabled");
  const bool ip4 = enabled & NETEN_IPV4;
  const bool ip6 = enabled & NETEN_IPV6;
  const bool prefer6 = enabled & NETEN_PREFER_IPV6;
  const addrinfo* chosen = FirstOfFamily(list, ip6 && prefer6 ? AF_INET6 : AF_INET);
  if (chosen || !ip6) {
    return chosen;
  }
  return FirstOfFamily(list, prefer6 && ip4 ? AF_INET : AF_INET6);
}

// The bytes of an address that a netmask applies to (4 for IPv4, 16 for IPv6).
const uint8_t* SockaddrBytes(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET) {
    return reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in&>(s).sin_addr);
  }
  return reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6&>(s).sin6_addr);
}

void RecordLocalAddress(const char* interfaceName, const sockaddr* address) {
  if (localAddressCount >= MAX_LOCAL_ADDRESSES) {
    return;
  }
  localaddress_t& entry = localAddresses[localAddressCount];
  memset(&entry, 0, sizeof(entry));
  if (address->sa_family == AF_INET) {
    entry.addrType = ADDR_IPV4;
    memcpy(&entry.address, address, sizeof(sockaddr_in));
    auto& mask = reinterpret_cast<sockaddr_in&>(entry.netmask);
    mask.sin_family = AF_INET;
    memset(&mask.sin_addr, 0xFF, sizeof(mask.sin_addr));
  } else if (address->sa_family == AF_INET6) {
    entry.addrType = ADDR_IPV6;
    memcpy(&entry.address, address, sizeof(sockaddr_in6));
    auto& mask = reinterpret_cast<sockaddr_in6&>(entry.netmask);
    mask.sin6_family = AF_INET6;
    memset(&mask.sin6_addr, 0xFF, sizeof(mask.sin6_addr));
  } else {
    return;
  }
  entry.family = address->sa_family;
  Y_strncpyz(entry.interfaceName, interfaceName, sizeof(entry.interfaceName));
  localAddressCount++;
}

bool MatchesLocalAddress(const netaddress_t& address) {
  const int length = address.addrType == ADDR_IPV4 ? 4 : 16;
  const uint8_t* bytes = address.addrType == ADDR_IPV4 ? address.ipv4 : address.ipv6;
  for (int i = 0; i < localAddressCount; i++) {
    const localaddress_t& local = localAddresses[i];
    if (local.addrType != address.addrType) {
      continue;
    }
    const uint8_t* own = SockaddrBytes(local.address);
    const uint8_t* mask = SockaddrBytes(local.netmask);
    int j = 0;
    while (j < length && (bytes[j] & mask[j]) == (own[j] & mask[j])) {
      j++;
    }
    if (j == length) {
      return true;
    }
  }
  return false;
}

// Addresses without a host of their own print as fixed words.
const char* FixedAddressText(const netaddress_t& address) {
  switch (address.addrType) {
    case ADDR_BOT:
      return "bot";
    case ADDR_LOOPBACK:
      return "loopback";
    case ADDR_BROADCAST:
      return "broadcast";
    case ADDR_MCAST6:
      return "multicast";
    case ADDR_IPV4:
    case ADDR_IPV6:
      return nullptr;
    default:
      return "bad";
  }
}

}  // namespace

bool Sys_StringToSockaddr(const char* host, sockaddr* out, int room, int family) {
  memset(out, 0, room);
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = family;
  // Zeroed hints rather than none: the C library's defaults for no hints would hide IPv6
  // results (numeric ones included) on a host whose only IPv6 address is the loopback.
  addrinfo* results = nullptr;
  const int status = getaddrinfo(host, nullptr, &hints, &results);
  if (status != 0) {
    Com_Print("Sys_StringToSockaddr: Error resolving %s: %s\n", host, gai_strerror(status));
    return false;
  }
  const addrinfo* chosen = ChooseResult(results, family);
  if (!chosen) {
    Com_Print("Sys_StringToSockaddr: Error resolving %s: No address of required type found.\n", host);
    freeaddrinfo(results);
    return false;
  }
  const int length = static_cast<int>(chosen->ai_addrlen);
  memcpy(out, chosen->ai_addr, length < room ? length : room);
  freeaddrinfo(results);
  return true;
}

void NET_AdrToSockaddr(const netaddress_t& address, sockaddr_storage* out) {
  memset(out, 0, sizeof(*out));
  switch (address.addrType) {
    case ADDR_BROADCAST:
    case ADDR_IPV4: {
      auto* s = reinterpret_cast<sockaddr_in*>(out);
      s->sin_family = AF_INET;
      s->sin_port = address.port;
      if (address.addrType == ADDR_BROADCAST) {
        s->sin_addr.s_addr = INADDR_BROADCAST;
      } else {
        memcpy(&s->sin_addr, address.ipv4, 4);
      }
      break;
    }
    case ADDR_IPV6:
    case ADDR_MCAST6: {
      auto* s = reinterpret_cast<sockaddr_in6*>(out);
      s->sin6_family = AF_INET6;
      s->sin6_port = address.port;
      memcpy(&s->sin6_addr, address.addrType == ADDR_IPV6 ? address.ipv6 : net_mcastGroup.address, 16);
      // A link-local peer is reachable only through the interface it was seen on.
      if (address.addrType == ADDR_IPV6) {
        s->sin6_scope_id = address.scopeId;
      }
      break;
    }
    default:
      break;
  }
}

void NET_SockaddrToAdr(const sockaddr* in, netaddress_t* out) {
  memset(out, 0, sizeof(*out));
  if (in->sa_family == AF_INET) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(in);
    out->addrType = ADDR_IPV4;
    memcpy(out->ipv4, &s->sin_addr, 4);
    out->port = s->sin_port;
  } else if (in->sa_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(in);
    out->addrType = ADDR_IPV6;
    memcpy(out->ipv6, &s->sin6_addr, 16);
    out->port = s->sin6_port;
    // The record keeps 16 bits of it; a larger interface number cannot be kept whole, and a
    // wrong one would send through the wrong interface.
    out->scopeId = s->sin6_scope_id <= 0xFFFF ? static_cast<uint16_t>(s->sin6_scope_id) : 0;
  } else {
    out->addrType = ADDR_BAD;
  }
}

void NET_SockaddrToText(const sockaddr* in, char* out, int size) {
  out[0] = '\0';
  if (in->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(in)->sin_addr, out, size);
  } else if (in->sa_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(in);
    if (!inet_ntop(AF_INET6, &s->sin6_addr, out, size)) {
      out[0] = '\0';
      return;
    }
    // The scope in the numeric form that the resolver reads back: fe80::1%2.
    if (s->sin6_scope_id) {
      const size_t length = strlen(out);
      snprintf(out + length, static_cast<size_t>(size) - length, "%%%u", static_cast<unsigned>(s->sin6_scope_id));
    }
  }
}

int NET_ResolveHost(const char* host, netaddress_t* out, netaddrtype_t wanted) {
  const int family = wanted == ADDR_IPV4 ? AF_INET : wanted == ADDR_IPV6 ? AF_INET6 : AF_UNSPEC;
  sockaddr_storage resolved;
  if (!Sys_StringToSockaddr(host, reinterpret_cast<sockaddr*>(&resolved), sizeof(resolved), family)) {
    return 0;
  }
  NET_SockaddrToAdr(reinterpret_cast<sockaddr*>(&resolved), out);
  return 1;
}

int NET_TextToAdr(const char* text, netaddress_t* out, netaddrtype_t wanted) {
  if (!strcmp(text, "localhost")) {
    memset(out, 0, sizeof(*out));
    out->addrType = ADDR_LOOPBACK;
    return 1;
  }
  char base[MAX_STRING_CHARS];
  Y_strncpyz(base, text, sizeof(base));

  char* host = base;
  char* portText = nullptr;
  const char* firstColon = strchr(base, ':');
  const bool manyColons = firstColon && strchr(firstColon + 1, ':');
  if (base[0] == '[' || manyColons) {
    if (base[0] == '[') {
      host = base + 1;
    }
    char* close = strchr(host, ']');
    if (close) {
      *close = '\0';
      if (close[1] == ':') {
        portText = close + 2;
      }
    }
  } else if (char* colon = strchr(base, ':')) {
    *colon = '\0';
    portText = colon + 1;
  }

  if (!NET_ResolveHost(host, out, wanted)) {
    out->addrType = ADDR_BAD;
    return 0;
  }
  if (portText) {
    // Like atoi, then cut to 16 bits; strtol saturates instead of overflowing.
    out->port = htons(static_cast<uint16_t>(strtol(portText, nullptr, 10)));
    return 1;
  }
  out->port = htons(PORT_SERVER);
  return 2;
}

const char* NET_AdrToText(netaddress_t address) {
  static char text[NET_ADDRESS_TEXT_SIZE];
  if (const char* fixed = FixedAddressText(address)) {
    return fixed;
  }
  sockaddr_storage s;
  NET_AdrToSockaddr(address, &s);
  NET_SockaddrToText(reinterpret_cast<sockaddr*>(&s), text, sizeof(text));
  return text;
}

const char* NET_AdrToTextWithPort(netaddress_t address) {
  static char text[NET_ADDRESS_TEXT_SIZE];
  const unsigned short port = ntohs(address.port);
  switch (address.addrType) {
    case ADDR_IPV4:
      snprintf(text, sizeof(text), "%s:%hu", NET_AdrToText(address), port);
      return text;
    case ADDR_IPV6:
      snprintf(text, sizeof(text), "[%s]:%hu", NET_AdrToText(address), port);
      return text;
    case ADDR_BROADCAST:
    case ADDR_MCAST6:
      snprintf(text, sizeof(text), "%s:%hu", FixedAddressText(address), port);
      return text;
    default:
      return FixedAddressText(address);
  }
}

bool NET_CompareBaseAdr(netaddress_t a, netaddress_t b) {
  if (a.addrType != b.addrType) {
    return false;
  }
  switch (a.addrType) {
    case ADDR_LOOPBACK:
      return true;
    case ADDR_IPV4:
      return !memcmp(a.ipv4, b.ipv4, sizeof(a.ipv4));
    case ADDR_IPV6:
      // The same link-local address on two interfaces names two hosts; an address given
      // without its interface (typed, say) matches it on any.
      return !memcmp(a.ipv6, b.ipv6, sizeof(a.ipv6)) && (!a.scopeId || !b.scopeId || a.scopeId == b.scopeId);
    default:
      Com_Print("NET_CompareBaseAdr: bad address type\n");
      return false;
  }
}

bool NET_CompareAdrAndPort(netaddress_t a, netaddress_t b) {
  if (!NET_CompareBaseAdr(a, b)) {
    return false;
  }
  if (a.addrType == ADDR_IPV4 || a.addrType == ADDR_IPV6) {
    return a.port == b.port;
  }
  return true;
}

bool NET_AdrIsLoopback(netaddress_t address) { return address.addrType == ADDR_LOOPBACK; }

bool NET_AdrIsLan(netaddress_t address) {
  switch (address.addrType) {
    case ADDR_LOOPBACK:
      return true;
    case ADDR_IPV4: {
      const uint8_t* b = address.ipv4;
      if (b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xF0) == 0x10) || (b[0] == 192 && b[1] == 168)) {
        return true;
      }
      break;
    }
    case ADDR_IPV6: {
      const uint8_t* b = address.ipv6;
      if ((b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || (b[0] & 0xFE) == 0xFC) {
        return true;
      }
      break;
    }
    default:
      return false;
  }
  return MatchesLocalAddress(address);
}

void NET_PrintLocalAddresses() {
  for (int i = 0; i < localAddressCount; i++) {
    char text[INET6_ADDRSTRLEN];
    NET_SockaddrToText(reinterpret_cast<const sockaddr*>(&localAddresses[i].address), text, sizeof(text));
    Com_Print(localAddresses[i].family == AF_INET ? "IP: %s\n" : "IP6: %s\n", text);
  }
}

// The host's own addresses, each with an all-ones mask, so that the local-network test also
// knows this machine's public addresses. The interface list gives every address the host
// holds; a name lookup of the host name would only find what the hosts file lists.
void NET_CollectLocalAddresses() {
  localAddressCount = 0;
  char hostname[256];
  if (gethostname(hostname, sizeof(hostname)) != 0) {
    return;
  }
  hostname[sizeof(hostname) - 1] = '\0';
  Com_Print("Hostname: %s\n", hostname);
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
      if (ifa->ifa_addr) {
        RecordLocalAddress(ifa->ifa_name ? ifa->ifa_name : "", ifa->ifa_addr);
      }
    }
    freeifaddrs(list);
  }
  NET_PrintLocalAddresses();
}
