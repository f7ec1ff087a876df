// Address texts, printing, comparison, the local-network test and error names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/cvar.h"
#include "common/net/net_sys.h"
#include "support/engine_fixture.h"

namespace {

// Checks how network addresses are parsed from text, printed, compared, classed as local and
// converted to and from system socket addresses, and how error codes are named. Three small
// builders make zeroed address records, which the tests pass to the NET_ functions, often from
// tables of inputs and expected results. The fixture starts the core services and registers
// net_enabled first, because parsing with ADDR_ANYFAMILY depends on that setting. Some results
// rest on state outside the records: the multicast group, the host's collected addresses and errno
// must be set up before the calls that read them.
class NetAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartCoreServices();
    // Bit 1 lets IPv4 results through and bit 2 IPv6, so the default of 3 accepts both. Tests that
    // need one family force another value.
    Cvar_Get("net_enabled", "3", CVF_CONFIG | CVF_LATCHED);
  }
};

// Takes the port in host order and stores it in network order, as the record keeps it. Clearing
// the whole record first leaves the fields not set here, such as the scope, at zero.
netaddress_t Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int port = 0) {
  netaddress_t address;
  memset(&address, 0, sizeof(address));
  address.addrType = ADDR_IPV4;
  address.ipv4[0] = a;
  address.ipv4[1] = b;
  address.ipv4[2] = c;
  address.ipv4[3] = d;
  address.port = htons(static_cast<uint16_t>(port));
  return address;
}

netaddress_t Ipv6(const char* text, int port = 0) {
  netaddress_t address;
  memset(&address, 0, sizeof(address));
  address.addrType = ADDR_IPV6;
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
  // in a function that returns an address.
  EXPECT_EQ(inet_pton(AF_INET6, text, address.ipv6), 1) << text;
  address.port = htons(static_cast<uint16_t>(port));
  return address;
}

// Takes a plain int so that a value outside the known types, such as 99, can be tried. Host, port
// and scope stay zero.
netaddress_t OfType(int type) {
  netaddress_t address;
  memset(&address, 0, sizeof(address));
  address.addrType = type;
  return address;
}

TEST_F(NetAddress, TextsParseIntoAddresses) {
  // The result is 1 when the text settles the port itself or is exactly "localhost", and 2 when
  // the default 27960 was filled in. Ports wrap to 16 bits: 99999 - 65536 = 34463, and -1 becomes
  // 65535. An IPv6 address needs brackets before a port can follow, since its own colons would be
  // ambiguous.
  struct Case {
    const char* text;
    int result;
    int type;
    const char* withPort;
  } cases[] = {
      {"localhost", 1, ADDR_LOOPBACK, "loopback"},
      {"[::1]:27961", 1, ADDR_IPV6, "[::1]:27961"},
      {"::1", 2, ADDR_IPV6, "[::1]:27960"},
      {"[::1]", 2, ADDR_IPV6, "[::1]:27960"},
      {"fe80::1", 2, ADDR_IPV6, "[fe80::1]:27960"},
      {"10.0.0.5:99999", 1, ADDR_IPV4, "10.0.0.5:34463"},
      {"10.0.0.5:-1", 1, ADDR_IPV4, "10.0.0.5:65535"},
      {"127.0.0.1", 2, ADDR_IPV4, "127.0.0.1:27960"},
      {"192.168.1.5:27950", 1, ADDR_IPV4, "192.168.1.5:27950"},
      // Only the exact word is the in-process address; other spellings go to the resolver.
      {"LOCALHOST", 2, ADDR_IPV4, "127.0.0.1:27960"},
  };
  for (const Case& c : cases) {
    netaddress_t address;
    EXPECT_EQ(NET_TextToAdr(c.text, &address, ADDR_ANYFAMILY), c.result) << c.text;
    EXPECT_EQ(address.addrType, c.type) << c.text;
    EXPECT_STREQ(NET_AdrToTextWithPort(address), c.withPort) << c.text;
  }
}

TEST_F(NetAddress, UnresolvableNameIsBadAfterTheResolversMessage) {
  test::PrintCapture capture;
  netaddress_t address;
  // The .invalid domain is reserved and never resolves. A failed parse returns 0 and still writes
  // the record, marking it ADDR_BAD.
  EXPECT_EQ(NET_TextToAdr("no-such-host.invalid:27960", &address, ADDR_ANYFAMILY), 0);
  EXPECT_EQ(address.addrType, ADDR_BAD);
  // The match stops after the host name because the resolver's reason differs between systems. The
  // port has already been split off the name by then.
  EXPECT_NE(capture.Text().find("Sys_StringToSockaddr: Error resolving no-such-host.invalid: "), std::string::npos)
      << capture.Text();
}

