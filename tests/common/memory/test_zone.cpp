// The zone: block layout and rounding, splitting and merging, the check words, the
// built-in texts, exhaustion, the memory report, and a long random run against a model.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/error.h"
#include "common/memory/zone.h"
#include "common/memory/zone_fit.h"
#include "support/engine_fixture.h"

namespace {

zoneblock_t* HeaderOf(void* data) {
  return reinterpret_cast<zoneblock_t*>(static_cast<char*>(data) - sizeof(zoneblock_t));
}

// Runs a test on a main zone (or, when asked, a small zone) of exactly the given first-block
// size, so that layouts can be predicted to the byte; the real zone comes back afterwards.
class SmallMainZone {
 public:
  explicit SmallMainZone(size_t firstBlockSize, zonehead_t** replaced = &z_mainZone)
      : area_(sizeof(zonehead_t) + firstBlockSize + 64), replaced_(replaced) {
    test::StartCoreServices();
    saved_ = *replaced_;
    auto* zone = reinterpret_cast<zonehead_t*>(
        (reinterpret_cast<uintptr_t>(area_.data()) + ZONE_ROUNDING - 1) & ~(ZONE_ROUNDING - 1));
    Z_ResetZone(zone, sizeof(zonehead_t) + firstBlockSize);
    *replaced_ = zone;
  }
  ~SmallMainZone() {
    ASAN_UNPOISON_MEMORY_REGION(area_.data(), area_.size());
    *replaced_ = saved_;
  }
  SmallMainZone(const SmallMainZone&) = delete;
  SmallMainZone& operator=(const SmallMainZone&) = delete;

 private:
  std::vector<char> area_;
  zonehead_t** replaced_;
  zonehead_t* saved_;
};

int CountBlocks(const zonehead_t* zone) {
  int n = 0;
  for (const zoneblock_t* b = zone->blocklist.next; b != &zone->blocklist; b = b->next) {
    n++;
  }
  return n;
}

// The ring as text, one "f" (free) or "u" (in use) and the size per block, such as "u96 f192".
std::string Layout(const zonehead_t* zone) {
  std::string text;
  for (const zoneblock_t* b = zone->blocklist.next; b != &zone->blocklist; b = b->next) {
    text += (text.empty() ? "" : " ") + std::string(b->tag == MEMTAG_FREE ? "f" : "u") + std::to_string(b->size);
  }
  return text;
}

// Whether the free-block map marks exactly the starts of the zone's free blocks.
bool MapMarksTheFreeBlocks(const zonehead_t* zone) {
  const zonefit_t* fit = ZFit_Find(zone);
  std::vector<bool> free(fit->starts);
  for (const zoneblock_t* b = zone->blocklist.next; b != &zone->blocklist; b = b->next) {
    if (b->tag == MEMTAG_FREE) {
      free[ZFit_StartOf(fit, b)] = true;
    }
  }
  for (size_t start = 0; start < fit->starts; start++) {
    if (((fit->bits[start / 64] >> (start % 64)) & 1) != free[start]) {
      return false;
    }
  }
  return true;
}

}  // namespace

TEST(Zone, BlockSizeIsHeaderDataAndTrailerRoundedTo16) {
  test::StartCoreServices();
  const struct {
    size_t request;
    size_t block;
  } cases[] = {{0, 48}, {1, 48}, {12, 48}, {13, 64}, {28, 64}, {29, 80}, {1000, 1040}};
  for (const auto& c : cases) {
    void* p = Z_Malloc(c.request);
    const zoneblock_t* header = HeaderOf(p);
    EXPECT_EQ(header->size, c.block) << "request " << c.request;
    EXPECT_EQ(header->check, ZONEID);
    EXPECT_EQ(header->tag, MEMTAG_COMMON);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % ZONE_ROUNDING, 0u);
    Z_Free(p);
  }
}

TEST(Zone, SplitsOnlyWhenMoreThan64BytesAreLeft) {
  {
    SmallMainZone zone(48 + 64);  // 64 spare bytes: handed out whole
    void* p = Z_Malloc(1);
    EXPECT_EQ(HeaderOf(p)->size, 48u + 64u);
    EXPECT_EQ(CountBlocks(z_mainZone), 1);
    EXPECT_EQ(z_mainZone->used, 48u + 64u);
  }
  {
    SmallMainZone zone(48 + 80);  // 80 spare bytes: split off as a free block
    void* p = Z_Malloc(1);
    EXPECT_EQ(HeaderOf(p)->size, 48u);
    ASSERT_EQ(CountBlocks(z_mainZone), 2);
    const zoneblock_t* rest = HeaderOf(p)->next;
    EXPECT_EQ(rest->size, 80u);
    EXPECT_EQ(rest->tag, MEMTAG_FREE);
    EXPECT_EQ(rest->check, ZONEID);
    EXPECT_EQ(z_mainZone->rover, rest);
  }
}

