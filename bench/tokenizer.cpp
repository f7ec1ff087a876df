// Tokenizing 5 MB of shader-like script text, against a memchr scan of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "common/lib/parse.h"

namespace {

const std::string& ScriptText() {
  static const std::string text = [] {
    std::string s;
    // The size is tested between whole blocks, so the text ends with a complete one and runs
    // slightly past 5242880 bytes.
    for (int i = 0; s.size() < 5 * 1024 * 1024; i++) {
      s += "textures/base/wall_" + std::to_string(i) +
           "\n{\n\tqer_editorimage textures/base/wall.tga // shown in the editor\n"
           "\tsurfaceparm nomarks\n\t{\n\t\tmap $lightmap\n\t\trgbGen identity\n\t}\n"
           "\t{\n\t\tmap textures/base/wall.tga\n\t\tblendFunc GL_DST_COLOR GL_ZERO\n"
           "\t\ttcMod scroll 0.5 -0.25 /* slow */\n\t}\n}\n";
    }
    return s;
  }();
  return text;
}

void BM_ReadTokens(benchmark::State& state) {
  const std::string& text = ScriptText();
  size_t tokens = 0;
  for (auto _ : state) {
    const char* cursor = text.c_str();
    // The reader sets cursor to null at the end of the text, which ends the pass. The call that
    // does so is still counted in tokens.
    while (cursor) {
      const char* token = Com_ReadTokenAnyLine(&cursor);
      benchmark::DoNotOptimize(token);
      tokens++;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // tokens grows over all passes, so the division gives the count for one pass.
  state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
}

void BM_MemchrScan(benchmark::State& state) {
  const std::string& text = ScriptText();
  for (auto _ : state) {
    size_t lines = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    // Each search starts one byte after the last newline found. The text ends in a newline, so the
    // final search has length zero, returns null and ends the loop.
    while ((p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p))))) {
      lines++;
      p++;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ReadTokens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrScan)->Unit(benchmark::kMillisecond);
