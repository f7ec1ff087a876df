// Jumps and drops across gaps between two grounded areas, each candidate checked with the
// movement simulation, and ladders: between ladder areas, up onto the floor at a ladder's
// top, and down to the floor at its foot.
#include <cmath>
#include <cstring>

#include "botlib/aas_reach.h"
#include "common/lib/mathlib.h"

namespace {

float HorizontalDistance(const float a[3], const float b[3]) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], 0};
  return Math_VectorMagnitude(d);
}

// A floor a bot can walk or barrier-jump to lies under the point: the gap is no gap.
bool FloorJustBelow(const float point[3]) {
  // The probe box is dropped 100 units. Starting in solid also answers true, which makes the
  // caller give up the jump.
  const float down[3] = {point[0], point[1], point[2] - 100};
  const aas_boxtrace_t trace = AAS_TraceBoundingBox(point, down, PRESENCE_NORMAL, -1);
  if (trace.startSolid) {
    return true;
  }
  // The landing must be no steeper than a normal z of 0.7 (roughly 45 degrees), free of lava and
  // slime, and at most maxBarrier below the point.
  return trace.fraction < 1 && aasworld.planes[trace.plane].normal[2] >= 0.7f &&
         !(AAS_MapPointContents(trace.end) & (MAPCONTENTS_LAVA | MAPCONTENTS_SLIME)) &&
         point[2] - trace.end[2] <= aassettings.maxBarrier;
}

// A ladder face counts as vertical when the integer part of its normal's z is 0.
bool VerticalLadderPlane(const aas_plane_t& plane) { return static_cast<int>(plane.normal[2]) == 0; }

}  // namespace

