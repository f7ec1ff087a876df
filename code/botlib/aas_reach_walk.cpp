// Reachabilities between neighbouring areas crossed on foot or in liquid: swimming through
// a shared face, walking over an edge shared at equal floor height, stepping up or down,
// barrier and water jumps, walking off a ledge, and the ledge drops of one area.
#include <cmath>
#include <cstring>

#include "botlib/aas_reach.h"
#include "common/lib/mathlib.h"

namespace {

// The area boxes lie within the margin of each other on the first `axes` axes.
bool BoxesNear(int area1, int area2, int axes, float margin) {
  const aas_area_t& a1 = aasworld.areas[area1];
  const aas_area_t& a2 = aasworld.areas[area2];
  for (int i = 0; i < axes; i++) {
    if (a2.maxs[i] + margin < a1.mins[i] || a2.mins[i] - margin > a1.maxs[i]) {
      return false;
    }
  }
  return true;
}

int BothStanding(int area1, int area2) {
  return (aasworld.areaSettings[area1].presenceType & PRESENCE_NORMAL) &&
         (aasworld.areaSettings[area2].presenceType & PRESENCE_NORMAL);
}

int CrouchPenalty(int area1, int area2) {
  return !AAS_IsCrouchOnlyArea(area1) && AAS_IsCrouchOnlyArea(area2) ? static_cast<int>(aassettings.rsStartCrouch)
                                                                       : 0;
}

// The falls that hurt add their penalties: both of them for a stepped edge.
float FallPenalties(float drop) {
  float penalty = 0;
  const float impact = AAS_FallImpact(drop);
  if (impact > aassettings.fallDelta5) {
    penalty += aassettings.rsFallDamage5;
  }
  if (impact > aassettings.fallDelta10) {
    penalty += aassettings.rsFallDamage10;
  }
  return penalty;
}

// One of the two candidates of the stepped-edge search.
struct step_candidate_t {
  bool found = false;
  float dist = 99999;
  float length = 0;
  int edge = 0;
  float start[3] = {0, 0, 0};
  float end[3] = {0, 0, 0};
  float normal[3] = {0, 0, 0};
};

// Measures the crossing of area 1's edge P..Q (n: its horizontal normal into area 2) and
// area 2's ground edge R..S, both in the vertical plane n . x = d. False when they do not
// overlap along the plane.
bool MeasureStep(const float P0[3], const float Q0[3], const float R0[3], const float S0[3], const float n[3],
                 float* dist, float* length, float start[3], float end[3]) {
  const float up[3] = {0, 0, 1};
  float o[3];
  Math_CrossVectors(up, n, o);
  const float oo = Math_DotVectors(o, o);
  float P[3], Q[3], R[3], S[3];
  Vec_Copy(P0, P);
  Vec_Copy(Q0, Q);
  Vec_Copy(R0, R);
  Vec_Copy(S0, S);
  float xP = Math_DotVectors(P, o) / oo, xQ = Math_DotVectors(Q, o) / oo;
  float xR = Math_DotVectors(R, o) / oo, xS = Math_DotVectors(S, o) / oo;
  if (xP > xQ) {
    std::swap(xP, xQ);
    for (int i = 0; i < 3; i++) {
      std::swap(P[i], Q[i]);
    }
  }
  if (xR > xS) {
    std::swap(xR, xS);
    for (int i = 0; i < 3; i++) {
      std::swap(R[i], S[i]);
    }
  }
  const float yP = P[2], yQ = Q[2], yR = R[2], yS = S[2];
  if (xQ <= xR || xS <= xP) {
    return false;
  }
  float dist1, dist2;
  float near1[3], far1[3], near2[3], far2[3];  // area 1's and area 2's end of each span end
  if (std::fabs(xP - xR) < 0.5f && std::fabs(xQ - xS) < 0.5f) {
    dist1 = yR - yP;
    dist2 = yS - yQ;
    Vec_Copy(P, near1);
    Vec_Copy(R, far1);
    Vec_Copy(Q, near2);
    Vec_Copy(S, far2);
  } else {
    if (std::fabs(xP - xR) < 0.1f) {
      dist1 = yR - yP;
      Vec_Copy(P, near1);
      Vec_Copy(R, far1);
    } else if (xP < xR) {
      const float y = yP + (xR - xP) * (yQ - yP) / (xQ - xP);
      dist1 = yR - y;
      Vec_Copy(R, near1);
      near1[2] = y;
      Vec_Copy(R, far1);
    } else {
      const float y = yR + (xP - xR) * (yS - yR) / (xS - xR);
      dist1 = y - yP;
      Vec_Copy(P, near1);
      Vec_Copy(P, far1);
      far1[2] = y;
    }
    if (std::fabs(xQ - xS) < 0.1f) {
      dist2 = yS - yQ;
      Vec_Copy(Q, near2);
      Vec_Copy(S, far2);
    } else if (xQ < xS) {
      const float y = yR + (xQ - xR) * (yS - yR) / (xS - xR);
      dist2 = y - yQ;
      Vec_Copy(Q, near2);
      Vec_Copy(Q, far2);
      far2[2] = y;
    } else {
      const float y = yP + (xS - xP) * (yQ - yP) / (xQ - xP);
      dist2 = yS - y;
      Vec_Copy(S, near2);
      near2[2] = y;
      Vec_Copy(S, far2);
    }
  }
  if (std::fabs(dist1 - dist2) < 1) {
    *dist = dist1;
    Vec_Midpoint(near1, near2, start);
    Vec_Midpoint(far1, far2, end);
  } else if (dist1 < dist2) {
    *dist = dist1;
    Vec_Copy(near1, start);
    Vec_Copy(far1, end);
  } else {
    *dist = dist2;
    Vec_Copy(near2, start);
    Vec_Copy(far2, end);
  }
  *length = Vec_Distance(far1, far2);
  return true;
}

}  // namespace

