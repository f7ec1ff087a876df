// An empty frame of the renderer (begin, clear, finish, swap) against a plain SDL and GL loop
// that clears and swaps a window of the same size. Needs a display; run by hand, e.g.:
//   LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe xvfb-run -a build/release/bench_render_frame
// The ratio of the two is printed at the end (the renderer should keep at least 0.95x).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "common/cvar.h"
#include "renderer/r_local.h"
#include "sdl/sdl_glvideo.h"
#include "support/renderer_host.h"
#include "support/services.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

double rendererFrame;  // nanoseconds a frame
double plainFrame;

double NanosPerFrame(std::chrono::steady_clock::time_point start, int64_t frames) {
  const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return frames ? elapsed / static_cast<double>(frames) : 0.0;
}

void BM_RendererEmptyFrame(benchmark::State& state) {
  test::DiscardPrints();
  test::RendererHost host;
  for (const auto& [name, value] : {std::pair{"r_fullscreen", "0"}, std::pair{"r_mode", "3"},
                                    std::pair{"r_clear", "1"}, std::pair{"r_swapInterval", "0"}}) {
    Cvar_Get(name, value, 0);
    Cvar_SetForced(name, value);
  }
  const renderexports_t* re = host.Load();
  gfxconfig_t config;
  re->prepareRegistration(&config);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    re->beginFrame(0);
    re->finishFrame(nullptr, nullptr);
  }
  rendererFrame = NanosPerFrame(start, state.iterations());
  re->shutdown(1);
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainClearAndSwap(benchmark::State& state) {
  const sdlvideo_t video = SDL_VideoFunctions();
  video.initSubSystem(SDL_INIT_VIDEO);
  video.glSetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  video.glSetAttribute(SDL_GL_DEPTH_SIZE, 24);
  video.glSetAttribute(SDL_GL_STENCIL_SIZE, 8);
  video.glSetAttribute(SDL_GL_SWAP_CONTROL, 0);
  if (!video.setVideoMode(WIDTH, HEIGHT, 24, SDL_OPENGL)) {
    state.SkipWithError("no window");
    return;
  }
  GL_LoadCoreFunctions(video.glGetProcAddress);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    gl.ClearColor(1.0f, 0.0f, 0.5f, 1.0f);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl.Finish();
    video.swapBuffers();
  }
  plainFrame = NanosPerFrame(start, state.iterations());
  video.quitSubSystem(SDL_INIT_VIDEO);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RendererEmptyFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PlainClearAndSwap)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

struct Ratio {
  ~Ratio() {
    if (rendererFrame > 0 && plainFrame > 0) {
      printf("\nempty frame: renderer %.0f ns, plain loop %.0f ns: %.3fx the plain loop's frame rate\n",
             rendererFrame, plainFrame, plainFrame / rendererFrame);
    }
  }
} ratio;

}  // namespace
