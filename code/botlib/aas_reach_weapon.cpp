// Reachabilities that need a weapon: the grapple hook pulling a player up to a wall or
// ceiling (only when "grapplereach" is set), and rocket jumps onto higher floors of the
// marked weapon-jump target areas (valuable items and every jump pad).
#include <cmath>
#include <cstring>

#include "botlib/aas_reach.h"
#include "botlib/bl_local.h"
#include "botlib/bl_log.h"
#include "common/lib/mathlib.h"

namespace {

// The start on the floor under area 1's centre; false when the way down starts in solid.
bool FloorStart(int area, float start[3]) {
  const float* centre = aasworld.areas[area].center;
  // A centre outside the areas is only logged. Whether the area is refused depends on the trace
  // below, which fails just when its box begins in solid.
  if (!AAS_PointAreaNum(centre)) {
    BotLog_Print("area %d center %f %f %f in solid?\r\n", area, centre[0], centre[1], centre[2]);
  }
  const float down[3] = {centre[0], centre[1], centre[2] - 1000};
  // The crouch box is swept up to 1000 units down, and the place where it stops becomes the start.
  const aas_boxtrace_t trace = AAS_TraceBoundingBox(centre, down, PRESENCE_CROUCH, -1);
  if (trace.startSolid) {
    return false;
  }
  Math_CopyVector(trace.end, start);
  return true;
}

// The refusals both weapon creators share, then the start on the floor under area 1.
bool WeaponMoveStart(int area1, int area2, float start[3]) {
  // The cheap height test comes first, so no trace is spent on a target whose top lies below area
  // 1's bottom. On false, start may be unset and must not be read.
  return aasworld.areas[area2].maxs[2] >= aasworld.areas[area1].mins[2] && FloorStart(area1, start);
}

bool GroundedDry(int area) {
  const int flags = aasworld.areaSettings[area].areaFlags;
  return (flags & AREA_GROUNDED) && !(flags & AREA_LIQUID);
}

// AAS_MarkWeaponJumpAreas compares these with strcmp, so a name must match in full and in case.
const char* const weaponJumpClasses[] = {
    "item_armor_body",     "item_armor_combat", "item_health_mega", "weapon_grenadelauncher",
    "weapon_rocketlauncher", "weapon_lightning", "weapon_plasmagun", "weapon_railgun",
    "weapon_dvk",          "item_quad",         "item_regen",       "item_invulnerability",
};

}  // namespace