int AAS_CreateSwimReach(int area1, int area2) {
  if (!AAS_IsLiquidArea(area1) || !AAS_IsLiquidArea(area2) ||
      !(aasworld.areaSettings[area2].presenceType & PRESENCE_NORMAL)) {
    return 0;
  }
  if (!BoxesNear(area1, area2, 3, 10)) {
    return 0;
  }
  const aas_area_t& a1 = aasworld.areas[area1];
  const aas_area_t& a2 = aasworld.areas[area2];
  for (int i = 0; i < a1.numFaces; i++) {
    const int entry1 = AAS_AreaFaceEntry(a1, i);
    const int face1 = entry1 < 0 ? -entry1 : entry1;
    for (int j = 0; j < a2.numFaces; j++) {
      const int entry2 = AAS_AreaFaceEntry(a2, j);
      if ((entry2 < 0 ? -entry2 : entry2) != face1) {
        continue;
      }
      float centre[3];
      AAS_FaceMidpoint(face1, centre);
      if (!(AAS_MapPointContents(centre) & MAPCONTENTS_LIQUID)) {
        continue;
      }
      const aas_plane_t& plane = aasworld.planes[aasworld.faces[face1].planeNum ^ (entry1 < 0 ? 1 : 0)];
      float end[3];
      Math_AddScaled(centre, -2, plane.normal, end);
      float time = 1;
      if (AAS_AreaCubicVolume(area2) < 800) {
        time += 200;
      }
      aas_reachlink_t* link = AAS_NewReachLink(area2, face1, 0, centre, end, TRAVEL_SWIM, time);
      if (!link) {
        return 0;
      }
      AAS_AddReachLink(area1, link);
      return 1;
    }
  }
  return 0;
}

