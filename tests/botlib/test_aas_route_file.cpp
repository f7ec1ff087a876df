// The route cache file: written on request with its header and 64 + 3n-byte records, read
// back at the next preparation so the same queries flood nothing, and every kind of bad
// file ignored or rejected whole.
#include <cstring>

#include "botlib/bl_crc16.h"
#include "route_fixture.h"

namespace test {
namespace {

// Copies the word out with memcpy because offsets need not be aligned: a record with n = 3 takes
// 73 bytes, so the one after it starts at 105. Nothing checks the range, so the caller must know
// that offset + 4 lies inside the string.
int32_t WordAt(const std::string& bytes, size_t offset) {
  int32_t v;
  memcpy(&v, bytes.data() + offset, 4);
  return v;
}

void PutWordAt(std::string* bytes, size_t offset, int32_t v) { memcpy(bytes->data() + offset, &v, 4); }

// Works on the host's in-memory file table, so a test can take the written bytes, damage them and
// put them back under the same name before calling Reload.
class BotLibRouteFile : public BotLibRouteTest {
 protected:
  // The corridor with a few routes asked for and the cache file written.
  std::string WriteCache() {
    LoadReady("corridor", CorridorLevel());
    // The queries are what fill the cache. Without them the file would have no records for these
    // three goals.
    for (int goal : {1, 5, 8}) {
      for (int start = 1; start < aasworld.numAreas; start++) {
        Time(start, goal);
      }
    }
    // Cleared here so that what is printed afterwards comes from the write alone. Setting the
    // variable writes nothing by itself; the frame that follows acts on it.
    host.ClearPrints();
    BotLibVar_Set("saveroutingcache", "1");
    api->BotStartFrame(2);
    return host.files["maps/corridor.rcd"];
  }