// Tries each solid face of area 2 as a place for the hook. The links made do not lead to area 2
// but to the floor area where a player lands after letting go, and they are hung on area 1
// directly: the return value is 0 on every path.
int AAS_CreateGrappleReaches(int area1, int area2) {
  float start[3];
  if (!GroundedDry(area1) || !(aasworld.areaSettings[area1].presenceType & PRESENCE_NORMAL) ||
      !WeaponMoveStart(area1, area2, start)) {
    return 0;
  }
  // 0.2617994 radians is 15 degrees, a slope of about 0.268: a face 1000 units away must be at
  // least 268 higher.
  const float minSlope = std::tan(0.2617994f);
  const aas_area_t& target = aasworld.areas[area2];
  for (int i = 0; i < target.numFaces; i++) {
    const int entry = AAS_AreaFaceEntry(target, i);
    const aas_face_t& face = AAS_FaceOfEntry(entry);
    if (!(face.flags & FACE_SOLID)) {
      continue;
    }
    const float* n = aasworld.planes[face.planeNum].normal;
    const float* v = AAS_Vertex(AAS_EdgeOfEntry(AAS_FaceEdgeEntry(face, 0)).v[0]);
    const float toFace[3] = {v[0] - start[0], v[1] - start[1], v[2] - start[2]};
    // A positive product means the start is behind the face's plane, so the hook would meet its
    // back. One vertex is enough, since every point of a plane gives the same product.
    if (Math_DotVectors(n, toFace) > 0) {
      continue;
    }
    float centre[3];
    AAS_FaceMidpoint(entry, centre);
    // The face must be 64 units or more above the start. An upward normal is a floor; walls (0)
    // and ceilings (negative) pass.
    if (centre[2] < start[2] + 64 || n[2] > 0) {
      continue;
    }
    const float flat[3] = {centre[0] - start[0], centre[1] - start[1], 0};
    const float h = Math_VectorMagnitude(flat);
    // Testing h against 0 first guards the division, so a face straight overhead is dropped. The
    // slope rule outweighs the 64 unit rule beyond about 239 units of flat distance.
    if (h == 0 || h > 2000 || (centre[2] - start[2]) / h < minSlope) {
      continue;
    }
    float behind[3];
    Math_AddScaled(centre, -500, n, behind);
    const float zero[3] = {0, 0, 0};
    botlib_trace_t wall;
    // A point trace runs 500 units into the face to find the map surface behind it. A fraction of
    // 0.05 is 25 units and passes, while 0.1 is 50 and is refused, as is sky.
    AAS_MapTrace(&wall, centre, zero, zero, behind, 0, MAPCONTENTS_SOLID);
    if ((wall.surfaceFlags & MAPSURF_SKY) || wall.fraction * 500 > 32) {
      continue;
    }
    float hook[3];
    Math_CopyVector(wall.end, hook);
    float dir[3];
    Math_SubtractVectors(centre, start, dir);
    Math_NormalizeVector(dir);
    float from[3];
    Math_AddScaled(start, 4, dir, from);
    const aas_boxtrace_t pull = AAS_TraceBoundingBox(from, hook, PRESENCE_NORMAL, -1);
    // The player's standing box must get within 24 units of the face centre. If it stops earlier,
    // something blocks the pull.
    if (Vec_Distance(pull.end, centre) > 24) {
      continue;
    }
    const float fall = static_cast<float>(AAS_SafeFallHeight());
    const float down[3] = {pull.end[0], pull.end[1], pull.end[2] - fall};
    const aas_boxtrace_t drop = AAS_TraceBoundingBox(pull.end, down, PRESENCE_NORMAL, -1);
    // A full fraction means there is no floor within the safe fall height below the point where
    // the pull ends.
    if (drop.fraction >= 1) {
      continue;
    }
    const int landing = AAS_PointAreaNum(drop.end);
    if ((aasworld.areaSettings[landing].contents & (AREACONTENTS_SLIME | AREACONTENTS_LAVA)) || landing == area1 ||
        AAS_ReachLinkExists(area1, landing) || !AAS_IsGroundedArea(landing)) {
      continue;
    }
    int areas[20];
    const int count = AAS_TraceAreas(start, hook, areas, nullptr, 20);
    // A full list of 20 may have been cut short, so it counts as crossing a cluster portal.
    // Otherwise each area on the hook's line is checked, and one portal refuses the face.
    bool portal = count >= 20;
    for (int k = 0; k < count && !portal; k++) {
      portal = AAS_IsClusterPortalArea(areas[k]) != 0;
    }
    if (portal) {
      continue;
    }
    // The time grows by a quarter of the hook's distance: 400 units add 100 to the starting cost.
    aas_reachlink_t* link = AAS_NewReachLink(landing, entry, 0, start, hook, TRAVEL_GRAPPLEHOOK,
                                             aassettings.rsStartGrapple + 0.25f * Vec_Distance(hook, start));
    if (!link) {
      return 0;
    }
    AAS_AddReachLink(area1, link);
  }
  return 0;
}

