// The level queries a client may make at any point: RE_PointsInPVS and RE_LightAtPoint on a
// drawn level of the level writer (loaded once), at points and pairs read from the input
// (any floats: outside the world, huge, not numbers). Nothing may crash or read outside the
// level; answers are 0 or 1.
#include <cstring>

#include "fuzz_support.h"
#include "renderer/r_bsp_local.h"
#include "renderer/r_light.h"
#include "renderer/r_world_query.h"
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

world_t* World() {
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
  return world;
}

float FloatAt(const uint8_t* data, size_t size, size_t at) {
  uint8_t bytes[4] = {};
  for (size_t i = 0; i < 4; i++) bytes[i] = at + i < size ? data[at + i] : 0;
  float f;
  memcpy(&f, bytes, 4);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World();
  for (size_t at = 0; at < size; at += 24) {
    float a[3];
    float b[3];
    for (int k = 0; k < 3; k++) {
      a[k] = FloatAt(data, size, at + 4 * k);
      b[k] = FloatAt(data, size, at + 12 + 4 * k);
    }
    const int visible = RE_PointsInPVS(a, b);
    fuzz::Check(visible == 0 || visible == 1);
    float ambient[3];
    float directed[3];
    float direction[3];
    fuzz::Check(RE_LightAtPoint(a, ambient, directed, direction) == 1);
  }
  return 0;
}
