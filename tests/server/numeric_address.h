// Numeric address texts only, for tests and fuzzing of the ban file: no host lookups for the
// texts that do not parse.
#pragma once

#include <arpa/inet.h>

#include "common/net/net.h"

namespace svtest {

inline int NumericAddress(const char* text, netaddress_t* out) {
  *out = netaddress_t{};
  if (inet_pton(AF_INET, text, out->ipv4) == 1) {
    out->addrType = ADDR_IPV4;
    return 1;
  }
  if (inet_pton(AF_INET6, text, out->ipv6) == 1) {
    out->addrType = ADDR_IPV6;
    return 1;
  }
  return 0;
}

}  // namespace svtest
