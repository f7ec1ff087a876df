// The render command list and the GL state cache, with no display (faked SDL video and a GL
// driver that only counts its calls):
//  - records queued a second (colours and pictures, as 2D drawing makes them) beside a memcpy
//    of the same bytes;
//  - the GL calls that a frame's sequence of state words costs with the cache, and with every
//    field sent each time, printed at the end.
//   build/release/bench_render_cmds --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "renderer/r_local.h"
#include "support/headless_renderer.h"

namespace {

using Renderer = test::HeadlessRenderer;

Renderer& R() {
  static Renderer* renderer = new Renderer;
  return *renderer;
}

constexpr int PAIRS = 1000;  // a colour and a picture each

void BM_QueueColourAndPicture(benchmark::State& state) {
  const renderexports_t* re = R().re;
  const rhandle_t white = re->registerShaderMipmapped("white");
  const float color[4] = {1, 0.5f, 0.25f, 1};
  cmdlist_t& list = tr.frameData[0]->commands;
  for (auto _ : state) {
    list.used = 0;
    for (int i = 0; i < PAIRS; i++) {
      re->setDrawColor(color);
      re->drawPicRect(static_cast<float>(i), 8, 16, 16, 0, 0, 1, 1, white);
    }
    benchmark::ClobberMemory();
  }
  list.used = 0;
  const int64_t bytes = static_cast<int64_t>(RenderCommandBytes<setcolorcmd_t>() + RenderCommandBytes<stretchpiccmd_t>()) * PAIRS;
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * PAIRS * 2);
}

void BM_MemcpySameBytes(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(RenderCommandBytes<setcolorcmd_t>() + RenderCommandBytes<stretchpiccmd_t>());
  std::vector<uint8_t> source(bytes, 7);
  std::vector<uint8_t> destination(bytes * PAIRS);
  for (auto _ : state) {
    uint8_t* out = destination.data();
    for (int i = 0; i < PAIRS; i++) {
      source[0] = static_cast<uint8_t>(i);
      memcpy(out, source.data(), bytes);
      out += bytes;
    }
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes) * PAIRS);
  state.SetItemsProcessed(state.iterations() * PAIRS * 2);
}

// The state words of a frame as its surfaces ask for them: runs of opaque world surfaces,
// lightmap filters over them, alpha-tested grates, blended and additive effects, fog, and the
// 2D pictures on top.
std::vector<uint32_t> FrameStates() {
  const uint32_t opaque = GLSTATE_DEPTH_WRITE;
  const uint32_t lightmap = GLSTATE_SRC_DST_COLOR | GLSTATE_DST_ZERO | GLSTATE_DEPTH_EQUAL;
  const uint32_t grate = GLSTATE_DEPTH_WRITE | GLSTATE_ALPHA_GE_HALF;
  const uint32_t blended = GLSTATE_SRC_SRC_ALPHA | GLSTATE_DST_ONE_MINUS_SRC_ALPHA;
  const uint32_t additive = GLSTATE_SRC_ONE | GLSTATE_DST_ONE;
  const uint32_t fog = GLSTATE_SRC_SRC_ALPHA | GLSTATE_DST_ONE_MINUS_SRC_ALPHA | GLSTATE_DEPTH_EQUAL;
  std::vector<uint32_t> states;
  for (int surface = 0; surface < 400; surface++) {
    states.push_back(opaque);
    states.push_back(lightmap);
  }
  for (int surface = 0; surface < 40; surface++) states.push_back(grate);
  for (int surface = 0; surface < 60; surface++) {
    states.push_back(surface % 3 ? blended : additive);
    states.push_back(fog);
  }
  for (int picture = 0; picture < 200; picture++) states.push_back(GLSTATE_2D);
  return states;
}

long cachedCalls;
long uncachedCalls;

void BM_FrameStates(benchmark::State& state) {
  Renderer& r = R();
  const bool cached = state.range(0) != 0;
  const std::vector<uint32_t> states = FrameStates();
  long calls = 0;
  for (auto _ : state) {
    const long before = r.gl.CallCount();
    for (uint32_t word : states) {
      if (!cached) {
        glState.glStateBits = ~word;  // every field differs: all of it is sent
      }
      GL_State(word);
    }
    calls = r.gl.CallCount() - before;
  }
  (cached ? cachedCalls : uncachedCalls) = calls;
  state.counters["gl_calls_per_frame"] = static_cast<double>(calls);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(states.size()));
}

BENCHMARK(BM_QueueColourAndPicture);
BENCHMARK(BM_MemcpySameBytes);
BENCHMARK(BM_FrameStates)->Arg(1)->Arg(0);

struct Report {
  ~Report() {
    if (cachedCalls && uncachedCalls) {
      printf("\nstate words of one frame (%zu): %ld GL calls with the cache, %ld with every field sent\n",
             FrameStates().size(), cachedCalls, uncachedCalls);
    }
  }
} report;

}  // namespace
