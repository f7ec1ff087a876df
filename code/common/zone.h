// The zone: the engine's heap for blocks freed one by one, in a small zone for tiny texts
// and a main zone for everything else.
#pragma once

#include "shared.h"

enum memtag_t : int {
  MEMTAG_FREE = 0,
  MEMTAG_COMMON = 1,
  MEMTAG_BOTLIB = 2,
  MEMTAG_RENDERER = 3,
  MEMTAG_SMALL = 4,
  MEMTAG_BUILTIN = 5,
};

void* Z_TagMalloc(size_t size, int tag);
void* Z_Malloc(size_t size);
void* Z_SmallAlloc(size_t size);
void Z_Free(void* pointer);
char* Z_DupString(const char* text);
void Z_FreeAllWithTag(int tag);
int Z_BytesAvailable();
void Z_CheckHeap();
void Com_TouchMemory();
void Z_StartSmallZone();
void Z_StartMainZone();
void Com_PrintMemoryReport();
