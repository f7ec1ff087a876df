// The renderer as the renderer's benchmarks run it: started once on the recording driver
// (calls counted, not kept), SDL's video faked, prints discarded.
#pragma once

#include "common/cvar.h"
#include "renderer/r_local.h"
#include "support/engine_fixture.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/renderer_host.h"

namespace bench {

struct renderer_t {
  struct quiet_t {
    quiet_t() { test::DiscardPrints(); }
  } quiet;
  test::RendererHost host;
  test::FakeSdlVideo sdl;
  test::GlRecorder gl;
  gfxconfig_t config{};
  const renderexports_t* re = nullptr;
  // With vertexLight the level's shaders are made vertex-lit, as `r_vertexLight 1` makes them.
  explicit renderer_t(bool vertexLight = false) {
    gl.record = false;
    re = host.Load();
    if (vertexLight) {
      Cvar_Get("r_vertexLight", "1", 0);
      Cvar_SetForced("r_vertexLight", "1");
    }
    re->prepareRegistration(&config);
  }
};

}  // namespace bench
