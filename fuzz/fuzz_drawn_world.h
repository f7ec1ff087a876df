// The drawn level of the level writer, for the fuzz targets that query a loaded level: the
// renderer started once on the recording driver with the level (FUZZ_WORLD_LEVEL, set by
// the build) loaded.
#pragma once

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
    const std::vector<uint8_t> bytes = ReadWholeFile(FUZZ_WORLD_LEVEL);
    R_LoadWorldFromMemory("maps/fuzz.bsp", bytes.data(), static_cast<int>(bytes.size()));
    return w;
  }();
  (void)world;
}

}  // namespace fuzz
