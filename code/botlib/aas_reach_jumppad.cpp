// Jump pads (trigger_push): a trigger read into a launch point and velocity, and the
// reachabilities of the throw: where it lands by itself, and the higher floors a bot can
// steer onto in the air.
#include <cmath>
#include <cstring>

#include "botlib/aas_reach.h"
#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "common/lib/mathlib.h"

namespace {

bool IsPadArea(const aas_link_t* areas, int area) {
  for (const aas_link_t* link = areas; link; link = link->nextArea) {
    if (link->areaNum == area && AAS_IsJumpPadArea(area)) {
      return true;
    }
  }
  return false;
}

bool IsLinkedArea(const aas_link_t* areas, int area) {
  for (const aas_link_t* link = areas; link; link = link->nextArea) {
    if (link->areaNum == area) {
      return true;
    }
  }
  return false;
}

// Links every jump-pad area of the trigger without one to `check` into `target`; false
// when the pool is empty.
bool LinkPadAreas(const aas_link_t* areas, int check, int target, int face, int edge, const float start[3],
                  const float end[3], uint32_t type, float time) {
  for (const aas_link_t* link = areas; link; link = link->nextArea) {
    if (!AAS_IsJumpPadArea(link->areaNum) || AAS_ReachLinkExists(link->areaNum, check)) {
      continue;
    }
    aas_reachlink_t* reach = AAS_NewReachLink(target, face, edge, start, end, type, time);
    if (!reach) {
      return false;
    }
    AAS_AddReachLink(link->areaNum, reach);
  }
  return true;
}

}  // namespace

int AAS_ReadJumpPad(int entity, float start[3], float mins[3], float maxs[3], float velocity[3]) {
  char model[128];
  AAS_MapEntityValue(entity, "model", model, sizeof(model));
  const float angles[3] = {0, 0, 0};
  float origin[3];
  AAS_MapModelBounds(AAS_ModelNumber(model), angles, mins, maxs, origin);
  float centre[3];
  for (int i = 0; i < 3; i++) {
    mins[i] += origin[i];
    maxs[i] += origin[i];
    centre[i] = (mins[i] + maxs[i]) * 0.5f;
  }
  const float above[3] = {centre[0], centre[1], centre[2] + 64};
  const aas_boxtrace_t trace = AAS_TraceBoundingBox(above, centre, PRESENCE_CROUCH, -1);
  if (trace.startSolid) {
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "trigger_push start solid\n");
    Math_CopyVector(centre, start);
  } else {
    Math_CopyVector(trace.end, start);
  }
  start[2] += 0.125f;
  char target[128];
  AAS_MapEntityValue(entity, "target", target, sizeof(target));
  int targetEnt = 0;
  char name[128];
  for (int ent = AAS_NextMapEntity(0); ent && !targetEnt; ent = AAS_NextMapEntity(ent)) {
    if (AAS_MapEntityValue(ent, "targetname", name, sizeof(name)) && !strcmp(name, target)) {
      targetEnt = ent;
    }
  }
  if (!targetEnt) {
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "trigger_push without target entity %s\n", target);
    return 0;
  }
  float destination[3];
  AAS_MapEntityVector(targetEnt, "origin", destination);
  const float g = aassettings.gravity;
  const float height = destination[2] - centre[2];
  // A target level with the pad or below it has no rising throw to time (the root of a
  // negative height); such a pad is read as one without time.
  const float time = height > 0 ? std::sqrt(height / (0.5f * g)) : 0;
  if (time == 0 || !std::isfinite(time)) {
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "trigger_push without time\n");
    return 0;
  }
  Math_SubtractVectors(destination, centre, velocity);
  const float dist = Math_NormalizeVector(velocity);
  const float forward = dist / time * 1.1f;
  velocity[0] *= forward;
  velocity[1] *= forward;
  velocity[2] = time * g;
  return 1;
}

aas_link_t* AAS_LinkJumpPadTrigger(int entity, float start[3], float velocity[3]) {
  char classname[128];
  if (!AAS_MapEntityValue(entity, "classname", classname, sizeof(classname)) || strcmp(classname, "trigger_push")) {
    return nullptr;
  }
  float absmins[3], absmaxs[3];
  if (!AAS_ReadJumpPad(entity, start, absmins, absmaxs, velocity)) {
    return nullptr;
  }
  aas_link_t* areas = AAS_LinkEntityForPresence(absmins, absmaxs, -1, PRESENCE_CROUCH);
  for (const aas_link_t* link = areas; link; link = link->nextArea) {
    if (AAS_IsJumpPadArea(link->areaNum)) {
      return areas;
    }
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "trigger_push not in any jump pad area\n");
  AAS_UnlinkEntityAreas(areas);
  return nullptr;
}

