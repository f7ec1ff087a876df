// The renderer as the renderer's benchmarks run it: started once on the recording driver
// (calls counted, not kept), SDL's video faked, prints discarded.
#pragma once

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
  renderer_t() {
    gl.record = false;
    re = host.Load();
    re->prepareRegistration(&config);
  }
};

}  // namespace bench
