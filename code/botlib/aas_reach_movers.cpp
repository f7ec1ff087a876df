// Reachabilities made from the level's entities instead of pairs of areas: teleport
// triggers and their destinations, elevators (func_plat) and bobbing platforms
// (func_bobbing) with the floors around them.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "botlib/aas_reach.h"
#include "botlib/bl_local.h"
#include "botlib/bl_log.h"
#include "common/lib/mathlib.h"

namespace {

bool IsClass(int entity, const char* name) {
  char classname[128];
  return AAS_MapEntityValue(entity, "classname", classname, sizeof(classname)) && !strcmp(classname, name);
}

// The first entity whose targetname is `name`, or 0.
int FindTargetName(const char* name) {
  char value[128];
  for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
    if (AAS_MapEntityValue(ent, "targetname", value, sizeof(value)) && !strcmp(value, name)) {
      return ent;
    }
  }
  return 0;
}

bool InBox(const float p[3], const float mins[3], const float maxs[3]) {
  for (int i = 0; i < 3; i++) {
    if (p[i] < mins[i] || p[i] > maxs[i]) {
      return false;
    }
  }
  return true;
}

// Raises the point in 4-unit steps (16 positions) until it lies in a grounded or liquid
// area that passes `accept`; the area, or 0.
template <typename accept_t>
int RaiseToFloor(float point[3], accept_t accept) {
  for (int k = 0; k < 16; k++, point[2] += 4) {
    const int area = AAS_PointAreaNum(point);
    if (area && (aasworld.areaSettings[area].areaFlags & (AREA_GROUNDED | AREA_LIQUID)) && accept(area)) {
      return area;
    }
  }
  return 0;
}

void RingOffsets(const float mins[3], const float maxs[3], const float mids[3], float ring[8][2]) {
  const float offsets[8][2] = {{mins[0], mids[1]}, {mids[0], maxs[1]}, {maxs[0], mids[1]}, {mids[0], mins[1]},
                               {mins[0], maxs[1]}, {maxs[0], maxs[1]}, {maxs[0], mins[1]}, {mins[0], mins[1]}};
  memcpy(ring, offsets, sizeof(offsets));
}

void ReleaseLinks(aas_reachlink_t* list) {
  while (list) {
    aas_reachlink_t* next = list->next;
    AAS_ReleaseReachLink(list);
    list = next;
  }
}

}  // namespace

// ---- teleporters

