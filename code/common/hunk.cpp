// Hunk memory. (Interim: blocks come from the C heap until the hunk allocator lands.)
#include "hunk.h"

#include <cstdlib>
#include <cstring>

#include "common/cmd.h"
#include "common/error.h"
#include "common/zone.h"

void Hunk_Start() { Cmd_AddCommand("meminfo", Com_PrintMemoryReport); }

void* Hunk_Alloc(size_t size, int /*preference*/) {
  void* block = calloc(1, size ? size : 1);
  if (!block) {
    Com_RaiseError(ERRC_DROP, "Hunk_Alloc failed on %zu", size);
  }
  return block;
}

void* Hunk_AllocateTempMemory(size_t size) { return Hunk_Alloc(size, HUNKPREF_ANY); }
void Hunk_FreeTempMemory(void* pointer) { free(pointer); }
void Hunk_DropTemp() {}
void Hunk_Clear() {}
int Hunk_BytesLeft() { return 0; }
void Hunk_RecordMarks() {}
void Hunk_RewindToMarks() {}
bool Hunk_HasMarks() { return false; }
