// Route caches: their records, the chains they hang in (area caches by cluster and goal,
// portal caches by goal), the least-recently-used list and its eviction, and the two
// breadth-first floods that fill a new cache backwards from its goal.
#include <cstring>

#include "botlib/aas_reach.h"
#include "botlib/aas_route.h"
#include "botlib/bl_memory.h"

namespace {

// A first-in first-out queue of flood steps; a queued step keeps its place when improved.
struct updatequeue_t {
  aas_routeupdate_t* first = nullptr;
  aas_routeupdate_t* last = nullptr;

  // The floods write a step's new time and in-area row into the record before calling this. A step
  // that is already queued therefore needs no second entry: when it is popped, it carries the
  // improved values.
  void Push(aas_routeupdate_t* step) {
    if (step->queued) {
      return;
    }
    step->queued = 1;
    step->next = nullptr;
    step->prev = last;
    if (last) {
      last->next = step;
    } else {
      first = step;
    }
    last = step;
  }

  // The queue must not be empty, since first is read without a test; both floods check queue.first
  // before each call. Clearing queued here lets a later improvement of the same step put it back
  // in the queue.
  aas_routeupdate_t* Pop() {
    aas_routeupdate_t* step = first;
    first = step->next;
    if (first) {
      first->prev = nullptr;
    } else {
      last = nullptr;
    }
    step->queued = 0;
    return step;
  }
};

// Works backwards: from the goal it follows reversed links to the areas that lead there, and
// records for each the time and the first step. An entry must get strictly smaller to be queued
// again, which is what ends the flood.
void FloodAreaRouteCache(aas_routecache_t* cache) {
  aasrouting.areaCacheUpdates++;
  const int cluster = cache->cluster;
  const int count = cache->count;
  const int bad = ~cache->travelFlags;
  const int goalIndex = AAS_AreaIndexInCluster(cluster, cache->goalArea);
  // The travel time array covers only the cluster's reachability areas. A goal numbered beyond
  // them leaves the cache all zero, which readers take as no route.
  if (goalIndex < 0 || goalIndex >= count) {
    return;
  }
  cache->travelTimes[goalIndex] = static_cast<uint16_t>(cache->startTravelTime);
  aas_routeupdate_t* start = &aasrouting.areaUpdate[goalIndex];
  start->area = cache->goalArea;
  start->time = static_cast<uint16_t>(cache->startTravelTime);
  // Nothing has to be crossed inside the goal area, so its step has no in-area row and each link
  // there counts 0 for it.
  start->inAreaTimes = nullptr;
  start->queued = 0;
  updatequeue_t queue;
  queue.Push(start);
  while (queue.first) {
    const aas_routeupdate_t* step = queue.Pop();
    const int area = step->area;
    // Tested when an area is expanded, not when it is reached. A disabled or forbidden area still
    // gets its own time, so a route can start in it, but no route leads through it or on to it
    // from elsewhere.
    if ((aasworld.areaSettings[area].areaFlags & AREA_DISABLED) || (aasrouting.areaTravelFlags[area] & bad)) {
      continue;
    }
    // Counts along with the list, over skipped links too, because the columns of an in-area row
    // follow the list order. That is why it advances in the loop header, where a continue cannot
    // miss it.
    int linkIndex = 0;
    for (const aas_revlink_t* link = aasrouting.revLists[area].first; link; link = link->next, linkIndex++) {
      const aas_reach_t& reach = aasworld.reachability[link->reachNum];
      if (AAS_TravelTypeToFlag(reach.travelType) & bad) {
        continue;
      }
      const aas_areasettings_t& source = aasworld.areaSettings[link->area];
      // Keeps the flood inside the cluster. Portal areas have a negative cluster number, pass this
      // test and are placed by their index on this cluster's side.
      if (source.cluster > 0 && source.cluster != cluster) {
        continue;
      }
      const int k = AAS_AreaIndexInCluster(cluster, link->area);
      if (k < 0 || k >= count) {
        continue;
      }
      const uint16_t inArea = step->inAreaTimes ? step->inAreaTimes[linkIndex] : 0;
      // The time at the step, plus the walk from where this link enters the area to where the
      // onward reachability leaves it, plus the link's own time. With a step time of 1, a walk of
      // 20 and a link of 100, the source gets 121.
      const uint16_t t = AAS_AddTimes(AAS_AddTimes(step->time, inArea), reach.travelTime);
      // Zero stands for no route yet, so it must be tested before comparing. An equal time keeps
      // the route found first.
      if (cache->travelTimes[k] && cache->travelTimes[k] <= t) {
        continue;
      }
      const int reachIndex = link->reachNum - source.firstReachableArea;
      cache->travelTimes[k] = t;
      // Fits a byte because the reversed lists hold only the first 128 reachabilities of an area,
      // so the index is at most 127.
      cache->reachabilities[k] = static_cast<uint8_t>(reachIndex);
      aas_routeupdate_t* next = &aasrouting.areaUpdate[k];
      next->area = link->area;
      next->time = t;
      // Picks the row for leaving through this reachability. With 3 reversed links and reachIndex
      // 2, the row starts at entry 6 of the area's times.
      next->inAreaTimes = aasrouting.areaTravelTimes[link->area] + reachIndex * aasrouting.revLists[link->area].numLinks;
      queue.Push(next);
    }
  }
}

// Hops from portal to portal, using an area cache for each cluster it crosses. Those caches may be
// built in the middle of this flood; that does no harm, as area floods queue records of areaUpdate
// and this one queues records of portalUpdate.
void FloodPortalRouteCache(aas_routecache_t* cache) {
  aasrouting.portalCacheUpdates++;
  // The slot after the last portal is kept for the start, so it cannot collide with the step of a
  // real portal.
  aas_routeupdate_t* start = &aasrouting.portalUpdate[aasworld.numPortals];
  start->cluster = cache->cluster;
  start->area = cache->goalArea;
  start->time = static_cast<uint16_t>(cache->startTravelTime);
  start->queued = 0;
  updatequeue_t queue;
  queue.Push(start);
  const int goalCluster = aasworld.areaSettings[cache->goalArea].cluster;
  if (goalCluster < 0) {
    // A goal that is a portal is reached from both its clusters: the flood starts in the
    // other one too (from the first alone, the far side would find no route to it).
    const int p = -goalCluster;
    const aas_portal_t& portal = aasworld.portals[p];
    cache->travelTimes[p] = static_cast<uint16_t>(cache->startTravelTime);
    aas_routeupdate_t* other = &aasrouting.portalUpdate[p];
    other->cluster = portal.frontCluster == cache->cluster ? portal.backCluster : portal.frontCluster;
    other->area = cache->goalArea;
    other->time = static_cast<uint16_t>(cache->startTravelTime);
    other->queued = 0;
    queue.Push(other);
  }
  while (queue.first) {
    const aas_routeupdate_t* step = queue.Pop();
    const int cluster = step->cluster;
    const aas_routecache_t* areaCache = AAS_AreaRouteCache(cluster, step->area, cache->travelFlags);
    // There is no area cache for cluster 0, for example, so a goal lying there leaves this cache
    // without routes.
    if (!areaCache) {
      continue;
    }
    const aas_cluster_t& c = aasworld.clusters[cluster];
    for (int j = 0; j < c.numPortals; j++) {
      const int p = aasworld.portalIndex[c.firstPortal + j];
      const aas_portal_t& portal = aasworld.portals[p];
      // The step's own portal would only lead from itself back to itself.
      if (portal.areaNum == step->area) {
        continue;
      }
      const int k = AAS_AreaIndexInCluster(cluster, portal.areaNum);
      if (k < 0 || k >= areaCache->count || !areaCache->travelTimes[k]) {
        continue;
      }
      // Both parts carry the start time of 1, so an area time of 121 reached from a first step of
      // 1 gives 122.
      const uint16_t t = AAS_AddTimes(areaCache->travelTimes[k], step->time);
      if (cache->travelTimes[p] && cache->travelTimes[p] <= t) {
        continue;
      }
      cache->travelTimes[p] = t;
      cache->reachabilities[p] = areaCache->reachabilities[k];
      aas_routeupdate_t* next = &aasrouting.portalUpdate[p];
      next->cluster = portal.frontCluster == cluster ? portal.backCluster : portal.frontCluster;
      next->area = portal.areaNum;
      // Where a route will enter the portal area is not known here, so the longest crossing is
      // charged to everything beyond it. With t 122 and a crossing of 30, the portal's entry stays
      // 122 while the flood goes on with 152.
      next->time = AAS_AddTimes(t, aasrouting.portalMaxTravelTime[p] & 0xFFFF);
      queue.Push(next);
    }
  }
}

// Finds the head from kind, cluster and goalArea, so these must still hold the values the cache
// was hung under. The head moves only if it points at this very cache.
void UnlinkCacheChain(aas_routecache_t* cache) {
  aas_routecache_t** head = AAS_CacheChainHead(cache->kind, cache->cluster, cache->goalArea);
  if (cache->prev) {
    cache->prev->next = cache->next;
  } else if (head && *head == cache) {
    *head = cache->next;
  }
  if (cache->next) {
    cache->next->prev = cache->prev;
  }
  cache->prev = cache->next = nullptr;
}

// Out of the LRU list and the size count, and freed (already out of its chain).
void DiscardCache(aas_routecache_t* cache) {
  AAS_UnlinkCacheLRU(cache);
  // Takes off the same size that was added when the cache was built or loaded: the file size of
  // the record, not the bytes allocated.
  aasrouting.cacheSize -= cache->size;
  BotMem_Free(cache);
}

void FreeChain(aas_routecache_t** head) {
  while (aas_routecache_t* cache = *head) {
    *head = cache->next;
    DiscardCache(cache);
  }
}

// A cache of a chain with exactly these travel flags, taken out of the LRU list; or a new
// one put at the front of the chain and flooded.
aas_routecache_t* FindOrBuild(aas_routecache_t** head, int kind, int cluster, int goal, int count, int travelFlags) {
  aas_routecache_t* cache = *head;
  // Only identical flags match, since a cache built for wider flags could route through something
  // this caller forbids.
  while (cache && cache->travelFlags != travelFlags) {
    cache = cache->next;
  }
  if (cache) {
    AAS_UnlinkCacheLRU(cache);
  } else {
    cache = AAS_AllocRouteCache(count);
    aasrouting.cacheSize += cache->size;
    cache->kind = static_cast<uint8_t>(kind);
    cache->cluster = cluster;
    cache->goalArea = goal;
    memcpy(cache->goalOrigin, aasworld.areas[goal].center, sizeof(cache->goalOrigin));
    cache->travelFlags = travelFlags;
    // Starts at 1 because a time of 0 would read as no route, even at the goal itself.
    cache->startTravelTime = 1;
    AAS_PushCacheChain(head, cache);
    if (kind == ROUTECACHE_AREA) {
      FloodAreaRouteCache(cache);
    } else {
      FloodPortalRouteCache(cache);
    }
  }
  cache->time = AAS_CurrentTime();
  cache->kind = static_cast<uint8_t>(kind);
  // Linked only after the flood, so area caches fetched by a portal flood end up older in the list
  // than the portal cache that needed them.
  AAS_LinkCacheNewest(cache);
  return cache;
}

}  // namespace

