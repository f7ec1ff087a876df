// Decal mark queries on the drawn level of the level writer (loaded once), with polygons,
// projections and capacities read from the input: any point count, any floats (huge, not
// numbers), capacities from none to more than the buffers. Nothing may crash or write past
// the capacities, and the fragments must lie inside the points written.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_marks.h"
#include "support/engine_fixture.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/renderer_host.h"

namespace {

struct world_t {
  test::RendererHost host;
  test::FakeSdlVideo sdl;
  test::GlRecorder gl;
  gfxconfig_t config{};
};

std::vector<uint8_t> ReadLevel() {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(FUZZ_WORLD_LEVEL, "rb");
  fuzz::Check(f != nullptr);
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return bytes;
}

void World() {
  static world_t* world = [] {
    test::DiscardPrints();
    world_t* w = new world_t;
    w->gl.record = false;
    const renderexports_t* re = w->host.Load();
    re->prepareRegistration(&w->config);
    const std::vector<uint8_t> bytes = ReadLevel();
    R_LoadWorldFromMemory("maps/fuzz.bsp", bytes.data(), static_cast<int>(bytes.size()));
    return w;
  }();
  (void)world;
}

float FloatAt(const uint8_t* data, size_t size, size_t at) {
  uint8_t bytes[4] = {};
  for (size_t i = 0; i < 4; i++) bytes[i] = at + i < size ? data[at + i] : 0;
  float f;
  memcpy(&f, bytes, 4);
  return f;
}

}  // namespace

// Input: point count, point capacity, fragment capacity (one byte each), the projection
// (3 floats), then the points (3 floats each; missing bytes read as 0).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World();
  if (size < 3) return 0;
  const int count = data[0] % 80;
  const int maxPoints = data[1];
  const int maxFragments = data[2] % 80;
  float projection[3];
  for (int k = 0; k < 3; k++) projection[k] = FloatAt(data, size, 3 + 4 * static_cast<size_t>(k));
  std::vector<float> polygon(static_cast<size_t>(count) * 3 + 3);
  for (size_t i = 0; i < static_cast<size_t>(count) * 3; i++) polygon[i] = FloatAt(data, size, 15 + 4 * i);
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
