// Decal mark queries on the drawn level of the level writer (loaded once), with polygons,
// projections and capacities read from the input: any point count, any floats (huge, not
// numbers), capacities from none to more than the buffers. Nothing may crash or write past
// the capacities, and the fragments must lie inside the points written.
#include <vector>

#include "fuzz_drawn_world.h"
#include "renderer/r_marks.h"

// Input: point count, point capacity, fragment capacity (one byte each), the projection
// (3 floats), then the points (3 floats each; missing bytes read as 0).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::LoadDrawnWorld();
  if (size < 3) return 0;
  fuzz::reader_t in{data, size};
  const int count = in.Byte() % 80;
  const int maxPoints = in.Byte();
  const int maxFragments = in.Byte() % 80;
  float projection[3];
  for (float& v : projection) v = in.Float();
  std::vector<float> polygon(static_cast<size_t>(count) * 3 + 3);
  for (size_t i = 0; i < static_cast<size_t>(count) * 3; i++) polygon[i] = in.Float();
  // Buffers of exactly the capacities, so that the sanitizer sees any write past them.
  std::vector<float> points(static_cast<size_t>(maxPoints) * 3);
  std::vector<decalfragment_t> fragments(static_cast<size_t>(maxFragments));
  const int n = RE_MarkDecalFragments(count, reinterpret_cast<const float(*)[3]>(polygon.data()), projection,
                                      maxPoints, reinterpret_cast<float(*)[3]>(points.data()), maxFragments,
                                      fragments.data());
  fuzz::Check(n >= 0 && n <= maxFragments);
  int used = 0;
  for (int i = 0; i < n; i++) {
    fuzz::Check(fragments[static_cast<size_t>(i)].firstPoint == used);
    used += fragments[static_cast<size_t>(i)].pointCount;
    fuzz::Check(fragments[static_cast<size_t>(i)].pointCount >= 1 && used <= maxPoints);
  }
  return 0;
}