void AAS_CreateTeleporterReaches() {
  char text[128];
  char target[128];
  for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
    float mins[3], maxs[3], origin[3];
    const float angles[3] = {0, 0, 0};
    char model[128];
    if (IsClass(ent, "trigger_multiple")) {
      AAS_MapEntityValue(ent, "model", model, sizeof(model));
      BotLib_Print(BOTLIB_PRINT_MESSAGE, "trigger_multiple model = \"%s\"\n", model);
      AAS_MapModelBounds(AAS_ModelNumber(model), angles, mins, maxs, origin);
      if (!AAS_MapEntityValue(ent, "target", text, sizeof(text))) {
        BotLib_Print(BOTLIB_PRINT_ERROR, "trigger_multiple at %1.0f %1.0f %1.0f without target\n", origin[0],
                     origin[1], origin[2]);
        continue;
      }
      int teleporter = 0;
      char name[128];
      for (int other = AAS_NextMapEntity(0); other && !teleporter; other = AAS_NextMapEntity(other)) {
        if (IsClass(other, "target_teleporter") &&
            AAS_MapEntityValue(other, "targetname", name, sizeof(name)) && !strcmp(name, text)) {
          teleporter = other;
        }
      }
      if (!teleporter) {
        continue;
      }
      if (!AAS_MapEntityValue(teleporter, "target", target, sizeof(target))) {
        BotLib_Print(BOTLIB_PRINT_ERROR, "target_teleporter without target\n");
        continue;
      }
    } else if (IsClass(ent, "trigger_teleport")) {
      AAS_MapEntityValue(ent, "model", model, sizeof(model));
      BotLib_Print(BOTLIB_PRINT_MESSAGE, "trigger_teleport model = \"%s\"\n", model);
      AAS_MapModelBounds(AAS_ModelNumber(model), angles, mins, maxs, origin);
      if (!AAS_MapEntityValue(ent, "target", target, sizeof(target))) {
        BotLib_Print(BOTLIB_PRINT_ERROR, "trigger_teleport at %1.0f %1.0f %1.0f without target\n", origin[0],
                     origin[1], origin[2]);
        continue;
      }
    } else {
      continue;
    }
    const int dest = FindTargetName(target);
    if (!dest) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "teleporter without misc_teleporter_dest (%s)\n", target);
      continue;
    }
    float destPoint[3];
    if (!AAS_MapEntityVector(dest, "origin", destPoint)) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "teleporter destination (%s) without origin\n", target);
      continue;
    }
    int destArea = AAS_PointAreaNum(destPoint);
    if (!(aasworld.areaSettings[destArea].contents & (AREACONTENTS_TELEPORTER | AREACONTENTS_JUMPPAD))) {
      const float below[3] = {destPoint[0], destPoint[1], destPoint[2] - 64};
      const aas_boxtrace_t trace = AAS_TraceBoundingBox(destPoint, below, PRESENCE_CROUCH, -1);
      if (trace.startSolid) {
        BotLib_Print(BOTLIB_PRINT_ERROR, "teleporter destination (%s) in solid\n", target);
        continue;
      }
      float angle = 0;
      AAS_MapEntityFloat(dest, "angle", &angle);
      float velocity[3] = {0, 0, 0};
      if (angle) {
        const vec3f_t viewAngles = {0, angle, 0};
        vec3f_t forward;
        Math_AnglesToVectors(viewAngles, forward, nullptr, nullptr);
        Math_ScaleVector(forward, 400, velocity);
      }
      const float zero[3] = {0, 0, 0};
      aas_movepredict_t move;
      AAS_SimulateClientMove(&move, -1, destPoint, PRESENCE_NORMAL, 0, velocity, zero, 0, 30, 0.1f,
                             MOVESTOP_HITGROUND | MOVESTOP_ENTERWATER | MOVESTOP_ENTERSLIME | MOVESTOP_ENTERLAVA |
                                 MOVESTOP_GROUNDDAMAGE | MOVESTOP_JUMPPAD | MOVESTOP_TELEPORTER,
                             0, 0);
      destArea = AAS_PointAreaNum(move.end);
      if (move.stopEvent & (MOVESTOP_ENTERSLIME | MOVESTOP_ENTERLAVA)) {
        BotLib_Print(BOTLIB_PRINT_WARNING, "teleported into slime or lava at dest %s\n", target);
      }
      Vec_Copy(move.end, destPoint);
    }
    float absmins[3], absmaxs[3], mid[3];
    for (int i = 0; i < 3; i++) {
      absmins[i] = mins[i] + origin[i];
      absmaxs[i] = maxs[i] + origin[i];
      mid[i] = (absmins[i] + absmaxs[i]) * 0.5f;
    }
    aas_link_t* areas = AAS_LinkEntityForPresence(absmins, absmaxs, -1, PRESENCE_CROUCH);
    if (!areas) {
      BotLib_Print(BOTLIB_PRINT_MESSAGE, "trigger_multiple not in any area\n");
    }
    const uint32_t team = static_cast<uint32_t>(AAS_TeamRestrictionFlags(ent));
    for (aas_link_t* link = areas; link; link = link->nextArea) {
      if (!AAS_IsTeleporterArea(link->areaNum)) {
        continue;
      }
      aas_reachlink_t* reach =
          AAS_NewReachLink(destArea, 0, 0, mid, destPoint, TRAVEL_TELEPORT | team, aassettings.rsTeleport);
      if (!reach) {
        break;
      }
      AAS_AddReachLink(link->areaNum, reach);
    }
    AAS_UnlinkEntityAreas(areas);
  }
}

// ---- elevators

