// Route queries: the travel time from an area (and a point in it) to a goal area with the
// first reachability to take, through the area cache when both lie in one cluster and
// through the portal cache otherwise; taking areas out of routing; the route walk.
#include <algorithm>
#include <cstdint>

#include "botlib/aas_reach.h"
#include "botlib/aas_route.h"
#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"

namespace {

uint16_t InAreaTime16(int area, const float from[3], const float to[3]) {
  // Without the cap the cast would wrap: 70000 would turn into 4464 and make a long way look
  // short.
  return static_cast<uint16_t>(std::min(AAS_InAreaTravelTime(area, from, to), 65535));
}

// The reachability number of an area's index-th routing reachability, 0 when a cache
// (perhaps one read from a file) names one the area does not have.
int RouteReachability(int area, int index) {
  if (index >= AAS_RoutingReachCount(area)) {
    return 0;
  }
  // With a first reachability of 120 and a count of 3, index 2 gives 122, while index 3 was
  // refused above.
  return aasworld.areaSettings[area].firstReachableArea + index;
}

// Joins two caches: the portal cache holds the time from each portal to the goal, and the area
// cache of the start's cluster holds the time from the area to each portal. The smallest sum wins.
// time and reach are written only on success.
int PortalRoute(int area, const float* origin, int goal, int travelFlags, int* time, int* reach) {
  aas_routecache_t* portalCache = AAS_PortalRouteCache(AAS_PortalCacheCluster(goal), goal, travelFlags);
  if (!portalCache) {
    return 0;
  }
  const int areaCluster = aasworld.areaSettings[area].cluster;
  // A negative cluster number names a portal, so -3 is portal 3. The start is then itself a
  // portal, its cache entry is the whole answer, and origin is not used.
  if (areaCluster < 0) {
    // A portal's time of 0 means no route: its reachability index would name nothing.
    const int p = -areaCluster;
    const int r = RouteReachability(area, portalCache->reachabilities[p]);
    if (!portalCache->travelTimes[p] || !r) {
      return 0;
    }
    *time = portalCache->travelTimes[p];
    *reach = r;
    return 1;
  }
  // Cluster 0 means the area belongs to no cluster, so there are no portals to leave by.
  if (areaCluster == 0 || areaCluster >= aasworld.numClusters) {
    return 0;
  }
  const aas_cluster_t& cluster = aasworld.clusters[areaCluster];
  int best = 0;
  int bestReach = 0;
  for (int j = 0; j < cluster.numPortals; j++) {
    const int p = aasworld.portalIndex[cluster.firstPortal + j];
    // A time of 0 marks a portal from which the goal can't be reached.
    if (!portalCache->travelTimes[p]) {
      continue;
    }
    const aas_routecache_t* areaCache = AAS_AreaRouteCache(areaCluster, aasworld.portals[p].areaNum, travelFlags);
    if (!areaCache) {
      continue;
    }
    const int k = AAS_AreaIndexInCluster(areaCluster, area);
    if (k < 0 || k >= areaCache->count || !areaCache->travelTimes[k]) {
      continue;
    }
    const int r = RouteReachability(area, areaCache->reachabilities[k]);
    if (!r) {
      continue;
    }
    // Way to the portal, the portal's largest crossing time and the way on to the goal: 100, 40
    // and 300 make 440. Only the low 16 bits of the crossing time are used.
    uint16_t t = AAS_AddTimes(AAS_AddTimes(areaCache->travelTimes[k], aasrouting.portalMaxTravelTime[p] & 0xFFFF),
                              portalCache->travelTimes[p]);
    // The leg from origin depends on which reachability is taken first, so it must be added before
    // the comparison, not to the winner afterwards.
    if (origin) {
      t = AAS_AddTimes(t, InAreaTime16(area, origin, aasworld.reachability[r].start));
    }
    // A best of 0 means nothing has been found yet. On equal times the earlier portal stays.
    if (!best || t < best) {
      best = t;
      bestReach = r;
    }
  }
  if (!bestReach) {
    return 0;
  }
  *time = best;
  *reach = bestReach;
  return 1;
}

}  // namespace

