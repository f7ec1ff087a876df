// Detour goals: places through which another, still reasonable route from a start area to a
// goal area can go. An area qualifies when going there takes at most 1.1 times the direct
// route and the rest of the way at most 0.8 times it; face-connected groups of qualifying
// areas each give one goal, the area nearest the middle of its group.
#include <cstring>
#include <initializer_list>

#include "botlib/aas_reach.h"
#include "botlib/aas_route.h"
#include "botlib/bl_log.h"
#include "botlib/bl_memory.h"

namespace {

struct midrange_t {
  int32_t marked;
  uint16_t startTime;
  uint16_t goalTime;
};

struct detourstate_t {
  int numAreas;
  midrange_t* midrange;  // per area
  int32_t* group;  // the areas of the group being gathered
  int groupCount;
  // The group flood's path: an area and the next of its faces to look through.
  struct frame_t {
    int32_t area;
    int32_t face;
  }* stack;
};
detourstate_t detour;

bool Qualifies(int area, int kinds) {
  if (kinds & DETOUR_ALL) {
    return true;
  }
  const int contents = aasworld.areaSettings[area].contents;
  return ((kinds & DETOUR_CLUSTERPORTALS) && (contents & AREACONTENTS_CLUSTERPORTAL)) ||
         ((kinds & DETOUR_VIEWPORTALS) && (contents & AREACONTENTS_VIEWPORTAL));
}

// Gathers the marked areas face-connected to the first one, in the order a depth-first
// walk meets them, and unmarks them (on a stack of its own: a group may span the level).
void FloodDetourGroup(int first) {
  int depth = 0;
  detour.group[detour.groupCount++] = first;
  detour.midrange[first].marked = 0;
  detour.stack[depth++] = {first, 0};
  while (depth > 0) {
    auto& top = detour.stack[depth - 1];
    const aas_area_t& area = aasworld.areas[top.area];
    if (top.face >= area.numFaces) {
      depth--;
      continue;
    }
    const aas_face_t& face = AAS_FaceOfEntry(AAS_AreaFaceEntry(area, top.face++));
    const int other = face.frontArea == top.area ? face.backArea : face.frontArea;
    if (other > 0 && detour.midrange[other].marked) {
      detour.group[detour.groupCount++] = other;
      detour.midrange[other].marked = 0;
      detour.stack[depth++] = {other, 0};
    }
  }
}

}  // namespace

void AAS_InitDetourGoals() {
  AAS_ShutdownDetourGoals();
  const int n = aasworld.numAreas;
  if (n <= 0) {
    return;
  }
  detour.numAreas = n;
  detour.midrange = static_cast<midrange_t*>(BotMem_Alloc(n * static_cast<int>(sizeof(midrange_t))));
  detour.group = static_cast<int32_t*>(BotMem_Alloc(n * static_cast<int>(sizeof(int32_t))));
  detour.stack = static_cast<detourstate_t::frame_t*>(BotMem_Alloc(n * static_cast<int>(sizeof(*detour.stack))));
}

void AAS_ShutdownDetourGoals() {
  for (void* table : {static_cast<void*>(detour.midrange), static_cast<void*>(detour.group),
                      static_cast<void*>(detour.stack)}) {
    if (table) {
      BotMem_Free(table);
    }
  }
  detour = {};
}

int AAS_FindDetourGoals(const float origin[3], int area, const float*, int goalArea, int travelFlags,
                        aas_detourgoal_t* goals, int maxGoals, int kinds) {
  // The goal count is checked before the first goal is written: a maximum of 0 writes none.
  if (!area || !goalArea || maxGoals <= 0 || !detour.midrange || detour.numAreas != aasworld.numAreas) {
    return 0;
  }
  const int direct = AAS_RouteTravelTime(area, origin, goalArea, travelFlags);
  memset(detour.midrange, 0, static_cast<size_t>(detour.numAreas) * sizeof(midrange_t));
  int marked = 0;
  for (int i = 1; i < aasworld.numAreas; i++) {
    if (!Qualifies(i, kinds) || !aasworld.areaSettings[i].numReachableAreas) {
      continue;
    }
    const int s = AAS_RouteTravelTime(area, origin, i, travelFlags);
    if (!s || s > 1.1 * direct) {
      continue;
    }
    const int g = AAS_RouteTravelTime(i, nullptr, goalArea, travelFlags);
    if (!g || g > 0.8 * direct) {
      continue;
    }
    detour.midrange[i] = {1, static_cast<uint16_t>(s), static_cast<uint16_t>(g)};
    BotLog_Print("%d midrange area %d\r\n", marked++, i);
  }
  int written = 0;
  for (int j = 1; j < aasworld.numAreas && written < maxGoals; j++) {
    if (!detour.midrange[j].marked) {
      continue;
    }
    detour.groupCount = 0;
    FloodDetourGroup(j);
    float centre[3] = {0, 0, 0};
    for (int k = 0; k < detour.groupCount; k++) {
      for (int c = 0; c < 3; c++) {
        centre[c] += aasworld.areas[detour.group[k]].center[c];
      }
    }
    for (float& c : centre) {
      c /= static_cast<float>(detour.groupCount);
    }
    int chosen = detour.group[0];
    float best = 999999;
    for (int k = 0; k < detour.groupCount; k++) {
      const float d = Vec_Distance(aasworld.areas[detour.group[k]].center, centre);
      if (d < best) {
        best = d;
        chosen = detour.group[k];
      }
    }
    aas_detourgoal_t& goal = goals[written++];
    memcpy(goal.origin, aasworld.areas[chosen].center, sizeof(goal.origin));
    goal.area = chosen;
    goal.startTravelTime = detour.midrange[chosen].startTime;
    goal.goalTravelTime = detour.midrange[chosen].goalTime;
    // The two legs leave out the time inside the chosen area, so they may sum to less than
    // the direct route: no detour saves time, and a negative difference would wrap.
    const int extra = goal.startTravelTime + goal.goalTravelTime - direct;
    goal.extraTravelTime = static_cast<uint16_t>(extra < 0 ? 0 : extra);
    goal.spare = 0;
  }
  return written;
}
