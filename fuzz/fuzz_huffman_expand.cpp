// The tail of a connection request from a stranger, expanded in place the way the server
// does from byte 12. The first two input bytes give the spare capacity of the buffer. The
// expansion must stay inside the buffer; compressing what came out and expanding it again
// must give the same bytes, unless compressing refuses for want of room.
#include <cstring>
#include <vector>

#include "common/msg/huffman.h"
#include "common/msg/msg.h"
#include "fuzz_support.h"

namespace {

constexpr int HEADER = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) {
    return 0;
  }
  const int spare = (data[0] << 8 | data[1]) % 4096;
  const int tail = static_cast<int>(size) - 2;
  const int capacity = HEADER + tail + spare;

  std::vector<uint8_t> bytes(static_cast<size_t>(capacity), 0);
  memset(bytes.data(), 0xFF, HEADER);
  memcpy(bytes.data() + HEADER, data + 2, static_cast<size_t>(tail));
  msg_t msg;
  MSG_InitRawBuffer(&msg, bytes.data(), capacity);
  msg.size = HEADER + tail;
  Huffman_ExpandMessage(&msg, HEADER);
  fuzz::Check(msg.size <= capacity && msg.size >= HEADER);

  const std::vector<uint8_t> expanded(bytes.begin(), bytes.begin() + msg.size);
  if (!Huffman_CompressMessage(&msg, HEADER)) {
    fuzz::Check(msg.hasOverflowed && memcmp(bytes.data(), expanded.data(), expanded.size()) == 0);
    return 0;
  }
  Huffman_ExpandMessage(&msg, HEADER);
  fuzz::Check(msg.size == static_cast<int>(expanded.size()) &&
              memcmp(bytes.data(), expanded.data(), expanded.size()) == 0);
  return 0;
}