int AAS_CreateEqualFloorReach(int area1, int area2) {
  if (!AAS_IsGroundedArea(area1) || !AAS_IsGroundedArea(area2)) {
    return 0;
  }
  if (!BoxesNear(area1, area2, 2, 10) || aasworld.areas[area2].mins[2] > aasworld.areas[area1].maxs[2]) {
    return 0;
  }
  const aas_area_t& a1 = aasworld.areas[area1];
  const aas_area_t& a2 = aasworld.areas[area2];
  float bestHeight = 99999, bestLength = 0;
  int bestEdge = 0;
  bool found = false;
  float bestStart[3] = {0, 0, 0}, bestEnd[3] = {0, 0, 0};
  for (int i = 0; i < a1.numFaces; i++) {
    const aas_face_t& face1 = AAS_FaceOfEntry(AAS_AreaFaceEntry(a1, i));
    if (!(face1.flags & FACE_GROUND)) {
      continue;
    }
    for (int j = 0; j < a2.numFaces; j++) {
      const aas_face_t& face2 = AAS_FaceOfEntry(AAS_AreaFaceEntry(a2, j));
      if (!(face2.flags & FACE_GROUND)) {
        continue;
      }
      for (int k = 0; k < face1.numEdges; k++) {
        const int edge1 = AAS_FaceEdgeEntry(face1, k);
        for (int l = 0; l < face2.numEdges; l++) {
          const int edge2 = AAS_FaceEdgeEntry(face2, l);
          if ((edge1 < 0 ? -edge1 : edge1) != (edge2 < 0 ? -edge2 : edge2)) {
            continue;
          }
          const aas_edge_t& edge = AAS_EdgeOfEntry(edge1);
          const float* v0 = AAS_Vertex(edge.v[0]);
          const float* v1 = AAS_Vertex(edge.v[1]);
          const float length = Vec_Distance(v0, v1);
          float mid[3];
          Vec_Midpoint(v0, v1, mid);
          float along[3];
          if (edge1 > 0) {
            Math_SubtractVectors(v0, v1, along);
          } else {
            Math_SubtractVectors(v1, v0, along);
          }
          float n[3];
          Math_CrossVectors(along, aasworld.planes[face2.planeNum].normal, n);
          Math_NormalizeVector(n);
          float start[3], end[3];
          Math_AddScaled(mid, 0.1f, n, start);
          Math_AddScaled(mid, 5, n, end);
          end[2] += 0.125f;
          const float height = start[2];
          if (height < bestHeight || (height < bestHeight + 1 && length > bestLength)) {
            bestHeight = height;
            bestLength = length;
            bestEdge = edge1;
            Vec_Copy(start, bestStart);
            Vec_Copy(end, bestEnd);
            found = true;
          }
        }
      }
    }
  }
  if (!found) {
    return 0;
  }
  aas_reachlink_t* link = AAS_NewReachLink(area2, 0, bestEdge, bestStart, bestEnd, TRAVEL_WALK,
                                  1.0f + static_cast<float>(CrouchPenalty(area1, area2)));
  if (!link) {
    return 0;
  }
  AAS_AddReachLink(area1, link);
  return 1;
}

