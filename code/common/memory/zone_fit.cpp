// The first-fit finder of the zones. Blocks start on ZONE_ROUNDING boundaries after the zone
// header, so each possible start is one bit; a set bit is a free block, whose size its
// header holds. The bits are grouped by GROUP_BITS, and a tree over the groups keeps for each
// a bound that no free block starting in it exceeds: the first group from a place on that
// may hold a large enough block is found in a few steps, and the first fit is the first large
// enough block in that group. A bound only rises when a block is freed or grows; blocks that
// are taken or merged away leave it standing, and a search that reads a whole group without
// finding a fit lowers it to the largest block it saw. So handing out or merging a block
// never reads the other blocks of its group. Its memory is the C library's, so the zone's own
// figures do not change.
#include "common/memory/zone_fit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/error.h"

namespace {

// The main and the small zone, and any a test lays out.
constexpr int MAX_ZONES = 4;
zonefit_t fits[MAX_ZONES];
// Stands for "no zone" until the first is laid out, so that ZFit_Of needs no null test.
zonefit_t noFit;

}  // namespace

zonefit_t* zfitLast = &noFit;

namespace {

constexpr size_t GROUP_WORDS = ZFIT_GROUP_WORDS;
constexpr size_t GROUP_BITS = ZFIT_GROUP_BITS;

zoneblock_t* BlockAt(const zonefit_t* f, size_t start) {
  return reinterpret_cast<zoneblock_t*>(f->first + start * ZONE_ROUNDING);
}

// A bound falls to what a search saw: the leaf, then each node above it from its children.
void LowerBound(zonefit_t* f, size_t group, size_t value) {
  size_t node = f->leaves + group;
  f->bound[node] = value;
  for (node >>= 1; node; node >>= 1) {
    const size_t a = f->bound[2 * node];
    const size_t b = f->bound[2 * node + 1];
    const size_t m = a > b ? a : b;
    if (f->bound[node] == m) {
      break;
    }
    f->bound[node] = m;
  }
}

// The first free block of at least size bytes starting in [from, to) of one group. When
// there is none, *largest is the largest block seen, for the group's bound.
zoneblock_t* FirstInGroup(const zonefit_t* f, size_t from, size_t to, size_t size, size_t* largest) {
  size_t seen = 0;
  for (size_t w = from / 64; w * 64 < to; w++) {
    uint64_t word = f->bits[w];
    if (w == from / 64) {
      word &= ~uint64_t{0} << (from % 64);
    }
    for (; word; word &= word - 1) {
      const size_t start = w * 64 + static_cast<size_t>(__builtin_ctzll(word));
      if (start >= to) {
        *largest = seen;
        return nullptr;
      }
      zoneblock_t* block = BlockAt(f, start);
      if (block->size >= size) {
        return block;
      }
      seen = block->size > seen ? block->size : seen;
    }
  }
  *largest = seen;
  return nullptr;
}

// The first group in [from, to) whose bound is at least size, or `to` for none.
size_t FirstGroup(const zonefit_t* f, size_t from, size_t to, size_t size) {
  if (from >= to) {
    return to;
  }
  // Up from the first leaf while the nodes to its right (within reach) fail.
  size_t node = f->leaves + from;
  if (f->bound[node] >= size) {
    return from;
  }
  for (;;) {
    // Climb while node is a right child; then step to the right sibling.
    while (node & 1) {
      node >>= 1;
      if (node <= 1) {
        return to;
      }
    }
    node++;
    if (f->bound[node] >= size) {
      break;
    }
  }
  // Down to the leftmost leaf whose bound is enough.
  while (node < f->leaves) {
    node = f->bound[2 * node] >= size ? 2 * node : 2 * node + 1;
  }
  const size_t group = node - f->leaves;
  return group < to ? group : to;
}

// Whether a search of the group from its first start that stopped before end saw all of it.
bool WholeGroup(const zonefit_t* f, size_t group, size_t end) {
  return end == (group + 1) * GROUP_BITS || end == f->starts;
}

// The first fit among the starts [from, to). A group read whole without a fit gets its
// bound lowered to what was seen.
zoneblock_t* FirstFitIn(zonefit_t* f, size_t from, size_t to, size_t size) {
  if (from >= to) {
    return nullptr;
  }
  size_t largest;
  size_t group = from / GROUP_BITS;
  if (f->bound[f->leaves + group] >= size) {
    const size_t end = (group + 1) * GROUP_BITS < to ? (group + 1) * GROUP_BITS : to;
    if (zoneblock_t* block = FirstInGroup(f, from, end, size, &largest)) {
      return block;
    }
    if (from == group * GROUP_BITS && WholeGroup(f, group, end)) {
      LowerBound(f, group, largest);
    }
  }
  const size_t lastGroup = (to - 1) / GROUP_BITS;
  for (group = FirstGroup(f, group + 1, lastGroup + 1, size); group <= lastGroup;
       group = FirstGroup(f, group + 1, lastGroup + 1, size)) {
    const size_t end = (group + 1) * GROUP_BITS < to ? (group + 1) * GROUP_BITS : to;
    if (zoneblock_t* block = FirstInGroup(f, group * GROUP_BITS, end, size, &largest)) {
      return block;
    }
    if (WholeGroup(f, group, end)) {
      LowerBound(f, group, largest);
    }
  }
  return nullptr;
}

void* Allocate(size_t count, size_t each) {
  void* p = calloc(count ? count : 1, each);
  if (!p) {
    Com_RaiseError(ERRC_FATAL, "Zone: no memory for the free-block map");
  }
  return p;
}

}  // namespace

