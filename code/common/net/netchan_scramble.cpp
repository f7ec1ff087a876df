// The payload scrambling shared by the client's and the server's channels: a key byte that
// each message derives afresh from values both ends hold, run along a reliable command's
// text. It keeps casual eyes off the payload; it is no secret.
#include "common/net/netchan.h"

void Netchan_XorPayload(uint8_t* data, int start, int size, int key, const char* text) {
  int j = 0;
  key &= 0xFF;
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
    data[i] = static_cast<uint8_t>(data[i] ^ key);
  }
}