int AAS_CreateStepBarrierLedgeReach(int area1, int area2) {
  const int flags1 = aasworld.areaSettings[area1].areaFlags;
  const int flags2 = aasworld.areaSettings[area2].areaFlags;
  if (!(flags1 & (AREA_GROUNDED | AREA_LIQUID)) || !(flags2 & (AREA_GROUNDED | AREA_LIQUID))) {
    return 0;
  }
  if (!BoxesNear(area1, area2, 2, 10)) {
    return 0;
  }
  const aas_area_t& a1 = aasworld.areas[area1];
  const aas_area_t& a2 = aasworld.areas[area2];
  const bool liquid1 = (flags1 & AREA_LIQUID) != 0;
  step_candidate_t ground, water;
  for (int i = 0; i < a1.numFaces; i++) {
    const int entry1 = AAS_AreaFaceEntry(a1, i);
    const aas_face_t& face1 = AAS_FaceOfEntry(entry1);
    const bool groundFace = (face1.flags & FACE_GROUND) != 0;
    if (!groundFace) {
      if (!liquid1) {
        continue;
      }
      const aas_plane_t& plane = aasworld.planes[face1.planeNum ^ (entry1 > 0 ? 1 : 0)];
      if (plane.normal[2] < 0.7f) {
        continue;
      }
    }
    step_candidate_t& candidate = groundFace ? ground : water;
    for (int k = 0; k < face1.numEdges; k++) {
      const int edge1 = AAS_FaceEdgeEntry(face1, k);
      const aas_edge_t& e1 = AAS_EdgeOfEntry(edge1);
      const float* P = AAS_Vertex(e1.v[edge1 > 0 ? 1 : 0]);
      const float* Q = AAS_Vertex(e1.v[edge1 > 0 ? 0 : 1]);
      if (!groundFace && entry1 > 0) {
        std::swap(P, Q);
      }
      float along[3];
      Math_SubtractVectors(Q, P, along);
      const float up[3] = {0, 0, 1};
      float n[3];
      Math_CrossVectors(along, up, n);
      Math_NormalizeVector(n);
      const float d = Math_DotVectors(n, P);
      for (int j = 0; j < a2.numFaces; j++) {
        const aas_face_t& face2 = AAS_FaceOfEntry(AAS_AreaFaceEntry(a2, j));
        if (!(face2.flags & FACE_GROUND)) {
          continue;
        }
        for (int l = 0; l < face2.numEdges; l++) {
          const aas_edge_t& e2 = AAS_EdgeOfEntry(AAS_FaceEdgeEntry(face2, l));
          const float* R = AAS_Vertex(e2.v[0]);
          const float* S = AAS_Vertex(e2.v[1]);
          if (std::fabs(Math_DotVectors(n, R) - d) >= 0.1f || std::fabs(Math_DotVectors(n, S) - d) >= 0.1f) {
            continue;
          }
          float dist, length, start[3], end[3];
          if (!MeasureStep(P, Q, R, S, n, &dist, &length, start, end)) {
            continue;
          }
          if (dist < candidate.dist || (dist < candidate.dist + 1 && length > candidate.length)) {
            candidate.found = true;
            candidate.dist = dist;
            candidate.length = length;
            candidate.edge = edge1 < 0 ? -edge1 : edge1;
            Vec_Copy(start, candidate.start);
            Vec_Copy(end, candidate.end);
            Vec_Copy(n, candidate.normal);
          }
        }
      }
    }
  }

  const float maxStep = aassettings.maxStep;
  float start[3], end[3];
  if (ground.found) {
    Math_AddScaled(ground.start, 0.1f, ground.normal, start);
    Math_AddScaled(ground.end, 5, ground.normal, end);
  }
  int type = 0;
  float time = 0;
  const step_candidate_t* used = &ground;
  if (ground.found && ground.dist >= 0 && ground.dist < maxStep) {
    type = TRAVEL_WALK;
    time = static_cast<float>(CrouchPenalty(area1, area2));
  } else if (water.found && BothStanding(area1, area2) && water.dist < aassettings.maxWaterJump + 24 && [&] {
               float below[3];
               Math_AddScaled(water.end, -2, water.normal, below);
               below[2] -= aassettings.maxWaterJump;
               return AAS_IsLiquidArea(AAS_PointAreaNum(below)) != 0;
             }()) {
    type = TRAVEL_WATERJUMP;
    used = &water;
    Vec_Copy(water.start, start);
    Math_AddScaled(water.end, 15, water.normal, end);
    time = aassettings.rsWaterJump;
  } else if (ground.found && ground.dist > 0 && ground.dist < aassettings.maxBarrier &&
             (!water.found || ground.dist - water.dist < 16) && BothStanding(area1, area2)) {
    type = TRAVEL_BARRIERJUMP;
    time = aassettings.rsBarrierJump;
  } else if (ground.found && ground.dist > -maxStep && ground.dist < 0) {
    type = TRAVEL_WALK;
    time = 1;
  } else if (ground.found && ground.dist <= -maxStep &&
             (aassettings.rsMaxFallHeight == 0 || std::fabs(ground.dist) < aassettings.rsMaxFallHeight)) {
    Vec_Copy(ground.start, start);
    Math_AddScaled(ground.end, 2, ground.normal, end);
    const float from[3] = {end[0], end[1], start[2]};
    const float to[3] = {end[0], end[1], end[2] + 4};
    const aas_boxtrace_t trace = AAS_TraceBoundingBox(from, to, PRESENCE_NORMAL, -1);
    if (trace.startSolid || trace.fraction < 1) {
      return 0;
    }
    const float above[3] = {trace.end[0], trace.end[1], trace.end[2] + 1};
    if (AAS_PointAreaNum(above) != area2) {
      return 0;
    }
    int areas[10];
    const int count = AAS_TraceAreas(from, trace.end, areas, nullptr, 10);
    for (int i = 0; i < count; i++) {
      if (AAS_IsClusterPortalArea(areas[i])) {
        return 0;
      }
    }
    type = TRAVEL_WALKOFFLEDGE;
    time = aassettings.rsStartWalkOffLedge + std::fabs(ground.dist) * 50 / aassettings.gravity;
    if (!AAS_IsLiquidArea(area2) && !AAS_IsJumpPadArea(area2)) {
      time += FallPenalties(ground.dist);
    }
  } else {
    return 0;
  }
  aas_reachlink_t* link = AAS_NewReachLink(area2, 0, used->edge, start, end, type, time);
  if (!link) {
    return 0;
  }
  AAS_AddReachLink(area1, link);
  return 1;
}