void AAS_CreateElevatorReaches() {
  for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
    if (!IsClass(ent, "func_plat")) {
      continue;
    }
    char model[128];
    if (!AAS_MapEntityValue(ent, "model", model, sizeof(model))) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "func_plat without model\n");
      continue;
    }
    const int modelNum = AAS_ModelNumber(model);
    if (modelNum <= 0) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "func_plat with invalid model number\n");
      continue;
    }
    const float angles[3] = {0, 0, 0};
    float mins[3], maxs[3], origin[3];
    AAS_MapModelBounds(modelNum, angles, mins, maxs, nullptr);
    AAS_MapEntityVector(ent, "origin", origin);
    float lip = 0, height = 0, speed = 0;
    AAS_MapEntityFloat(ent, "lip", &lip);
    if (!lip) {
      lip = 8;
    }
    AAS_MapEntityFloat(ent, "height", &height);
    if (!height) {
      height = (maxs[2] - mins[2]) - lip;
    }
    AAS_MapEntityFloat(ent, "speed", &speed);
    if (!speed) {
      speed = 200;
    }
    float platBottom[3], platTop[3];
    for (int i = 0; i < 3; i++) {
      platBottom[i] = origin[i] + (mins[i] + maxs[i]) * 0.5f;
    }
    platBottom[2] = maxs[2] - height + 2;
    Vec_Copy(platBottom, platTop);
    platTop[2] = maxs[2] + 2;
    for (int i = 0; i < 3; i++) {
      mins[i] -= 1;
      maxs[i] += 1;
    }
    float mids[3];
    for (int i = 0; i < 3; i++) {
      mids[i] = (mins[i] + maxs[i]) * 0.5f;
    }
    float ring[8][2];
    RingOffsets(mins, maxs, mids, ring);
    const uint32_t team = static_cast<uint32_t>(AAS_TeamRestrictionFlags(ent));
    const float time = aassettings.rsStartElevator + height * 100 / speed;
    const float raisedTop[3] = {platTop[0], platTop[1], platTop[2] + 32};
    for (int i = 0; i < 9; i++) {
      float bottom[3];
      int source;
      if (i < 8) {
        bottom[0] = origin[0] + ring[i][0];
        bottom[1] = origin[1] + ring[i][1];
        bottom[2] = platBottom[2] + 16;
        source = RaiseToFloor(bottom, [](int) { return true; });
        if (!source) {
          continue;
        }
      } else {
        const float above[3] = {platTop[0], platTop[1], platTop[2] + 24};
        source = AAS_PointAreaNum(above);
        if (!source) {
          continue;
        }
        Vec_Copy(platBottom, bottom);
        bottom[2] += 24;
      }
      bool linked = false;
      for (int r = 0; r < 3 && !linked; r++) {
        for (int k = 0; k < 3; k++) {
          mins[k] -= 4;
          maxs[k] += 4;
        }
        RingOffsets(mins, maxs, mids, ring);
        for (int j = 0; j < 8; j++) {
          float top[3] = {origin[0] + ring[j][0], origin[1] + ring[j][1], platTop[2] + 16};
          const int target = RaiseToFloor(top, [&](int) {
            const float to[3] = {top[0], top[1], top[2] + 1};
            return AAS_TraceBoundingBox(raisedTop, to, PRESENCE_CROUCH, -1).fraction >= 1;
          });
          if (!target || target == source || !AAS_IsGroundedArea(target) || AAS_ReachLinkExists(source, target)) {
            continue;
          }
          float dir[3];
          Math_SubtractVectors(bottom, platBottom, dir);
          Math_NormalizeVector(dir);
          const float start[3] = {bottom[0] + 24 * dir[0], bottom[1] + 24 * dir[1], bottom[2]};
          const float boxMins[3] = {origin[0] + mins[0], origin[1] + mins[1], origin[2] + mins[2]};
          const float boxMaxs[3] = {origin[0] + maxs[0], origin[1] + maxs[1], origin[2] + maxs[2]};
          if (InBox(start, boxMins, boxMaxs)) {
            continue;
          }
          aas_reachlink_t* link = AAS_NewReachLink(target, modelNum, AAS_TruncateInt(height), start, top,
                                                   TRAVEL_ELEVATOR | team, time);
          if (!link) {
            continue;
          }
          AAS_AddReachLink(source, link);
          linked = true;
        }
      }
    }
  }
}

// ---- bobbing platforms