// Finds the closest stretch between the ground edges of both areas, picks a travel type and speed
// for it, rejects gaps with floor in them and then simulates the move before linking. The result
// is 0 on every path, also when a link was added.
int AAS_CreateJumpReach(int area1, int area2) {
  if (!AAS_IsGroundedArea(area1) || !AAS_IsGroundedArea(area2) || AAS_IsCrouchOnlyArea(area1) ||
      AAS_IsCrouchOnlyArea(area2)) {
    return 0;
  }
  const float reach = 2 * AAS_JumpReachDistance(aassettings.jumpVel);
  const float apex = AAS_JumpApexHeight(aassettings.jumpVel);
  const aas_area_t& a1 = aasworld.areas[area1];
  const aas_area_t& a2 = aasworld.areas[area2];
  // Cheap rejection by bounding boxes, before the costly loop over all edge pairs: the gap in x or
  // y must not exceed reach, and the lowest point of area2 must not lie above what a jump from the
  // top of area1 attains.
  for (int i = 0; i < 2; i++) {
    if (a2.maxs[i] + reach < a1.mins[i] || a2.mins[i] - reach > a1.maxs[i]) {
      return 0;
    }
  }
  if (a2.mins[2] > a1.maxs[2] + apex) {
    return 0;
  }
  // If no pair of ground edges exists this value survives and fails the distance test below, so
  // the zeroed points are never used.
  float bestDist = 999999;
  float bestStart1[3] = {0, 0, 0}, bestEnd1[3] = {0, 0, 0}, bestStart2[3] = {0, 0, 0}, bestEnd2[3] = {0, 0, 0};
  for (int i = 0; i < a1.numFaces; i++) {
    const aas_face_t& face1 = AAS_FaceOfEntry(AAS_AreaFaceEntry(a1, i));
    if (!(face1.flags & FACE_GROUND)) {
      continue;
    }
    const aas_plane_t* plane1 = &aasworld.planes[face1.planeNum];
    for (int j = 0; j < a2.numFaces; j++) {
      const aas_face_t& face2 = AAS_FaceOfEntry(AAS_AreaFaceEntry(a2, j));
      if (!(face2.flags & FACE_GROUND)) {
        continue;
      }
      const aas_plane_t* plane2 = &aasworld.planes[face2.planeNum];
      for (int k = 0; k < face1.numEdges; k++) {
        const aas_edge_t& e1 = AAS_EdgeOfEntry(AAS_FaceEdgeEntry(face1, k));
        for (int l = 0; l < face2.numEdges; l++) {
          const aas_edge_t& e2 = AAS_EdgeOfEntry(AAS_FaceEdgeEntry(face2, l));
          bestDist = AAS_NearestEdgeSpan(AAS_Vertex(e1.v[0]), AAS_Vertex(e1.v[1]), AAS_Vertex(e2.v[0]),
                                         AAS_Vertex(e2.v[1]), plane1, plane2, bestStart1, bestEnd1, bestStart2,
                                         bestEnd2, bestDist);
        }
      }
    }
  }
  float start[3], end[3];
  // The middle of the closest stretch is used, so parallel edges are crossed at the centre of the
  // part where they face each other.
  Vec_Midpoint(bestStart1, bestStart2, start);
  Vec_Midpoint(bestEnd1, bestEnd2, end);
  // Four units or less is no gap worth a jump. Written as a negation, the test also turns away a
  // NaN distance.
  if (!(bestDist > 4 && bestDist < reach)) {
    return 0;
  }
  int type;
  float speed;
  // Order matters: a short, nearly level gap is simply run across, then stepping off without
  // upward speed is tried, and only when that fails a real jump.
  if (bestDist <= 48 && std::fabs(start[2] - end[2]) < 8) {
    type = TRAVEL_WALKOFFLEDGE;
    speed = 400;
  } else if (AAS_JumpHorizontalSpeed(0, start, end, &speed)) {
    type = TRAVEL_WALKOFFLEDGE;
    speed *= 1.2f;
  } else if (AAS_JumpHorizontalSpeed(aassettings.jumpVel, start, end, &speed)) {
    type = TRAVEL_JUMP;
    speed *= 1.05f;
    // A jump that goes almost straight up is dropped.
    if (HorizontalDistance(start, end) < 10) {
      return 0;
    }
  } else {
    return 0;
  }

  // A gap a bot can walk through anyway needs no jump: test just past both ends.
  float dir[3];
  // The direction has unit length and includes height, so the probes sit one unit beyond start and
  // one unit short of end, both inside the gap.
  Math_SubtractVectors(end, start, dir);
  Math_NormalizeVector(dir);
  float probe[3];
  Math_AddVectors(start, dir, probe);
  if (FloorJustBelow(probe)) {
    return 0;
  }
  Math_SubtractVectors(end, dir, probe);
  if (FloorJustBelow(probe)) {
    return 0;
  }

  // Only a jump gets upward command movement; a walk-off relies on its horizontal speed alone.
  const float cmdMove[3] = {0, 0, type == TRAVEL_JUMP ? aassettings.jumpVel : 0};
  float flat[3] = {end[0] - start[0], end[1] - start[1], 0};
  Math_NormalizeVector(flat);
  const float up[3] = {0, 0, 1};
  float side[3];
  Math_CrossVectors(flat, up, side);
  int stopEvent = MOVESTOP_HITGROUND | MOVESTOP_ENTERWATER | MOVESTOP_ENTERSLIME | MOVESTOP_ENTERLAVA |
                  MOVESTOP_GROUNDDAMAGE;
  // The flight must not cross a cluster portal, unless one of the two areas is itself one and
  // touching it cannot be avoided.
  if (!AAS_IsClusterPortalArea(area1) && !AAS_IsClusterPortalArea(area2)) {
    stopEvent |= MOVESTOP_CLUSTERPORTAL;
  }
  bool holds = false;
  // Aims straight first, then one unit to either side, and stops at the first attempt whose
  // landing fits.
  for (int attempt = 0; attempt < 3 && !holds; attempt++) {
    float aim[3];
    Vec_Copy(end, aim);
    if (attempt == 1) {
      Math_AddVectors(end, side, aim);
    } else if (attempt == 2) {
      Math_SubtractVectors(end, side, aim);
    }
    float aimDir[3] = {aim[0] - start[0], aim[1] - start[1], 0};
    Math_NormalizeVector(aimDir);
    const float velocity[3] = {aimDir[0] * speed, aimDir[1] * speed, 0};
    aas_movepredict_t move;
    AAS_SimulateClientMove(&move, -1, start, PRESENCE_NORMAL, 1, velocity, cmdMove, 3, 30, 0.1f, stopEvent, 0, 0);
    // Running out of the 30 steps, or stopping at slime, lava or a portal, rejects the whole pair
    // at once; the remaining aims are not tried.
    if (move.frames >= 30 || (move.stopEvent & (MOVESTOP_ENTERSLIME | MOVESTOP_ENTERLAVA | MOVESTOP_CLUSTERPORTAL))) {
      return 0;
    }
    float back[3];
    // Looks back 64 units from the stopping point, raised by one at the far end, so a move that
    // slides past area2 still counts as having crossed it.
    Math_AddScaled(move.end, -64, aimDir, back);
    back[2] += 1;
    int areas[10];
    const int count = AAS_TraceAreas(move.end, back, areas, nullptr, 10);
    for (int i = 0; i < count; i++) {
      holds = holds || areas[i] == area2;
    }
  }
  if (!holds) {
    return 0;
  }
  float time;
  const float rise = end[2] - start[2];
  const float horizontal = HorizontalDistance(start, end);
  if (type == TRAVEL_WALKOFFLEDGE && rise > horizontal) {
    time = aassettings.rsStartWalkOffLedge + rise * 50 / aassettings.gravity;
  } else {
    // The distance is charged at 240 / maxWalkVelocity per unit: 100 units at 320 add 75 to the
    // start cost.
    time = aassettings.rsStartJump + Vec_Distance(start, end) * 240 / aassettings.maxWalkVelocity;
  }
  // Landing on a jump pad is charged no fall damage time.
  if (!AAS_IsJumpPadArea(area2)) {
    const float impact = AAS_FallImpact(start[2] - end[2]);
    if (impact > aassettings.fallDelta5) {
      time += aassettings.rsFallDamage5;
    } else if (impact > aassettings.fallDelta10) {
      time += aassettings.rsFallDamage10;
    }
  }
  // Face and edge stay 0 because the jump is tied to neither. An empty pool just means no link.
  aas_reachlink_t* link = AAS_NewReachLink(area2, 0, 0, start, end, static_cast<uint32_t>(type), time);
  if (link) {
    AAS_AddReachLink(area1, link);
  }
  return 0;
}

