// Source handles for the host's modules: the game, client-game and UI modules open a script
// by name and read it token by token through numbers 1..63.
#include <cstring>

#include "botlib/bl_local.h"
#include "botlib/bl_precomp_local.h"

// Keeps the open scripts in one shared table and gives out a script's slot index as its handle.
// Slot 0 stays unused, so 0 can stand for failure. Opening fills a free slot, reading and position
// queries look the source up through SourceOf, and closing frees the source and empties the slot.
static precomp_source_t* handleSources[MAX_SOURCE_HANDLES];

static precomp_source_t* SourceOf(int handle) {
  if (handle < 1 || handle >= MAX_SOURCE_HANDLES) {
    return nullptr;
  }
  return handleSources[handle];
}

int Precomp_OpenSourceHandle(const char* name) {
  int handle = 1;
  while (handle < MAX_SOURCE_HANDLES && handleSources[handle]) {
    handle++;
  }
  if (handle >= MAX_SOURCE_HANDLES) {
    return 0;
  }
  Precomp_SetBaseFolder("");
  // A failed load stores null, so the slot stays free for the next open.
  handleSources[handle] = Precomp_LoadSourceFile(name);
  return handleSources[handle] ? handle : 0;
}

int Precomp_CloseSourceHandle(int handle) {
  precomp_source_t* source = SourceOf(handle);
  if (!source) {
    return 0;
  }
  Precomp_FreeSource(source);
  // Emptying the slot makes a second close answer 0 instead of freeing the source again, and lets
  // a later open reuse the number.
  handleSources[handle] = nullptr;
  return 1;
}

int Precomp_ReadHandleToken(int handle, precomp_hosttoken_t* out) {
  precomp_source_t* source = SourceOf(handle);
  if (!source) {
    return 0;
  }
  lex_token_t token;
  const int result = Precomp_ReadToken(source, &token);
  // Cleared before the result is tested, so a failed read on a valid handle leaves a zeroed token,
  // not the previous one.
  memset(out, 0, sizeof(*out));
  if (!result) {
    return 0;
  }
  memcpy(out->text, token.text, strlen(token.text) + 1);
  out->type = token.type;
  out->subtype = token.subtype;
  out->intValue = static_cast<int32_t>(token.intValue);
  out->floatValue = token.floatValue;
  if (out->type == TOKEN_STRING) {
    Lex_StripDoubleQuotes(out->text);
  }
  return result;
}

int Precomp_HandleFileAndLine(int handle, char* file, int* line) {
  const precomp_source_t* source = SourceOf(handle);
  if (!source) {
    return 0;
  }
  // The copy with its NUL fits PRECOMP_HANDLE_FILENAME bytes; a longer name is cut.
  const size_t length = strnlen(source->fileName, PRECOMP_HANDLE_FILENAME - 1);
  memcpy(file, source->fileName, length);
  file[length] = '\0';
  *line = source->scripts ? source->scripts->line : 0;
  return 1;
}

void Precomp_CheckOpenSourceHandles() {
  for (int i = 1; i < MAX_SOURCE_HANDLES; i++) {
    if (handleSources[i]) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "file %s still open in precompiler\n", handleSources[i]->fileName);
    }
  }
}
