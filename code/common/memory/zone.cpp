// The zone allocator: first fit from a rover over each zone's address-ordered ring of
// blocks, splitting only when enough is left over, merging free neighbours on free, and
// checking the words around every block. Texts of one digit or none come from built-in
// blocks that cost nothing and are never freed.
#include "common/memory/zone.h"

#include <sanitizer/asan_interface.h>

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/zone_fit.h"
#include "common/print.h"
#include "sys/sys.h"

zonehead_t* z_smallZone;
zonehead_t* z_mainZone;

namespace {

// A built-in text: a block header the allocator accepts, followed by the text.
struct builtinblock_t {
  zoneblock_t header;
  char text[16];
};

constexpr zoneblock_t BUILTIN_HEADER = {sizeof(builtinblock_t), nullptr, nullptr, MEMTAG_BUILTIN, ZONEID};

// Index 0 is the empty text, 1 to 10 the digits 0 to 9.
builtinblock_t builtinTexts[11] = {
    {BUILTIN_HEADER, ""},  {BUILTIN_HEADER, "0"}, {BUILTIN_HEADER, "1"}, {BUILTIN_HEADER, "2"},
    {BUILTIN_HEADER, "3"}, {BUILTIN_HEADER, "4"}, {BUILTIN_HEADER, "5"}, {BUILTIN_HEADER, "6"},
    {BUILTIN_HEADER, "7"}, {BUILTIN_HEADER, "8"}, {BUILTIN_HEADER, "9"},
};

constexpr size_t MEGABYTE = 1024 * 1024;

char* DataOf(zoneblock_t* block) { return reinterpret_cast<char*>(block) + sizeof(zoneblock_t); }

char* EndOf(zoneblock_t* block) { return reinterpret_cast<char*>(block) + block->size; }

int ReadTrailer(zoneblock_t* block) {
  int value;
  memcpy(&value, EndOf(block) - ZONE_TRAILER_SIZE, sizeof(value));
  return value;
}

void WriteTrailer(zoneblock_t* block) {
  const int value = ZONEID;
  memcpy(EndOf(block) - ZONE_TRAILER_SIZE, &value, sizeof(value));
}

// Under AddressSanitizer the data of free blocks is made unreadable, so that a use after
// free shows at once rather than as 0xAA bytes somewhere later.
void PoisonFreeData(zoneblock_t* block) {
  ASAN_POISON_MEMORY_REGION(DataOf(block), block->size - sizeof(zoneblock_t));
}

void UnpoisonData(zoneblock_t* block) {
  ASAN_UNPOISON_MEMORY_REGION(DataOf(block), block->size - sizeof(zoneblock_t));
}

const char* ZoneName(const zonehead_t* zone) { return zone == z_smallZone ? "small" : "main"; }

zonehead_t* ZoneForTag(int tag) { return tag == MEMTAG_SMALL ? z_smallZone : z_mainZone; }

char* FirstBlockAddress(zonehead_t* zone) { return reinterpret_cast<char*>(zone) + sizeof(zonehead_t); }

// The zone whose blocks could hold this data pointer, or null for any other address.
zonehead_t* ZoneHolding(const void* pointer) {
  const auto p = reinterpret_cast<uintptr_t>(pointer);
  for (zonehead_t* zone : {z_mainZone, z_smallZone}) {
    const uintptr_t lowest = zone ? reinterpret_cast<uintptr_t>(FirstBlockAddress(zone)) + sizeof(zoneblock_t) : 0;
    if (zone && p - lowest < zone->size - (lowest - reinterpret_cast<uintptr_t>(zone))) {
      return zone;
    }
  }
  return nullptr;
}

bool IsBuiltinText(const void* pointer) {
  const auto at = reinterpret_cast<uintptr_t>(pointer);
  const auto first = reinterpret_cast<uintptr_t>(builtinTexts[0].text);
  return at >= first && at - first < sizeof(builtinTexts) && (at - first) % sizeof(builtinblock_t) == 0;
}

// A copy of what lies where a block header would be. A pointer freed twice may have had
// its header swallowed by a merge into a free block, whose bytes the sanitizer guards; the
// copy reads them anyway so that the double free is reported as one.
__attribute__((no_sanitize_address)) zoneblock_t ReadHeader(const zoneblock_t* where) {
  zoneblock_t copy;
  copy.size = where->size;
  copy.next = where->next;
  copy.prev = where->prev;
  copy.tag = where->tag;
  copy.check = where->check;
  return copy;
}

// A header whose size would carry the block outside its zone is not one the allocator made.
bool HeaderFits(const zonehead_t* zone, const zoneblock_t* where, const zoneblock_t& header) {
  const size_t offset =
      static_cast<size_t>(reinterpret_cast<const char*>(where) - reinterpret_cast<const char*>(zone));
  return header.size >= sizeof(zoneblock_t) + ZONE_TRAILER_SIZE && header.size % ZONE_ROUNDING == 0 &&
         header.size <= zone->size - offset;
}

// Gives a when chosen, else b, without a branch: the empty asm hides where the mask comes
// from, so the compiler cannot turn the choice back into a jump.
template <class T>
T Choose(bool chosen, T a, T b) {
  static_assert(sizeof(T) == sizeof(uintptr_t));
  uintptr_t mask = uintptr_t{0} - static_cast<uintptr_t>(chosen);
  __asm__("" : "+r"(mask));
  return std::bit_cast<T>((std::bit_cast<uintptr_t>(a) & mask) | (std::bit_cast<uintptr_t>(b) & ~mask));
}

NO_RETURN void FailAllocation(size_t bytes, const zonehead_t* zone) {
  Com_RaiseError(ERRC_FATAL, "Z_Malloc: failed on allocation of %zu bytes from the %s zone", bytes, ZoneName(zone));
}

zonehead_t* AllocateZoneArea(size_t size) { return static_cast<zonehead_t*>(calloc(1, size)); }

}  // namespace