aas_routecache_t* AAS_AllocRouteCache(int count) {
  // The record, then the times (with four spare bytes after them, as in the file), then the
  // reachability indexes.
  const int bytes = static_cast<int>(sizeof(aas_routecache_t)) + count * 3 + 4;
  aas_routecache_t* cache = static_cast<aas_routecache_t*>(BotMem_AllocCleared(bytes));
  cache->size = ROUTECACHE_HEADER_SIZE + count * 3;
  cache->count = count;
  // Times and indexes lie in the same block as the record, so one free releases everything. For
  // 100 entries, size is 364, the indexes start 204 bytes after the record, and the block is 304
  // bytes longer than the struct.
  cache->travelTimes = reinterpret_cast<uint16_t*>(cache + 1);
  cache->reachabilities = reinterpret_cast<uint8_t*>(cache->travelTimes + count) + 4;
  return cache;
}

// The chain comes first, because discarding frees the record whose links and goal the unlinking
// reads.
void AAS_FreeRouteCache(aas_routecache_t* cache) {
  UnlinkCacheChain(cache);
  DiscardCache(cache);
}

// Overwrites both links, so the cache must be out of the list already.
void AAS_LinkCacheNewest(aas_routecache_t* cache) {
  cache->newer = nullptr;
  cache->older = aasrouting.newest;
  if (aasrouting.newest) {
    aasrouting.newest->newer = cache;
  } else {
    aasrouting.oldest = cache;
  }
  aasrouting.newest = cache;
}

