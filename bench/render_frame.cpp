// With a real GL driver (needs a display; run by hand, e.g. under Xvfb with llvmpipe:
//   LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe DISPLAY=:n build/release/bench_render_frame):
//  - an empty frame of the renderer (begin, clear, finish, swap) against a plain SDL and GL
//    loop that clears and swaps a window of the same size (the renderer should keep at least
//    0.95x its frame rate);
//  - a 1024x1024 texture made by the renderer with mip levels (at most 1.5x the time) and
//    without (within 1.1x), against a plain loop handing the same levels to glTexImage2D.
// The ratios are printed at the end.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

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

constexpr int SIDE = 1024;
double rendererUpload[2];  // nanoseconds an upload, without and with mip levels
double plainUpload[2];

std::vector<uint8_t> OpaqueNoise() {
  std::vector<uint8_t> pixels(SIDE * SIDE * 4);
  uint32_t seed = 12345;
  for (size_t i = 0; i < pixels.size(); i++) {
    seed = seed * 1103515245 + 12345;
    pixels[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(seed >> 16);
  }
  return pixels;
}

const renderexports_t* StartWindowed(test::RendererHost& host) {
  for (const auto& [name, value] : {std::pair{"r_fullscreen", "0"}, std::pair{"r_mode", "3"},
                                    std::pair{"r_swapInterval", "0"}, std::pair{"r_texturebits", "0"}}) {
    Cvar_Get(name, value, 0);
    Cvar_SetForced(name, value);
  }
  const renderexports_t* re = host.Load();
  gfxconfig_t config;
  re->prepareRegistration(&config);
  return re;
}

void BM_RendererUpload(benchmark::State& state) {
  test::DiscardPrints();
  test::RendererHost host;
  const renderexports_t* re = StartWindowed(host);
  const int mipmap = static_cast<int>(state.range(0));
  const std::vector<uint8_t> pixels = OpaqueNoise();
  int64_t uploads = 0;
  double elapsed = 0;
  for (auto _ : state) {
    if (rimg.count > MAX_DRAWIMAGES - 8) {
      R_DeleteAllImages();
    }
    const auto start = std::chrono::steady_clock::now();
    R_CreateImage("bench", pixels.data(), SIDE, SIDE, mipmap, 0, GL_REPEAT);
    gl.Finish();
    elapsed += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    uploads++;
  }
  rendererUpload[mipmap] = elapsed / static_cast<double>(uploads);
  re->shutdown(1);
  state.SetBytesProcessed(state.iterations() * SIDE * SIDE * 4);
}

// The same levels made the plain way, each upload into a new texture as the renderer's are:
// a copy, then box halving level by level.
void BM_PlainUpload(benchmark::State& state) {
  test::DiscardPrints();
  test::RendererHost host;
  const renderexports_t* re = StartWindowed(host);
  const bool mipmap = state.range(0) != 0;
  const std::vector<uint8_t> pixels = OpaqueNoise();
  std::vector<uint8_t> work(pixels.size());
  int64_t uploads = 0;
  double elapsed = 0;
  for (auto _ : state) {
    if (uploads % (MAX_DRAWIMAGES - 8) == 0) {
      for (GLuint name = 60000; name < 60000 + MAX_DRAWIMAGES; name++) gl.DeleteTextures(1, &name);
    }
    const auto start = std::chrono::steady_clock::now();
    gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(60000 + uploads % (MAX_DRAWIMAGES - 8)));
    if (!mipmap) {
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    } else {
      memcpy(work.data(), pixels.data(), work.size());
      gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGB, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, work.data());
      for (int side = SIDE, level = 1; side > 1; level++) {
        const int half = side / 2;
        for (int y = 0; y < half; y++) {
          for (int x = 0; x < half; x++) {
            const uint8_t* a = &work[(static_cast<size_t>(2 * y) * side + 2 * x) * 4];
            const uint8_t* b = a + static_cast<size_t>(side) * 4;
            uint8_t* o = &work[(static_cast<size_t>(y) * half + x) * 4];
            for (int c = 0; c < 4; c++) o[c] = static_cast<uint8_t>((a[c] + a[4 + c] + b[c] + b[4 + c]) >> 2);
          }
        }
        side = half;
        gl.TexImage2D(GL_TEXTURE_2D, level, GL_RGB, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, work.data());
      }
    }
    gl.Finish();
    elapsed += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    uploads++;
  }
  plainUpload[mipmap] = elapsed / static_cast<double>(uploads);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  re->shutdown(1);
  state.SetBytesProcessed(state.iterations() * SIDE * SIDE * 4);
}

BENCHMARK(BM_RendererUpload)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainUpload)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RendererEmptyFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PlainClearAndSwap)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

struct Ratio {
  ~Ratio() {
    if (rendererFrame > 0 && plainFrame > 0) {
      printf("\nempty frame: renderer %.0f ns, plain loop %.0f ns: %.3fx the plain loop's frame rate\n",
             rendererFrame, plainFrame, plainFrame / rendererFrame);
    }
    for (int mipmap = 1; mipmap >= 0; mipmap--) {
      if (rendererUpload[mipmap] > 0 && plainUpload[mipmap] > 0) {
        printf("1024x1024 upload %s mip levels: renderer %.2f ms, plain loop %.2f ms: %.3fx the plain loop's time\n",
               mipmap ? "with" : "without", rendererUpload[mipmap] / 1e6, plainUpload[mipmap] / 1e6,
               rendererUpload[mipmap] / plainUpload[mipmap]);
      }
    }
  }
} ratio;

}  // namespace