TEST_F(NetAddress, WantedFamilyIsHonoured) {
  test::PrintCapture capture;
  netaddress_t address;
  // A numeric address of the other family fails outright; it is not mapped into the wanted one.
  EXPECT_EQ(NET_TextToAdr("127.0.0.1", &address, ADDR_IPV6), 0);
  EXPECT_EQ(address.addrType, ADDR_BAD);
  EXPECT_EQ(NET_TextToAdr("::1", &address, ADDR_IPV4), 0);
  EXPECT_EQ(NET_TextToAdr("::1", &address, ADDR_IPV6), 2);
  EXPECT_EQ(address.addrType, ADDR_IPV6);
}

TEST_F(NetAddress, AnyFamilyFollowsNetEnabled) {
  test::PrintCapture capture;
  netaddress_t address;
  // An IPv6-only text while IPv6 is off finds nothing of the required type.
  Cvar_SetForced("net_enabled", "1");
  EXPECT_EQ(NET_TextToAdr("::1", &address, ADDR_ANYFAMILY), 0);
  EXPECT_NE(capture.Text().find("Sys_StringToSockaddr: Error resolving ::1: No address of required type found.\n"),
            std::string::npos)
      << capture.Text();
  // With IPv6 on, an IPv6-only text falls back to its IPv6 result.
  Cvar_SetForced("net_enabled", "2");
  EXPECT_EQ(NET_TextToAdr("::1", &address, ADDR_ANYFAMILY), 2);
  EXPECT_EQ(address.addrType, ADDR_IPV6);
  // 7 sets a further bit above the two family bits; a text that exists just as IPv4 must still be
  // found.
  Cvar_SetForced("net_enabled", "7");
  EXPECT_EQ(NET_TextToAdr("127.0.0.1", &address, ADDR_ANYFAMILY), 2);
  EXPECT_EQ(address.addrType, ADDR_IPV4);
}

TEST_F(NetAddress, TextsOfAddressesWithoutAHostAreFixed) {
  const netaddress_t ip = Ipv4(192, 168, 1, 5, 27960);
  struct Case {
    int type;
    const char* text;
  } cases[] = {{ADDR_BOT, "bot"},       {ADDR_LOOPBACK, "loopback"}, {ADDR_BAD, "bad"},
               {ADDR_BROADCAST, "broadcast"}, {ADDR_MCAST6, "multicast"}, {ADDR_ANYFAMILY, "bad"},
               {99, "bad"}};
  for (const Case& c : cases) {
    // A real address first: the fixed texts must not show what the previous call wrote.
    EXPECT_STREQ(NET_AdrToText(ip), "192.168.1.5");
    EXPECT_STREQ(NET_AdrToText(OfType(c.type)), c.text) << c.type;
    EXPECT_STREQ(NET_AdrToTextWithPort(ip), "192.168.1.5:27960");
    // Checks just that the earlier address does not leak through; the exact text with a port is
    // not pinned down for these types.
    EXPECT_STRNE(NET_AdrToTextWithPort(OfType(c.type)), "192.168.1.5:27960") << c.type;
  }
  EXPECT_STREQ(NET_AdrToText(Ipv6("fe80::1", 27960)), "fe80::1");
  EXPECT_STREQ(NET_AdrToTextWithPort(Ipv6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535)),
               "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535");
}

TEST_F(NetAddress, ComparisonByTypeHostAndPort) {
  // The base comparison ignores the port, while NET_CompareAdrAndPort needs host and port to
  // match.
  EXPECT_TRUE(NET_CompareBaseAdr(Ipv4(1, 2, 3, 4, 1), Ipv4(1, 2, 3, 4, 2)));
  EXPECT_FALSE(NET_CompareAdrAndPort(Ipv4(1, 2, 3, 4, 1), Ipv4(1, 2, 3, 4, 2)));
  EXPECT_TRUE(NET_CompareAdrAndPort(Ipv4(1, 2, 3, 4, 1), Ipv4(1, 2, 3, 4, 1)));
  EXPECT_FALSE(NET_CompareBaseAdr(Ipv4(1, 2, 3, 4), Ipv4(1, 2, 3, 5)));
  EXPECT_TRUE(NET_CompareBaseAdr(Ipv6("fd00::1", 5), Ipv6("fd00::1", 6)));
  EXPECT_FALSE(NET_CompareAdrAndPort(Ipv6("fd00::1", 5), Ipv6("fd00::1", 6)));
  EXPECT_FALSE(NET_CompareBaseAdr(Ipv6("fd00::1"), Ipv6("fd00::2")));
  // Both hosts are all zero bytes, so the differing type alone must make them unequal.
  EXPECT_FALSE(NET_CompareBaseAdr(Ipv4(0, 0, 0, 0), OfType(ADDR_IPV6)));
  EXPECT_TRUE(NET_CompareAdrAndPort(OfType(ADDR_LOOPBACK), OfType(ADDR_LOOPBACK)));
  EXPECT_TRUE(NET_AdrIsLoopback(OfType(ADDR_LOOPBACK)));
  // Loopback means the in-process address type, not the 127.x.x.x range, which is ordinary IPv4
  // here.
  EXPECT_FALSE(NET_AdrIsLoopback(Ipv4(127, 0, 0, 1)));

  // Starts capturing here so that the exact match below sees the output of one comparison. A type
  // that cannot be compared is unequal even to itself.
  test::PrintCapture capture;
  EXPECT_FALSE(NET_CompareBaseAdr(OfType(ADDR_BOT), OfType(ADDR_BOT)));
  EXPECT_EQ(capture.Text(), "NET_CompareBaseAdr: bad address type\n");
}