// Returns 1 with time and reach filled in, or 0 when there is no answer, in which case both keep
// the caller's values.
int AAS_AreaTravelTimeToGoalArea(int area, const float* origin, int goal, int travelFlags, int* time, int* reach) {
  if (!aasworld.initialized || !aasrouting.setup) {
    return 0;
  }
  // Already there: the time is 1 because AAS_RouteTravelTime uses 0 for no route, and reach is 0
  // because nothing has to be taken. This comes before the range checks, so two equal numbers
  // succeed whatever they are.
  if (area == goal) {
    *time = 1;
    *reach = 0;
    return 1;
  }
  if (area <= 0 || area >= aasworld.numAreas) {
    if (bl_state.developer) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_AreaTravelTimeToGoalArea: areanum %d out of range\n", area);
    }
    return 0;
  }
  if (goal <= 0 || goal >= aasworld.numAreas) {
    if (bl_state.developer) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_AreaTravelTimeToGoalArea: goalareanum %d out of range\n", goal);
    }
    return 0;
  }
  // Old caches are dropped until enough memory is free or none can be evicted. This is done before
  // any cache pointer is fetched below, so the loop cannot pull one away from this query.
  while (BotMem_Available() < ROUTING_MIN_FREE_MEMORY && AAS_EvictOldestRouteCache()) {
  }
  // When either end is a do-not-enter area, such areas are allowed for this query; otherwise a
  // route could not begin or finish there. travelFlags is a copy, so the caller's flags do not
  // change.
  if ((aasworld.areaSettings[area].contents | aasworld.areaSettings[goal].contents) & AREACONTENTS_DONOTENTER) {
    travelFlags |= TFL_DONOTENTER;
  }
  int cluster = aasworld.areaSettings[area].cluster;
  int goalCluster = aasworld.areaSettings[goal].cluster;
  // A portal touches two clusters. If the other end lies in one of them, the portal is treated as
  // a member of it and the area cache can answer. With portal 2 between clusters 5 and 7 and a
  // goal in 7, cluster becomes 7. Otherwise the number stays negative and the portal route is
  // used.
  if (cluster < 0 && goalCluster > 0) {
    const aas_portal_t& portal = aasworld.portals[-cluster];
    if (portal.frontCluster == goalCluster || portal.backCluster == goalCluster) {
      cluster = goalCluster;
    }
  } else if (cluster > 0 && goalCluster < 0) {
    const aas_portal_t& portal = aasworld.portals[-goalCluster];
    if (portal.frontCluster == cluster || portal.backCluster == cluster) {
      goalCluster = cluster;
    }
  }
  if (cluster > 0 && cluster == goalCluster) {
    const aas_routecache_t* areaCache = AAS_AreaRouteCache(cluster, goal, travelFlags);
    const int k = AAS_AreaIndexInCluster(cluster, area);
    if (!areaCache || k < 0 || k >= areaCache->count) {
      return 0;
    }
    // A time of 0 here is not yet a failure: the goal may still be reached by leaving the cluster
    // and coming back, so control falls through to PortalRoute. A missing cache or a bad index has
    // already ended the query.
    if (areaCache->travelTimes[k]) {
      const int r = RouteReachability(area, areaCache->reachabilities[k]);
      if (!r) {
        return 0;
      }
      uint16_t t = areaCache->travelTimes[k];
      if (origin) {
        t = AAS_AddTimes(t, InAreaTime16(area, origin, aasworld.reachability[r].start));
      }
      *time = t;
      *reach = r;
      return 1;
    }
  }
  return PortalRoute(area, origin, goal, travelFlags, time, reach);
}

// Folds failure into the time: 0 is no route, and an area asked about itself gives 1.
int AAS_RouteTravelTime(int area, const float* origin, int goal, int travelFlags) {
  int time = 0;
  int reach = 0;
  return AAS_AreaTravelTimeToGoalArea(area, origin, goal, travelFlags, &time, &reach) ? time : 0;
}

// A positive enable switches the area on, 0 switches it off, and a negative one only asks. Returns
// 1 if the area was enabled before the call; 0 means it was disabled or the number is out of
// range.
int AAS_EnableRoutingArea(int area, int enable) {
  if (area <= 0 || area >= aasworld.numAreas) {
    if (bl_state.developer) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_EnableRoutingArea: areanum %d out of range\n", area);
    }
    return 0;
  }
  int32_t& flags = aasworld.areaSettings[area].areaFlags;
  const int before = flags & AREA_DISABLED;
  if (enable > 0) {
    flags &= ~AREA_DISABLED;
  } else if (enable == 0) {
    flags |= AREA_DISABLED;
  }
  // Comparing with the old bit keeps the caches when the call changes nothing, since throwing them
  // away means working the routes out again.
  if ((flags & AREA_DISABLED) != before && aasrouting.setup) {
    // Every cache whose routes may pass the area is stale: those of its cluster (both, for
    // a portal) and every portal cache.
    const int cluster = aasworld.areaSettings[area].cluster;
    if (cluster > 0) {
      AAS_RemoveClusterAreaCache(cluster);
    } else if (cluster < 0) {
      const aas_portal_t& portal = aasworld.portals[-cluster];
      AAS_RemoveClusterAreaCache(portal.frontCluster);
      AAS_RemoveClusterAreaCache(portal.backCluster);
    }
    AAS_FreeAllPortalCache();
  }
  return !before;
}