TEST(Zone, FreeMergesWithBothFreeNeighbours) {
  SmallMainZone zone(4 * 48 + 256);
  void* a = Z_Malloc(8);
  void* b = Z_Malloc(8);
  void* c = Z_Malloc(8);
  void* guard = Z_Malloc(8);
  Z_Free(a);
  Z_Free(c);
  EXPECT_EQ(CountBlocks(z_mainZone), 5);
  Z_Free(b);
  ASSERT_EQ(CountBlocks(z_mainZone), 3);
  zoneblock_t* merged = z_mainZone->blocklist.next;
  EXPECT_EQ(merged, HeaderOf(a));
  EXPECT_EQ(merged->size, 3u * 48u);
  EXPECT_EQ(merged->tag, MEMTAG_FREE);
  EXPECT_EQ(merged->next, HeaderOf(guard));
  EXPECT_EQ(HeaderOf(guard)->prev, merged);
  EXPECT_EQ(z_mainZone->rover, merged);
  EXPECT_EQ(z_mainZone->used, 48u);
  Z_CheckHeap();
}

TEST(Zone, FreeMergesByTheNeighboursState) {
  // Three blocks of 96 bytes fill the zone exactly, so the first one's neighbour before it
  // and the last one's after it are the ring's sentinel. Each case frees some of them in
  // order and gives the ring and where the rover stands (a block's index in the ring).
  const struct {
    std::vector<int> frees;
    const char* layout;
    int rover;
  } cases[] = {
      {{1}, "u96 f96 u96", 1},      // both neighbours in use
      {{0}, "f96 u96 u96", 0},      // the sentinel before, in use after
      {{2}, "u96 u96 f96", 2},      // in use before, the sentinel after
      {{0, 1}, "f192 u96", 0},      // free before
      {{1, 0}, "f192 u96", 0},      // the sentinel before, free after
      {{2, 1}, "u96 f192", 1},      // free after
      {{1, 2}, "u96 f192", 1},      // free before, the sentinel after
      {{0, 2, 1}, "f288", 0},       // free on both sides
      {{2, 1, 0}, "f288", 0},
      {{0, 1, 2}, "f288", 0},
  };
  for (const bool small : {false, true}) {
    for (const auto& c : cases) {
      SmallMainZone zone(3 * 96, small ? &z_smallZone : &z_mainZone);
      zonehead_t* z = small ? z_smallZone : z_mainZone;
      const int tag = small ? MEMTAG_SMALL : MEMTAG_RENDERER;
      void* blocks[3];
      for (void*& block : blocks) {
        block = Z_TagMalloc(60, tag);  // 60 + 36 bytes: 96, no rounding
      }
      ASSERT_EQ(Layout(z), "u96 u96 u96");
      for (const int i : c.frees) {
        Z_Free(blocks[i]);
      }
      const std::string what = std::string(small ? "small" : "main") + " zone, case " + c.layout;
      EXPECT_EQ(Layout(z), c.layout) << what;
      const zoneblock_t* rover = z->blocklist.next;
      for (int i = 0; i < c.rover; i++) {
        rover = rover->next;
      }
      EXPECT_EQ(z->rover, rover) << what;
      size_t used = 0;
      const zoneblock_t* last = &z->blocklist;
      for (const zoneblock_t* b = z->blocklist.next; b != &z->blocklist; b = b->next) {
        EXPECT_EQ(Z_LinkFaults(z, b), 0) << what;
        EXPECT_EQ(b->prev, last) << what;
        EXPECT_EQ(b->check, ZONEID) << what;
        used += b->tag == MEMTAG_FREE ? 0 : b->size;
        last = b;
      }
      EXPECT_EQ(z->blocklist.prev, last) << what;
      EXPECT_EQ(z->used, used) << what;
      EXPECT_TRUE(MapMarksTheFreeBlocks(z)) << what;
      if (!small) {
        // "meminfo" with an argument lists the same ring, block by block.
        std::string expected;
        for (const zoneblock_t* b = z->blocklist.next; b != &z->blocklist; b = b->next) {
          char line[128];
          snprintf(line, sizeof(line), "block:%p    size:%7zu    tag:%3i\n", static_cast<const void*>(b), b->size,
                   b->tag);
          expected += line;
        }
        test::PrintCapture capture;
        Cmd_Tokenize("meminfo all");
        Com_PrintMemoryReport();
        const std::string text = capture.Text();
        EXPECT_EQ(text.substr(0, expected.size()), expected) << what;
        EXPECT_NE(text.find(std::to_string(used) + " bytes in dynamic renderer\n"), std::string::npos) << text;
      }
      // What is left free is handed out again from the rover, first fit, and fills the zone.
      while (Z_ZoneFreeBytes(z) > static_cast<int>(sizeof(zonehead_t))) {
        const zoneblock_t* expected = z->rover;
        while (expected->tag != MEMTAG_FREE) {
          expected = expected->next == &z->blocklist ? z->blocklist.next : expected->next;
        }
        EXPECT_EQ(HeaderOf(Z_TagMalloc(60, tag)), expected) << what;
      }
      EXPECT_EQ(Layout(z), "u96 u96 u96") << what;
      EXPECT_TRUE(MapMarksTheFreeBlocks(z)) << what;
    }
  }
}

