// Zone memory. (Interim: blocks come from the C heap until the zone allocator lands.)
#include "zone.h"

#include <cstdlib>
#include <cstring>

#include "common/error.h"

void Z_StartSmallZone() {}
void Z_StartMainZone() {}

void* Z_TagMalloc(size_t size, int /*tag*/) {
  // A zero size becomes one byte, since malloc(0) may return null and the check below would raise
  // a fatal error.
  void* block = malloc(size ? size : 1);
  if (!block) {
    Com_RaiseError(ERRC_FATAL, "Z_Malloc: failed on allocation of %zu bytes", size);
  }
  return block;
}

void* Z_Malloc(size_t size) {
  void* block = Z_TagMalloc(size, MEMTAG_COMMON);
  memset(block, 0, size);
  return block;
}

void* Z_SmallAlloc(size_t size) { return Z_TagMalloc(size, MEMTAG_SMALL); }

void Z_Free(void* pointer) { free(pointer); }

char* Z_DupString(const char* text) {
  // Counts the terminator, so "abc" takes 4 bytes; the caller releases the copy with Z_Free.
  const size_t len = strlen(text) + 1;
  char* copy = static_cast<char*>(Z_SmallAlloc(len));
  memcpy(copy, text, len);
  return copy;
}

// Z_TagMalloc records no tag, so tagged blocks stay allocated until each is passed to Z_Free.
void Z_FreeAllWithTag(int /*tag*/) {}
int Z_BytesAvailable() { return 0; }
void Z_CheckHeap() {}
void Com_TouchMemory() {}
void Com_PrintMemoryReport() {}