zonefit_t* ZFit_Find(const zonehead_t* zone) {
  for (zonefit_t& f : fits) {
    if (f.zone == zone) {
      zfitLast = &f;
      return &f;
    }
  }
  Com_RaiseError(ERRC_FATAL, "Zone: no free-block map for this zone");
}

void ZFit_Reset(zonehead_t* zone) {
  zonefit_t* f = nullptr;
  for (zonefit_t& other : fits) {
    if (other.zone == zone) {
      f = &other;
    }
  }
  // A zone that is neither of the engine's two any more (a test's, say) gives up its place.
  for (zonefit_t& other : fits) {
    if (!f && (!other.zone || (other.zone != z_mainZone && other.zone != z_smallZone))) {
      f = &other;
    }
  }
  if (!f) {
    Com_RaiseError(ERRC_FATAL, "Zone: more than %i zones", MAX_ZONES);
  }
  free(f->bits);
  free(f->bound);
  f->zone = zone;
  f->first = reinterpret_cast<char*>(zone) + sizeof(zonehead_t);
  f->starts = (zone->size - sizeof(zonehead_t)) / ZONE_ROUNDING;
  f->groups = (f->starts + GROUP_BITS - 1) / GROUP_BITS;
  f->leaves = 1;
  while (f->leaves < f->groups) {
    f->leaves <<= 1;
  }
  f->bits = static_cast<uint64_t*>(Allocate(f->groups * GROUP_WORDS, sizeof(uint64_t)));
  f->bound = static_cast<size_t*>(Allocate(2 * f->leaves, sizeof(size_t)));
  zfitLast = f;
  ZFit_MarkFree(f, zone->blocklist.next);
}

zoneblock_t* ZFit_FirstFit(zonefit_t* f, size_t size) {
  // The rover may be the ring's sentinel, which stands before the first block.
  const zonehead_t* zone = f->zone;
  const zoneblock_t* rover = zone->rover;
  const size_t from = rover == &zone->blocklist ? 0 : ZFit_StartOf(f, rover);
  if (zoneblock_t* block = FirstFitIn(f, from, f->starts, size)) {
    return block;
  }
  return FirstFitIn(f, 0, from, size);
}