const char* const ZONE_LINK_FAULTS[ZONE_LINK_FAULT_COUNT] = {
    "block size does not touch the next block\n",
    "next block doesn't have proper back link\n",
    "two consecutive free blocks\n",
};

// Which of the ring's invariants fail between a block and its next (bit i for
// ZONE_LINK_FAULTS[i]); the last block, whose next is the sentinel, has none to fail.
int Z_LinkFaults(const zonehead_t* zone, const zoneblock_t* block) {
  const zoneblock_t* next = block->next;
  if (next == &zone->blocklist) {
    return 0;
  }
  int faults = 0;
  if (reinterpret_cast<const char*>(block) + block->size != reinterpret_cast<const char*>(next)) {
    faults |= 1;
  }
  if (next->prev != block) {
    faults |= 2;
  }
  if (block->tag == MEMTAG_FREE && next->tag == MEMTAG_FREE) {
    faults |= 4;
  }
  return faults;
}

void Z_ResetZone(zonehead_t* zone, size_t size) {
  auto* block = reinterpret_cast<zoneblock_t*>(FirstBlockAddress(zone));
  zone->size = size;
  zone->used = 0;
  zone->blocklist.size = 0;
  zone->blocklist.tag = MEMTAG_COMMON;  // never free, so never merged
  zone->blocklist.check = 0;
  zone->blocklist.next = block;
  zone->blocklist.prev = block;
  zone->rover = block;

  ASAN_UNPOISON_MEMORY_REGION(block, sizeof(zoneblock_t));
  block->size = size - sizeof(zonehead_t);
  block->tag = MEMTAG_FREE;
  block->check = ZONEID;
  block->next = &zone->blocklist;
  block->prev = &zone->blocklist;
  PoisonFreeData(block);
  ZFit_Reset(zone);
}

void Z_StartSmallZone() {
  z_smallZone = AllocateZoneArea(ZONE_SMALL_SIZE);
  if (!z_smallZone) {
    Com_RaiseError(ERRC_FATAL, "Small zone data failed to allocate %1.1f megs",
                   static_cast<double>(ZONE_SMALL_SIZE) / MEGABYTE);
  }
  Z_ResetZone(z_smallZone, ZONE_SMALL_SIZE);
}

void Z_ResetForTests() {
  free(z_smallZone);
  free(z_mainZone);
  z_smallZone = z_mainZone = nullptr;
}

void Z_StartMainZone() {
  const cvarrec_t* megsCvar = Cvar_Get("com_zoneMegs", "24", CVF_LATCHED | CVF_CONFIG);
  const int megs = megsCvar->valueInt < ZONE_DEFAULT_MEGS ? ZONE_DEFAULT_MEGS : megsCvar->valueInt;
  const size_t size = static_cast<size_t>(megs) * MEGABYTE;
  z_mainZone = AllocateZoneArea(size);
  if (!z_mainZone) {
    Com_RaiseError(ERRC_FATAL, "Zone data failed to allocate %i megs", megs);
  }
  Z_ResetZone(z_mainZone, size);
}

