// The model file checks on hostile bytes: whatever they accept is walked here record by
// record, every triangle, vertex and weight read from a copy of exactly the kept size, so
// that a check that lets any offset or count point outside shows up as a read past the end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "renderer/r_model_check.h"

namespace {

int32_t Int(const std::vector<uint8_t>& b, int64_t at) {
  int32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

uint32_t WalkMesh(const std::vector<uint8_t>& b) {
  uint32_t sum = 0;
  const int32_t frames = Int(b, 76);
  int64_t surface = Int(b, 100);
  for (int32_t s = 0; s < Int(b, 84); s++) {
    const int32_t vertexes = Int(b, surface + 80);
    for (int32_t t = 0; t < 3 * Int(b, surface + 84); t++) {
      const int32_t index = Int(b, surface + Int(b, surface + 88) + 4 * t);
      fuzz::Check(index >= 0 && index < vertexes);
      sum += static_cast<uint32_t>(Int(b, surface + Int(b, surface + 96) + 8 * index));  // its s
      if (frames > 0) {
        sum += b[static_cast<size_t>(surface + Int(b, surface + 100) + 8 * (int64_t{frames - 1} * vertexes + index) + 7)];
      }
    }
    for (int32_t k = 0; k < Int(b, surface + 76); k++) {
      sum += b[static_cast<size_t>(surface + Int(b, surface + 92) + 68 * k + 67)];
    }
    surface += Int(b, surface + 104);
  }
  if (frames > 0) {
    sum += b[static_cast<size_t>(Int(b, 92) + 56 * int64_t{frames} - 1)];
  }
  return sum;
}

uint32_t WalkSkeletal(const std::vector<uint8_t>& b) {
  uint32_t sum = 0;
  const int32_t bones = Int(b, 76);
  fuzz::Check(bones >= 0 && bones <= SKELETAL_MAX_BONES);
  int64_t lod = Int(b, 92);
  for (int32_t l = 0; l < Int(b, 88); l++) {
    int64_t surface = lod + Int(b, lod + 4);
    for (int32_t s = 0; s < Int(b, lod); s++) {
      fuzz::Check(surface + Int(b, surface + 136) == 0);
      int64_t vertex = surface + Int(b, surface + 144);
      for (int32_t v = 0; v < Int(b, surface + 140); v++) {
        const int32_t weights = Int(b, vertex + 20);
        for (int32_t w = 0; w < weights; w++) {
          const int32_t bone = Int(b, vertex + 24 + 20 * int64_t{w});
          fuzz::Check(bone >= 0 && bone < bones);
          sum += static_cast<uint32_t>(Int(b, vertex + 24 + 20 * int64_t{w} + 16));
        }
        vertex += 24 + 20 * int64_t{weights};
      }
      for (int32_t t = 0; t < 3 * Int(b, surface + 148); t++) {
        const int32_t index = Int(b, surface + Int(b, surface + 152) + 4 * t);
        fuzz::Check(index >= 0 && index < Int(b, surface + 140));
      }
      surface += Int(b, surface + 164);
    }
    lod += Int(b, lod + 8);
  }
  const int32_t frames = Int(b, 72);
  if (frames > 0) {
    sum += b[static_cast<size_t>(Int(b, 84) + (40 + 48 * int64_t{bones}) * frames - 1)];
  }
  return sum;
}

volatile uint32_t sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char why[128];
  const std::vector<uint8_t> file(data, data + size);
  for (int skeletal = 0; skeletal < 2; skeletal++) {
    const bool accepted = skeletal ? R_CheckSkeletalFile(file.data(), static_cast<int64_t>(size), why, sizeof(why))
                                   : R_CheckMeshFile(file.data(), static_cast<int64_t>(size), why, sizeof(why));
    if (!accepted) {
      fuzz::Check(memchr(why, 0, sizeof(why)) != nullptr && why[0]);
      continue;
    }
    // What the loader keeps: the first end-offset bytes, in a block of exactly that size.
    const int32_t end = Int(file, skeletal ? 96 : 104);
    const std::vector<uint8_t> kept(file.begin(), file.begin() + end);
    sink = skeletal ? WalkSkeletal(kept) : WalkMesh(kept);
  }
  return 0;
}
