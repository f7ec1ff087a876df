// The real renderer with no display, for fuzz targets and benchmarks: SDL's video faked, a
// GL driver that only counts its calls, and the engine's prints discarded. One a process.
#pragma once

#include "renderer/renderer_api.h"
#include "support/engine_fixture.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/renderer_host.h"

namespace test {

struct HeadlessRenderer {
  // Discards the prints before anything starts.
  struct quiet_t {
    quiet_t() { DiscardPrints(); }
  } quiet;
  RendererHost host;
  FakeSdlVideo sdl;
  GlRecorder gl;
  const renderexports_t* re = nullptr;
  gfxconfig_t config{};

  // Loads the renderer's table and, when asked, starts it (an error of the start unwinds to
  // here and leaves it stopped).
  explicit HeadlessRenderer(bool start = true) {
    gl.record = false;
    re = host.Load();
    if (start) {
      Start();
    }
  }
  void Start() {
    CatchError([&] { re->prepareRegistration(&config); });
  }
  // Runs an input's calls a step at a time until the input ends; a step that raised an
  // engine error gives back the temporary memory it held, as the engine's unwind would.
  template <class Input, class Step>
  void RunSteps(Input& in, Step&& step) {
    while (in.More()) {
      if (CatchError([&] { step(in); }) >= 0) {
        host.DropTemp();
      }
    }
  }
};

}  // namespace test
