// The bot library's precompiler on any bytes, read both as a plain source and through a
// module's source handle. The input is a small folder of files: pieces separated by a line
// "@@<name>", the first piece the main file. Output is bounded, for defines may expand into
// very long (but finite) streams.
#include <cstdint>
#include <cstring>
#include <string>

#include "botlib/bl_precomp.h"
#include "fuzz_support.h"
#include "support/botlib_host.h"

namespace {

void SplitFolder(const std::string& input, test::FakeBotHost* host) {
  std::string name = "main.c";
  size_t start = 0;
  for (;;) {
    const size_t mark = input.find("\n@@", start);
    host->files[name] = input.substr(start, mark == std::string::npos ? std::string::npos : mark - start);
    if (mark == std::string::npos) {
      return;
    }
    const size_t nameEnd = input.find('\n', mark + 3);
    name = input.substr(mark + 3, nameEnd == std::string::npos ? std::string::npos : nameEnd - mark - 3);
    if (nameEnd == std::string::npos) {
      return;
    }
    start = nameEnd + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FakeBotHost host;
  botlib_api_t* api = host.Bind();
  const std::string input(reinterpret_cast<const char*>(data), size);
  SplitFolder(input, &host);
  api->Precomp_AddGlobalDefine("GLOBAL_ONE 1");

  precomp_source_t* source = Precomp_LoadSourceFile("main.c");
  fuzz::Check(source != nullptr);
  Precomp_AddBuiltinDefines(source);
  lex_token_t token;
  for (int i = 0; i < 20000 && Precomp_ReadToken(source, &token); i++) {
    fuzz::Check(strlen(token.text) < MAX_TOKEN);
  }
  Precomp_FreeSource(source);

  const int handle = api->Precomp_OpenSourceHandle("main.c");
  fuzz::Check(handle == 1);
  precomp_hosttoken_t hostToken;
  for (int i = 0; i < 2000 && api->Precomp_ReadHandleToken(handle, &hostToken); i++) {
    fuzz::Check(strnlen(hostToken.text, sizeof(hostToken.text)) < sizeof(hostToken.text));
  }
  char file[PRECOMP_HANDLE_FILENAME];
  int line = 0;
  fuzz::Check(api->Precomp_HandleFileAndLine(handle, file, &line) == 1);
  fuzz::Check(api->Precomp_CloseSourceHandle(handle) == 1);

  test::ResetBotLib(api);
  fuzz::Check(host.LiveZoneBlocks() == 0);
  return 0;
}