TEST(Zone, FreedDataIsFilledWith0xAA) {
  test::StartCoreServices();
  auto* keep = static_cast<unsigned char*>(Z_Malloc(8));
  auto* p = static_cast<unsigned char*>(Z_Malloc(20));
  Z_Malloc(8);
  memset(p, 0x11, 20);
  Z_Free(p);
  ASAN_UNPOISON_MEMORY_REGION(p, 32);
  for (int i = 0; i < 32; i++) {  // data, slack and trailer
    EXPECT_EQ(p[i], 0xAA) << i;
  }
  EXPECT_EQ(HeaderOf(p)->tag, MEMTAG_FREE);
  EXPECT_EQ(keep[0], 0);
}

TEST(Zone, FirstFitFollowsTheRover) {
  SmallMainZone zone(10 * 48 + 256);
  void* a = Z_Malloc(8);
  void* b = Z_Malloc(8);
  Z_Malloc(8);
  Z_Free(a);
  // The rover sits on a's freed block, which fits: it is reused at once.
  EXPECT_EQ(Z_Malloc(8), a);
  Z_Free(b);
  EXPECT_EQ(Z_Malloc(8), b);
}

TEST(Zone, BuiltinTextsAreSharedAndNeverFreed) {
  test::StartCoreServices();
  const size_t used = z_smallZone->used;
  char* empty = Z_DupString("");
  char* seven = Z_DupString("7");
  EXPECT_EQ(Z_DupString(""), empty);
  EXPECT_EQ(Z_DupString("7"), seven);
  EXPECT_STREQ(seven, "7");
  EXPECT_STREQ(empty, "");
  EXPECT_NE(Z_DupString("0"), seven);
  EXPECT_EQ(HeaderOf(seven)->tag, MEMTAG_BUILTIN);
  Z_Free(empty);
  Z_Free(seven);
  EXPECT_EQ(Z_DupString("7"), seven);
  EXPECT_EQ(z_smallZone->used, used);

  char* word = Z_DupString("77");
  EXPECT_STREQ(word, "77");
  EXPECT_EQ(HeaderOf(word)->tag, MEMTAG_SMALL);
  EXPECT_GT(z_smallZone->used, used);
  Z_Free(word);
  EXPECT_EQ(z_smallZone->used, used);
}

TEST(Zone, FreeAllWithTagLeavesOtherOwnersAlone) {
  test::StartCoreServices();
  const int before = Z_BytesAvailable();
  void* common = Z_Malloc(100);
  for (int i = 0; i < 20; i++) {
    Z_TagMalloc(64 + i, i % 2 ? MEMTAG_RENDERER : MEMTAG_BOTLIB);
  }
  Z_FreeAllWithTag(MEMTAG_BOTLIB);
  Z_FreeAllWithTag(MEMTAG_RENDERER);
  Z_CheckHeap();
  EXPECT_EQ(HeaderOf(common)->tag, MEMTAG_COMMON);
  Z_Free(common);
  EXPECT_EQ(Z_BytesAvailable(), before);
}