TEST_F(NetAddress, LocalNetworkRanges) {
  struct Case {
    netaddress_t address;
    bool lan;
  } cases[] = {
      {OfType(ADDR_LOOPBACK), true},        {Ipv4(10, 200, 0, 1), true},        {Ipv4(127, 0, 0, 2), true},
      {Ipv4(172, 16, 0, 1), true},          {Ipv4(172, 31, 255, 255), true},    {Ipv4(172, 32, 0, 1), false},
      {Ipv4(172, 15, 0, 1), false},         {Ipv4(192, 168, 7, 7), true},       {Ipv4(192, 169, 0, 1), false},
      {Ipv4(8, 8, 8, 8), false},            {Ipv6("fd00::1"), true},            {Ipv6("fc00::1"), true},
      {Ipv6("fe00::1"), false},             {Ipv6("fe80::1"), true},            {Ipv6("febf::1"), true},
      {Ipv6("fec0::1"), false},             {Ipv6("2001:db8::1"), false},       {OfType(ADDR_BOT), false},
      {OfType(ADDR_BROADCAST), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NET_AdrIsLan(c.address), c.lan) << NET_AdrToText(c.address);
  }
}

// An address of this host outside the private ranges, if it has one.
bool FindPublicOwnAddress(netaddress_t* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return false;
  }
  bool found = false;
  for (const ifaddrs* ifa = list; ifa && !found; ifa = ifa->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_INET) {
      NET_SockaddrToAdr(ifa->ifa_addr, out);
      // On a false return the output may hold a private address or be unwritten, so callers must
      // check the result before using it.
      found = !NET_AdrIsLan(*out);
    }
  }
  freeifaddrs(list);
  return found;
}

TEST_F(NetAddress, TheHostsOwnAddressesAreOnTheLan) {
  test::PrintCapture capture;
  netaddress_t own;
  // Must run before NET_CollectLocalAddresses: once the host's own addresses are recorded they
  // count as local, and the search would find none.
  const bool havePublic = FindPublicOwnAddress(&own);
  NET_CollectLocalAddresses();
  const std::string printed = capture.Text();
  EXPECT_NE(printed.find("Hostname: "), std::string::npos);
  EXPECT_NE(printed.find("IP: 127.0.0.1\n"), std::string::npos) << printed;
  // The recorded masks are all ones: a neighbour of an own address is not matched.
  EXPECT_FALSE(NET_AdrIsLan(Ipv4(192, 0, 2, 77)));
  if (havePublic) {
    // This address lies outside the private ranges, so a match can come just from the recorded
    // list. Hosts without such an address skip this part.
    EXPECT_TRUE(NET_AdrIsLan(own)) << NET_AdrToText(own);
    EXPECT_NE(printed.find(std::string("IP: ") + NET_AdrToText(own) + "\n"), std::string::npos);
  }
}