aas_reachlink_t* AAS_MoverFaceLinks(const float points[4][3], int numPoints, const aas_plane_t* plane, int toward) {
  aas_reachlink_t* list = nullptr;
  const float reach = 2 * AAS_JumpReachDistance(aassettings.jumpVel);
  for (int areaNum = 1; areaNum < aasworld.numAreas; areaNum++) {
    const aas_area_t& area = aasworld.areas[areaNum];
    float bestDist = 999999;
    float bestStart1[3] = {0, 0, 0}, bestEnd1[3] = {0, 0, 0}, bestStart2[3] = {0, 0, 0}, bestEnd2[3] = {0, 0, 0};
    int bestFace = 0;
    const aas_plane_t* bestPlane = nullptr;
    for (int i = 0; i < area.numFaces; i++) {
      const int entry = AAS_AreaFaceEntry(area, i);
      const aas_face_t& face = AAS_FaceOfEntry(entry);
      if (!(face.flags & FACE_GROUND)) {
        continue;
      }
      const aas_plane_t* facePlane = &aasworld.planes[face.planeNum];
      for (int k = 0; k < face.numEdges; k++) {
        const aas_edge_t& edge = AAS_EdgeOfEntry(AAS_FaceEdgeEntry(face, k));
        for (int l = 0; l < numPoints; l++) {
          const float dist = AAS_NearestEdgeSpan(AAS_Vertex(edge.v[0]), AAS_Vertex(edge.v[1]), points[l],
                                                 points[(l + 1) % numPoints], facePlane, plane, bestStart1, bestEnd1,
                                                 bestStart2, bestEnd2, bestDist);
          if (dist < bestDist) {
            bestDist = dist;
            bestFace = entry;
            bestPlane = facePlane;
          }
        }
      }
    }
    if (!bestPlane || bestDist > 192) {
      continue;
    }
    float start[3], end[3];
    for (int i = 0; i < 3; i++) {
      start[i] = (bestStart1[i] + bestStart2[i]) * 0.5f;
      end[i] = (bestEnd1[i] + bestEnd2[i]) * 0.5f;
    }
    if (!toward) {
      for (int i = 0; i < 3; i++) {
        std::swap(start[i], end[i]);
      }
    }
    const float flat[3] = {end[0] - start[0], end[1] - start[1], 0};
    const float horizontal = Math_VectorMagnitude(flat);
    float speed;
    if (horizontal > reach || end[2] - 32 > start[2] || end[2] < start[2] - 128 ||
        (horizontal > 32 && !AAS_JumpHorizontalSpeed(0, start, end, &speed))) {
      continue;
    }
    start[2] += 1;
    end[2] += 1;
    float test[3];
    Vec_Copy(toward ? end : start, test);
    test[2] = (bestPlane->dist - (bestPlane->normal[0] * test[0] + bestPlane->normal[1] * test[1])) /
              bestPlane->normal[2];
    if (!AAS_PointWithinFace(bestFace < 0 ? -bestFace : bestFace, test, 0.1f) && end[2] - 16 > start[2]) {
      continue;
    }
    aas_reachlink_t* link = AAS_NewReachLink(areaNum, 0, 0, start, end, 0, 0);
    if (!link) {
      return list;
    }
    link->next = list;
    list = link;
    AAS_DrawPermanentLine(start, end, toward ? 1 : 2);
  }
  return list;
}

