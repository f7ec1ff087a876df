// The drawn level of the level writer, for the fuzz targets that query a loaded level: the
// renderer started once on the recording driver with the level (FUZZ_WORLD_LEVEL, set by
// the build) loaded; and the little-endian float at an offset of the input, zeros past its
// end.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "renderer/r_bsp_local.h"
#include "support/engine_fixture.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/renderer_host.h"

namespace fuzz {

inline void LoadDrawnWorld() {
  struct world_t {
    test::RendererHost host;
    test::FakeSdlVideo sdl;
    test::GlRecorder gl;
    gfxconfig_t config{};
  };
  static world_t* world = [] {
    test::DiscardPrints();
    world_t* w = new world_t;
    w->gl.record = false;
    const renderexports_t* re = w->host.Load();
    re->prepareRegistration(&w->config);
    std::vector<uint8_t> bytes;
    FILE* f = fopen(FUZZ_WORLD_LEVEL, "rb");
    Check(f != nullptr);
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    R_LoadWorldFromMemory("maps/fuzz.bsp", bytes.data(), static_cast<int>(bytes.size()));
    return w;
  }();
  (void)world;
}

inline float FloatAt(const uint8_t* data, size_t size, size_t at) {
  uint8_t bytes[4] = {};
  for (size_t i = 0; i < 4; i++) bytes[i] = at + i < size ? data[at + i] : 0;
  float f;
  memcpy(&f, bytes, 4);
  return f;
}

}  // namespace fuzz
