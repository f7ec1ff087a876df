// The command-line splitter over arbitrary text: the lines stay inside the buffer, there are
// 1 to 32 of them, and together with their terminators they cover the text.
#include <cstdlib>
#include <cstring>

#include "common/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char line[1024];
  const size_t n = size < sizeof(line) - 1 ? size : sizeof(line) - 1;
  memcpy(line, data, n);
  line[n] = '\0';
  const size_t length = strlen(line);
  Com_SplitStartupLine(line);
  const int count = Com_StartupLineCount();
  if (count < 1 || count > MAX_STARTUP_LINES) {
    abort();
  }
  size_t covered = 0;
  for (int i = 0; i < count; i++) {
    const char* piece = Com_StartupLine(i);
    if (piece < line || piece > line + length) {
      abort();
    }
    covered += strlen(piece) + (i + 1 < count ? 1 : 0);
  }
  if (covered != length) {
    abort();
  }
  return 0;
}
