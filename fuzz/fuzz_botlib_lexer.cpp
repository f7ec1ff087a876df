// The bot library's script lexer on any bytes, with flags taken from the first byte: every
// token fits its buffer, the read position stays inside the text and always moves on.
#include <cstdint>
#include <cstring>
#include <string>

#include "botlib/bl_lexer.h"
#include "fuzz_support.h"
#include "support/botlib_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  test::FakeBotHost host;
  botlib_api_t* api = host.Bind();
  const int flags = data[0] & 0x1f;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const int length = static_cast<int>(size - 1);
  lex_script_t* script = Lex_LoadMemory(text, length, "fuzz");
  Lex_SetFlags(script, flags);
  lex_token_t token;
  for (int i = 0; i < 100000; i++) {
    const char* before = script->pos;
    int ok;
    switch (i % 7) {
      case 3: ok = Lex_ReadCharLiteral(script, &token); break;
      case 5: ok = Lex_CheckType(script, TOKEN_NUMBER, NUMBER_INTEGER, &token) || Lex_ReadToken(script, &token); break;
      default: ok = Lex_ReadToken(script, &token); break;
    }
    fuzz::Check(script->pos >= script->buffer && script->pos <= script->end);
    if (!ok) {
      break;
    }
    fuzz::Check(strlen(token.text) < MAX_TOKEN);
    fuzz::Check(script->pos > before || i % 7 == 5);
  }
  Lex_Free(script);
  test::ResetBotLib(api);
  fuzz::Check(host.LiveZoneBlocks() == 0);
  return 0;
}
