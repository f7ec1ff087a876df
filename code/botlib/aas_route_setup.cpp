// Routing set-up and shutdown: the tables built once per level (area travel flags, the
// reversed reachability lists, the in-area travel times and portal crossing times, the
// areas each reachability passes), and the small reachability queries.
#include <algorithm>
#include <climits>
#include <initializer_list>
#include <cmath>
#include <cstring>

#include "botlib/aas_reach.h"
#include "botlib/aas_route.h"
#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"

// All zero until AAS_SetupRouting and again after AAS_ShutdownRouting; a zero setup is how other
// functions see that there are no tables.
aas_routing_t aasrouting;

namespace {

template <typename T>
T* AllocTable(int64_t count) {
  // Multiplied in 64 bits, so a huge count is refused rather than wrapping to a small size.
  const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  if (bytes > INT32_MAX) {
    return nullptr;
  }
  // At least one byte is requested, so a table with no entries still gets an address and a null
  // result can only mean failure. Entries start at zero, which the builders below rely on.
  return static_cast<T*>(BotMem_AllocCleared(static_cast<int>(bytes > 0 ? bytes : 1)));
}

void FreeTable(void* block) {
  if (block) {
    BotMem_Free(block);
  }
}

// One medium is chosen, water before slime before lava, and the other flags are added to it. Water
// marked do-not-enter gives 0x100000 | 0x800000 = 0x900000, and the area flood expands the area
// only if the caller allows every one of those bits.
int32_t AreaTravelFlagsFromSettings(const aas_areasettings_t& s) {
  int32_t flags;
  if (s.contents & AREACONTENTS_WATER) {
    flags = TFL_WATER;
  } else if (s.contents & AREACONTENTS_SLIME) {
    flags = TFL_SLIME;
  } else if (s.contents & AREACONTENTS_LAVA) {
    flags = TFL_LAVA;
  } else {
    flags = TFL_AIR;
  }
  if (s.contents & AREACONTENTS_DONOTENTER) {
    flags |= TFL_DONOTENTER;
  }
  if (s.contents & AREACONTENTS_NOTTEAM1) {
    flags |= TFL_NOTTEAM1;
  }
  if (s.contents & AREACONTENTS_NOTTEAM2) {
    flags |= TFL_NOTTEAM2;
  }
  if (s.areaFlags & AREA_BRIDGE) {
    flags |= TFL_BRIDGE;
  }
  return flags;
}

// Counts all links first, then hands them out of one block. Both passes use AAS_RoutingReachCount,
// so the block is filled exactly.
bool BuildReversedReachability() {
  aasrouting.revLists = AllocTable<aas_revlist_t>(aasworld.numAreas);
  int64_t links = 0;
  for (int i = 1; i < aasworld.numAreas; i++) {
    links += AAS_RoutingReachCount(i);
  }
  aasrouting.revLinks = AllocTable<aas_revlink_t>(links);
  if (!aasrouting.revLists || !aasrouting.revLinks) {
    return false;
  }
  aas_revlink_t* link = aasrouting.revLinks;
  for (int i = 1; i < aasworld.numAreas; i++) {
    const aas_areasettings_t& s = aasworld.areaSettings[i];
    // The surplus is only reported; the capped count below leaves it out of the lists, and so out
    // of every flood.
    if (s.numReachableAreas > MAX_ROUTING_REACHABILITIES) {
      BotLib_Print(BOTLIB_PRINT_WARNING, "area %d has more than %d reachabilities\n", i, MAX_ROUTING_REACHABILITIES);
    }
    const int count = AAS_RoutingReachCount(i);
    for (int n = 0; n < count; n++) {
      const int reachNum = s.firstReachableArea + n;
      aas_revlist_t& list = aasrouting.revLists[aasworld.reachability[reachNum].areaNum];
      link->reachNum = reachNum;
      link->area = i;
      // Each link goes in front, so a list runs from the highest reachability number down. The
      // columns of the in-area times follow this order, so a list must not be changed or sorted
      // once they are built.
      link->next = list.first;
      list.first = link;
      list.numLinks++;
      link++;
    }
  }
  return true;
}

// Needs the finished reversed lists. An area with 2 routing reachabilities and 3 links gets 6
// entries: one row for each way out, one column for each way in, the second row starting at entry
// 3.
bool BuildInAreaTravelTimes() {
  int64_t entries = 0;
  for (int i = 0; i < aasworld.numAreas; i++) {
    entries += static_cast<int64_t>(AAS_RoutingReachCount(i)) * aasrouting.revLists[i].numLinks;
  }
  aasrouting.areaTravelTimes = AllocTable<uint16_t*>(aasworld.numAreas);
  aasrouting.travelTimePool = AllocTable<uint16_t>(entries);
  if (!aasrouting.areaTravelTimes || !aasrouting.travelTimePool) {
    return false;
  }
  uint16_t* next = aasrouting.travelTimePool;
  for (int i = 0; i < aasworld.numAreas; i++) {
    const aas_revlist_t& list = aasrouting.revLists[i];
    const int count = AAS_RoutingReachCount(i);
    aasrouting.areaTravelTimes[i] = next;
    const aas_areasettings_t& s = aasworld.areaSettings[i];
    for (int r = 0; r < count; r++) {
      const aas_reach_t& leave = aasworld.reachability[s.firstReachableArea + r];
      int n = 0;
      for (const aas_revlink_t* link = list.first; link; link = link->next, n++) {
        const aas_reach_t& enter = aasworld.reachability[link->reachNum];
        // Measured from where the incoming link lands to where the outgoing one starts. The limit
        // is applied before narrowing, as a cut-off value would look like a short walk.
        next[n] = static_cast<uint16_t>(std::min(AAS_InAreaTravelTime(i, enter.end, leave.start), 65535));
      }
      next += list.numLinks;
    }
  }
  return true;
}

// Takes the largest entry of each portal area's in-area times, so those must be built first. A
// portal area without a way in or a way out keeps 0.
bool BuildPortalCrossingTimes() {
  aasrouting.portalMaxTravelTime = AllocTable<int32_t>(aasworld.numPortals);
  if (!aasrouting.portalMaxTravelTime) {
    return false;
  }
  for (int p = 0; p < aasworld.numPortals; p++) {
    const int area = aasworld.portals[p].areaNum;
    const int64_t entries = static_cast<int64_t>(AAS_RoutingReachCount(area)) * aasrouting.revLists[area].numLinks;
    int32_t most = 0;
    for (int64_t k = 0; k < entries; k++) {
      most = std::max<int32_t>(most, aasrouting.areaTravelTimes[area][k]);
    }
    aasrouting.portalMaxTravelTime[p] = most;
  }
  return true;
}

bool BuildReachabilityPassAreas() {
  const int count = aasworld.reachabilitySize;
  aasrouting.passFirst = AllocTable<int32_t>(count);
  aasrouting.passCount = AllocTable<int32_t>(count);
  // Reserves 32 slots for each reachability, though the lists are packed one behind the other. The
  // trace for entry i therefore has room for 32 areas even if all earlier ones used their full
  // share.
  aasrouting.passAreas = AllocTable<int32_t>(static_cast<int64_t>(count) * MAX_PASS_AREAS);
  if (!aasrouting.passFirst || !aasrouting.passCount || !aasrouting.passAreas) {
    return false;
  }
  int used = 0;
  for (int i = 0; i < count; i++) {
    const aas_reach_t& r = aasworld.reachability[i];
    float start[3], end[3];
    Vec_Copy(r.start, start);
    Vec_Copy(r.end, end);
    aasrouting.passFirst[i] = used;
    switch (r.travelType & TRAVELTYPE_MASK) {
      case TRAVEL_BARRIERJUMP:
      case TRAVEL_WATERJUMP:  // straight up from the start
        // Only x and y come from the start; the height stays that of the end, which makes the
        // traced line vertical.
        end[0] = r.start[0];
        end[1] = r.start[1];
        break;
      case TRAVEL_WALKOFFLEDGE:  // straight down to the end
        // The line drops at the end's x and y from the height of the start.
        start[0] = r.end[0];
        start[1] = r.end[1];
        start[2] = r.start[2];
        break;
      case TRAVEL_GRAPPLEHOOK:
        break;
      // Other travel types are not traced. The continue belongs to the loop, so passCount keeps
      // the zero it was allocated with.
      default:
        continue;
    }
    aasrouting.passCount[i] = AAS_TraceAreas(start, end, aasrouting.passAreas + used, nullptr, MAX_PASS_AREAS);
    used += aasrouting.passCount[i];
  }
  return true;
}

}  // namespace

