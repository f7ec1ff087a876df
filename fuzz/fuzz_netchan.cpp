// The channel's receive path (sequence numbers, fragments, reassembly) fed arbitrary
// datagrams. The input is a series of records: one control byte (bit 0: the server's or the
// client's end; bits 1-2: which receive buffer size), a 16-bit little-endian length, and
// that many datagram bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/events.h"
#include "common/net/netchan.h"
#include "fuzz_support.h"

namespace {

// A buffer just big enough for a whole reassembled message, one a byte short of it, the
// engine's receive size and the size of one built datagram.
constexpr int bufferSizes[4] = {MAX_MSGLEN + 4, MAX_MSGLEN + 3, PACKET_BUFFER_SIZE, MAX_PACKETLEN};

void StartOnce() {
  static bool started = false;
  if (started) {
    return;
  }
  started = true;
  test::StartCoreServices();
  test::DiscardPrints();
  Netchan_RegisterCvars(0x1234);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartOnce();
  static netchannel_t channels[2];
  netaddress_t remote;
  memset(&remote, 0, sizeof(remote));
  remote.addrType = ADDR_IPV4;
  Netchan_Open(SIDE_SERVER, &channels[SIDE_SERVER], remote, 0x1234);
  Netchan_Open(SIDE_CLIENT, &channels[SIDE_CLIENT], remote, 0);

  size_t at = 0;
  while (at + 3 <= size) {
    const int control = data[at];
    const int length = data[at + 1] | (data[at + 2] << 8);
    at += 3;
    const int available = static_cast<int>(size - at);
    const int take = length < available ? length : available;
    const int maxsize = bufferSizes[(control >> 1) & 3];
    if (take >= maxsize) {
      at += take;
      continue;  // the socket layer refuses a datagram that fills its buffer
    }
    // An exact-size heap block, so that any write past maxsize is caught.
    auto* buffer = static_cast<uint8_t*>(malloc(maxsize));
    memcpy(buffer, data + at, take);
    at += take;
    msg_t msg;
    memset(&msg, 0, sizeof(msg));
    msg.data = buffer;
    msg.maxsize = maxsize;
    msg.size = take;
    netchannel_t& channel = channels[(control & 1) ? SIDE_CLIENT : SIDE_SERVER];
    // A header cut short leaves the read position past the end, which the readers behind
    // it answer with their past-the-end values; a whole message must fit its buffer.
    fuzz::Check(!Netchan_AcceptPacket(&channel, &msg) || msg.size <= msg.maxsize);
    fuzz::Check(channel.fragmentLength >= 0 && channel.fragmentLength <= MAX_MSGLEN);
    free(buffer);
  }
  return 0;
}