void AAS_CreateLedgeDropReaches(int areaNum) {
  if (!AAS_IsGroundedArea(areaNum) || AAS_IsLiquidArea(areaNum)) {
    return;
  }
  const aas_area_t& area = aasworld.areas[areaNum];
  for (int i = 0; i < area.numFaces; i++) {
    const aas_face_t& groundFace = AAS_FaceOfEntry(AAS_AreaFaceEntry(area, i));
    if (!(groundFace.flags & FACE_GROUND)) {
      continue;
    }
    for (int k = 0; k < groundFace.numEdges; k++) {
      const int e = AAS_FaceEdgeEntry(groundFace, k);
      const int edgeNum = e < 0 ? -e : e;
      for (int j = 0; j < area.numFaces; j++) {
        const int faceEntry = AAS_AreaFaceEntry(area, j);
        const int faceNum = faceEntry < 0 ? -faceEntry : faceEntry;
        const aas_face_t& face = aasworld.faces[faceNum];
        if (face.flags & FACE_GROUND) {
          continue;
        }
        bool hasEdge = false;
        for (int l = 0; l < face.numEdges && !hasEdge; l++) {
          const int entry = AAS_FaceEdgeEntry(face, l);
          hasEdge = (entry < 0 ? -entry : entry) == edgeNum;
        }
        if (!hasEdge) {
          continue;
        }
        const int other = face.frontArea == areaNum ? face.backArea : face.frontArea;
        if (AAS_IsGroundedArea(other)) {
          // Beside a grounded area the edge is a ledge only over a gap.
          const aas_area_t& otherArea = aasworld.areas[other];
          const aas_face_t* beside = nullptr;
          for (int m = 0; m < otherArea.numFaces && !beside; m++) {
            const int entry = AAS_AreaFaceEntry(otherArea, m);
            const int num = entry < 0 ? -entry : entry;
            if (num == faceNum) {
              continue;
            }
            const aas_face_t& candidate = aasworld.faces[num];
            for (int l = 0; l < candidate.numEdges; l++) {
              const int edgeEntry = AAS_FaceEdgeEntry(candidate, l);
              if ((edgeEntry < 0 ? -edgeEntry : edgeEntry) == edgeNum) {
                beside = &candidate;
                break;
              }
            }
          }
          if (!beside || ((beside->flags & FACE_SOLID) && (beside->flags & FACE_GROUND))) {
            continue;
          }
        }
        const aas_edge_t& edge = aasworld.edges[edgeNum];
        const float* P = AAS_Vertex(edge.v[e < 0 ? 1 : 0]);
        const float* Q = AAS_Vertex(edge.v[e < 0 ? 0 : 1]);
        float along[3];
        Math_SubtractVectors(Q, P, along);
        float outward[3];
        Math_CrossVectors(aasworld.planes[groundFace.planeNum].normal, along, outward);
        Math_NormalizeVector(outward);
        float mid[3];
        Vec_Midpoint(P, Q, mid);
        Math_AddScaled(mid, 8, outward, mid);
        const float down[3] = {mid[0], mid[1], mid[2] - 1000};
        const aas_boxtrace_t trace = AAS_TraceBoundingBox(mid, down, PRESENCE_CROUCH, -1);
        if (trace.startSolid) {
          continue;
        }
        const int target = AAS_PointAreaNum(trace.end);
        if (target == areaNum || AAS_ReachLinkExists(areaNum, target)) {
          continue;
        }
        if (!(aasworld.areaSettings[target].areaFlags & (AREA_GROUNDED | AREA_LIQUID)) ||
            (aasworld.areaSettings[target].contents & (AREACONTENTS_LAVA | AREACONTENTS_SLIME))) {
          continue;
        }
        int areas[10];
        const int count = AAS_TraceAreas(mid, trace.end, areas, nullptr, 10);
        bool portal = false;
        for (int m = 0; m < count; m++) {
          portal = portal || AAS_IsClusterPortalArea(areas[m]);
        }
        const float drop = std::fabs(mid[2] - trace.end[2]);
        if (portal || (aassettings.rsMaxFallHeight != 0 && drop > aassettings.rsMaxFallHeight)) {
          continue;
        }
        float time = aassettings.rsStartWalkOffLedge + drop * 50 / aassettings.gravity;
        if (!AAS_IsLiquidArea(target) && !AAS_IsJumpPadArea(target)) {
          // One penalty only here: the heavier fall does not add both.
          const float impact = AAS_FallImpact(drop);
          if (impact > aassettings.fallDelta5) {
            time += aassettings.rsFallDamage5;
          } else if (impact > aassettings.fallDelta10) {
            time += aassettings.rsFallDamage10;
          }
        }
        aas_reachlink_t* link = AAS_NewReachLink(target, 0, e, mid, trace.end, TRAVEL_WALKOFFLEDGE, time);
        if (!link) {
          return;
        }
        AAS_AddReachLink(areaNum, link);
      }
    }
  }
}
