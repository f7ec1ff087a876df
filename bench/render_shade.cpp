// The tesselator and the shader calculations, with no display (faked SDL video and a GL
// driver that only counts its calls), each beside its baseline:
//  - the generic iterator on 996-vertex batches of 1, 2, 4 and 8 stages, vertexes a second,
//    beside a plain loop that copies the same colours, sends them with the surface's own
//    coordinates and draws with one glDrawElements a stage; and the element modes
//    r_primitives 1, 2 and 3;
//  - the per-vertex calculations (a wave colour, scroll plus rotate, a wave deform) beside a
//    memcpy of the arrays they write;
//  - registering 2000 script shaders beside reading and compacting their text.
//   build/release/bench_render_shade --benchmark_repetitions=5
// The iterator and its plain loop through a real driver, under Xvfb:
//   TAZU_BENCH_DISPLAY=1 LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
//     xvfb-run -a build/release/bench_render_shade --benchmark_filter='Generic|Plain'
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/lib/parse.h"
#include "common/memory/hunk.h"
#include "renderer/r_local.h"
#include "support/headless_renderer.h"
#include "support/renderer_host.h"
#include "support/services.h"
#include "renderer/r_shade.h"

namespace {

constexpr int QUADS = 249;
constexpr int VERTEXES = QUADS * 4;  // 996: the largest batch of whole quads
constexpr int INDEXES = QUADS * 6;
constexpr int SCRIPT_SHADERS = 2000;

// A stage of a script shader as authors write them: a colour wave, a scroll.
std::string Stage(int i) {
  return "{\nmap $whiteimage\nblendfunc add\nrgbGen wave sin 0.5 0.5 " + std::to_string(i) +
         " 1\ntcMod scroll 0.1 0.2\n}\n";
}

// A stage that sends the same arrays as the plain loop (the vertex colours and the surface
// coordinates) and that no collapse merges with its neighbours.
const char* const plainStage = "{\nmap $whiteimage\nblendfunc add\nrgbGen exactVertex\n}\n";

std::string Scripts() {
  std::string text = "// stage counts\n";
  for (int stages : {1, 2, 4, 8}) {
    text += "bench/stages" + std::to_string(stages) + "\n{\n";
    for (int i = 0; i < stages; i++) text += plainStage;
    text += "}\n";
  }
  return text;
}

std::string ManyShaders() {
  std::string text;
  for (int i = 0; i < SCRIPT_SHADERS; i++) {
    text += "many/shader" + std::to_string(i) + "\n{\n\t// one of many\n\tsurfaceparm nomarks\n" + Stage(i) + "}\n";
  }
  return text;
}

// With TAZU_BENCH_DISPLAY set the renderer opens a real window (under Xvfb, llvmpipe) and
// the iterator and the plain loop draw through the real driver; else GL only counts calls.
bool RealDriver() { return getenv("TAZU_BENCH_DISPLAY") != nullptr; }

struct Renderer {
  std::unique_ptr<test::HeadlessRenderer> headless;
  std::unique_ptr<test::RendererHost> windowed;
  test::RendererHost& host() { return headless ? headless->host : *windowed; }