  // Loads the map again (the file from the last one) and prepares it.
  void Reload() {
    // A failed ASSERT in this helper leaves only the helper, and the calling test runs on. The map
    // load alone is not enough: the frame after it finishes the preparation, which is when the
    // cache file is read.
    ASSERT_EQ(api->BotLoadMap("corridor"), 0);
    ASSERT_EQ(api->BotStartFrame(3), 0);
    ASSERT_EQ(aasworld.initialized, 1) << host.Printed();
  }
};

TEST_F(BotLibRouteFile, WrittenLayout) {
  const std::string file = WriteCache();
  ASSERT_GE(file.size(), 32u);
  EXPECT_NE(host.Printed().find("\nroute cache written to maps/corridor.rcd\nwritten " + std::to_string(file.size()) +
                                " bytes of routing cache\n"),
            std::string::npos)
      << host.Printed();
  EXPECT_EQ(file.substr(0, 4), "MERC");
  EXPECT_EQ(WordAt(file, 4), 2);
  EXPECT_EQ(WordAt(file, 8), aasworld.numAreas);
  EXPECT_EQ(WordAt(file, 12), aasworld.numClusters);
  // The checksum covers numAreas entries of 48 bytes, counting the unused entry 0, so a changed
  // area array no longer matches an old file.
  EXPECT_EQ(WordAt(file, 16), Crc16_OfBlock(aasworld.areas, aasworld.numAreas * 48));
  EXPECT_EQ(WordAt(file, 20), Crc16_OfBlock(aasworld.clusters, aasworld.numClusters * 16));
  const int portals = WordAt(file, 24);
  const int areas = WordAt(file, 28);
  // One portal cache for each of the three goals asked for in WriteCache.
  EXPECT_EQ(portals, 3);
  EXPECT_EQ(portals + areas, static_cast<int>(CacheList().size()));
  size_t at = 32;
  int lastGoal = 0;
  for (int i = 0; i < portals + areas; i++) {
    // The fixed part must lie inside the file before its words are read. This has to be an ASSERT,
    // since a wrong size in one record would send the later reads out of bounds.
    ASSERT_LE(at + 64, file.size());
    const int kind = static_cast<uint8_t>(file[at]);
    const int size = WordAt(file, at + 8);
    const int cluster = WordAt(file, at + 12);
    const int goal = WordAt(file, at + 16);
    // The entry count depends on the kind: a portal cache has one entry per portal, an area cache
    // one per reachability area of its own cluster. The cluster word is used as an index only for
    // area records.
    const int n = i < portals ? aasworld.numPortals : aasworld.clusters[cluster].numReachabilityAreas;
    EXPECT_EQ(kind, i < portals ? 0 : 1);
    EXPECT_EQ(size, 64 + 3 * n);
    if (i < portals) {
      EXPECT_GT(goal, lastGoal) << "portal caches by goal";
      lastGoal = goal;
    }
    // These five words fill bytes 40 to 59 of the record.
    for (int w = 0; w < 5; w++) {
      EXPECT_EQ(WordAt(file, at + 40 + 4 * w), 0) << "link words";
    }
    float start;
    memcpy(&start, file.data() + at + 32, 4);
    EXPECT_EQ(start, 1.0f);
    EXPECT_EQ(WordAt(file, at + 36), kTravel);
    // After this word come exactly n more bytes: 60 + 2n + 4 + n = 64 + 3n, the size checked
    // above.
    EXPECT_EQ(WordAt(file, at + 60 + 2 * n), 0);
    at += size;
  }
  // The sizes must add up to the end of the file, with no bytes left over.
  EXPECT_EQ(at, file.size());
}

TEST_F(BotLibRouteFile, ReadBackTheSameRoutesFloodNothing) {
  WriteCache();
  std::map<std::pair<int, int>, int> before;
  for (int goal : {1, 5, 8}) {
    for (int start = 1; start < aasworld.numAreas; start++) {
      before[{start, goal}] = Time(start, goal);
    }
  }
  // Counted before Reload, which replaces the list in memory with the one read from the file.
  const int records = static_cast<int>(CacheList().size());
  Reload();
  ASSERT_EQ(static_cast<int>(CacheList().size()), records);
  // In file order: the portal caches, then the area caches by cluster.
  const auto list = CacheList();
  for (size_t i = 1; i < list.size(); i++) {
    // A portal cache may follow only another portal cache, while an area cache may follow either
    // kind. One portal record after an area record would therefore fail.
    EXPECT_LE(list[i - 1]->kind, list[i]->kind == ROUTECACHE_PORTAL ? 0 : 1);
  }
  int total = 0;
  for (const aas_routecache_t* c : list) {
    total += c->size;
  }
  EXPECT_EQ(aasrouting.cacheSize, total);
  for (const auto& [pair, time] : before) {
    EXPECT_EQ(Time(pair.first, pair.second), time) << pair.first << " -> " << pair.second;
  }
  // Checked after the queries above, so zero means that each of them was answered from the loaded
  // records.
  EXPECT_EQ(aasrouting.areaCacheUpdates, 0);
  EXPECT_EQ(aasrouting.portalCacheUpdates, 0);
  bl_state.developer = 1;
  host.ClearPrints();
  BotLibVar_Set("showcacheupdates", "1");
  api->BotStartFrame(4);
  bl_state.developer = 0;
  EXPECT_NE(host.Printed().find("0 area cache updates\n0 portal cache updates\n" + std::to_string(total) +
                                " bytes routing cache\n"),
            std::string::npos)
      << host.Printed();
  // Loaded records are evicted like any other.
  host.zoneAvailable = 0;
  // Goal 2 was not among the cached goals, so this needs a new cache while the host reports no
  // free memory, and older ones have to go. Caches whose goal has a negative cluster may stay.
  Time(1, 2);
  for (const aas_routecache_t* c : CacheList()) {
    EXPECT_TRUE(c->goalArea == 2 || aasworld.areaSettings[c->goalArea].cluster < 0);
  }
  host.zoneAvailable = 16 << 20;
}

TEST_F(BotLibRouteFile, BadFilesAreIgnoredOrRejectedWhole) {
  const std::string good = WriteCache();
  const size_t record = 32;
  // Steps over the header and the three portal records to the first area record. With numPortals
  // at 3 that would be 32 + 3 * 73 = 251.
  const size_t areaRecord = 32 + 3 * (64 + 3 * aasworld.numPortals);
  const struct {
    const char* what;
    size_t offset;  // a word put there; SIZE_MAX cuts the file at cut
    int32_t word;
    size_t cut;
    int level;  // what is printed, 0 nothing
  } cases[] = {
      {"another ident", 0, 0x5852454D, 0, BOTLIB_PRINT_FATAL},
      {"version 1", 4, 1, 0, BOTLIB_PRINT_FATAL},
      {"one area more", 8, WordAt(good, 8) + 1, 0, 0},
      {"another cluster count", 12, 3, 0, 0},
      {"the area CRC flipped", 16, WordAt(good, 16) ^ 0x1, 0, 0},
      {"the cluster CRC flipped", 20, WordAt(good, 20) ^ 0x100, 0, 0},
      {"more records than fit", 28, 1000, 0, BOTLIB_PRINT_ERROR},
      {"a negative count", 24, -1, 0, BOTLIB_PRINT_ERROR},
      {"record size 10", record + 8, 10, 0, BOTLIB_PRINT_ERROR},
      {"record size 2^31", record + 8, INT32_MIN, 0, BOTLIB_PRINT_ERROR},
      {"record size 2^31 - 1", record + 8, INT32_MAX, 0, BOTLIB_PRINT_ERROR},
      {"a portal cache marked as area cache", record, 1, 0, BOTLIB_PRINT_ERROR},
      {"a portal cache of another cluster", record + 12, 3, 0, BOTLIB_PRINT_ERROR},
      {"goal 0", record + 16, 0, 0, BOTLIB_PRINT_ERROR},
      {"goal past the areas", areaRecord + 16, 11, 0, BOTLIB_PRINT_ERROR},
      {"an area cache of cluster 0", areaRecord + 12, 0, 0, BOTLIB_PRINT_ERROR},
      {"an area cache of a cluster past the last", areaRecord + 12, 4, 0, BOTLIB_PRINT_ERROR},
      {"an area cache of a goal in another cluster", areaRecord + 12, 3, 0, BOTLIB_PRINT_ERROR},
      {"cut inside the last record", SIZE_MAX, 0, good.size() - 5, BOTLIB_PRINT_ERROR},
      {"cut inside the header", SIZE_MAX, 0, 20, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the good bytes, so exactly one thing is wrong at a time.
    std::string bad = good;
    if (c.offset == SIZE_MAX) {
      bad.resize(c.cut);
    } else {
      PutWordAt(&bad, c.offset, c.word);
    }
    host.files["maps/corridor.rcd"] = bad;
    host.ClearPrints();
    Reload();
    // Whole means whole: the cases at areaRecord fail only after three good portal records, and
    // those must be gone as well, along with their share of cacheSize.
    EXPECT_TRUE(CacheList().empty());
    EXPECT_EQ(aasrouting.cacheSize, 0);
    // Checks all three levels, so a message at the wrong level fails just as a missing one does.
    // At level 0 each must be empty.
    for (int level : {BOTLIB_PRINT_WARNING, BOTLIB_PRINT_ERROR, BOTLIB_PRINT_FATAL}) {
      const std::string printed = host.PrintedAt(level);
      if (level == c.level) {
        EXPECT_NE(printed.find("route cache"), std::string::npos) << printed;
      } else {
        EXPECT_EQ(printed, "") << level;
      }
    }
    // This query also fills the cache again, so the next round's empty list shows that Reload
    // dropped what was there.
    EXPECT_GT(Time(1, 8), 0) << "routing goes on without the file";
  }
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_FATAL), "");
  // The explicit length keeps the zero bytes, at which a plain literal would end. Eight bytes hold
  // just the ident and version, and that is enough for the version message although the rest of
  // the header is absent.
  host.files["maps/corridor.rcd"] = std::string("MERC\x01\0\0\0", 8);
  Reload();
  EXPECT_NE(host.PrintedAt(BOTLIB_PRINT_FATAL).find("route cache dump has wrong version 1, should be 2\n"),
            std::string::npos);
}

// The navigation-file writer's route cache, written from the file format on its own side,
// is taken whole: one portal cache per goal with reachabilities, one area cache per area of
// every cluster.
TEST_F(BotLibRouteFile, TheWritersCacheFileLoads) {
  std::string base;
  ASSERT_TRUE(WriteLevel("corridor", CorridorLevel(), &base));
  const std::string command = "python3 " TAZU_SOURCE_DIR "/tools/aasgen/aasgen.py " + base + ".desc " + base +
                              " --route-cache";
  // Needs python3 on the path. The tool must exit with 0 before its output is read.
  ASSERT_EQ(system(command.c_str()), 0);
  ASSERT_TRUE(host.LoadLevel(base, "corridor"));
  // Stored under the name the library asks for, and before Reload, which is when it is read.
  host.files["maps/corridor.rcd"] = FileBytes(base + ".rcd");
  ASSERT_EQ(api->BotLibInitialize(), 0);
  Reload();
  int portal = 0, area = 0;
  for (const aas_routecache_t* c : CacheList()) {
    (c->kind == ROUTECACHE_PORTAL ? portal : area)++;
  }
  EXPECT_EQ(portal, 9);
  EXPECT_EQ(area, 5 + 5 + 2);  // each cluster's areas with its doorways
  EXPECT_EQ(host.PrintedAt(BOTLIB_PRINT_ERROR), "");
}

}  // namespace
}  // namespace test
