// With a real GL driver (needs a display; run by hand, e.g. under Xvfb with llvmpipe:
//   LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe DISPLAY=:n build/release/bench_render_frame):
//  - an empty frame of the renderer (begin, clear, finish, swap) against a plain SDL and GL
//    loop that clears and swaps a window of the same size (the renderer should keep at least
//    0.95x its frame rate);
//  - a 1024x1024 texture made by the renderer with mip levels (at most 1.5x the time) and
//    without (within 1.1x), against a plain loop handing the same levels to glTexImage2D:
//    each apart, and both interleaved in one context (medians; the figure to go by on a
//    loaded machine).
// The ratios are printed at the end.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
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

// The same levels made the plain way, into a new texture as the renderer's are: a copy, then
// box halving level by level.
void PlainUploadOnce(GLuint name, bool mipmap, const std::vector<uint8_t>& pixels, std::vector<uint8_t>& work) {
  gl.BindTexture(GL_TEXTURE_2D, name);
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
}

constexpr GLuint PLAIN_NAMES = 60000;
constexpr int PLAIN_NAME_COUNT = MAX_DRAWIMAGES - 8;

void DeletePlainTextures() {
  for (GLuint name = PLAIN_NAMES; name < PLAIN_NAMES + PLAIN_NAME_COUNT; name++) gl.DeleteTextures(1, &name);
}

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
    if (uploads % PLAIN_NAME_COUNT == 0) {
      DeletePlainTextures();
    }
    const auto start = std::chrono::steady_clock::now();
    PlainUploadOnce(static_cast<GLuint>(PLAIN_NAMES + uploads % PLAIN_NAME_COUNT), mipmap, pixels, work);
    elapsed += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    uploads++;
  }
  plainUpload[mipmap] = elapsed / static_cast<double>(uploads);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  re->shutdown(1);
  state.SetBytesProcessed(state.iterations() * SIDE * SIDE * 4);
}

// Both ways in one context, one after the other in turn (the first of a pair alternates), so
// that the machine's load falls on both alike; the medians of the single uploads are compared.
// [mipmap][few or many textures alive][0 the renderer, 1 the plain loop], nanoseconds. With a
// few alive the driver reuses their memory; with many each upload takes fresh memory from the
// system (as the separate runs above do), whose first touch then costs as much as the upload.
double interleavedMedian[2][2][2];
constexpr int LIVE_TEXTURES[2] = {16, 1000};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_UploadInterleaved(benchmark::State& state) {
  test::DiscardPrints();
  test::RendererHost host;
  const renderexports_t* re = StartWindowed(host);
  const int mipmap = static_cast<int>(state.range(0));
  const int many = static_cast<int>(state.range(1));
  const int live = LIVE_TEXTURES[many];
  const std::vector<uint8_t> pixels = OpaqueNoise();
  std::vector<uint8_t> work(pixels.size());
  std::vector<double> times[2];
  int64_t pairs = 0;
  for (auto _ : state) {
    if (pairs % live == 0) {
      R_DeleteAllImages();
      for (GLuint name = PLAIN_NAMES; name < PLAIN_NAMES + static_cast<GLuint>(live); name++) gl.DeleteTextures(1, &name);
    }
    for (int turn = 0; turn < 2; turn++) {
      const int way = (turn + static_cast<int>(pairs & 1)) & 1;
      const auto start = std::chrono::steady_clock::now();
      if (way == 0) {
        R_CreateImage("bench", pixels.data(), SIDE, SIDE, mipmap, 0, GL_REPEAT);
        gl.Finish();
      } else {
        PlainUploadOnce(static_cast<GLuint>(PLAIN_NAMES + pairs % live), mipmap != 0, pixels, work);
        gl.BindTexture(GL_TEXTURE_2D, 0);
      }
      times[way].push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
    }
    pairs++;
  }
  double* median = interleavedMedian[mipmap][many];
  for (int way = 0; way < 2; way++) median[way] = Median(times[way]);
  state.counters["renderer_ms"] = median[0] / 1e6;
  state.counters["plain_ms"] = median[1] / 1e6;
  state.counters["ratio"] = median[0] / median[1];
  re->shutdown(1);
}

BENCHMARK(BM_RendererUpload)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainUpload)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UploadInterleaved)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0);
BENCHMARK(BM_RendererEmptyFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_PlainClearAndSwap)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

struct Ratio {
  ~Ratio() {
    if (rendererFrame > 0 && plainFrame > 0) {
      printf("\nempty frame: renderer %.0f ns, plain loop %.0f ns: %.3fx the plain loop's frame rate\n",
             rendererFrame, plainFrame, plainFrame / rendererFrame);
    }
    for (int mipmap = 1; mipmap >= 0; mipmap--) {
      for (int many = 0; many < 2; many++) {
        const double* median = interleavedMedian[mipmap][many];
        if (median[0] > 0 && median[1] > 0) {
          printf("1024x1024 upload %s mip levels, %d textures alive, interleaved medians: renderer %.2f ms, plain "
                 "loop %.2f ms: %.3fx the plain loop's time\n",
                 mipmap ? "with" : "without", LIVE_TEXTURES[many], median[0] / 1e6, median[1] / 1e6,
                 median[0] / median[1]);
        }
      }
      if (rendererUpload[mipmap] > 0 && plainUpload[mipmap] > 0) {
        printf("1024x1024 upload %s mip levels: renderer %.2f ms, plain loop %.2f ms: %.3fx the plain loop's time\n",
               mipmap ? "with" : "without", rendererUpload[mipmap] / 1e6, plainUpload[mipmap] / 1e6,
               rendererUpload[mipmap] / plainUpload[mipmap]);
      }
    }
  }
} ratio;

}  // namespace
