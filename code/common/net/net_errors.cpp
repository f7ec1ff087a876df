// Names for socket and resolver errors. The messages the network layer prints name errors
// by their Winsock constants (WSAEWOULDBLOCK, WSAECONNRESET, ...), so the system's errno and
// resolver codes are translated into those names here.
#include <netdb.h>

#include <cerrno>

#include "common/net/net_sys.h"

namespace {

struct errorname_t {
  int code;
  const char* name;
};

// errno values with a Winsock counterpart. EAGAIN and EWOULDBLOCK are the same value here;
// listing it once keeps the table free of duplicate keys on every libc.
constexpr errorname_t errnoNames[] = {
    {EINTR, "WSAEINTR"},
    {EBADF, "WSAEBADF"},
    {EACCES, "WSAEACCES"},
    {EFAULT, "WSAEFAULT"},
    {EINVAL, "WSAEINVAL"},
    {EMFILE, "WSAEMFILE"},
    {EAGAIN, "WSAEWOULDBLOCK"},
    {EINPROGRESS, "WSAEINPROGRESS"},
    {EALREADY, "WSAEALREADY"},
    {ENOTSOCK, "WSAENOTSOCK"},
    {EDESTADDRREQ, "WSAEDESTADDRREQ"},
    {EMSGSIZE, "WSAEMSGSIZE"},
    {EPROTOTYPE, "WSAEPROTOTYPE"},
    {ENOPROTOOPT, "WSAENOPROTOOPT"},
    {EPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
    {ESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"},
    {EOPNOTSUPP, "WSAEOPNOTSUPP"},
    {EPFNOSUPPORT, "WSAEPFNOSUPPORT"},
    {EAFNOSUPPORT, "WSAEAFNOSUPPORT"},
    {EADDRINUSE, "WSAEADDRINUSE"},
    {EADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
    {ENETDOWN, "WSAENETDOWN"},
    {ENETUNREACH, "WSAENETUNREACH"},
    {ENETRESET, "WSAENETRESET"},
    {ECONNABORTED, "WSAECONNABORTED"},
    {ECONNRESET, "WSAECONNRESET"},
    {ENOBUFS, "WSAENOBUFS"},
    {EISCONN, "WSAEISCONN"},
    {ENOTCONN, "WSAENOTCONN"},
    {ESHUTDOWN, "WSAESHUTDOWN"},
    {ETOOMANYREFS, "WSAETOOMANYREFS"},
    {ETIMEDOUT, "WSAETIMEDOUT"},
    {ECONNREFUSED, "WSAECONNREFUSED"},
    {ELOOP, "WSAELOOP"},
    {ENAMETOOLONG, "WSAENAMETOOLONG"},
    {EHOSTDOWN, "WSAEHOSTDOWN"},
};

// getaddrinfo results in the place of the old host-lookup codes.
constexpr errorname_t resolverNames[] = {
    {EAI_NONAME, "WSAHOST_NOT_FOUND"},
    {EAI_AGAIN, "WSATRY_AGAIN"},
    {EAI_FAIL, "WSANO_RECOVERY"},
    {EAI_NODATA, "WSANO_DATA"},
    {EAI_ADDRFAMILY, "WSANO_DATA"},
};

template <size_t N>
const char* Lookup(const errorname_t (&table)[N], int code) {
  for (const errorname_t& entry : table) {
    if (entry.code == code) {
      return entry.name;
    }
  }
  return "NO ERROR";
}

}  // namespace

const char* NET_ErrnoName(int code) { return Lookup(errnoNames, code); }

const char* NET_ResolverErrorName(int code) { return Lookup(resolverNames, code); }

const char* NET_ErrorText() { return NET_ErrnoName(errno); }