void AAS_CreateJumpPadReaches() {
  const int visualize = static_cast<int>(BotLibVar_RegisterValue("bot_visualizejumppads", "0"));
  const float zero[3] = {0, 0, 0};
  for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
    float start[3], velocity[3];
    aas_link_t* areas = AAS_LinkJumpPadTrigger(ent, start, velocity);
    if (!areas) {
      continue;
    }
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "found a trigger_push with velocity %f %f %f\n", velocity[0], velocity[1],
                 velocity[2]);
    const uint32_t type = TRAVEL_JUMPPAD | static_cast<uint32_t>(AAS_TeamRestrictionFlags(ent));

    if (velocity[0] || velocity[1]) {
      aas_movepredict_t move;
      for (int throwNum = 0; throwNum < 20; throwNum++) {
        AAS_SimulateClientMove(&move, -1, start, PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f,
                               MOVESTOP_HITGROUND | MOVESTOP_ENTERWATER | MOVESTOP_ENTERSLIME | MOVESTOP_ENTERLAVA |
                                   MOVESTOP_GROUNDDAMAGE | MOVESTOP_JUMPPAD | MOVESTOP_TELEPORTER,
                               0, visualize);
        const int area = move.endArea;
        if (IsPadArea(areas, area)) {
          // Back on the same pad: the throw goes on from there.
          Math_CopyVector(move.end, start);
          Math_CopyVector(move.velocity, velocity);
          continue;
        }
        if (area) {
          const int face = AAS_TruncateInt(velocity[2]);
          const int edge = AAS_TruncateInt(std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1]));
          if (!LinkPadAreas(areas, area, area, face, edge, start, move.end, type, aassettings.rsJumpPad)) {
            AAS_UnlinkEntityAreas(areas);
            return;
          }
        }
        break;
      }
    }

    if (std::fabs(velocity[0]) <= 100 && std::fabs(velocity[1]) <= 100) {
      for (int target = 1; target < aasworld.numAreas; target++) {
        bool linked = false;
        for (const aas_link_t* link = areas; link && !linked; link = link->nextArea) {
          linked = AAS_ReachLinkExists(link->areaNum, target) != 0;
        }
        if (linked || IsPadArea(areas, target)) {
          continue;
        }
        const aas_area_t& area = aasworld.areas[target];
        for (int i = 0; i < area.numFaces; i++) {
          const int entry = AAS_AreaFaceEntry(area, i);
          if (!(AAS_FaceOfEntry(entry).flags & FACE_GROUND)) {
            continue;
          }
          float centre[3];
          AAS_FaceMidpoint(entry, centre);
          if (centre[2] < start[2]) {
            continue;
          }
          float speed;
          if (!AAS_JumpHorizontalSpeed(velocity[2], start, centre, &speed) || speed >= 150) {
            continue;
          }
          float dir[3] = {centre[0] - start[0], centre[1] - start[1], 0};
          Math_NormalizeVector(dir);
          const float cmdMove[3] = {dir[0] * speed, dir[1] * speed, 0};
          aas_movepredict_t move;
          AAS_SimulateClientMove(&move, -1, start, PRESENCE_NORMAL, 0, velocity, cmdMove, 30, 30, 0.1f,
                                 MOVESTOP_ENTERWATER | MOVESTOP_ENTERSLIME | MOVESTOP_ENTERLAVA |
                                     MOVESTOP_GROUNDDAMAGE | MOVESTOP_JUMPPAD | MOVESTOP_TELEPORTER |
                                     MOVESTOP_GROUNDAREA,
                                 target, 0);
          const int endArea = move.endArea;
          if (move.frames >= 30 ||
              (move.stopEvent & (MOVESTOP_ENTERSLIME | MOVESTOP_ENTERLAVA | MOVESTOP_GROUNDDAMAGE)) ||
              !(move.stopEvent & (MOVESTOP_GROUNDAREA | MOVESTOP_JUMPPAD | MOVESTOP_TELEPORTER)) ||
              IsLinkedArea(areas, endArea)) {
            continue;
          }
          const int face = AAS_TruncateInt(velocity[2]);
          const int edge = AAS_TruncateInt(std::sqrt(cmdMove[0] * cmdMove[0] + cmdMove[1] * cmdMove[1]));
          if (!LinkPadAreas(areas, target, endArea, face, edge, start, centre, type,
                            aassettings.rsAirControlledJumpPad)) {
            AAS_UnlinkEntityAreas(areas);
            return;
          }
        }
      }
    }
    AAS_UnlinkEntityAreas(areas);
  }
}
