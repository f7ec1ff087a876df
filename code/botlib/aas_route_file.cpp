// The route cache file "maps/<map>.rcd": a 32-byte header tying it to the navigation data
// (area and cluster counts and the CRC-16 of both lumps), then the portal caches and the
// area caches, each record 64 + 3n bytes. The file is outside input: every record's kind,
// cluster, goal and size is checked against the loaded world before any is used, and a
// file with one bad record is dropped whole.
#include <cstdio>
#include <cstring>

#include "botlib/aas_route.h"
#include "botlib/bl_crc16.h"
#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"

namespace {

constexpr char RCD_IDENT[4] = {'M', 'E', 'R', 'C'};
constexpr int RCD_VERSION = 2;
constexpr int RCD_HEADER_SIZE = 32;

// Copies bytes rather than casting, as the buffer need not be aligned for an int. Values are in
// the byte order of the machine, on writing as on reading.
int32_t Word(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

void PutWord(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }

bool RouteCachePath(char* path, int size) {
  // snprintf returns the length the full path needs, so a result equal to size already means that
  // it was cut.
  return snprintf(path, static_cast<size_t>(size), "maps/%s.rcd", aasworld.mapName) < size;
}

// Bytes 8 to 23 describe the navigation data and are what the reader compares; the cache counts at
// 24 and 28 differ from file to file and stay out of that comparison.
void FillHeader(uint8_t* header, int portalCaches, int areaCaches) {
  memcpy(header, RCD_IDENT, 4);
  PutWord(header + 4, RCD_VERSION);
  PutWord(header + 8, aasworld.numAreas);
  PutWord(header + 12, aasworld.numClusters);
  PutWord(header + 16, Crc16_OfBlock(aasworld.areas, aasworld.numAreas * static_cast<int>(sizeof(aas_area_t))));
  PutWord(header + 20,
          Crc16_OfBlock(aasworld.clusters, aasworld.numClusters * static_cast<int>(sizeof(aas_cluster_t))));
  PutWord(header + 24, portalCaches);
  PutWord(header + 28, areaCaches);
}

// Remembers the first short write and skips all later ones, so callers can write a whole file and
// look at ok once at the end.
struct writer_t {
  int handle;
  int written = 0;
  bool ok = true;

  void Put(const void* bytes, int length) {
    if (ok && length > 0) {
      ok = bl_host.FileWrite(bytes, length, handle) == length;
      written += length;
    }
  }
};

// Fields go to fixed offsets instead of dumping the struct, which holds pointers. The parts add up
// to the record's size: with 100 entries, 60 + 200 + 4 + 100 = 364.
void WriteRecord(writer_t* w, const aas_routecache_t* cache) {
  uint8_t head[60] = {};
  head[0] = cache->kind;
  memcpy(head + 4, &cache->time, 4);
  PutWord(head + 8, cache->size);
  PutWord(head + 12, cache->cluster);
  PutWord(head + 16, cache->goalArea);
  memcpy(head + 20, cache->goalOrigin, 12);
  memcpy(head + 32, &cache->startTravelTime, 4);
  PutWord(head + 36, cache->travelFlags);
  w->Put(head, sizeof(head));
  w->Put(cache->travelTimes, cache->count * 2);
  const uint8_t spare[4] = {};
  w->Put(spare, sizeof(spare));
  w->Put(cache->reachabilities, cache->count);
}

// The entries of a record for this kind, cluster and goal; -1 when the world can have no
// such cache.
int RecordEntries(int kind, int cluster, int goal) {
  if (goal <= 0 || goal >= aasworld.numAreas) {
    return -1;
  }
  if (kind == ROUTECACHE_PORTAL) {
    // A portal goal touches two clusters, but its caches are kept under one of them only, so a
    // record naming the other is refused.
    return cluster == AAS_PortalCacheCluster(goal) ? aasworld.numPortals : -1;
  }
  if (kind != ROUTECACHE_AREA || cluster <= 0 || cluster >= aasworld.numClusters) {
    return -1;
  }
  const int goalCluster = aasworld.areaSettings[goal].cluster;
  // A goal inside a cluster must name that cluster, a portal goal either of its two sides, and a
  // goal in cluster 0 is refused.
  if (goalCluster > 0 ? goalCluster != cluster
                      : goalCluster == 0 || (aasworld.portals[-goalCluster].frontCluster != cluster &&
                                             aasworld.portals[-goalCluster].backCluster != cluster)) {
    return -1;
  }
  // The loader later passes this head straight to AAS_PushCacheChain, which dereferences it, so a
  // null must be caught here.
  if (!AAS_CacheChainHead(kind, cluster, goal)) {
    return -1;
  }
  return aasworld.clusters[cluster].numReachabilityAreas;
}

// One record read and checked; null when it is bad or cut short.
aas_routecache_t* ReadRecord(int handle, int kind, int64_t* left) {
  uint8_t head[60];
  if (*left < ROUTECACHE_HEADER_SIZE || bl_host.FileRead(head, sizeof(head), handle) != sizeof(head)) {
    return nullptr;
  }
  const int size = Word(head + 8);
  // A record whose kind is not the one expected at this place in the file is given kind -1, which
  // no branch of RecordEntries accepts.
  const int count = RecordEntries(head[0] == kind ? kind : -1, Word(head + 12), Word(head + 16));
  // The size must equal what the loaded world calls for and fit in the bytes left. Both are
  // settled before allocating, so a false size cannot cause a large allocation.
  if (count < 0 || size != ROUTECACHE_HEADER_SIZE + 3 * count || size > *left) {
    return nullptr;
  }
  *left -= size;
  aas_routecache_t* cache = AAS_AllocRouteCache(count);
  cache->kind = head[0];
  memcpy(&cache->time, head + 4, 4);
  cache->cluster = Word(head + 12);
  cache->goalArea = Word(head + 16);
  memcpy(cache->goalOrigin, head + 20, 12);
  memcpy(&cache->startTravelTime, head + 32, 4);
  cache->travelFlags = Word(head + 36);
  uint8_t spare[4];
  if (bl_host.FileRead(cache->travelTimes, count * 2, handle) != count * 2 ||
      bl_host.FileRead(spare, 4, handle) != 4 || bl_host.FileRead(cache->reachabilities, count, handle) != count) {
    // Freed directly: the record is in no chain or list yet and was not added to cacheSize, which
    // AAS_FreeRouteCache would reduce.
    BotMem_Free(cache);
    return nullptr;
  }
  return cache;
}

}  // namespace

void AAS_WriteRouteCacheFile() {
  if (!aasrouting.setup) {
    return;
  }
  char path[AAS_PATH_CHARS + 8];
  if (!RouteCachePath(path, sizeof(path))) {
    AAS_ReportFatal("Unable to open file: maps/%s.rcd\n", aasworld.mapName);
    return;
  }
  writer_t w = {0};
  bl_host.FileOpen(path, &w.handle, 1);
  if (!w.handle) {
    AAS_ReportFatal("Unable to open file: %s\n", path);
    return;
  }
  // The header comes first in the file and holds the counts, so the chains are walked once to
  // count and again to write.
  int portalCaches = 0;
  int areaCaches = 0;
  for (int i = 0; i < aasworld.numAreas; i++) {
    for (const aas_routecache_t* c = aasrouting.portalCache[i]; c; c = c->next) {
      portalCaches++;
    }
  }
  for (int c = 0; c < aasworld.numClusters; c++) {
    for (int i = 0; i < aasworld.clusters[c].numAreas; i++) {
      for (const aas_routecache_t* cache = aasrouting.clusterAreaCache[c][i]; cache; cache = cache->next) {
        areaCaches++;
      }
    }
  }
  uint8_t header[RCD_HEADER_SIZE];
  FillHeader(header, portalCaches, areaCaches);
  w.Put(header, sizeof(header));
  // Portal caches must come before area caches, because the reader tells the kind it expects from
  // a record's position alone.
  for (int i = 0; i < aasworld.numAreas; i++) {
    for (const aas_routecache_t* c = aasrouting.portalCache[i]; c; c = c->next) {
      WriteRecord(&w, c);
    }
  }
  for (int c = 0; c < aasworld.numClusters; c++) {
    for (int i = 0; i < aasworld.clusters[c].numAreas; i++) {
      for (const aas_routecache_t* cache = aasrouting.clusterAreaCache[c][i]; cache; cache = cache->next) {
        WriteRecord(&w, cache);
      }
    }
  }
  // Closed before looking at ok, so a failed write releases the handle too.
  bl_host.FileClose(w.handle);
  if (!w.ok) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "couldn't write %s\n", path);
    return;
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "\nroute cache written to %s\n", path);
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "written %d bytes of routing cache\n", w.written);
}

