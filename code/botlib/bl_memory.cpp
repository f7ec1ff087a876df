// The library's heap and hunk blocks with their markers.
#include "botlib/bl_memory.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "botlib/bl_local.h"

// Hands out memory from the host's zone or hunk and remembers which it was. An allocation asks the
// host for 16 extra bytes, Mark writes the marker into the last 4 of them and returns the address
// just behind, and BotMem_Free steps back by the same 16 to read it. A null from the host is
// passed on as null.
static void* Mark(void* raw, unsigned marker) {
  if (!raw) {
    return nullptr;
  }
  char* header = static_cast<char*>(raw);
  memcpy(header + BOTMEM_HEADER_SIZE - sizeof(uint32_t), &marker, sizeof(uint32_t));
  return header + BOTMEM_HEADER_SIZE;
}

// Keeps the header from overflowing the sum: the largest size accepted is INT_MAX - 16. Zero is
// accepted and gives a block that is just a header.
static bool SizeFits(int size) { return size >= 0 && size <= INT_MAX - BOTMEM_HEADER_SIZE; }

void* BotMem_Alloc(int size) {
  if (!SizeFits(size)) {
    return nullptr;
  }
  return Mark(bl_host.ZoneAlloc(size + BOTMEM_HEADER_SIZE), BOTMEM_HEAP_MARKER);
}

void* BotMem_AllocCleared(int size) {
  void* block = BotMem_Alloc(size);
  if (block) {
    memset(block, 0, static_cast<size_t>(size));
  }
  return block;
}

void* BotMem_HunkAlloc(int size) {
  if (!SizeFits(size)) {
    return nullptr;
  }
  return Mark(bl_host.HunkAlloc(size + BOTMEM_HEADER_SIZE), BOTMEM_HUNK_MARKER);
}

void* BotMem_HunkAllocCleared(int size) {
  void* block = BotMem_HunkAlloc(size);
  if (block) {
    memset(block, 0, static_cast<size_t>(size));
  }
  return block;
}

void BotMem_Free(void* block) {
  if (!block) {
    return;
  }
  char* header = static_cast<char*>(block) - BOTMEM_HEADER_SIZE;
  uint32_t marker;
  memcpy(&marker, header + BOTMEM_HEADER_SIZE - sizeof(uint32_t), sizeof(uint32_t));
  if (marker == BOTMEM_HEAP_MARKER) {
    // The host gets back the address it gave out, not the one the caller held.
    bl_host.ZoneFree(header);
  }
}

int BotMem_Available() { return bl_host.ZoneAvailable(); }

void BotMem_PrintUsage() {}

void BotMem_DumpBlocks() {}
