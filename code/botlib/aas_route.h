// Routing's parts among themselves: the tables built once at routing set-up (area travel
// flags, reversed reachabilities, in-area times, portal crossing times, pass areas), the
// route cache records with their chains and least-recently-used list, and the floods.
#pragma once

#include <cstdint>

#include "botlib/aas_local.h"

// Area contents only routing reads.
constexpr int AREACONTENTS_NOTTEAM1 = 0x800;
constexpr int AREACONTENTS_NOTTEAM2 = 0x1000;
// Area flags routing reads and sets.
constexpr int AREA_DISABLED = 0x8;  // taken out of routing
constexpr int AREA_BRIDGE = 0x10;

// Area travel flags.
constexpr int TFL_AIR = 0x80000;
constexpr int TFL_WATER = 0x100000;
constexpr int TFL_SLIME = 0x200000;
constexpr int TFL_LAVA = 0x400000;
constexpr int TFL_DONOTENTER = 0x800000;
constexpr int TFL_BRIDGE = 0x4000000;
constexpr int TFL_NOTTEAM1 = 0x8000000;
constexpr int TFL_NOTTEAM2 = 0x10000000;

// Only this many reachabilities of an area take part in routing: a cache keeps the index of
// the first step in one byte.
constexpr int MAX_ROUTING_REACHABILITIES = 128;
constexpr int MAX_PASS_AREAS = 32;
// Below this much free memory, queries evict caches first.
constexpr int ROUTING_MIN_FREE_MEMORY = 1048576;
constexpr int ROUTECACHE_AREA = 1;
constexpr int ROUTECACHE_PORTAL = 0;
constexpr int ROUTECACHE_HEADER_SIZE = 64;  // of a record in the route cache file

// One route cache: toward one goal area for one set of allowed travel flags, the time from
// every reachability area of a cluster (area cache) or from every portal (portal cache).
struct aas_routecache_t {
  uint8_t kind;  // ROUTECACHE_AREA or ROUTECACHE_PORTAL
  float time;  // library time of the last use
  int32_t size;  // 64 + 3n, as the route cache file holds it
  int32_t count;  // n
  int32_t cluster;
  int32_t goalArea;
  float goalOrigin[3];
  float startTravelTime;
  int32_t travelFlags;
  aas_routecache_t* prev;  // in its chain
  aas_routecache_t* next;
  aas_routecache_t* older;  // in the least-recently-used list
  aas_routecache_t* newer;
  uint16_t* travelTimes;  // n entries, 0 no route
  uint8_t* reachabilities;  // n entries: the first step within the start area's run
};

struct aas_revlink_t {
  int32_t reachNum;
  int32_t area;  // the source area
  aas_revlink_t* next;
};

struct aas_revlist_t {
  int32_t numLinks;
  aas_revlink_t* first;
};

struct aas_routeupdate_t {
  int32_t cluster;
  int32_t area;
  uint16_t time;
  const uint16_t* inAreaTimes;  // indexed by link index; null all zero
  int queued;
  aas_routeupdate_t* next;
  aas_routeupdate_t* prev;
};

struct aas_routing_t {
  int setup;
  int32_t* areaTravelFlags;  // per area
  aas_revlist_t* revLists;  // per area
  aas_revlink_t* revLinks;
  // Per area: its rows (one per routing reachability) of in-area times, each as long as the
  // area's reversed list.
  uint16_t** areaTravelTimes;
  uint16_t* travelTimePool;
  int32_t* portalMaxTravelTime;  // per portal
  int32_t* passFirst;  // per reachability, into passAreas
  int32_t* passCount;
  int32_t* passAreas;
  aas_routeupdate_t* areaUpdate;  // per cluster-area index
  aas_routeupdate_t* portalUpdate;  // per portal, plus one for the start
  int maxReachAreas;
  aas_routecache_t*** clusterAreaCache;  // per cluster, per cluster area
  aas_routecache_t** clusterCachePool;
  aas_routecache_t** portalCache;  // per goal area
  aas_routecache_t* oldest;
  aas_routecache_t* newest;
  int areaCacheUpdates;
  int portalCacheUpdates;
  int cacheSize;  // bytes
};

extern aas_routing_t aasrouting;

// 16-bit times that stop at 65535 instead of wrapping (a wrapped sum reads as a short route).
inline uint16_t AAS_AddTimes(int a, int b) { return static_cast<uint16_t>(a + b >= 65535 ? 65535 : a + b); }

// The routing reachabilities of an area: its run, at most MAX_ROUTING_REACHABILITIES long.
int AAS_RoutingReachCount(int area);
// An area's index in a cluster: its own when it lies in a cluster, a portal's index on the
// cluster's side (or on the back side when the cluster is the front one of neither).
int AAS_AreaIndexInCluster(int cluster, int area);
// The cluster a portal cache toward the goal belongs to.
int AAS_PortalCacheCluster(int goal);

// ---- caches (aas_route_cache.cpp)
aas_routecache_t* AAS_AllocRouteCache(int count);
void AAS_FreeRouteCache(aas_routecache_t* cache);
void AAS_LinkCacheNewest(aas_routecache_t* cache);
void AAS_UnlinkCacheLRU(aas_routecache_t* cache);
// The chain head a cache belongs to, null when its cluster or goal names no chain.
aas_routecache_t** AAS_CacheChainHead(int kind, int cluster, int goal);
void AAS_PushCacheChain(aas_routecache_t** head, aas_routecache_t* cache);
// Null when the cluster or goal cannot have such a cache.
aas_routecache_t* AAS_AreaRouteCache(int cluster, int goal, int travelFlags);
aas_routecache_t* AAS_PortalRouteCache(int cluster, int goal, int travelFlags);
int AAS_EvictOldestRouteCache();
void AAS_FreeAllClusterAreaCache();
void AAS_FreeAllPortalCache();
void AAS_RemoveClusterAreaCache(int cluster);

// ---- the route cache file (aas_route_file.cpp)
int AAS_ReadRouteCacheFile();
