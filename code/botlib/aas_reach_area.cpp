// The area a bot should route to for a point with a box around it (items often stand in a
// wall, in the air or on an edge), the best area of an area link list, and the jump-pad
// area that throws a player into a box.
#include <cstring>

#include "botlib/aas_reach.h"
#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "common/lib/mathlib.h"

// Two passes over the list: the first grounded or liquid area wins, and only when there is none
// does the first area with a nonzero number count. List order alone decides between equals, and an
// empty list gives 0.
int AAS_BestLinkedArea(const aas_link_t* areas) {
  for (const aas_link_t* link = areas; link; link = link->nextArea) {
    if (aasworld.areaSettings[link->areaNum].areaFlags & (AREA_GROUNDED | AREA_LIQUID)) {
      return link->areaNum;
    }
  }
  for (const aas_link_t* link = areas; link; link = link->nextArea) {
    if (link->areaNum) {
      return link->areaNum;
    }
  }
  return 0;
}

// Without a loaded world this returns 0 and leaves goal unwritten; every later path fills goal,
// even when the area found is 0.
int AAS_BestReachableArea(const float origin[3], const float mins[3], const float maxs[3], float goal[3]) {
  if (!aasworld.loaded) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_BestReachableArea: aas not loaded\n");
    return 0;
  }
  float point[3];
  Math_CopyVector(origin, point);
  int area = AAS_PointAreaNum(point);
  // 225 points around the origin, rising in 4-unit layers, each layer widening outward.
  for (int i = 0; i <= 4 && !area; i++) {
    for (int j = 0; j <= 4 && !area; j++) {
      for (int k = -1; k <= 1 && !area; k++) {
        // All four loops stop as soon as area is nonzero, so point still holds the position that
        // hit. For example i=1, j=2, k=-1, l=1 tests the origin moved by (-8, 8, 4).
        for (int l = -1; l <= 1 && !area; l++) {
          point[0] = origin[0] + static_cast<float>(j * 4 * k);
          point[1] = origin[1] + static_cast<float>(j * 4 * l);
          point[2] = origin[2] + static_cast<float>(i * 4);
          area = AAS_PointAreaNum(point);
        }
      }
    }
  }
  if (area) {
    const float from[3] = {point[0], point[1], point[2] + 0.25f};
    const float to[3] = {point[0], point[1], point[2] - 50};
    const aas_boxtrace_t trace = AAS_TraceBoundingBox(from, to, PRESENCE_CROUCH, -1);
    // The crouch box does not fit at the found point, so no drop is possible and the point itself
    // becomes the goal.
    if (trace.startSolid) {
      Math_CopyVector(from, goal);
      return area;
    }
    Math_CopyVector(trace.end, goal);
    const int below = AAS_PointAreaNum(trace.end);
    if (below) {
      return below;
    }
  }
  // Reached when no sample hit, or when the drop ended outside all areas; the goal set from the
  // trace is then replaced by the origin.
  Math_CopyVector(origin, goal);
  const float absmins[3] = {origin[0] + mins[0], origin[1] + mins[1], origin[2] + mins[2]};
  const float absmaxs[3] = {origin[0] + maxs[0], origin[1] + maxs[1], origin[2] + maxs[2]};
  aas_link_t* areas = AAS_LinkEntityForPresence(absmins, absmaxs, -1, PRESENCE_CROUCH);
  const int best = AAS_BestLinkedArea(areas);
  // The links are only borrowed: best has to be read before the list is released.
  AAS_UnlinkEntityAreas(areas);
  return best;
}

int AAS_JumpPadAreaForBox(const float origin[3], const float mins[3], const float maxs[3]) {
  const int visualize = static_cast<int>(BotLibVar_RegisterValue("bot_visualizejumppads", "0"));
  const float boxMins[3] = {origin[0] + mins[0], origin[1] + mins[1], origin[2] + mins[2]};
  const float boxMaxs[3] = {origin[0] + maxs[0], origin[1] + maxs[1], origin[2] + maxs[2]};
  const float zero[3] = {0, 0, 0};
  for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
    float start[3], velocity[3];
    aas_link_t* areas = AAS_LinkJumpPadTrigger(ent, start, velocity);
    if (!areas) {
      continue;
    }
    aas_movepredict_t move;
    AAS_PredictMovementToBox(&move, -1, start, PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f, boxMins, boxMaxs,
                             visualize);
    // Ending before the limit of 30 steps of 0.1 (3 seconds) is taken as a hit on the box, so the
    // first such pad in entity order decides.
    if (move.frames < 30) {
      int best = 0;
      float bestVolume = 0;
      for (const aas_link_t* link = areas; link; link = link->nextArea) {
        if (!AAS_IsJumpPadArea(link->areaNum)) {
          continue;
        }
        const float volume = AAS_AreaCubicVolume(link->areaNum);
        // With >= a pad area of zero volume can still be picked, and of equal volumes the later
        // one wins.
        if (volume >= bestVolume) {
          best = link->areaNum;
          bestVolume = volume;
        }
      }
      AAS_UnlinkEntityAreas(areas);
      return best;
    }
    AAS_UnlinkEntityAreas(areas);
  }
  return 0;
}
