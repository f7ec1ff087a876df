// The hunk allocator: permanent blocks stacked from one end of the area, temporary blocks
// from the other, the two ends swapping roles when the temporary side has needed more room.
// Nothing is searched: every allocation is a bound check and an addition.
#include "common/memory/hunk.h"

#include <sanitizer/asan_interface.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/files/files.h"
#include "common/hooks.h"
#include "common/print.h"
#include "common/vm/vm.h"
#include "common/memory/zone.h"

namespace {

constexpr size_t MEGABYTE = 1024 * 1024;

char* hunkArea;  // as allocated; hunkBase is its first aligned byte
char* hunkBase;
size_t hunkSize;
hunkend_t lowEnd;
hunkend_t highEnd;
hunkend_t* permanentEnd = &lowEnd;
hunkend_t* temporaryEnd = &highEnd;

size_t RoundUp(size_t size, size_t multiple) { return (size + multiple - 1) & ~(multiple - 1); }

// The part of an end's high-water mark above its permanent use; negative when the end's
// permanent blocks have grown past every temporary peak.
int64_t UnusedHighwater(const hunkend_t& end) {
  return static_cast<int64_t>(end.tempHighwater) - static_cast<int64_t>(end.permanent);
}

// Address of the byte offset bytes in from an end, for a block of size bytes.
char* BlockAt(const hunkend_t* end, size_t offset, size_t size) {
  return end == &lowEnd ? hunkBase + offset : hunkBase + hunkSize - (offset + size);
}

// Under AddressSanitizer released hunk memory is unreadable until it is handed out again,
// so level data used after a clear or a rewind shows at once.
void PoisonFromEnd(const hunkend_t* end, size_t from, size_t to) {
  if (to > from) {
    ASAN_POISON_MEMORY_REGION(BlockAt(end, from, to - from), to - from);
  }
}

}  // namespace

size_t Hunk_Size() { return hunkSize; }
const hunkend_t& Hunk_LowEnd() { return lowEnd; }
const hunkend_t& Hunk_HighEnd() { return highEnd; }
bool Hunk_LowIsPermanent() { return permanentEnd == &lowEnd; }

void Hunk_Start() {
  if (FS_BuffersOutstanding()) {
    Com_RaiseError(ERRC_FATAL, "Hunk initialization failed. File system load stack not zero");
  }

  const cvarrec_t* megsCvar = Cvar_Get("com_hunkMegs", "64", CVF_LATCHED | CVF_CONFIG);
  const bool dedicated = Cvar_ReadInteger("dedicated") != 0;
  const int minimum = dedicated ? HUNK_DEDICATED_MIN_MEGS : HUNK_MIN_MEGS;
  int megs = megsCvar->valueInt;
  if (megs < minimum) {
    if (dedicated) {
      Com_Print("Minimum com_hunkMegs for a dedicated server is %i, allocating %i megs.\n", minimum, minimum);
    } else {
      Com_Print("Minimum com_hunkMegs is %i, allocating %i megs.\n", minimum, minimum);
    }
    megs = minimum;
  }

  // A second start gives the first area back.
  const bool restart = hunkArea != nullptr;
  if (restart) {
    ASAN_UNPOISON_MEMORY_REGION(hunkBase, hunkSize);
    free(hunkArea);
    hunkArea = hunkBase = nullptr;
  }
  hunkSize = static_cast<size_t>(megs) * MEGABYTE;
  hunkArea = static_cast<char*>(calloc(1, hunkSize + HUNK_ALIGN - 1));
  if (!hunkArea) {
    hunkSize = 0;
    Com_RaiseError(ERRC_FATAL, "Hunk data failed to allocate %i megs", megs);
  }
  hunkBase = reinterpret_cast<char*>(RoundUp(reinterpret_cast<uintptr_t>(hunkArea), HUNK_ALIGN));

  Hunk_Clear();
  if (!restart) {
    Cmd_AddCommand("meminfo", Com_PrintMemoryReport);
  }
}

void Hunk_ResetForTests() {
  if (!hunkArea) {
    return;
  }
  Hunk_Clear();
  ASAN_UNPOISON_MEMORY_REGION(hunkBase, hunkSize);
  free(hunkArea);
  hunkArea = hunkBase = nullptr;
  hunkSize = 0;
}

void Hunk_Clear() {
  if (com_hooks.closeHunkUsers) {
    com_hooks.closeHunkUsers();
  }
  lowEnd = hunkend_t{};
  highEnd = hunkend_t{};
  permanentEnd = &lowEnd;
  temporaryEnd = &highEnd;
  if (hunkBase) {
    ASAN_POISON_MEMORY_REGION(hunkBase, hunkSize);
  }
  Com_Print("Hunk_Clear: reset the hunk ok\n");
  VM_FreeAll();
}

void Hunk_ChooseTempEnd() {
  if (temporaryEnd->temp != temporaryEnd->permanent) {
    return;
  }
  if (UnusedHighwater(*temporaryEnd) > UnusedHighwater(*permanentEnd)) {
    hunkend_t* swap = temporaryEnd;
    temporaryEnd = permanentEnd;
    permanentEnd = swap;
  }
}