// Table sizes, row layout and reversed lists all depend on this one count. Using numReachableAreas
// directly in one of them would put it out of step with the rest for areas above 128.
int AAS_RoutingReachCount(int area) {
  return std::min(aasworld.areaSettings[area].numReachableAreas, MAX_ROUTING_REACHABILITIES);
}

int AAS_AreaIndexInCluster(int cluster, int area) {
  const int areaCluster = aasworld.areaSettings[area].cluster;
  if (areaCluster >= 0) {
    // Returned whatever cluster was asked for, so callers must make sure themselves that the area
    // lies in it.
    return aasworld.areaSettings[area].clusterAreaNum;
  }
  const aas_portal_t& portal = aasworld.portals[-areaCluster];
  // A cluster that is not the front one gets the back side's index, without a test that it really
  // is the back one.
  return portal.frontCluster == cluster ? portal.clusterAreaNum[0] : portal.clusterAreaNum[1];
}

// Settles on the front side for a portal, so that caches toward it are not built twice; the portal
// flood starts on the other side by itself.
int AAS_PortalCacheCluster(int goal) {
  const int cluster = aasworld.areaSettings[goal].cluster;
  return cluster < 0 ? aasworld.portals[-cluster].frontCluster : cluster;
}

// Returns 0 for an area out of range or without routing, which no valid area has, as each carries
// at least its medium's flag.
int AAS_TravelFlagsOfArea(int area) {
  if (!aasrouting.setup || area < 0 || area >= aasworld.numAreas) {
    return 0;
  }
  return aasrouting.areaTravelFlags[area];
}