// Follows the route one reachability at a time, asking again from the end of each. Returns 1 when
// the goal or a requested stop is reached, 0 when there is no route or a limit cuts the walk
// short.
int AAS_WalkRoute(aas_routewalk_t* result, int area, const float origin[3], int goal, int travelFlags, int maxAreas,
                  int maxTime, int stopEvent, int stopContents, int stopTravelFlags, int stopArea) {
  // These values stand if no step is taken. After a failure on the first step endArea still names
  // the goal, so the return value and stopEvent must be read first.
  result->endArea = goal;
  result->stopEvent = 0;
  result->endContents = 0;
  result->endTravelFlags = 0;
  Vec_Copy(origin, result->end);
  result->time = 0;
  // The sum is 64 bits wide so that a long walk can't overflow before finish caps it.
  int64_t time = 0;
  float point[3];
  Vec_Copy(origin, point);
  int current = area;
  // Every way out sets the time from the running sum, kept within the field.
  const auto finish = [&](int stop, int value) {
    result->stopEvent = stop;
    result->time = static_cast<int>(std::min<int64_t>(time, INT32_MAX));
    return value;
  };
  // maxAreas of 0 sets no limit of its own. The bound by numAreas still ends a walk that would go
  // round in circles.
  for (int steps = 0; current != goal && (!maxAreas || steps < maxAreas) && steps < aasworld.numAreas; steps++) {
    int routeTime = 0;
    int reachNum = 0;
    if (!AAS_AreaTravelTimeToGoalArea(current, point, goal, travelFlags, &routeTime, &reachNum) || !reachNum) {
      return finish(ROUTEWALK_NOROUTE, 0);
    }
    const aas_reach_t& reach = aasworld.reachability[reachNum];
    const int reachFlag = AAS_TravelTypeToFlag(reach.travelType);
    const int stepTime = InAreaTime16(current, point, reach.start) + reach.travelTime;
    // The two tests stop at different places. A forbidden travel type stops before the move, at
    // its start and without its time; a forbidden area stops after it, at its end and with its
    // time.
    if (stopEvent & ROUTEWALK_TRAVELFLAGS) {
      if (reachFlag & stopTravelFlags) {
        result->endArea = current;
        result->endContents = aasworld.areaSettings[current].contents;
        result->endTravelFlags = reachFlag;
        Vec_Copy(reach.start, result->end);
        return finish(ROUTEWALK_TRAVELFLAGS, 1);
      }
      if (aasrouting.areaTravelFlags[reach.areaNum] & stopTravelFlags) {
        result->endArea = reach.areaNum;
        result->endContents = aasworld.areaSettings[reach.areaNum].contents;
        result->endTravelFlags = aasrouting.areaTravelFlags[reach.areaNum];
        Vec_Copy(reach.end, result->end);
        time += stepTime;
        return finish(ROUTEWALK_TRAVELFLAGS, 1);
      }
    }
    const int passCount = aasrouting.passCount[reachNum];
    // The loop runs one turn past the passed areas, and that last turn tests the area the
    // reachability leads to. With a passCount of 2, turns 0 and 1 read passAreas and turn 2 takes
    // reach.areaNum.
    for (int i = 0; i <= passCount; i++) {
      const int passed = i < passCount ? aasrouting.passAreas[aasrouting.passFirst[reachNum] + i] : reach.areaNum;
      const int contents = aasworld.areaSettings[passed].contents;
      // Contents are tested before the area number, so an area that matches both reports
      // ROUTEWALK_CONTENTS. Neither stop sets endTravelFlags, which keeps the value of the step
      // before.
      if ((stopEvent & ROUTEWALK_CONTENTS) && (contents & stopContents)) {
        result->endArea = passed;
        result->endContents = contents;
        Vec_Copy(reach.end, result->end);
        time += stepTime;
        return finish(ROUTEWALK_CONTENTS, 1);
      }
      // Unlike the contents stop, this one leaves the end at the reachability's start and does not
      // add the step's time.
      if ((stopEvent & ROUTEWALK_AREA) && passed == stopArea) {
        result->endArea = passed;
        result->endContents = contents;
        Vec_Copy(reach.start, result->end);
        return finish(ROUTEWALK_AREA, 1);
      }
    }
    time += stepTime;
    result->endArea = reach.areaNum;
    result->endContents = aasworld.areaSettings[reach.areaNum].contents;
    result->endTravelFlags = reachFlag;
    Vec_Copy(reach.end, result->end);
    current = reach.areaNum;
    Vec_Copy(reach.end, point);
    // The step that exceeds maxTime is already in the result. If that step reached the goal, the
    // walk still returns 1.
    if (maxTime && time > maxTime) {
      break;
    }
  }
  return finish(0, current == goal ? 1 : 0);
}

void AAS_PrintRoutingStats() {
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "%d area cache updates\n", aasrouting.areaCacheUpdates);
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "%d portal cache updates\n", aasrouting.portalCacheUpdates);
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "%d bytes routing cache\n", aasrouting.cacheSize);
}
