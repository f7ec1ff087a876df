// The first-fit finder of the zones. Blocks start on ZONE_ROUNDING boundaries after the zone
// header, so each possible start is one bit; a set bit is a free block, whose size its
// header holds. The bits are grouped by GROUP_BITS, and a tree over the groups keeps the
// largest free block starting in each: the first group from a place on that holds a large
// enough block is found in a few steps, and the first fit is the first large enough block in
// that group. Its memory is the C library's, so the zone's own figures do not change.
#include "common/memory/zone_fit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/error.h"

namespace {

constexpr size_t GROUP_WORDS = 8;
constexpr size_t GROUP_BITS = GROUP_WORDS * 64;

struct zonefit_t {
  zonehead_t* zone;
  char* first;          // the first block's address
  size_t starts;        // possible block starts
  size_t groups;
  size_t leaves;        // groups rounded up to a power of two
  uint64_t* bits;       // one bit per possible start
  size_t* largest;      // the tree: largest[leaves + g] is group g's, inner nodes their children's
};

// The main and the small zone, and any a test lays out.
constexpr int MAX_ZONES = 4;
zonefit_t fits[MAX_ZONES];

zonefit_t* FitOf(const zonehead_t* zone) {
  for (zonefit_t& f : fits) {
    if (f.zone == zone) {
      return &f;
    }
  }
  return nullptr;
}

size_t StartOf(const zonefit_t* f, const zoneblock_t* block) {
  return static_cast<size_t>(reinterpret_cast<const char*>(block) - f->first) / ZONE_ROUNDING;
}

zoneblock_t* BlockAt(const zonefit_t* f, size_t start) {
  return reinterpret_cast<zoneblock_t*>(f->first + start * ZONE_ROUNDING);
}

void SetLargest(zonefit_t* f, size_t group, size_t value) {
  size_t node = f->leaves + group;
  f->largest[node] = value;
  for (node >>= 1; node; node >>= 1) {
    const size_t a = f->largest[2 * node];
    const size_t b = f->largest[2 * node + 1];
    const size_t m = a > b ? a : b;
    if (f->largest[node] == m) {
      break;
    }
    f->largest[node] = m;
  }
}

// The largest free block starting in the group, from the headers of its free blocks.
size_t ScanGroup(const zonefit_t* f, size_t group) {
  size_t largest = 0;
  for (size_t w = group * GROUP_WORDS; w < (group + 1) * GROUP_WORDS; w++) {
    for (uint64_t word = f->bits[w]; word; word &= word - 1) {
      const size_t size = BlockAt(f, w * 64 + static_cast<size_t>(__builtin_ctzll(word)))->size;
      largest = size > largest ? size : largest;
    }
  }
  return largest;
}

// The first free block of at least size bytes starting in [from, to) of one group.
zoneblock_t* FirstInGroup(const zonefit_t* f, size_t from, size_t to, size_t size) {
  for (size_t w = from / 64; w * 64 < to; w++) {
    uint64_t word = f->bits[w];
    if (w == from / 64) {
      word &= ~uint64_t{0} << (from % 64);
    }
    for (; word; word &= word - 1) {
      const size_t start = w * 64 + static_cast<size_t>(__builtin_ctzll(word));
      if (start >= to) {
        return nullptr;
      }
      zoneblock_t* block = BlockAt(f, start);
      if (block->size >= size) {
        return block;
      }
    }
  }
  return nullptr;
}

// The first group in [from, to) whose largest block is at least size, or `to` for none.
size_t FirstGroup(const zonefit_t* f, size_t from, size_t to, size_t size) {
  if (from >= to) {
    return to;
  }
  // Up from the first leaf while the nodes to its right (within reach) fail.
  size_t node = f->leaves + from;
  if (f->largest[node] >= size) {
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
    if (f->largest[node] >= size) {
      break;
    }
  }
  // Down to the leftmost leaf that holds one.
  while (node < f->leaves) {
    node = f->largest[2 * node] >= size ? 2 * node : 2 * node + 1;
  }
  const size_t group = node - f->leaves;
  return group < to ? group : to;
}

// The first fit among the starts [from, to).
zoneblock_t* FirstFitIn(const zonefit_t* f, size_t from, size_t to, size_t size) {
  if (from >= to) {
    return nullptr;
  }
  size_t group = from / GROUP_BITS;
  if (f->largest[f->leaves + group] >= size) {
    const size_t end = (group + 1) * GROUP_BITS < to ? (group + 1) * GROUP_BITS : to;
    if (zoneblock_t* block = FirstInGroup(f, from, end, size)) {
      return block;
    }
  }
  const size_t lastGroup = (to - 1) / GROUP_BITS;
  for (group = FirstGroup(f, group + 1, lastGroup + 1, size); group <= lastGroup;
       group = FirstGroup(f, group + 1, lastGroup + 1, size)) {
    const size_t end = (group + 1) * GROUP_BITS < to ? (group + 1) * GROUP_BITS : to;
    if (zoneblock_t* block = FirstInGroup(f, group * GROUP_BITS, end, size)) {
      return block;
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

void ZFit_Reset(zonehead_t* zone) {
  zonefit_t* f = FitOf(zone);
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
  free(f->largest);
  f->zone = zone;
  f->first = reinterpret_cast<char*>(zone) + sizeof(zonehead_t);
  f->starts = (zone->size - sizeof(zonehead_t)) / ZONE_ROUNDING;
  f->groups = (f->starts + GROUP_BITS - 1) / GROUP_BITS;
  f->leaves = 1;
  while (f->leaves < f->groups) {
    f->leaves <<= 1;
  }
  f->bits = static_cast<uint64_t*>(Allocate(f->groups * GROUP_WORDS, sizeof(uint64_t)));
  f->largest = static_cast<size_t*>(Allocate(2 * f->leaves, sizeof(size_t)));
  ZFit_MarkFree(zone, zone->blocklist.next);
}

void ZFit_MarkFree(zonehead_t* zone, const zoneblock_t* block) {
  zonefit_t* f = FitOf(zone);
  const size_t start = StartOf(f, block);
  f->bits[start / 64] |= uint64_t{1} << (start % 64);
  const size_t group = start / GROUP_BITS;
  if (block->size > f->largest[f->leaves + group]) {
    SetLargest(f, group, block->size);
  }
}

void ZFit_MarkGone(zonehead_t* zone, const zoneblock_t* block) {
  zonefit_t* f = FitOf(zone);
  const size_t start = StartOf(f, block);
  f->bits[start / 64] &= ~(uint64_t{1} << (start % 64));
  const size_t group = start / GROUP_BITS;
  // Only the group's largest block going can lower its figure.
  if (block->size >= f->largest[f->leaves + group]) {
    SetLargest(f, group, ScanGroup(f, group));
  }
}

zoneblock_t* ZFit_FirstFit(zonehead_t* zone, size_t size) {
  const zonefit_t* f = FitOf(zone);
  // The rover may be the ring's sentinel, which stands before the first block.
  const zoneblock_t* rover = zone->rover;
  const size_t from = rover == &zone->blocklist ? 0 : StartOf(f, rover);
  if (zoneblock_t* block = FirstFitIn(f, from, f->starts, size)) {
    return block;
  }
  return FirstFitIn(f, 0, from, size);
}