// Returns 1 only when the whole file was taken over. It adds to the chains and to cacheSize, so
// the routing tables must exist and the size must have been reset before.
int AAS_ReadRouteCacheFile() {
  char path[AAS_PATH_CHARS + 8];
  if (!RouteCachePath(path, sizeof(path))) {
    return 0;
  }
  int handle = 0;
  const int length = bl_host.FileOpen(path, &handle, 0);
  if (!handle) {
    return 0;
  }
  // Cleared so that a short read leaves zeros, which then fail the identification test instead of
  // comparing stray bytes.
  uint8_t header[RCD_HEADER_SIZE] = {};
  const int got = bl_host.FileRead(header, sizeof(header), handle);
  if (memcmp(header, RCD_IDENT, 4)) {
    AAS_ReportFatal("%s is not a route cache dump\n", path);
    bl_host.FileClose(handle);
    return 0;
  }
  if (Word(header + 4) != RCD_VERSION) {
    AAS_ReportFatal("route cache dump has wrong version %d, should be %d\n", Word(header + 4), RCD_VERSION);
    bl_host.FileClose(handle);
    return 0;
  }
  uint8_t expected[RCD_HEADER_SIZE];
  // Built from the loaded world with zero cache counts, as only the 16 bytes from offset 8 are
  // compared.
  FillHeader(expected, 0, 0);
  if (got != RCD_HEADER_SIZE || memcmp(header + 8, expected + 8, 16)) {
    bl_host.FileClose(handle);
    return 0;  // made for other navigation data
  }
  const int portalCaches = Word(header + 24);
  const int areaCaches = Word(header + 28);
  int64_t left = static_cast<int64_t>(length) - RCD_HEADER_SIZE;
  // Each record takes at least 64 bytes, so 10 records need 640 bytes left. The sum is made in 64
  // bits; once it passes, it is small enough for the int sum in the loop below.
  bool ok = portalCaches >= 0 && areaCaches >= 0 &&
            (static_cast<int64_t>(portalCaches) + areaCaches) * ROUTECACHE_HEADER_SIZE <= left;
  if (!ok) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "route cache %s: the record counts do not fit the file, the file is not used\n", path);
  }
  // The records are kept aside, oldest first, until the whole file has passed.
  aas_routecache_t* first = nullptr;
  aas_routecache_t* last = nullptr;
  for (int i = 0; ok && i < portalCaches + areaCaches; i++) {
    aas_routecache_t* cache = ReadRecord(handle, i < portalCaches ? ROUTECACHE_PORTAL : ROUTECACHE_AREA, &left);
    if (!cache) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "route cache %s: record %d is damaged, the file is not used\n", path, i);
      ok = false;
      break;
    }
    // Borrows the list links for the waiting records without touching aasrouting, so a bad record
    // further on leaves the live caches unchanged.
    cache->older = last;
    (last ? last->newer : first) = cache;
    last = cache;
  }
  bl_host.FileClose(handle);
  while (first) {
    aas_routecache_t* cache = first;
    // Read before the cache is linked, since AAS_LinkCacheNewest overwrites newer.
    first = cache->newer;
    if (!ok) {
      BotMem_Free(cache);
      continue;
    }
    AAS_PushCacheChain(AAS_CacheChainHead(cache->kind, cache->cluster, cache->goalArea), cache);
    // Use order after loading is file order, not the stored times: portal caches come first in the
    // file and so count as older than the area caches.
    AAS_LinkCacheNewest(cache);
    aasrouting.cacheSize += cache->size;
  }
  return ok ? 1 : 0;
}
