// Helpers shared by the fuzz targets: the engine bring-up of support/services.h, a failed
// property as a crash that the fuzzer reports, a file read whole, and a reader of the input
// as bytes, little-endian words and floats (zero past its end).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/services.h"

namespace fuzz {

inline void Check(bool condition) {
  if (!condition) {
    abort();
  }
}

// The bytes of a file the target's build made (a level, say); a crash when it is missing.
inline std::vector<uint8_t> ReadWholeFile(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path, "rb");
  Check(f != nullptr);
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return bytes;
}

struct reader_t {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  float Float() {
    const int32_t bits = Int();
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
  }
};

}  // namespace fuzz
