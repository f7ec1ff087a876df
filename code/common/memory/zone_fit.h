// Finding a zone's first fit without walking its block ring: a bitmap of where free blocks
// start and, over groups of the bitmap, a bound on the free blocks starting in each. It answers
// exactly what the walk from the rover answers.
#pragma once

#include <cstdint>

#include "common/memory/zone.h"

constexpr size_t ZFIT_GROUP_WORDS = 8;
constexpr size_t ZFIT_GROUP_BITS = ZFIT_GROUP_WORDS * 64;

struct zonefit_t {
  zonehead_t* zone;
  char* first;     // the first block's address
  size_t starts;   // possible block starts
  size_t groups;
  size_t leaves;   // groups rounded up to a power of two
  uint64_t* bits;  // one bit per possible start
  // The tree: bound[leaves + g] is group g's, each inner node the larger of its children's.
  size_t* bound;
};

// Forgets what was known of the zone: its area now holds one free block (Z_ResetZone).
void ZFit_Reset(zonehead_t* zone);
// The zone's map; the zone must have been laid out by Z_ResetZone.
zonefit_t* ZFit_Find(const zonehead_t* zone);

inline zonefit_t* ZFit_Of(const zonehead_t* zone) {
  extern zonefit_t* zfitLast;
  return zfitLast->zone == zone ? zfitLast : ZFit_Find(zone);
}

inline size_t ZFit_StartOf(const zonefit_t* f, const zoneblock_t* block) {
  return static_cast<size_t>(reinterpret_cast<const char*>(block) - f->first) / ZONE_ROUNDING;
}

// A group's bound rises to value: its leaf and every node above whose figure it passes.
inline void ZFit_RaiseBound(zonefit_t* f, size_t group, size_t value) {
  for (size_t node = f->leaves + group; node && f->bound[node] < value; node >>= 1) {
    f->bound[node] = value;
  }
}

// The block is free with its current size (newly freed, split off, or grown by a merge).
inline void ZFit_MarkFree(zonefit_t* f, const zoneblock_t* block) {
  const size_t start = ZFit_StartOf(f, block);
  f->bits[start / 64] |= uint64_t{1} << (start % 64);
  ZFit_RaiseBound(f, start / ZFIT_GROUP_BITS, block->size);
}

// The block no longer starts a free block (handed out, or merged into the one before it).
// Its group's bound stays: a bound may lie above every block of its group.
inline void ZFit_MarkGone(zonefit_t* f, const zoneblock_t* block) {
  const size_t start = ZFit_StartOf(f, block);
  f->bits[start / 64] &= ~(uint64_t{1} << (start % 64));
}

// The first free block of at least size bytes in address order from the zone's rover on,
// wrapping round at the end of the zone; null when none is large enough.
zoneblock_t* ZFit_FirstFit(zonefit_t* f, size_t size);