  Renderer() {
    if (!RealDriver()) {
      headless = std::make_unique<test::HeadlessRenderer>(false);
      headless->host.files["scripts/bench.shader"] = Scripts();
      headless->Start();
      return;
    }
    test::DiscardPrints();
    windowed = std::make_unique<test::RendererHost>();
    windowed->files["scripts/bench.shader"] = Scripts();
    for (const auto& [name, value] : {std::pair{"r_fullscreen", "0"}, std::pair{"r_mode", "3"},
                                      std::pair{"r_swapInterval", "0"}}) {
      Cvar_Get(name, value, 0);
      Cvar_SetForced(name, value);
    }
    const renderexports_t* re = windowed->Load();
    gfxconfig_t config;
    if (test::CatchError([&] { re->prepareRegistration(&config); }) != -1) {
      fprintf(stderr, "no window: %s\n", windowed->lastError.c_str());
      exit(1);
    }
    // The batch's squares in window pixels.
    gl.MatrixMode(GL_PROJECTION);
    gl.LoadIdentity();
    gl.Ortho(0, 640, 0, 480, -16, 16);
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
  }
};

Renderer& R() {
  static Renderer* renderer = new Renderer;
  return *renderer;
}

// With a real driver, waits for the drawing every 16 batches so that the time counts it.
void Sync(int64_t batch) {
  if (RealDriver() && (batch & 15) == 15) {
    gl.Finish();
  }
}

// Squares of 8 x 8, 64 a row.
void FillBatch() {
  for (int i = 0; i < VERTEXES; i++) {
    const int q = i / 4;
    const float x = static_cast<float>((q % 64) * 8 + (i & 1) * 8);
    const float y = static_cast<float>((q / 64) * 8 + (i & 2) * 4);
    tess.xyz[i][0] = x;
    tess.xyz[i][1] = y;
    tess.xyz[i][2] = static_cast<float>(i & 7);
    tess.normal[i][2] = 1;
    tess.texCoords[i][0][0] = x / 512;
    tess.texCoords[i][0][1] = y / 512;
    for (int c = 0; c < 4; c++) tess.vertexRGBA[i][c] = static_cast<uint8_t>(i + c);
  }
  for (int q = 0; q < QUADS; q++) {
    const uint32_t v = static_cast<uint32_t>(q * 4);
    const uint32_t order[6] = {v, v + 1, v + 2, v + 2, v + 1, v + 3};
    memcpy(&tess.indexes[q * 6], order, sizeof(order));
  }
}

void BM_GenericIterator(benchmark::State& state) {
  R();
  const int stages = static_cast<int>(state.range(0));
  shaderrec_t* shader = R_FindOrCreateShader(("bench/stages" + std::to_string(stages)).c_str(), LMKIND_NONE, 1);
  if (shader->stageCount != stages) {
    state.SkipWithError("the shader did not keep its stages");
    return;
  }
  FillBatch();
  int64_t batch = 0;
  for (auto _ : state) {
    RB_StartSurface(shader, 0);
    tess.vertexTotal = VERTEXES;
    tess.indexTotal = INDEXES;
    tess.stageTime += 0.001f;
    RB_EndSurface();
    Sync(batch++);
    benchmark::ClobberMemory();
  }
  if (RealDriver()) gl.Finish();
  state.SetItemsProcessed(state.iterations() * VERTEXES);
  state.counters["stages"] = stages;
}
BENCHMARK(BM_GenericIterator)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

// The baseline: what any renderer does for such a stage, copying the colours into the array
// it sends (the stage gives them a full alpha), sending the surface's coordinates as they
// are, and drawing.
void BM_PlainDrawElementsLoop(benchmark::State& state) {
  R();
  const int stages = static_cast<int>(state.range(0));
  FillBatch();
  int64_t batch = 0;
  for (auto _ : state) {
    gl.VertexPointer(3, GL_FLOAT, 16, tess.xyz);
    for (int s = 0; s < stages; s++) {
      memcpy(tess.stageColors, tess.vertexRGBA, VERTEXES * 4);
      gl.ColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.stageColors);
      gl.TexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][0]);
      gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s));
      gl.DrawElements(GL_TRIANGLES, INDEXES, GL_UNSIGNED_INT, tess.indexes);
    }
    Sync(batch++);
    benchmark::ClobberMemory();
  }
  if (RealDriver()) gl.Finish();
  state.SetItemsProcessed(state.iterations() * VERTEXES);
  state.counters["stages"] = stages;
}
BENCHMARK(BM_PlainDrawElementsLoop)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

void BM_ElementModes(benchmark::State& state) {
  R();
  const char* const modes[] = {"0", "1", "2", "3"};
  Cvar_SetForced("r_primitives", modes[state.range(0)]);
  FillBatch();
  tess.vertexTotal = VERTEXES;
  for (auto _ : state) {
    R_DrawIndexedTriangles(INDEXES, tess.indexes);
    benchmark::ClobberMemory();
  }
  Cvar_SetForced("r_primitives", "0");
  state.SetItemsProcessed(state.iterations() * VERTEXES);
  state.SetLabel(std::string("r_primitives ") + modes[state.range(0)]);
}
BENCHMARK(BM_ElementModes)->Arg(1)->Arg(2)->Arg(3);

// The per-vertex calculations on one full batch.
void BM_WaveColour(benchmark::State& state) {
  R();
  FillBatch();
  stagerec_t stage{};
  stage.rgbGen = RGBGEN_WAVE;
  stage.alphaGen = ALPHAGEN_IDENTITY;
  stage.colorWave = {WAVE_SIN, 0.5f, 0.5f, 0, 1};
  tess.vertexTotal = VERTEXES;
  tess.shader = rsh.defaultShader;
  for (auto _ : state) {
    tess.stageTime += 0.001f;
    RB_ComputeColors(&stage);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * VERTEXES);
}
BENCHMARK(BM_WaveColour);