TEST_F(NetAddress, SystemAddressesRoundTrip) {
  sockaddr_storage s;
  netaddress_t back;
  NET_AdrToSockaddr(Ipv4(1, 2, 3, 4, 27960), &s);
  EXPECT_EQ(s.ss_family, AF_INET);
  NET_SockaddrToAdr(reinterpret_cast<sockaddr*>(&s), &back);
  EXPECT_TRUE(NET_CompareAdrAndPort(back, Ipv4(1, 2, 3, 4, 27960)));

  NET_AdrToSockaddr(OfType(ADDR_BROADCAST), &s);
  EXPECT_EQ(reinterpret_cast<sockaddr_in&>(s).sin_addr.s_addr, INADDR_BROADCAST);

  // A multicast record carries no group address of its own. The conversion takes the host from the
  // shared net_mcastGroup, which must be filled first, and the port from the record.
  inet_pton(AF_INET6, "ff04::6b65:6c76:6f72:6b76", net_mcastGroup.address);
  netaddress_t group = OfType(ADDR_MCAST6);
  group.port = htons(27960);
  NET_AdrToSockaddr(group, &s);
  EXPECT_EQ(s.ss_family, AF_INET6);
  EXPECT_EQ(memcmp(&reinterpret_cast<sockaddr_in6&>(s).sin6_addr, net_mcastGroup.address, 16), 0);
  EXPECT_EQ(reinterpret_cast<sockaddr_in6&>(s).sin6_port, htons(27960));

  // The scope of a link-local sender is kept, through the texts and back to the socket
  // address a reply is sent to.
  sockaddr_in6 scoped;
  memset(&scoped, 0, sizeof(scoped));
  scoped.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fe80::1", &scoped.sin6_addr);
  scoped.sin6_port = htons(27961);
  scoped.sin6_scope_id = 3;
  NET_SockaddrToAdr(reinterpret_cast<sockaddr*>(&scoped), &back);
  EXPECT_EQ(back.scopeId, 3);
  EXPECT_STREQ(NET_AdrToText(back), "fe80::1%3");
  EXPECT_STREQ(NET_AdrToTextWithPort(back), "[fe80::1%3]:27961");
  NET_AdrToSockaddr(back, &s);
  EXPECT_EQ(reinterpret_cast<sockaddr_in6&>(s).sin6_scope_id, 3u);
  // An interface number past what the record holds is not kept cut short.
  scoped.sin6_scope_id = 70000;
  // Keeping the low 16 bits of 70000 would give 4464, which names a different interface. The scope
  // becomes 0 instead, meaning none given.
  NET_SockaddrToAdr(reinterpret_cast<sockaddr*>(&scoped), &back);
  EXPECT_EQ(back.scopeId, 0);
}

TEST_F(NetAddress, ScopedTextsParseAndCompare) {
  netaddress_t a;
  // ASSERT stops the test here, as the later checks would read a record that was not parsed.
  ASSERT_EQ(NET_TextToAdr("[fe80::1%3]:27961", &a, ADDR_ANYFAMILY), 1);
  EXPECT_EQ(a.addrType, ADDR_IPV6);
  EXPECT_EQ(a.scopeId, 3);
  EXPECT_STREQ(NET_AdrToTextWithPort(a), "[fe80::1%3]:27961");
  netaddress_t b;
  ASSERT_EQ(NET_TextToAdr("fe80::1%lo", &b, ADDR_ANYFAMILY), 2);  // an interface by name
  // On Linux the loopback interface "lo" has index 1, so the name turns into that number.
  EXPECT_EQ(b.scopeId, 1);
  EXPECT_FALSE(NET_CompareBaseAdr(a, b));  // one address on two interfaces: two hosts
  // Built with scope 0, which matches any interface; the port must still agree with the one parsed
  // above.
  netaddress_t plain = Ipv6("fe80::1", 27961);
  EXPECT_TRUE(NET_CompareAdrAndPort(a, plain));  // given without its interface: any
  EXPECT_TRUE(NET_AdrIsLan(a));
}

TEST(NetErrors, ErrnoValuesGetTheirWinsockNames) {
  // EAGAIN and EWOULDBLOCK are the same number on Linux, so both rows expect one name. Zero and
  // codes without a listed name, such as ENOENT, give "NO ERROR".
  struct Case {
    int code;
    const char* name;
  } cases[] = {{EAGAIN, "WSAEWOULDBLOCK"},     {EWOULDBLOCK, "WSAEWOULDBLOCK"}, {EADDRINUSE, "WSAEADDRINUSE"},
               {ECONNREFUSED, "WSAECONNREFUSED"}, {EAFNOSUPPORT, "WSAEAFNOSUPPORT"}, {EMSGSIZE, "WSAEMSGSIZE"},
               {EHOSTDOWN, "WSAEHOSTDOWN"},       {0, "NO ERROR"},                 {ENOENT, "NO ERROR"}};
  for (const Case& c : cases) {
    EXPECT_STREQ(NET_ErrnoName(c.code), c.name) << c.code;
  }
  // NET_ErrorText reads errno, so it is set directly before the call; a library call in between
  // could overwrite it.
  errno = EADDRNOTAVAIL;
  EXPECT_STREQ(NET_ErrorText(), "WSAEADDRNOTAVAIL");
  // Resolver codes are numbered separately from errno values, hence a lookup of their own. An
  // unknown code falls back to "NO ERROR" here too.
  EXPECT_STREQ(NET_ResolverErrorName(EAI_NONAME), "WSAHOST_NOT_FOUND");
  EXPECT_STREQ(NET_ResolverErrorName(EAI_AGAIN), "WSATRY_AGAIN");
  EXPECT_STREQ(NET_ResolverErrorName(12345), "NO ERROR");
}

}  // namespace