// The ends move only if they point at this cache, so a call for one that is in no list changes
// nothing.
void AAS_UnlinkCacheLRU(aas_routecache_t* cache) {
  if (cache->older) {
    cache->older->newer = cache->newer;
  } else if (aasrouting.oldest == cache) {
    aasrouting.oldest = cache->newer;
  }
  if (cache->newer) {
    cache->newer->older = cache->older;
  } else if (aasrouting.newest == cache) {
    aasrouting.newest = cache->older;
  }
  cache->older = cache->newer = nullptr;
}

aas_routecache_t** AAS_CacheChainHead(int kind, int cluster, int goal) {
  if (goal <= 0 || goal >= aasworld.numAreas) {
    return nullptr;
  }
  // A goal has one portal chain whatever the cluster, so the cluster is not checked for that kind.
  if (kind != ROUTECACHE_AREA) {
    return &aasrouting.portalCache[goal];
  }
  if (cluster <= 0 || cluster >= aasworld.numClusters) {
    return nullptr;
  }
  const int index = AAS_AreaIndexInCluster(cluster, goal);
  if (index < 0 || index >= aasworld.clusters[cluster].numAreas) {
    return nullptr;
  }
  return &aasrouting.clusterAreaCache[cluster][index];
}

void AAS_PushCacheChain(aas_routecache_t** head, aas_routecache_t* cache) {
  cache->prev = nullptr;
  cache->next = *head;
  if (*head) {
    (*head)->prev = cache;
  }
  *head = cache;
}