int AAS_InAreaTravelTime(int area, const float from[3], const float to[3]) {
  float distance = Vec_Distance(from, to);
  const aas_areasettings_t& s = aasworld.areaSettings[area];
  // Tested before liquid, so an area without normal presence gets the slowest rate even under
  // water. A distance of 100 counts about 130 there, 100 in liquid with normal presence, and 33 on
  // dry ground.
  if (!(s.presenceType & PRESENCE_NORMAL)) {
    distance *= 1.3f;
  } else if (!(s.areaFlags & AREA_LIQUID)) {
    distance *= 0.33f;
  }
  // A distance past the int range (or NaN from a hostile file) is as slow as can be.
  const int time = distance < 2147483520.0f ? static_cast<int>(distance) : INT32_MAX;
  // Even a distance of zero costs 1, so passing through an area is not free.
  return time > 0 ? time : 1;
}

// Builds everything for the world now loaded and sets setup last, after all tables are complete.
// On a lack of memory, routing stays off and setup stays 0.
void AAS_SetupRouting() {
  AAS_ShutdownRouting();
  aasrouting.areaTravelFlags = AllocTable<int32_t>(aasworld.numAreas);
  int maxReachAreas = 0;
  for (int c = 0; c < aasworld.numClusters; c++) {
    maxReachAreas = std::max(maxReachAreas, aasworld.clusters[c].numReachabilityAreas);
  }
  aasrouting.maxReachAreas = maxReachAreas;
  // Shared by the floods of all clusters, so it is as long as the largest one needs; a flood uses
  // only indexes below its own cluster's count.
  aasrouting.areaUpdate = AllocTable<aas_routeupdate_t>(maxReachAreas);
  aasrouting.portalUpdate = AllocTable<aas_routeupdate_t>(static_cast<int64_t>(aasworld.numPortals) + 1);
  int64_t clusterAreas = 0;
  for (int c = 0; c < aasworld.numClusters; c++) {
    clusterAreas += aasworld.clusters[c].numAreas;
  }
  aasrouting.clusterAreaCache = AllocTable<aas_routecache_t**>(aasworld.numClusters);
  aasrouting.clusterCachePool = AllocTable<aas_routecache_t*>(clusterAreas);
  aasrouting.portalCache = AllocTable<aas_routecache_t*>(aasworld.numAreas);
  bool ok = aasrouting.areaTravelFlags && aasrouting.areaUpdate && aasrouting.portalUpdate &&
            aasrouting.clusterAreaCache && aasrouting.clusterCachePool && aasrouting.portalCache;
  if (ok) {
    for (int i = 0; i < aasworld.numAreas; i++) {
      aasrouting.areaTravelFlags[i] = AreaTravelFlagsFromSettings(aasworld.areaSettings[i]);
    }
    // Cuts one pool into a run of chain heads per cluster. With clusters of 3 and 5 areas, the
    // second run starts at head 3.
    aas_routecache_t** heads = aasrouting.clusterCachePool;
    for (int c = 0; c < aasworld.numClusters; c++) {
      aasrouting.clusterAreaCache[c] = heads;
      heads += aasworld.clusters[c].numAreas;
    }
    // The order matters: in-area times read the reversed lists, and crossing times read the
    // in-area times. The chain stops at the first builder that fails.
    ok = BuildReversedReachability() && BuildInAreaTravelTimes() && BuildPortalCrossingTimes() &&
         BuildReachabilityPassAreas();
  }
  if (!ok) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "no memory for the routing tables: routing is off\n");
    AAS_ShutdownRouting();
    return;
  }
  aasrouting.areaCacheUpdates = 0;
  aasrouting.portalCacheUpdates = 0;
  aasrouting.cacheSize = 0;
  BotLibVar_Register("max_routingcache", "4096");
  aasrouting.setup = 1;
  // The result is not needed: without a usable file, caches are built when a query first asks for
  // them.
  AAS_ReadRouteCacheFile();
}