TEST(Zone, MisuseIsFatal) {
  test::StartCoreServices();
  EXPECT_EXIT(
      {
        char* p = static_cast<char*>(Z_Malloc(12));  // 12 + 36 is exactly 48: no slack
        p[12] = 'x';
        Z_Free(p);
      },
      testing::ExitedWithCode(1), "Z_Free: memory block wrote past end");
  EXPECT_EXIT(
      {
        void* p = Z_Malloc(16);
        Z_Free(p);
        Z_Free(p);
      },
      testing::ExitedWithCode(1), "Z_Free: freed a freed pointer");
  EXPECT_EXIT(
      {
        // Freed twice after merging into its free neighbour.
        void* a = Z_Malloc(16);
        void* b = Z_Malloc(16);
        Z_Malloc(16);
        Z_Free(a);
        Z_Free(b);
        Z_Free(b);
      },
      testing::ExitedWithCode(1), "Z_Free: freed a freed pointer");
  EXPECT_EXIT(
      {
        static char notZone[64];
        Z_Free(notZone + 32);
      },
      testing::ExitedWithCode(1), "Z_Free: freed a pointer without ZONEID");
  EXPECT_EXIT(Z_Free(static_cast<char*>(Z_Malloc(64)) + 16), testing::ExitedWithCode(1),
              "Z_Free: freed a pointer without ZONEID");
  EXPECT_EXIT(Z_TagMalloc(8, MEMTAG_FREE), testing::ExitedWithCode(1), "Z_TagMalloc: tried to use a 0 tag");
  EXPECT_EQ(test::CatchError([] { Z_Free(nullptr); }), ERRC_DROP);
}

TEST(Zone, ExhaustionNamesTheZone) {
  test::StartCoreServices();
  // The main zone has room, yet the small zone's own exhaustion is fatal.
  EXPECT_EXIT(Z_SmallAlloc(ZONE_SMALL_SIZE), testing::ExitedWithCode(1),
              "Z_Malloc: failed on allocation of 524336 bytes from the small zone");
  EXPECT_EXIT(Z_Malloc(25u * 1024 * 1024), testing::ExitedWithCode(1),
              "Z_Malloc: failed on allocation of 26214448 bytes from the main zone");
}

TEST(Zone, OversizedRequestsAreRefusedNotWrapped) {
  test::StartCoreServices();
  // A negative length taken from a file arrives as a huge size_t.
  EXPECT_EXIT(Z_Malloc(static_cast<size_t>(-1)), testing::ExitedWithCode(1),
              "Z_Malloc: failed on allocation of 18446744073709551615 bytes from the main zone");
  EXPECT_EXIT(Z_Malloc(SIZE_MAX - 40), testing::ExitedWithCode(1), "from the main zone");
  EXPECT_EXIT(Z_Malloc(SIZE_MAX - 100), testing::ExitedWithCode(1), "from the main zone");
}

TEST(Zone, HeapCheckFindsBrokenLinks) {
  test::StartCoreServices();
  void* a = Z_Malloc(16);
  Z_Malloc(16);
  Z_CheckHeap();
  EXPECT_EXIT(
      {
        HeaderOf(a)->size += 16;
        Z_CheckHeap();
      },
      testing::ExitedWithCode(1), "Z_CheckHeap: block size does not touch the next block");
  EXPECT_EXIT(
      {
        HeaderOf(a)->next->prev = nullptr;
        Z_CheckHeap();
      },
      testing::ExitedWithCode(1), "Z_CheckHeap: next block doesn't have proper back link");
}

