// A frame with 128 light flares beside the same frame without any: begin, clear, the view's
// flares queued by their surfaces, each one's depth read back, faded and drawn, and swap.
// Through a real driver it needs a display (run by hand, e.g. under Xvfb with llvmpipe):
//   LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe xvfb-run -a build/release/bench_render_flares
// and with TAZU_BENCH_COUNTING set, GL only counts its calls (the flares' own work alone).
// The figures and their ratio are printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/cvar.h"
#include "renderer/r_flares.h"
#include "renderer/r_local.h"
#include "renderer/r_surface.h"
#include "renderer/r_world.h"
#include "support/eye_view.h"
#include "support/headless_renderer.h"
#include "support/renderer_host.h"
#include "support/services.h"

namespace {

constexpr int FLARES = MAX_FLARE_SLOTS;
constexpr float NEAR_CLIP = 4.0f;
constexpr float FAR_CLIP = 4096.0f;

double nanosPerFrame[2];  // without and with flares

struct Renderer {
  std::unique_ptr<test::HeadlessRenderer> counting;
  std::unique_ptr<test::RendererHost> windowed;
  const renderexports_t* re = nullptr;

  Renderer() {
    const char* script = "flareShader\n{\n{\nmap $whiteimage\nblendfunc add\nrgbGen vertex\n}\n}\n";
    if (getenv("TAZU_BENCH_COUNTING")) {
      counting = std::make_unique<test::HeadlessRenderer>(false);
      counting->host.files["scripts/flare.shader"] = script;
      counting->Start();
      re = counting->re;
      // Nothing in front of the flares: the depth read answers the far plane.
      counting->gl.readPixelsPixel = [](int, int, int c) {
        const float far = 1.0f;
        uint8_t bytes[4];
        memcpy(bytes, &far, 4);
        return bytes[c];
      };
    } else {
      test::DiscardPrints();
      windowed = std::make_unique<test::RendererHost>();
      windowed->files["scripts/flare.shader"] = script;
      for (const auto& [name, value] : {std::pair{"r_fullscreen", "0"}, std::pair{"r_mode", "3"},
                                        std::pair{"r_swapInterval", "0"}}) {
        Cvar_Get(name, value, 0);
        Cvar_SetForced(name, value);
      }
      re = windowed->Load();
      gfxconfig_t config;
      if (test::CatchError([&] { re->prepareRegistration(&config); }) != -1) {
        fprintf(stderr, "no window: %s\n", windowed->lastError.c_str());
        exit(1);
      }
    }
    Cvar_SetForced("r_flares", "1");
  }
};

Renderer& R() {
  static Renderer* renderer = new Renderer;
  return *renderer;
}

// 128 flares spread over the view, 16 across and 8 down.
std::vector<flaresurface_t> Flares() {
  std::vector<flaresurface_t> flares(FLARES);
  for (int i = 0; i < FLARES; i++) {
    flaresurface_t& f = flares[i];
    f.surfaceType = STYPE_FLARE;
    f.origin[0] = 500;
    f.origin[1] = 450 - 60.0f * static_cast<float>(i % 16);
    f.origin[2] = 280 - 80.0f * static_cast<float>(i / 16);
    f.normal[0] = -1;
    f.color[0] = f.color[1] = f.color[2] = 0.5f;
  }
  return flares;
}

void BM_Frame(benchmark::State& state) {
  Renderer& r = R();
  const bool withFlares = state.range(0) != 0;
  std::vector<flaresurface_t> flares = Flares();
  R_ResetFlares();
  int frame = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    r.re->beginFrame(0);
    GL_State(GLSTATE_DEPTH_WRITE);
    gl.Clear(GL_DEPTH_BUFFER_BIT);
    test::LookAlongX(backEnd.view, 640, 480, NEAR_CLIP, FAR_CLIP);
    backEnd.view.frameCount = ++frame;
    backEnd.scene.time = frame * 16;
    if (withFlares) {
      for (flaresurface_t& f : flares) RB_QueueFlare(&f, 0, f.origin, f.color, f.normal);
      RB_RenderFlares();
    }
    r.re->finishFrame(nullptr, nullptr);
  }
  const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  nanosPerFrame[withFlares] = state.iterations() ? elapsed / static_cast<double>(state.iterations()) : 0;
  int drawn = 0;
  for (const lightflare_t* f = rflares.active; f; f = f->next) drawn += f->drawIntensity > 0;
  state.counters["flares drawn"] = drawn;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->ArgName("flares")->Unit(benchmark::kMicrosecond);

struct Summary {
  ~Summary() {
    if (nanosPerFrame[0] > 0 && nanosPerFrame[1] > 0) {
      printf("frame with %d flares %.1f us, without %.1f us: %.2fx the time\n", FLARES, nanosPerFrame[1] / 1000,
             nanosPerFrame[0] / 1000, nanosPerFrame[1] / nanosPerFrame[0]);
    }
  }
} summary;

}  // namespace
