// The bot library's lexer and precompiler on a generated 10 MB config script (defines with
// parameters, pasting, stringizing, conditional blocks, #if arithmetic, strings and
// numbers), against the system's C preprocessor (cpp -P) on the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "botlib/bl_precomp.h"
#include "support/botlib_host.h"
#include "support/engine_fixture.h"

namespace {

const std::string& ScriptText() {
  static const std::string text = [] {
    std::string s =
        "#define WEIGHT(item, value) item##_weight = value * SCALE;\n"
        "#define NAME(x) #x\n"
        "#define SCALE 3\n"
        "#define LEVEL 2\n";
    for (int i = 0; s.size() < 10 * 1024 * 1024; i++) {
      const std::string n = std::to_string(i);
      s += "weapon" + n + " {\n"
           "  name \"weapon number " + n + "\" id " + n + " speed 1.25 range 0x1F0\n"
           "  WEIGHT(w" + n + ", " + n + ") label NAME(w" + n + ") /* tuned */\n"
           "#if LEVEL * 2 + (" + n + " % 7) > 5\n"
           "  extra { 1, 2, 3, -4 } // only for the higher levels\n"
           "#else\n"
           "  extra { 0 }\n"
           "#endif\n"
           "}\n";
    }
    return s;
  }();
  return text;
}

void BM_Lexer(benchmark::State& state) {
  test::FakeBotHost host;
  botlib_api_t* api = host.Bind();
  const std::string& text = ScriptText();
  size_t tokens = 0;
  for (auto _ : state) {
    lex_script_t* script = Lex_LoadMemory(text.data(), static_cast<int>(text.size()), "bench");
    lex_token_t token;
    while (Lex_ReadToken(script, &token)) {
      tokens++;
    }
    Lex_Free(script);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
  test::ResetBotLib(api);
}

void BM_Precompiler(benchmark::State& state) {
  test::FakeBotHost host;
  botlib_api_t* api = host.Bind();
  const std::string& text = ScriptText();
  size_t tokens = 0;
  for (auto _ : state) {
    precomp_source_t* source = Precomp_LoadSourceMemory(text.data(), static_cast<int>(text.size()), "bench");
    lex_token_t token;
    while (Precomp_ReadToken(source, &token)) {
      tokens++;
    }
    Precomp_FreeSource(source);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
  test::ResetBotLib(api);
}

// The baseline: the system preprocessor reading the same text from a file (its process
// start is included; it is a few milliseconds against hundreds).
void BM_SystemCpp(benchmark::State& state) {
  test::TempDir dir;
  const std::string& text = ScriptText();
  const std::string path = dir.Write("script.c", text);
  const std::string command = "cpp -P -undef -nostdinc " + path + " > /dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) {
      state.SkipWithError("cpp failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_Lexer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Precompiler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SystemCpp)->Unit(benchmark::kMillisecond)->UseRealTime();
