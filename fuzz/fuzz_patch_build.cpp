// Patch building from arbitrary control points and sizes. Bad sizes end in drop errors;
// anything built must only refer to its own planes, and every facet must close on its
// reversed surface plane.
//
// Input: width byte, height byte, point mode byte, then the points. A size byte below 160
// gives size 3 or 5; 160..223 one of the sizes the builder refuses (below 3, or even); 224
// on an odd size past the grid limit, 131..193. Mode 0: int16 coordinates, full scale
// POINT_REACH; mode 1: raw float bits, finite ones folded into +-POINT_REACH (infinities
// and NaNs pass as they are); otherwise a 12-unit grid whose points are moved by signed
// bytes, full scale POINT_REACH.
//
// Sizes and reach are kept small so that an input costs milliseconds, not a second: the
// builder refines a curve until it lies within 16 units of its chords, every facet searches
// the whole plane table, and a far-flung control point refines the grid to its limit. The
// big grids and full tables are the unit tests' business.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "collision/cm_patch.h"
#include "common/error.h"
#include "common/memory/hunk.h"
#include "fuzz_support.h"

namespace {

constexpr float POINT_REACH = 24;

int SizeFromByte(uint8_t b) {
  if (b < 160) {
    return 3 + 2 * (b % 2);
  }
  if (b < 224) {
    static const int refused[] = {-4, -1, 0, 1, 2, 4, 6, 8};
    return refused[(b - 160) % 8];
  }
  return 131 + 2 * (b - 224);
}

class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Take(void* out, size_t n) {
    if (offset_ + n > size_) {
      memset(out, 0, n);
      return false;
    }
    memcpy(out, data_ + offset_, n);
    offset_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

void CheckCollider(const patchcollider_t* pc) {
  fuzz::Check(pc->planeCount >= 0 && pc->planeCount <= MAX_PATCH_PLANES);
  fuzz::Check(pc->facetCount >= 0 && pc->facetCount <= MAX_FACETS);
  for (int f = 0; f < pc->facetCount; f++) {
    const facetrec_t& facet = pc->facets[f];
    fuzz::Check(facet.surfacePlane >= 0 && facet.surfacePlane < pc->planeCount && facet.borderCount >= 1);
    for (int k = 0; k < facet.borderCount; k++) {
      fuzz::Check(facet.borderPlanes[k] >= 0 && facet.borderPlanes[k] < pc->planeCount);
    }
    fuzz::Check(facet.borderPlanes[facet.borderCount - 1] == facet.surfacePlane);
    fuzz::Check(facet.borderInward[facet.borderCount - 1] == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  test::StartHunk();
  test::DiscardPrints();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) {
    return 0;
  }
  const int width = SizeFromByte(data[0]);
  const int height = SizeFromByte(data[1]);
  const int mode = data[2];
  InputReader input(data + 3, size - 3);

  // The size checks come before any point is read, so bad sizes get a token buffer.
  const bool readable = width > 0 && height > 0 && width <= MAX_GRID_SIZE && height <= MAX_GRID_SIZE;
  std::vector<float> coords(readable ? static_cast<size_t>(width * height * 3) : 3);
  for (size_t n = 0; n < coords.size(); n++) {
    if (mode == 0) {
      int16_t v;
      input.Take(&v, sizeof(v));
      coords[n] = static_cast<float>(v) * (POINT_REACH / 32768);
    } else if (mode == 1) {
      float v;
      input.Take(&v, sizeof(v));
      coords[n] = std::isfinite(v) ? std::fmod(v, POINT_REACH) : v;
    } else {
      int8_t v;
      input.Take(&v, sizeof(v));
      const int column = static_cast<int>(n / 3) % (width > 0 ? width : 1);
      const int row = static_cast<int>(n / 3) / (width > 0 ? width : 1);
      const float base = n % 3 == 0 ? 12.0f * column : n % 3 == 1 ? 12.0f * row : 0.0f;
      coords[n] = base + static_cast<float>(v) * (POINT_REACH / 128);
    }
  }

  Com_ResetErrorHistory();
  Com_WithRecoveryPoint([&] {
    const patchcollider_t* pc = CM_GeneratePatchFacets(width, height, reinterpret_cast<const vec3f_t*>(coords.data()));
    CheckCollider(pc);
  });
  Hunk_Clear();
  return 0;
}
