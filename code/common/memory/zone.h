// The zone: the engine's heap for blocks freed one by one, in a small zone for tiny texts
// and a main zone for everything else. Each zone is one area carved into an address-ordered
// ring of blocks, handed out first-fit from a rover, with check words around every block.
#pragma once

#include "common/shared.h"

enum memtag_t : int {
  MEMTAG_FREE = 0,
  MEMTAG_COMMON = 1,
  MEMTAG_BOTLIB = 2,
  MEMTAG_RENDERER = 3,
  MEMTAG_SMALL = 4,
  MEMTAG_BUILTIN = 5,
};

constexpr int ZONEID = 0x1D4A11;
constexpr size_t ZONE_SMALL_SIZE = 0x80000;  // 512 KB
constexpr int ZONE_DEFAULT_MEGS = 24;
// Block sizes are multiples of this, so every block's data is aligned for any type.
constexpr size_t ZONE_ROUNDING = 16;
// A free block is split only when more than this many bytes would be left over.
constexpr size_t ZONE_SPLIT_SLACK = 64;
constexpr size_t ZONE_TRAILER_SIZE = 4;

// The header in front of every block. The check word sits last, right against the data,
// so that a write running backwards out of the data hits it first.
struct zoneblock_t {
  size_t size;  // the whole block: header, data, trailer and rounding
  zoneblock_t* next;
  zoneblock_t* prev;
  int tag;  // MEMTAG_FREE when free
  int check;  // ZONEID in every block the allocator made
};
static_assert(sizeof(zoneblock_t) == 32, "the zone's rounding assumes a 32-byte header");

struct alignas(ZONE_ROUNDING) zonehead_t {
  size_t size;  // the whole area, this header included
  size_t used;  // sum of the sizes of the blocks in use
  zoneblock_t blocklist;  // sentinel closing the ring: size 0, tag 1, check 0
  zoneblock_t* rover;  // where the next search starts
};

extern zonehead_t* z_smallZone;
extern zonehead_t* z_mainZone;

void* Z_TagMalloc(size_t size, int tag);
void* Z_Malloc(size_t size);
void* Z_SmallAlloc(size_t size);
void Z_Free(void* pointer);
char* Z_DupString(const char* text);
void Z_FreeAllWithTag(int tag);
int Z_BytesAvailable();
int Z_ZoneFreeBytes(const zonehead_t* zone);
void Z_CheckHeap();
// The ring's invariants between a block and its next, shared by the heap check and the
// memory report: bit i of Z_LinkFaults is set when ZONE_LINK_FAULTS[i] holds.
constexpr int ZONE_LINK_FAULT_COUNT = 3;
extern const char* const ZONE_LINK_FAULTS[ZONE_LINK_FAULT_COUNT];
int Z_LinkFaults(const zonehead_t* zone, const zoneblock_t* block);
void Com_TouchMemory();
void Z_StartSmallZone();
void Z_StartMainZone();
// For tests: gives both zone areas back, as before start-up. Whatever lived in them (cvars,
// commands) must be forgotten first.
void Z_ResetForTests();
// Lays out an empty zone over an area of size bytes that starts with the zone's header.
void Z_ResetZone(zonehead_t* zone, size_t size);

// The "meminfo" console command: hunk figures, then the main zone's blocks and totals.
void Com_PrintMemoryReport();