TEST(Zone, MemoryReportListsBlocksWithAnArgument) {
  test::StartCoreServices();
  Z_TagMalloc(100, MEMTAG_BOTLIB);
  Z_TagMalloc(200, MEMTAG_RENDERER);
  int blocks = 0;
  for (const zoneblock_t* b = z_mainZone->blocklist.next; b != &z_mainZone->blocklist; b = b->next) {
    blocks++;
  }
  test::PrintCapture capture;
  Cmd_Tokenize("meminfo all");
  Com_PrintMemoryReport();
  const std::string text = capture.Text();
  int listed = 0;
  for (size_t at = text.find("block:"); at != std::string::npos; at = text.find("block:", at + 1)) {
    listed++;
  }
  EXPECT_EQ(listed, blocks);
  EXPECT_NE(text.find("    size:    144    tag:  2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("             144 bytes in dynamic botlib\n"), std::string::npos) << text;
  EXPECT_NE(text.find("             240 bytes in dynamic renderer\n"), std::string::npos) << text;
  EXPECT_NE(text.find("25165824 bytes total zone\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos);

  test::PrintCapture quiet;
  Cmd_Tokenize("meminfo");
  Com_PrintMemoryReport();
  EXPECT_EQ(quiet.Text().find("block:"), std::string::npos);
}

TEST(Zone, LargerZoneFromTheCvar) {
  test::ResetCoreServices();
  Z_StartSmallZone();
  Cvar_Setup();
  Cvar_SetForced("com_zoneMegs", "30");
  Z_StartMainZone();
  EXPECT_EQ(z_mainZone->size, 30u * 1024 * 1024);
  EXPECT_EQ(Z_BytesAvailable(), 30 * 1024 * 1024);
  test::ResetCoreServices();
}

TEST(Zone, RandomRunKeepsTheInvariantsAndTheData) {
  test::StartCoreServices();
  std::mt19937 random(12345);
  std::map<unsigned char*, std::pair<size_t, unsigned char>> live;
  const size_t startUsed = z_mainZone->used;
  for (int step = 0; step < 20000; step++) {
    if (live.empty() || random() % 3 != 0) {
      const size_t size = random() % 4 == 0 ? random() % 20000 : random() % 100;
      const auto fill = static_cast<unsigned char>(random());
      const int tag = 1 + static_cast<int>(random() % 3);
      auto* p = static_cast<unsigned char*>(Z_TagMalloc(size, tag));
      memset(p, fill, size);
      live[p] = {size, fill};
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      for (size_t i = 0; i < it->second.first; i++) {
        ASSERT_EQ(it->first[i], it->second.second) << "block overwritten";
      }
      Z_Free(it->first);
      live.erase(it);
    }
    if (step % 500 == 0) {
      Z_CheckHeap();
    }
  }
  size_t used = 0;
  for (const auto& entry : live) {
    used += HeaderOf(entry.first)->size;
  }
  EXPECT_EQ(z_mainZone->used, startUsed + used);
  for (const auto& entry : live) {
    Z_Free(entry.first);
  }
  Z_CheckHeap();
  EXPECT_EQ(z_mainZone->used, startUsed);
}

TEST(Zone, EveryAllocationIsTheFirstFitFromTheRover) {
  // Fragmentation of every kind (tiny and large blocks, frees in and out of order, whole
  // tags freed, exhaustion) and, before each allocation, the block that walking the ring
  // from the rover would choose.
  SmallMainZone zone(1 << 20);
  std::mt19937 random(77);
  std::vector<std::pair<void*, int>> live;
  int allocations = 0;
  for (int step = 0; step < 30000; step++) {
    const unsigned r = random() % 100;
    if (r < 55 || live.empty()) {
      const size_t size = random() % 8 == 0 ? 200 + random() % 20000 : random() % 100;
      const int tag = random() % 5 == 0 ? MEMTAG_RENDERER : MEMTAG_COMMON;
      const size_t blockSize = (size + sizeof(zoneblock_t) + ZONE_TRAILER_SIZE + ZONE_ROUNDING - 1) & ~(ZONE_ROUNDING - 1);
      zoneblock_t* expected = nullptr;
      const zoneblock_t* start = z_mainZone->rover;
      const zoneblock_t* b = start;
      do {
        if (b->tag == MEMTAG_FREE && b->size >= blockSize) {
          expected = const_cast<zoneblock_t*>(b);
          break;
        }
        b = b->next;
      } while (b != start);
      if (!expected) {
        continue;  // exhaustion is fatal; the walk says it would come
      }
      void* p = Z_TagMalloc(size, tag);
      ASSERT_EQ(HeaderOf(p), expected) << "step " << step;
      live.push_back({p, tag});
      allocations++;
    } else if (r < 98) {
      const size_t i = random() % live.size();
      Z_Free(live[i].first);
      live[i] = live.back();
      live.pop_back();
    } else {
      Z_FreeAllWithTag(MEMTAG_RENDERER);
      std::vector<std::pair<void*, int>> kept;
      for (const auto& block : live) {
        if (block.second != MEMTAG_RENDERER) {
          kept.push_back(block);
        }
      }
      live = kept;
    }
    if (step % 1000 == 0) {
      Z_CheckHeap();
    }
  }
  EXPECT_GT(allocations, 10000);
  for (const auto& block : live) {
    Z_Free(block.first);
  }
  EXPECT_EQ(CountBlocks(z_mainZone), 1);
}
