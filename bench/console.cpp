// The console's two hot paths: drawing a full open console (the glyph calls the renderer
// receives per frame, counted, and the time to issue them) and printing text into the
// ring. Baselines beside them: the same number of picture calls made by a bare loop, and
// the same bytes copied into a ring with no colour, wrap or notify work.
//   build/release/bench_console --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "client/cl_console.h"
#include "client/cl_keys.h"
#include "client/cl_local.h"
#include "common/cvar.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/services.h"

namespace {

int64_t picCalls;
const renderexports_t* standIn;

void CountingDrawPicRect(float x, float y, float w, float h, float s1, float t1, float s2, float t2, rhandle_t shader) {
  picCalls++;
  standIn->drawPicRect(x, y, w, h, s1, t1, s2, t2, shader);
}

renderexports_t counted;

void StartClient() {
  static bool started = false;
  if (started) return;
  started = true;
  test::StartModuleServices();
  test::DiscardPrints();
  // The real renderer with its window faked and a GL driver that only counts.
  static test::FakeSdlVideo video;
  static test::GlRecorder driver;
  driver.record = false;
  CL_SetRendererEntry(R_GetInterface);
  CL_LoadRendererInterface();
  CL_StartRenderer();
  cls.gfxConfig.videoWidth = 640;
  cls.gfxConfig.videoHeight = 480;
  counted = cls.renderer;
  standIn = &counted;
  cls.renderer.drawPicRect = CountingDrawPicRect;
  cls.state = CLST_DISCONNECTED;
  CON_ResetForTests();
  for (int i = 0; i < 500; i++) {
    CL_PrintToConsole("^3status^7: the quick brown fox jumps over the lazy dog, line after line of text\n");
  }
}

void BM_ConsoleDrawFull(benchmark::State& state) {
  StartClient();
  picCalls = 0;
  for (auto _ : state) {
    CON_Draw();
  }
  state.counters["draw_calls_per_frame"] = static_cast<double>(picCalls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConsoleDrawFull);

void BM_BaselineSameCallCount(benchmark::State& state) {
  StartClient();
  picCalls = 0;
  CON_Draw();
  const int64_t perFrame = picCalls;
  for (auto _ : state) {
    for (int64_t i = 0; i < perFrame; i++) {
      CountingDrawPicRect(static_cast<float>(i & 511), 0, 8, 16, 0, 0, 0.0625f, 0.0625f, cls.charSetShader);
    }
  }
  state.counters["draw_calls_per_frame"] = static_cast<double>(perFrame);
}
BENCHMARK(BM_BaselineSameCallCount);

const std::string line = "^3status^7: the quick brown fox jumps over the lazy dog, line after line of text\n";

void BM_ConsolePrint(benchmark::State& state) {
  StartClient();
  for (auto _ : state) {
    CL_PrintToConsole(line.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ConsolePrint);

void BM_BaselineRingCopy(benchmark::State& state) {
  static uint16_t ring[CON_TEXT_CELLS];
  size_t at = 0;
  for (auto _ : state) {
    const size_t n = strlen(line.c_str());
    for (size_t i = 0; i < n; i++) {
      ring[(at + i) % CON_TEXT_CELLS] = static_cast<uint16_t>(0x700 | static_cast<unsigned char>(line[i]));
    }
    at += n;
    benchmark::DoNotOptimize(ring);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_BaselineRingCopy);

}  // namespace
