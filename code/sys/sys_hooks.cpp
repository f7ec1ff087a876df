// What the layers above lend the OS layer (sys_hooks), and the OS layer's own small helpers
// over it: printing, zone blocks for listings and clipboard copies, bounded texts.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/sys.h"
#include "sys/sys_local.h"

syshooks_t sys_hooks;

namespace {
constexpr int SYS_PRINT_SIZE = 4096;  // as long as the engine's own print texts
}  // namespace

void Sys_Print(const char* format, ...) {
  char text[SYS_PRINT_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (sys_hooks.print) {
    sys_hooks.print(text);
    return;
  }
  // Nobody above yet: the system console still gets the text.
  Sys_WriteStderr(text, strlen(text));
}

void* Sys_AllocateBlock(size_t size) {
  return sys_hooks.allocate ? sys_hooks.allocate(size) : calloc(1, size);
}

char* Sys_CopyText(const char* text) {
  if (sys_hooks.copyText) {
    return sys_hooks.copyText(text);
  }
  char* copy = static_cast<char*>(malloc(strlen(text) + 1));
  strcpy(copy, text);
  return copy;
}

void Sys_ReleaseBlock(void* block) {
  if (sys_hooks.release) {
    sys_hooks.release(block);
  } else {
    free(block);
  }
}

void Sys_CopyBounded(char* dest, const char* src, size_t size) {
  const size_t length = strnlen(src, size - 1);
  memmove(dest, src, length);
  memset(dest + length, 0, size - length);
}

void Sys_FormatBounded(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(dest, size, format, args);
  va_end(args);
  if (length < 0) {
    dest[0] = '\0';
  } else if (static_cast<size_t>(length) >= size) {
    Sys_Print("Com_sprintf: overflow of %i in %i\n", length, static_cast<int>(size));
  }
}