void BM_ScrollPlusRotate(benchmark::State& state) {
  R();
  FillBatch();
  stagerec_t stage{};
  texmod_t mods[2] = {};
  mods[0].type = TCMOD_SCROLL;
  mods[0].scroll[0] = 0.25f;
  mods[0].scroll[1] = -0.5f;
  mods[1].type = TCMOD_ROTATE;
  mods[1].degreesPerSecond = 45;
  stage.bundle[0].tcGen = TEXGEN_TEXTURE;
  stage.bundle[0].texModCount = 2;
  stage.bundle[0].texModList = mods;
  tess.vertexTotal = VERTEXES;
  tess.shader = rsh.defaultShader;
  for (auto _ : state) {
    tess.stageTime += 0.001f;
    RB_ComputeTexCoords(&stage);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * VERTEXES);
}
BENCHMARK(BM_ScrollPlusRotate);

void BM_WaveDeform(benchmark::State& state) {
  R();
  FillBatch();
  shaderrec_t shader = *rsh.defaultShader;
  shader.deformCount = 1;
  shader.deforms[0].deformation = DEFORMV_WAVE;
  shader.deforms[0].deformSpread = 1.0f / 64;
  shader.deforms[0].deformWave = {WAVE_SIN, 0, 0.001f, 0, 1};
  tess.vertexTotal = VERTEXES;
  tess.shader = &shader;
  for (auto _ : state) {
    tess.stageTime += 0.001f;
    RB_DeformGeometry();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * VERTEXES);
}
BENCHMARK(BM_WaveDeform);

// The baseline of the calculations: copying the array each one writes.
void BM_MemcpySameArrays(benchmark::State& state) {
  static uint8_t colors[SHADER_MAX_VERTEXES][4];
  static float coords[SHADER_MAX_VERTEXES][2];
  static float xyz[SHADER_MAX_VERTEXES][4];
  const int which = static_cast<int>(state.range(0));
  for (auto _ : state) {
    switch (which) {
      case 0: memcpy(tess.stageColors, colors, VERTEXES * 4); break;
      case 1: memcpy(tess.stageTexCoords[0], coords, VERTEXES * 8); break;
      default: memcpy(tess.xyz, xyz, VERTEXES * 16); break;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * VERTEXES);
  state.SetLabel(which == 0 ? "colours (wave colour)" : which == 1 ? "coordinates (scroll + rotate)" : "xyz (wave deform)");
}
BENCHMARK(BM_MemcpySameArrays)->Arg(0)->Arg(1)->Arg(2);

// Registering every shader of a 2000-shader script: the registry's start (reading, checking,
// compacting and indexing the text) and each shader found, parsed and finished.
void BM_RegisterScriptShaders(benchmark::State& state) {
  Renderer& r = R();
  r.host().files["scripts/many.shader"] = ManyShaders();
  std::vector<std::string> names;
  for (int i = 0; i < SCRIPT_SHADERS; i++) names.push_back("many/shader" + std::to_string(i));
  Hunk_RecordMarks();
  for (auto _ : state) {
    Hunk_RewindToMarks();
    R_StartShaders();
    for (const std::string& name : names) {
      benchmark::DoNotOptimize(R_FindOrCreateShader(name.c_str(), LMKIND_NONE, 1));
    }
  }
  Hunk_RewindToMarks();
  R_StartShaders();
  r.host().files.erase("scripts/many.shader");
  state.SetItemsProcessed(state.iterations() * SCRIPT_SHADERS);
}
BENCHMARK(BM_RegisterScriptShaders)->Unit(benchmark::kMillisecond);

// The baseline: reading the same text once and compacting it.
void BM_ReadAndCompactText(benchmark::State& state) {
  const std::string text = ManyShaders();
  std::vector<char> copy(text.size() + 1);
  for (auto _ : state) {
    memcpy(copy.data(), text.c_str(), text.size() + 1);
    benchmark::DoNotOptimize(Com_CompactScript(copy.data()));
  }
  state.SetItemsProcessed(state.iterations() * SCRIPT_SHADERS);
}
BENCHMARK(BM_ReadAndCompactText)->Unit(benchmark::kMillisecond);

}  // namespace