// Picks two ladder faces joined by an edge, then links up and down the ladder, over its top onto a
// floor, or from area1 to the floor at its foot. Returns 1 only when both directions were added;
// if the pool runs out after the first, that link stays and the result is 0.
int AAS_CreateLadderReach(int area1, int area2) {
  if (!AAS_IsLadderArea(area1) || !AAS_IsLadderArea(area2)) {
    return 0;
  }
  const float apex = AAS_JumpApexHeight(aassettings.jumpVel);
  const aas_area_t& a1 = aasworld.areas[area1];
  const aas_area_t& a2 = aasworld.areas[area2];
  float bestArea1 = -9999, bestArea2 = -9999;
  int face1Entry = 0, face2Entry = 0, sharedEdge = 0;
  bool taken = false;
  for (int i = 0; i < a1.numFaces; i++) {
    const int entry1 = AAS_AreaFaceEntry(a1, i);
    const aas_face_t& f1 = AAS_FaceOfEntry(entry1);
    if (!(f1.flags & FACE_LADDER)) {
      continue;
    }
    for (int j = 0; j < a2.numFaces; j++) {
      const int entry2 = AAS_AreaFaceEntry(a2, j);
      const aas_face_t& f2 = AAS_FaceOfEntry(entry2);
      if (!(f2.flags & FACE_LADDER)) {
        continue;
      }
      int shared = 0;
      for (int k = 0; k < f1.numEdges && !shared; k++) {
        const int e1 = AAS_FaceEdgeEntry(f1, k);
        for (int l = 0; l < f2.numEdges; l++) {
          const int e2 = AAS_FaceEdgeEntry(f2, l);
          // The sign only tells which way a face runs along an edge, so numbers are compared
          // without it. The value kept has the first face's sign, which sets the direction of P
          // and Q below.
          if ((e1 < 0 ? -e1 : e1) == (e2 < 0 ? -e2 : e2)) {
            shared = e1;
            break;
          }
        }
      }
      if (!shared) {
        continue;
      }
      const float surface1 = AAS_FaceSurfaceArea(&f1);
      const float surface2 = AAS_FaceSurfaceArea(&f2);
      // Both faces must be larger than the pair held. With 100 and 50 held, a pair of 200 and 50
      // is passed over.
      if (surface1 > bestArea1 && surface2 > bestArea2) {
        bestArea1 = surface1;
        bestArea2 = surface2;
        face1Entry = entry1;
        face2Entry = entry2;
        sharedEdge = shared;
        taken = true;
      }
    }
  }
  if (!taken) {
    return 0;
  }
  const aas_face_t& face1 = AAS_FaceOfEntry(face1Entry);
  const aas_face_t& face2 = AAS_FaceOfEntry(face2Entry);
  const aas_edge_t& edge = AAS_EdgeOfEntry(sharedEdge);
  const float* P = AAS_Vertex(edge.v[sharedEdge < 0 ? 1 : 0]);
  const float* Q = AAS_Vertex(edge.v[sharedEdge < 0 ? 0 : 1]);
  const int edgeNum = sharedEdge < 0 ? -sharedEdge : sharedEdge;
  float mid[3];
  Vec_Midpoint(P, Q, mid);
  // A negative face entry selects the opposed plane of the pair, so the normal fits the side from
  // which the area sees the face.
  const aas_plane_t& plane1 = aasworld.planes[face1.planeNum ^ (face1Entry < 0 ? 1 : 0)];
  const aas_plane_t& plane2 = aasworld.planes[face2.planeNum ^ (face2Entry < 0 ? 1 : 0)];
  float e[3];
  Math_SubtractVectors(Q, P, e);
  float dir[3];
  // Crossing the normal with the edge gives a direction within the ladder face, square to the
  // shared edge. It depends on the order of P and Q: swapping them would exchange point1, 32 units
  // before the edge, and point2, 32 units past it.
  Math_CrossVectors(plane1.normal, e, dir);
  Math_NormalizeVector(dir);
  float point1[3], point2[3];
  Math_AddScaled(mid, -32, dir, point1);
  Math_AddScaled(mid, 32, dir, point2);
  if (!VerticalLadderPlane(plane1)) {
    return 0;
  }
  // One ladder continued across areas: both faces upright, turned by less than about 45 degrees,
  // and the shared edge rising less than one unit. Each end point is pushed 3 units against the
  // normal, into the ladder.
  if (VerticalLadderPlane(plane2) && Math_DotVectors(plane1.normal, plane2.normal) > 0.7f &&
      static_cast<int>(e[2]) == 0) {
    float end[3];
    Math_AddScaled(point2, -3, plane1.normal, end);
    aas_reachlink_t* up = AAS_NewReachLink(area2, face1Entry, edgeNum, point1, end, TRAVEL_LADDER, 10);
    if (!up) {
      return 0;
    }
    AAS_AddReachLink(area1, up);
    Math_AddScaled(point1, -3, plane1.normal, end);
    aas_reachlink_t* down = AAS_NewReachLink(area1, face2Entry, edgeNum, point2, end, TRAVEL_LADDER, 10);
    if (!down) {
      return 0;
    }
    AAS_AddReachLink(area2, down);
    return 1;
  }
  // The way up ends 16 units higher and 15 units in over the floor, so the climb carries past the
  // edge. The way back is a walk off the ledge.
  if (face2.flags & FACE_GROUND) {
    float end[3];
    Vec_Copy(point2, end);
    end[2] += 16;
    Math_AddScaled(end, -15, plane1.normal, end);
    aas_reachlink_t* up = AAS_NewReachLink(area2, face1Entry, edgeNum, point1, end, TRAVEL_LADDER, 10);
    if (!up) {
      return 0;
    }
    AAS_AddReachLink(area1, up);
    aas_reachlink_t* down = AAS_NewReachLink(area1, face2Entry, edgeNum, point2, point1, TRAVEL_WALKOFFLEDGE, 10);
    if (!down) {
      return 0;
    }
    AAS_AddReachLink(area2, down);
    return 1;
  }

  // The foot of the ladder: the floor below its lowest edge.
  int lowestEdge = 0;
  float lowest[3] = {0, 0, 0};
  for (int k = 0; k < face1.numEdges; k++) {
    const int entry = AAS_FaceEdgeEntry(face1, k);
    const aas_edge_t& candidate = AAS_EdgeOfEntry(entry);
    float middle[3];
    Vec_Midpoint(AAS_Vertex(candidate.v[0]), AAS_Vertex(candidate.v[1]), middle);
    // An edge number of 0 means none taken yet, so the first edge is accepted whatever its height.
    if (!lowestEdge || middle[2] < lowest[2]) {
      lowestEdge = entry < 0 ? -entry : entry;
      Vec_Copy(middle, lowest);
    }
  }
  const float* n = aasworld.planes[face1.planeNum].normal;
  float from[3], to[3];
  // Both trace ends stand 5 units off the face. The start is then raised 5 and the end lowered
  // 100, a drop of 105 units in all.
  Math_AddScaled(lowest, 5, n, from);
  Vec_Copy(from, to);
  from[2] += 5;
  to[2] -= 100;
  const aas_boxtrace_t trace = AAS_TraceBoundingBox(from, to, PRESENCE_NORMAL, -1);
  float foot[3];
  Vec_Copy(trace.end, foot);
  // One unit up keeps the lookup point off the floor plane itself.
  foot[2] += 1;
  const int floorArea = AAS_PointAreaNum(foot);
  // No floor area under the foot (solid or outside the world): nothing to link to.
  if (!floorArea) {
    return 0;
  }
  const aas_area_t& floor = aasworld.areas[floorArea];
  for (int i = 0; i < floor.numFaces; i++) {
    const aas_face_t& face = AAS_FaceOfEntry(AAS_AreaFaceEntry(floor, i));
    // A floor area with an upright ladder face of its own is not taken as the foot.
    if ((face.flags & FACE_LADDER) && VerticalLadderPlane(aasworld.planes[face.planeNum])) {
      return 0;
    }
  }
  // This case depends on area1 alone, so pairing it with another area2 can lead to the same floor;
  // the link checks in both directions prevent duplicates. The height must stay below the jump
  // apex because the way back up is a jump.
  if (floorArea == area1 || AAS_ReachLinkExists(area1, floorArea) || AAS_ReachLinkExists(floorArea, area1) ||
      !(from[2] - foot[2] < apex)) {
    return 0;
  }
  aas_reachlink_t* down = AAS_NewReachLink(floorArea, face1Entry, lowestEdge, lowest, foot, TRAVEL_LADDER, 10);
  if (!down) {
    return 0;
  }
  AAS_AddReachLink(area1, down);
  float back[3];
  // The jump aims 5 units behind the face and 10 above the middle of its lowest edge, so the bot
  // ends up against the ladder.
  Math_AddScaled(lowest, -5, n, back);
  back[2] += 10;
  aas_reachlink_t* up = AAS_NewReachLink(area1, face1Entry, lowestEdge, foot, back, TRAVEL_JUMP, 10);
  if (!up) {
    return 0;
  }
  AAS_AddReachLink(floorArea, up);
  return 1;
}