void AAS_CreateBobbingReaches() {
  for (int ent = AAS_NextMapEntity(0); ent; ent = AAS_NextMapEntity(ent)) {
    if (!IsClass(ent, "func_bobbing")) {
      continue;
    }
    float height = 0;
    AAS_MapEntityFloat(ent, "height", &height);
    if (!height) {
      height = 32;
    }
    char model[128];
    if (!AAS_MapEntityValue(ent, "model", model, sizeof(model))) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "func_bobbing without model\n");
      continue;
    }
    const int modelNum = AAS_ModelNumber(model);
    if (modelNum <= 0) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "func_bobbing with invalid model number\n");
      continue;
    }
    float origin[3];
    AAS_MapEntityVector(ent, "origin", origin);
    const float angles[3] = {0, 0, 0};
    float mins[3], maxs[3];
    AAS_MapModelBounds(modelNum, angles, mins, maxs, nullptr);
    float mid[3];
    for (int i = 0; i < 3; i++) {
      mins[i] += origin[i];
      maxs[i] += origin[i];
      mid[i] = (mins[i] + maxs[i]) * 0.5f;
    }
    int spawnflags = 0;
    AAS_MapEntityInt(ent, "spawnflags", &spawnflags);
    const int axis = (spawnflags & 1) ? 0 : (spawnflags & 2) ? 1 : 2;
    float rideStart[3], rideEnd[3];
    Vec_Copy(mid, rideStart);
    Vec_Copy(mid, rideEnd);
    rideStart[axis] -= height;
    rideEnd[axis] += height;
    BotLog_Print("funcbob model %d, start = {%1.1f, %1.1f, %1.1f} end = {%1.1f, %1.1f, %1.1f}\n", modelNum,
                 rideStart[0], rideStart[1], rideStart[2], rideEnd[0], rideEnd[1], rideEnd[2]);
    const float lift = (maxs[2] - mid[2]) + 24;
    float faces[2][4][3];
    aas_plane_t planes[2] = {};
    const float* rides[2] = {rideStart, rideEnd};
    float tops[2][3];
    for (int f = 0; f < 2; f++) {
      const float* ride = rides[f];
      const float corners[4][2] = {{maxs[0] - mid[0], maxs[1] - mid[1]},
                                   {maxs[0] - mid[0], mins[1] - mid[1]},
                                   {mins[0] - mid[0], mins[1] - mid[1]},
                                   {mins[0] - mid[0], maxs[1] - mid[1]}};
      for (int c = 0; c < 4; c++) {
        faces[f][c][0] = ride[0] + corners[c][0];
        faces[f][c][1] = ride[1] + corners[c][1];
        faces[f][c][2] = ride[2] + lift;
      }
      planes[f].normal[2] = 1;
      planes[f].dist = ride[2] + lift;
      Vec_Copy(ride, tops[f]);
      tops[f][2] += lift;
    }
    if (!AAS_PointAreaNum(tops[0]) || !AAS_PointAreaNum(tops[1])) {
      continue;
    }
    const uint32_t team = static_cast<uint32_t>(AAS_TeamRestrictionFlags(ent));
    const int startCoord = AAS_TruncateInt(rideStart[axis]);
    const int endCoord = AAS_TruncateInt(rideEnd[axis]);
    const int passes = (spawnflags & 3) ? 2 : 1;
    for (int pass = 0; pass < passes; pass++) {
      const int from = pass;  // the face ridden toward: the start face in pass 0
      const int to = 1 - pass;
      aas_reachlink_t* towardList = AAS_MoverFaceLinks(faces[from], 4, &planes[from], 1);
      aas_reachlink_t* awayList = AAS_MoverFaceLinks(faces[to], 4, &planes[to], 0);
      const int first = pass == 0 ? startCoord : endCoord;
      const int second = pass == 0 ? endCoord : startCoord;
      const int edge = static_cast<int>(static_cast<uint32_t>(first) * 65536u + (static_cast<uint32_t>(second) & 0xFFFF));
      const int faceField = static_cast<int>(static_cast<uint32_t>(spawnflags) * 65536u + static_cast<uint32_t>(modelNum));
      for (aas_reachlink_t* s = towardList; s; s = s->next) {
        for (aas_reachlink_t* e = awayList; e; e = e->next) {
          BotLog_Print("funcbob reach from area %d to %d\n", s->areaNum, e->areaNum);
          float dir[3] = {s->start[0] - tops[from][0], s->start[1] - tops[from][1], 0};
          Math_NormalizeVector(dir);
          const float lineStart[3] = {s->start[0] + dir[0], s->start[1] + dir[1], s->start[2] + 1};
          const float lineEnd[3] = {s->start[0] + 16 * dir[0], s->start[1] + 16 * dir[1], s->start[2] + 1};
          int areas[10];
          float points[10][3];
          const int count = AAS_TraceAreas(lineStart, lineEnd, areas, points, 10);
          if (count <= 0) {
            continue;
          }
          Vec_Copy(count >= 2 ? points[1] : lineEnd, s->start);
          if (!AAS_PointAreaNum(s->start) || !AAS_PointAreaNum(e->end)) {
            continue;
          }
          aas_reachlink_t* link = AAS_NewReachLink(e->areaNum, faceField, edge, s->start, e->end,
                                                   TRAVEL_FUNCBOB | team, aassettings.rsFuncBob);
          if (!link) {
            continue;
          }
          AAS_AddReachLink(s->areaNum, link);
        }
      }
      ReleaseLinks(towardList);
      ReleaseLinks(awayList);
    }
  }
}