void* Z_TagMalloc(size_t size, int tag) {
  if (tag == MEMTAG_FREE) {
    Com_RaiseError(ERRC_FATAL, "Z_TagMalloc: tried to use a 0 tag");
  }
  zonehead_t* zone = ZoneForTag(tag);
  if (!zone) {
    Com_RaiseError(ERRC_FATAL, "Z_TagMalloc: the %s zone is not started", tag == MEMTAG_SMALL ? "small" : "main");
  }
  // Sizes can come from outside (archive members, level lumps): one that the rounding
  // below would wrap into a small block is refused as it stands.
  const size_t overhead = sizeof(zoneblock_t) + ZONE_TRAILER_SIZE;
  if (size > SIZE_MAX - overhead - ZONE_ROUNDING) {
    FailAllocation(size, zone);
  }
  const size_t blockSize = (size + overhead + ZONE_ROUNDING - 1) & ~(ZONE_ROUNDING - 1);

  // The first free block from the rover on that is large enough, as walking the ring
  // would find it: most often the rover itself, the block just freed or split off.
  zonefit_t* fit = ZFit_Of(zone);
  zoneblock_t* base = zone->rover;
  if (base == &zone->blocklist || base->tag != MEMTAG_FREE || base->size < blockSize) {
    base = ZFit_FirstFit(fit, blockSize);
    if (!base) {
      FailAllocation(blockSize, zone);
    }
  }

  // Only the block handed out and the header of the free rest become addressable: the rest's
  // data stays poisoned as it was (unpoisoning the whole free block and poisoning the rest
  // again would cost a pass over the shadow of the whole zone on every allocation).
  ZFit_MarkGone(fit, base);
  const size_t extra = base->size - blockSize;
  if (extra > ZONE_SPLIT_SLACK) {
    auto* rest = reinterpret_cast<zoneblock_t*>(reinterpret_cast<char*>(base) + blockSize);
    ASAN_UNPOISON_MEMORY_REGION(rest, sizeof(zoneblock_t));
    rest->size = extra;
    rest->tag = MEMTAG_FREE;
    rest->check = ZONEID;
    rest->prev = base;
    rest->next = base->next;
    rest->next->prev = rest;
    base->next = rest;
    base->size = blockSize;
    ZFit_MarkFree(fit, rest);
  }
  UnpoisonData(base);

  base->tag = tag;
  zone->rover = base->next;
  zone->used += base->size;
  base->check = ZONEID;
  WriteTrailer(base);
  return DataOf(base);
}

void* Z_Malloc(size_t size) {
  void* block = Z_TagMalloc(size, MEMTAG_COMMON);
  memset(block, 0, size);
  return block;
}

void* Z_SmallAlloc(size_t size) { return Z_TagMalloc(size, MEMTAG_SMALL); }