aas_routecache_t* AAS_AreaRouteCache(int cluster, int goal, int travelFlags) {
  aas_routecache_t** head = AAS_CacheChainHead(ROUTECACHE_AREA, cluster, goal);
  if (!head) {
    return nullptr;
  }
  const int count = aasworld.clusters[cluster].numReachabilityAreas;
  return FindOrBuild(head, ROUTECACHE_AREA, cluster, goal, count, travelFlags);
}

aas_routecache_t* AAS_PortalRouteCache(int cluster, int goal, int travelFlags) {
  aas_routecache_t** head = AAS_CacheChainHead(ROUTECACHE_PORTAL, cluster, goal);
  if (!head) {
    return nullptr;
  }
  return FindOrBuild(head, ROUTECACHE_PORTAL, cluster, goal, aasworld.numPortals, travelFlags);
}

// Drops one cache per call and returns 0 when none may go. Pointers to caches kept across a call
// may be left dangling.
int AAS_EvictOldestRouteCache() {
  for (aas_routecache_t* cache = aasrouting.oldest; cache; cache = cache->newer) {
    // Every portal flood needs the area caches toward the portals: those stay.
    if (cache->kind == ROUTECACHE_PORTAL || aasworld.areaSettings[cache->goalArea].cluster >= 0) {
      AAS_FreeRouteCache(cache);
      return 1;
    }
  }
  return 0;
}

// Portal caches stay as they are: they hold copies of times and first steps, not pointers to area
// caches.
void AAS_RemoveClusterAreaCache(int cluster) {
  for (int i = 0; i < aasworld.clusters[cluster].numAreas; i++) {
    FreeChain(&aasrouting.clusterAreaCache[cluster][i]);
  }
}

void AAS_FreeAllClusterAreaCache() {
  for (int c = 0; c < aasworld.numClusters; c++) {
    AAS_RemoveClusterAreaCache(c);
  }
}

void AAS_FreeAllPortalCache() {
  for (int i = 0; i < aasworld.numAreas; i++) {
    FreeChain(&aasrouting.portalCache[i]);
  }
}