// Adds at most one rocket jump link from area 1 to area 2, for the first ground face that passes,
// and returns 1 for it. AAS_MarkWeaponJumpAreas has to run earlier, because a target without
// AREA_WEAPONJUMP is refused here.
int AAS_CreateWeaponJumpReach(int area1, int area2) {
  float start[3];
  if (!GroundedDry(area1) || !AAS_IsGroundedArea(area2) ||
      !(aasworld.areaSettings[area2].areaFlags & AREA_WEAPONJUMP) || !WeaponMoveStart(area1, area2, start)) {
    return 0;
  }
  const aas_area_t& target = aasworld.areas[area2];
  for (int i = 0; i < target.numFaces; i++) {
    const int entry = AAS_AreaFaceEntry(target, i);
    if (!(AAS_FaceOfEntry(entry).flags & FACE_GROUND)) {
      continue;
    }
    float centre[3];
    AAS_FaceMidpoint(entry, centre);
    if (centre[2] < start[2] + 64) {
      continue;
    }
    const float zvel = AAS_RocketJumpUpSpeed(start);
    float speed;
    // speed is read only after the call has succeeded. The negated comparison refuses 300 itself
    // and also a NaN.
    if (!AAS_JumpHorizontalSpeed(zvel, start, centre, &speed) || !(speed < 300)) {
      continue;
    }
    float dir[3] = {centre[0] - start[0], centre[1] - start[1], 0};
    Math_NormalizeVector(dir);
    const float cmdMove[3] = {dir[0] * speed, dir[1] * speed, 0};
    // The jump starts with upward velocity alone; the sideways part comes from the move command. A
    // direction of (0.6, 0.8) at speed 200 commands (120, 160).
    const float velocity[3] = {0, 0, zvel};
    aas_movepredict_t move;
    AAS_SimulateClientMove(&move, -1, start, PRESENCE_NORMAL, 1, velocity, cmdMove, 30, 30, 0.1f,
                           MOVESTOP_HITGROUND | MOVESTOP_ENTERWATER | MOVESTOP_ENTERSLIME | MOVESTOP_ENTERLAVA |
                               MOVESTOP_GROUNDDAMAGE | MOVESTOP_JUMPPAD | MOVESTOP_GROUNDAREA,
                           area2, 0);
    // Fewer than 30 frames means that an event ended the simulation. Harmful events refuse the
    // jump even when the target was reached too. Hitting other ground or entering water also ends
    // it, but does not count as arrival.
    if (move.frames < 30 && !(move.stopEvent & (MOVESTOP_ENTERSLIME | MOVESTOP_ENTERLAVA | MOVESTOP_GROUNDDAMAGE)) &&
        (move.stopEvent & (MOVESTOP_GROUNDAREA | MOVESTOP_JUMPPAD))) {
      aas_reachlink_t* link = AAS_NewReachLink(area2, 0, 0, start, centre, TRAVEL_ROCKETJUMP, aassettings.rsRocketJump);
      if (!link) {
        return 0;
      }
      AAS_AddReachLink(area1, link);
      return 1;
    }
  }
  return 0;
}

void AAS_MarkWeaponJumpAreas() {
  const float mins[3] = {-15, -15, -15};
  const float maxs[3] = {15, 15, 15};
  int count = 0;
  // Entity number 0 both starts the walk and ends it.
  for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
    char classname[128];
    if (!AAS_MapEntityValue(ent, "classname", classname, sizeof(classname))) {
      continue;
    }
    bool marked = false;
    for (const char* name : weaponJumpClasses) {
      marked = marked || !strcmp(classname, name);
    }
    float origin[3];
    if (!marked || !AAS_MapEntityVector(ent, "origin", origin)) {
      continue;
    }
    int spawnflags = 0;
    AAS_MapEntityInt(ent, "spawnflags", &spawnflags);
    // Items with spawnflag 1 are left where they stand, without the trace to the floor. A failed
    // trace is only reported, and the search for an area goes on.
    if (!(spawnflags & 1) && !AAS_TraceToFloor(origin, mins, maxs)) {
      BotLib_Print(BOTLIB_PRINT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin[0], origin[1],
                   origin[2]);
    }
    const int area = AAS_BestReachableArea(origin, mins, maxs, origin);
    if (area) {
      aasworld.areaSettings[area].areaFlags |= AREA_WEAPONJUMP;
    }
    count++;
  }
  // Jump pads are found by area contents, not by entity. Area 0 stands for no area, so the loop
  // begins at 1.
  for (int area = 1; area < aasworld.numAreas; area++) {
    if (aasworld.areaSettings[area].contents & AREACONTENTS_JUMPPAD) {
      aasworld.areaSettings[area].areaFlags |= AREA_WEAPONJUMP;
      count++;
    }
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "%d weapon jump areas\n", count);
}
