// Fuzzes the command buffer's line splitting together with the tokenizer: any text is added
// to the buffer and executed; every line that reaches a command must fit the line limit, and
// tokens must keep the tokenizer's limits.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/cmd.h"
#include "common/memory/zone.h"
#include "fuzz_support.h"

namespace {

void CheckTokens(bool keepQuotes) {
  const int count = Cmd_ArgumentCount();
  fuzz::Check(count >= 0 && count <= MAX_STRING_TOKENS);
  size_t total = 0;
  for (int i = 0; i < count; i++) {
    const char* token = Cmd_Argument(i);
    total += strlen(token) + 1;
    // Without quote grouping no token can hold a blank or a control character.
    for (const char* c = token; keepQuotes && *c; c++) {
      fuzz::Check(static_cast<unsigned char>(*c) > ' ');
    }
  }
  fuzz::Check(total <= static_cast<size_t>(CMD_TOKEN_AREA_SIZE));
  fuzz::Check(strlen(Cmd_RawLine()) < static_cast<size_t>(CMD_RAW_LINE_SIZE));
}

void LineCommand() {
  fuzz::Check(strlen(Cmd_RawLine()) <= static_cast<size_t>(CMD_LINE_CHARS));
  CheckTokens(false);
  Cmd_JoinArguments();
  Cmd_JoinArgumentsFrom(Cmd_ArgumentCount() / 2);
}

void Start() {
  Z_StartSmallZone();
  Cbuf_Setup();
  Z_StartMainZone();
  // Commands that lines can reach; anything else falls through to the unknown-command path.
  for (const char* name : {"line", "LINE", "l", "say", "bind"}) {
    Cmd_AddCommand(name, LineCommand);
  }
  test::DiscardPrints();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    Start();
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  Cmd_Tokenize(text.c_str());
  CheckTokens(false);
  Cmd_TokenizeKeepQuotes(text.c_str());
  CheckTokens(true);

  // Embedded zero bytes split the input into several texts, added or inserted in turn.
  Cbuf_Setup();
  size_t start = 0;
  bool insert = false;
  while (start <= text.size()) {
    const size_t end = text.find('\0', start);
    const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (insert) {
      Cbuf_InsertText(piece.c_str());
    } else {
      Cbuf_AddText(piece.c_str());
    }
    insert = !insert;
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  Cbuf_ExecutePending();
  fuzz::Check(Cbuf_PendingLength() == 0);
  return 0;
}