void Z_Free(void* pointer) {
  if (!pointer) {
    Com_RaiseError(ERRC_DROP, "Z_Free: NULL pointer");
  }
  // Only addresses inside a zone have a header to read; anything else is a built-in text
  // or cannot be a block.
  zonehead_t* zone = ZoneHolding(pointer);
  if (!zone && IsBuiltinText(pointer)) {
    return;
  }
  auto* block = reinterpret_cast<zoneblock_t*>(static_cast<char*>(pointer) - sizeof(zoneblock_t));
  const zoneblock_t header = zone ? ReadHeader(block) : zoneblock_t{};
  if (!zone || header.check != ZONEID || !HeaderFits(zone, block, header)) {
    Com_RaiseError(ERRC_FATAL, "Z_Free: freed a pointer without ZONEID");
  }
  // The neighbours' headers are read below, after the trailer test and the fill: asking for
  // them now lets the three reads overlap.
  __builtin_prefetch(&header.prev->tag);
  __builtin_prefetch(reinterpret_cast<char*>(block) + header.size + offsetof(zoneblock_t, tag));
  if (header.tag == MEMTAG_FREE) {
    Com_RaiseError(ERRC_FATAL, "Z_Free: freed a freed pointer");
  }
  if (header.tag == MEMTAG_BUILTIN) {
    return;
  }
  if (ReadTrailer(block) != ZONEID) {
    Com_RaiseError(ERRC_FATAL, "Z_Free: memory block wrote past end");
  }

  zone->used -= header.size;
  memset(DataOf(block), 0xAA, header.size - sizeof(zoneblock_t));
  block->tag = MEMTAG_FREE;

  // The merges are worked out without branching on the neighbours' tags: those arrive
  // late (their headers are seldom in the cache) and are free or not at random, so a
  // guess would be wrong half the time and undo everything done after it.
  zoneblock_t* const previous = header.prev;
  zoneblock_t* const next = header.next;
  const bool previousFree = previous->tag == MEMTAG_FREE;
  const bool nextFree = next->tag == MEMTAG_FREE;
  const size_t previousSize = previous->size;
  const size_t nextSize = next->size;
  zoneblock_t* const afterNext = next->next;
  zoneblock_t* const merged = Choose(previousFree, previous, block);
  zoneblock_t* const after = Choose(nextFree, afterNext, next);
  const size_t mergedSize =
      header.size + Choose(previousFree, previousSize, size_t{0}) + Choose(nextFree, nextSize, size_t{0});
  merged->size = mergedSize;
  merged->next = after;
  after->prev = merged;
  zone->rover = merged;

  zonefit_t* fit = ZFit_Of(zone);
  // A free next block no longer starts one; when it is not free, its bit is left as it is
  // (the mask is empty), which also keeps the sentinel out of the map.
  const size_t nextStart = ZFit_StartOf(fit, Choose(nextFree, next, block));
  fit->bits[nextStart / 64] &= ~(uint64_t{nextFree} << (nextStart % 64));
  ZFit_MarkFree(fit, merged);

  // What becomes free data: this block's data, and the headers that a merge turns into
  // data. The free neighbours' data is poisoned already.
  char* const poisonFrom = previousFree ? reinterpret_cast<char*>(block) : DataOf(block);
  const size_t poisonBytes = header.size - sizeof(zoneblock_t) + (previousFree ? sizeof(zoneblock_t) : 0) +
                             (nextFree ? sizeof(zoneblock_t) : 0);
  ASAN_POISON_MEMORY_REGION(poisonFrom, poisonBytes);
}

char* Z_DupString(const char* text) {
  if (!text[0]) {
    return builtinTexts[0].text;
  }
  if (!text[1] && text[0] >= '0' && text[0] <= '9') {
    return builtinTexts[1 + text[0] - '0'].text;
  }
  const size_t length = strlen(text) + 1;
  char* copy = static_cast<char*>(Z_SmallAlloc(length));
  memcpy(copy, text, length);
  return copy;
}

void Z_FreeAllWithTag(int tag) {
  zonehead_t* zone = ZoneForTag(tag);
  if (!zone || tag == MEMTAG_FREE || tag == MEMTAG_BUILTIN) {
    return;
  }
  zone->rover = zone->blocklist.next;
  zoneblock_t* block = zone->rover;
  while (block != &zone->blocklist) {
    if (block->tag == tag) {
      Z_Free(DataOf(block));
      block = zone->rover;  // the free leaves the rover on the merged free block
      continue;
    }
    block = block->next;
  }
}

int Z_ZoneFreeBytes(const zonehead_t* zone) {
  if (!zone) {
    return 0;
  }
  const size_t free = zone->size - zone->used;
  return free > INT_MAX ? INT_MAX : static_cast<int>(free);
}

int Z_BytesAvailable() { return Z_ZoneFreeBytes(z_mainZone); }

void Z_CheckHeap() {
  if (!z_mainZone) {
    return;
  }
  for (zoneblock_t* block = z_mainZone->blocklist.next; block != &z_mainZone->blocklist; block = block->next) {
    const int faults = Z_LinkFaults(z_mainZone, block);
    for (int i = 0; i < ZONE_LINK_FAULT_COUNT; i++) {
      if (faults & (1 << i)) {
        Com_RaiseError(ERRC_FATAL, "Z_CheckHeap: %s", ZONE_LINK_FAULTS[i]);
      }
    }
  }
}

void Com_TouchMemory() {
  Z_CheckHeap();
  if (!z_mainZone) {
    return;
  }
  const int start = Sys_ClockMsec();
  // Reading one word in every 256 bytes of each block in use brings its pages in.
  volatile unsigned sum = 0;
  for (zoneblock_t* block = z_mainZone->blocklist.next; block != &z_mainZone->blocklist; block = block->next) {
    if (block->tag == MEMTAG_FREE) {
      continue;
    }
    for (const char* p = DataOf(block); p + sizeof(int) <= EndOf(block); p += 256) {
      unsigned word;
      memcpy(&word, p, sizeof(word));
      sum = sum + word;
    }
  }
  Com_Print("Com_TouchMemory: %i msec\n", Com_ClockDelta(Sys_ClockMsec(), start));
}
