// Helpers shared by the fuzz targets: engine prints swallowed, and a failed property as a
// crash that the fuzzer reports.
#pragma once

#include <cstdlib>

#include "common/print.h"

namespace fuzz {

inline void DiscardPrints(char* buffer) { buffer[0] = '\0'; }

// Sends everything Com_Print says into a buffer that is thrown away (once per process).
inline void QuietPrints() {
  static char buffer[4096];
  static bool started = false;
  if (!started) {
    started = true;
    Com_BeginPrintCapture(buffer, sizeof(buffer), DiscardPrints);
  }
}

inline void Check(bool condition) {
  if (!condition) {
    abort();
  }
}

}  // namespace fuzz