// The caches go first, because their chain heads live in tables freed below. The loops take their
// counts from aasworld, so it must still describe the world these tables were built for.
void AAS_ShutdownRouting() {
  if (aasrouting.clusterAreaCache && aasrouting.clusterCachePool) {
    AAS_FreeAllClusterAreaCache();
  }
  if (aasrouting.portalCache) {
    AAS_FreeAllPortalCache();
  }
  for (void* table : {static_cast<void*>(aasrouting.areaTravelFlags), static_cast<void*>(aasrouting.revLists),
                      static_cast<void*>(aasrouting.revLinks), static_cast<void*>(aasrouting.areaTravelTimes),
                      static_cast<void*>(aasrouting.travelTimePool), static_cast<void*>(aasrouting.portalMaxTravelTime),
                      static_cast<void*>(aasrouting.passFirst), static_cast<void*>(aasrouting.passCount),
                      static_cast<void*>(aasrouting.passAreas), static_cast<void*>(aasrouting.areaUpdate),
                      static_cast<void*>(aasrouting.portalUpdate), static_cast<void*>(aasrouting.clusterAreaCache),
                      static_cast<void*>(aasrouting.clusterCachePool), static_cast<void*>(aasrouting.portalCache)}) {
    FreeTable(table);
  }
  // Clears the freed pointers, so a second call finds nothing to free.
  memset(&aasrouting, 0, sizeof(aasrouting));
}

// ---- reachability queries

void AAS_ReachabilityByNumber(int number, aas_reach_t* reach) {
  // A bad number gives a zeroed record, so the caller's struct is filled in either case.
  if (!aasworld.initialized || number < 0 || number >= aasworld.reachabilitySize) {
    memset(reach, 0, sizeof(*reach));
    return;
  }
  *reach = aasworld.reachability[number];
}

// Steps through an area's run: start with 0, pass back each result, stop at 0. A run of 3 starting
// at 10 gives 10, 11, 12, then 0. It covers the full run, not just the 128 that routing uses.
int AAS_NextAreaReachability(int area, int number) {
  if (!aasworld.initialized) {
    return 0;
  }
  if (area <= 0 || area >= aasworld.numAreas) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_NextAreaReachability: areanum %d out of range\n", area);
    return 0;
  }
  const aas_areasettings_t& s = aasworld.areaSettings[area];
  if (!number) {
    return s.firstReachableArea;
  }
  if (number < s.firstReachableArea) {
    AAS_ReportFatal("AAS_NextAreaReachability: reachnum < settings->firstreachableara");
    return 0;
  }
  number++;
  return number < s.firstReachableArea + s.numReachableAreas ? number : 0;
}

int AAS_NextReachabilityOfModel(int number, int model) {
  if (number >= aasworld.reachabilitySize) {
    return 0;
  }
  // Starts at 1 for a number of zero or less, since 0 is the result that ends the search. Passing
  // back each result finds the next match.
  for (int i = number <= 0 ? 1 : number + 1; i < aasworld.reachabilitySize; i++) {
    const aas_reach_t& r = aasworld.reachability[i];
    const uint32_t type = r.travelType & TRAVELTYPE_MASK;
    // An elevator must match in the whole of faceNum, a bobbing platform in its low 16 bits only:
    // 0x30005 matches model 5.
    if ((type == TRAVEL_ELEVATOR && r.faceNum == model) ||
        (type == TRAVEL_FUNCBOB && (r.faceNum & 0xFFFF) == model)) {
      return i;
    }
  }
  return 0;
}
