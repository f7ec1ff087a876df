// Helpers shared by the fuzz targets: the engine bring-up of support/services.h, and a
// failed property as a crash that the fuzzer reports.
#pragma once

#include <cstdlib>

#include "support/services.h"

namespace fuzz {

inline void Check(bool condition) {
  if (!condition) {
    abort();
  }
}

}  // namespace fuzz
