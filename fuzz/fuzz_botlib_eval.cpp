// The bot library's expression evaluation: any bytes as the expression of #if, #eval,
// #evalfloat and $evalint, with a few defines to expand. Nothing may trap (division of the
// minimum by -1, shifts, deep parentheses).
#include <cstdint>
#include <cstring>
#include <string>

#include "botlib/bl_precomp.h"
#include "fuzz_support.h"
#include "support/botlib_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FakeBotHost host;
  botlib_api_t* api = host.Bind();
  std::string expression(reinterpret_cast<const char*>(data), size);
  for (char& c : expression) {
    if (c == '\n' || c == '\0') {
      c = ' ';
    }
  }
  const std::string defines = "#define MIN (1<<63)\n#define NEG -1\n#define F(a,b) ((a)/(b))\n";
  const std::string forms[] = {
      defines + "#if " + expression + "\nyes\n#endif\n",
      defines + "#eval " + expression + "\n",
      defines + "#evalfloat " + expression + "\n",
      defines + "$evalint(" + expression + ")\n",
      defines + "$evalfloat(" + expression + ")\n",
  };
  for (const std::string& text : forms) {
    precomp_source_t* source = Precomp_LoadSourceMemory(text.data(), static_cast<int>(text.size()), "eval.c");
    lex_token_t token;
    for (int i = 0; i < 1000 && Precomp_ReadToken(source, &token); i++) {
    }
    Precomp_FreeSource(source);
  }
  test::ResetBotLib(api);
  fuzz::Check(host.LiveZoneBlocks() == 0);
  return 0;
}
