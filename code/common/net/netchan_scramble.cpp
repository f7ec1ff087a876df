// The payload scrambling shared by the client's and the server's channels: a key byte that
// each message derives afresh from values both ends hold, run along a reliable command's
// text. It keeps casual eyes off the payload; it is no secret.
#include <cstring>

#include "common/net/netchan.h"

namespace {

// Long payloads (whole snapshots) take the key stream from a block worked out once: the
// text's characters repeat every len bytes and the shift every 2, so what each step XORs
// into the key repeats every lcm(len, 2) bytes, and since that span XORs the same value into
// the key each time, the key itself repeats every twice that span.
constexpr int LONGEST_PERIODIC_TEXT = 1024;
constexpr int SHORTEST_BLOCK = 256;
constexpr int BLOCK_ROOM = 4 * LONGEST_PERIODIC_TEXT + SHORTEST_BLOCK;
constexpr int SHORTEST_BLOCKED_PAYLOAD = 1024;

// Scrambles bytes[0 .. size - start) as the payload bytes start .. size - 1.
void XorScalar(uint8_t* bytes, int start, int size, int key, const char* text) {
  int j = 0;
  for (int i = start; i < size; i++) {
    if (!text[j]) {
      j = 0;
    }
    int c = static_cast<uint8_t>(text[j]);
    // An empty text stays at its terminator rather than reading past it.
    j = c ? j + 1 : 0;
    if (c > 127 || c == '%') {
      c = '.';
    }
    key ^= (c << (i & 1)) & 0xFF;
    bytes[i - start] = static_cast<uint8_t>(bytes[i - start] ^ key);
  }
}

}  // namespace

void Netchan_XorPayload(uint8_t* data, int start, int size, int key, const char* text) {
  key &= 0xFF;
  const size_t length = strnlen(text, LONGEST_PERIODIC_TEXT + 1);
  if (size - start < SHORTEST_BLOCKED_PAYLOAD || length > LONGEST_PERIODIC_TEXT) {
    XorScalar(data + start, start, size, key, text);
    return;
  }
  const int keyPeriod = 2 * (length % 2 ? 2 * static_cast<int>(length) : length ? static_cast<int>(length) : 1);
  int blockLength = keyPeriod;
  while (blockLength < SHORTEST_BLOCK) {
    blockLength += keyPeriod;
  }
  // The key stream itself, for the block's bytes from start on (zeros XORed with the keys).
  uint8_t block[BLOCK_ROOM];
  memset(block, 0, static_cast<size_t>(blockLength));
  XorScalar(block, start, start + blockLength, key, text);
  for (int at = start; at < size; at += blockLength) {
    const int count = size - at < blockLength ? size - at : blockLength;
    uint8_t* out = data + at;
    for (int k = 0; k < count; k++) {
      out[k] ^= block[k];
    }
  }
}