void* Hunk_Alloc(size_t size, int preference) {
  if (!hunkBase) {
    Com_RaiseError(ERRC_FATAL, "Hunk_Alloc: Hunk memory system not initialized");
  }

  // A preference never forces an end; it only lets the swap test run when the wanted end
  // is not already the permanent one.
  if (preference == HUNKPREF_ANY || temporaryEnd->temp != temporaryEnd->permanent) {
    Hunk_ChooseTempEnd();
  } else if (preference == HUNKPREF_LOW && permanentEnd != &lowEnd) {
    Hunk_ChooseTempEnd();
  } else if (preference == HUNKPREF_HIGH && permanentEnd != &highEnd) {
    Hunk_ChooseTempEnd();
  }

  // Sizes can come from outside (level lumps): one beyond the whole hunk is refused before
  // the rounding could wrap it.
  if (size > hunkSize) {
    Com_RaiseError(ERRC_DROP, "Hunk_Alloc failed on %zu", size);
  }
  size = RoundUp(size, HUNK_ALIGN);
  if (lowEnd.temp + highEnd.temp + size > hunkSize) {
    Com_RaiseError(ERRC_DROP, "Hunk_Alloc failed on %zu", size);
  }

  char* block = BlockAt(permanentEnd, permanentEnd->permanent, size);
  permanentEnd->permanent += size;
  permanentEnd->temp = permanentEnd->permanent;
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  memset(block, 0, size);
  return block;
}

void* Hunk_AllocateTempMemory(size_t size) {
  if (!hunkBase) {
    return Z_Malloc(size);
  }
  Hunk_ChooseTempEnd();

  if (size > hunkSize) {
    Com_RaiseError(ERRC_DROP, "Hunk_AllocateTempMemory: failed on %zu", size);
  }
  const size_t blockSize = RoundUp(size, HUNK_TEMP_ROUNDING) + sizeof(hunktempheader_t);
  if (permanentEnd->permanent + temporaryEnd->temp + blockSize > hunkSize) {
    Com_RaiseError(ERRC_DROP, "Hunk_AllocateTempMemory: failed on %zu", blockSize);
  }

  char* block = BlockAt(temporaryEnd, temporaryEnd->temp, blockSize);
  temporaryEnd->temp += blockSize;
  if (temporaryEnd->tempHighwater < temporaryEnd->temp) {
    temporaryEnd->tempHighwater = temporaryEnd->temp;
  }
  ASAN_UNPOISON_MEMORY_REGION(block, blockSize);
  auto* header = reinterpret_cast<hunktempheader_t*>(block);
  header->magic = HUNK_TEMP_MAGIC;
  header->reserved = 0;
  header->size = blockSize;
  return header + 1;
}

void Hunk_FreeTempMemory(void* pointer) {
  if (!hunkBase) {
    Z_Free(pointer);
    return;
  }
  // Only an address inside the hunk has a header to read; and a header whose size could
  // not belong to an outstanding block is as bad as a wrong magic.
  char* data = static_cast<char*>(pointer);
  auto* header = reinterpret_cast<hunktempheader_t*>(data) - 1;
  const bool inside = data >= hunkBase + sizeof(hunktempheader_t) && data <= hunkBase + hunkSize;
  if (!inside || header->magic != HUNK_TEMP_MAGIC) {
    Com_RaiseError(ERRC_FATAL, "Hunk_FreeTempMemory: bad magic");
  }
  const size_t blockSize = header->size;
  if (blockSize < sizeof(hunktempheader_t) || blockSize > temporaryEnd->temp - temporaryEnd->permanent) {
    Com_RaiseError(ERRC_FATAL, "Hunk_FreeTempMemory: bad magic");
  }
  header->magic = HUNK_FREED_MAGIC;
  ASAN_POISON_MEMORY_REGION(data, blockSize - sizeof(hunktempheader_t));

  char* finalHeader = BlockAt(temporaryEnd, temporaryEnd->temp - blockSize, blockSize);
  if (reinterpret_cast<char*>(header) != finalHeader) {
    Com_Print("Hunk_FreeTempMemory: not the final block\n");
    return;
  }
  temporaryEnd->temp -= blockSize;
}

void Hunk_DropTemp() {
  if (!hunkBase) {
    return;
  }
  PoisonFromEnd(temporaryEnd, temporaryEnd->permanent, temporaryEnd->temp);
  temporaryEnd->temp = temporaryEnd->permanent;
}

int Hunk_BytesLeft() {
  const size_t low = lowEnd.permanent > lowEnd.temp ? lowEnd.permanent : lowEnd.temp;
  const size_t high = highEnd.permanent > highEnd.temp ? highEnd.permanent : highEnd.temp;
  const size_t left = hunkSize - low - high;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

void Hunk_RecordMarks() {
  lowEnd.mark = lowEnd.permanent;
  highEnd.mark = highEnd.permanent;
}

void Hunk_RewindToMarks() {
  for (hunkend_t* end : {&lowEnd, &highEnd}) {
    if (hunkBase) {
      PoisonFromEnd(end, end->mark, end->permanent > end->temp ? end->permanent : end->temp);
    }
    end->permanent = end->mark;
    end->temp = end->mark;
  }
}

bool Hunk_HasMarks() { return lowEnd.mark || highEnd.mark; }
