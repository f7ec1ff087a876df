// The measures the reachability creators share: face and area sizes, face centres, fall and
// jump heights and distances, the closest approach of two ground edges, the one-line tests
// on an area's settings, and the team restriction bits of a map entity.
#include <cmath>

#include "botlib/aas_reach.h"
#include "common/lib/mathlib.h"

namespace {

// The height of ground plane `plane` under (x, y).
float HeightOnPlane(const aas_plane_t* plane, const float p[3]) {
  // Solves the plane equation for z and ignores the z of p. The normal's z must not be 0, which
  // holds for ground planes. With normal (0, 0.6, 0.8) and dist 80, y = 40 gives (80 - 24) / 0.8 =
  // 70.
  return (plane->dist - (plane->normal[0] * p[0] + plane->normal[1] * p[1])) / plane->normal[2];
}

// The point on the line through c along d (seen from above) assigned to v: its x by the
// line's slope form, not the perpendicular foot.
void AssignToLine(const float v[3], const float c[3], const float d[3], float out[3]) {
  // A line running along y has no slope form, so its x is taken from c and the y from v.
  if (d[0] == 0) {
    out[0] = c[0];
    out[1] = v[1];
  } else {
    const float a = d[1] / d[0];
    const float b = c[1] - a * c[0];
    out[0] = ((v[0] * d[0] + v[1] * d[1]) - (a * d[0] + b * d[1])) / d[0];
    out[1] = a * out[0] + b;
  }
  // Only a filler: AAS_NearestEdgeSpan sets the real height from the edge's ground plane
  // afterwards.
  out[2] = 0;
}

// The widening step: s replaces whichever best point lies nearer to it when that makes
// the span between the two longer.
void Widen(const float s[3], float best1[3], float best2[3]) {
  // The span is measured before either point changes. With best points at 0 and 10 on a line, s =
  // 14 lies nearer to the second and 14 from the first, so the second moves to 14; s = 4 changes
  // nothing.
  const float span = Vec_Distance(best1, best2);
  if (Vec_Distance(s, best1) > Vec_Distance(s, best2)) {
    if (Vec_Distance(s, best1) > span) {
      Vec_Copy(s, best2);
    }
  } else if (Vec_Distance(s, best2) > span) {
    Vec_Copy(s, best1);
  }
}

}  // namespace

void Vec_Copy(const float from[3], float to[3]) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

void Vec_Midpoint(const float a[3], const float b[3], float out[3]) {
  for (int i = 0; i < 3; i++) {
    out[i] = (a[i] + b[i]) * 0.5f;
  }
}

float Vec_Distance(const float a[3], const float b[3]) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The vectors from the two ends to p point against each other when p lies between them, which
// makes the dot product negative; at an end it is 0 and still counts. On a line from 0 to 10, p =
// 4 gives 4 * -6 = -24 and passes, p = 12 gives 12 * 2 = 24 and fails.
int Vec_IsBetween(const float p[3], const float a[3], const float b[3]) {
  const float pa[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const float pb[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
  return Math_DotVectors(pa, pb) <= 0;
}

// Cuts the face into a fan of triangles around the start of its first edge and adds half of each
// cross product's length, which is right for convex faces. Fewer than three edges enclose nothing
// and give 0.
float AAS_FaceSurfaceArea(const aas_face_t* face) {
  if (face->numEdges < 3) {
    return 0;
  }
  const int first = AAS_FaceEdgeEntry(*face, 0);
  const float* base = AAS_Vertex(AAS_EdgeOfEntry(first).v[first < 0 ? 1 : 0]);
  float total = 0;
  // The first and last edges touch the base corner and would add empty triangles, so a face of
  // four edges needs just i = 1 and 2.
  for (int i = 1; i < face->numEdges - 1; i++) {
    const int entry = AAS_FaceEdgeEntry(*face, i);
    const aas_edge_t& edge = AAS_EdgeOfEntry(entry);
    // A negative entry means the face runs along the edge backwards, so its start is v[1].
    const float* p = AAS_Vertex(edge.v[entry < 0 ? 1 : 0]);
    const float* q = AAS_Vertex(edge.v[entry < 0 ? 0 : 1]);
    const float d1[3] = {p[0] - base[0], p[1] - base[1], p[2] - base[2]};
    const float d2[3] = {q[0] - base[0], q[1] - base[1], q[2] - base[2]};
    float c[3];
    Math_CrossVectors(d1, d2, c);
    total += 0.5f * Math_VectorMagnitude(c);
  }
  return total;
}

// Splits the area into pyramids that have one corner as their common tip and the faces as bases.
// For a cube of side 10 the three faces at the corner add 0 and the other three add 10 * 100 each,
// so 3000 / 3 = 1000.
float AAS_AreaCubicVolume(int areaNum) {
  const aas_area_t& area = aasworld.areas[areaNum];
  if (area.numFaces <= 0) {
    return 0;
  }
  const aas_face_t& firstFace = AAS_FaceOfEntry(AAS_AreaFaceEntry(area, 0));
  if (firstFace.numEdges <= 0) {
    return 0;
  }
  const float* corner = AAS_Vertex(AAS_EdgeOfEntry(AAS_FaceEdgeEntry(firstFace, 0)).v[0]);
  float volume = 0;
  for (int i = 0; i < area.numFaces; i++) {
    const aas_face_t& face = AAS_FaceOfEntry(AAS_AreaFaceEntry(area, i));
    // Planes come in opposed pairs whose numbers differ in the lowest bit. Flipping when this area
    // is not behind the face makes the normal point out of the area, so that d comes out positive
    // and volumes add instead of cancelling.
    const int planeNum = face.backArea != areaNum ? face.planeNum ^ 1 : face.planeNum;
    const aas_plane_t& plane = aasworld.planes[planeNum];
    const float d = -(Math_DotVectors(corner, plane.normal) - plane.dist);
    volume += d * AAS_FaceSurfaceArea(&face);
  }
  return volume / 3;
}

float AAS_AreaFloorSurface(int areaNum) {
  const aas_area_t& area = aasworld.areas[areaNum];
  float total = 0;
  for (int i = 0; i < area.numFaces; i++) {
    const aas_face_t& face = AAS_FaceOfEntry(AAS_AreaFaceEntry(area, i));
    if (face.flags & FACE_GROUND) {
      total += AAS_FaceSurfaceArea(&face);
    }
  }
  return total;
}

// Averages the ends of all edges. In a closed outline each corner belongs to two edges and is
// added twice, hence the factor 0.5: a square makes 8 additions, scaled by 0.125. The sign of
// faceNum does not matter.
void AAS_FaceMidpoint(int faceNum, float out[3]) {
  const aas_face_t& face = AAS_FaceOfEntry(faceNum);
  out[0] = out[1] = out[2] = 0;
  // A face without edges has no centre to average; the zero vector stands for it.
  if (face.numEdges <= 0) {
    return;
  }
  for (int i = 0; i < face.numEdges; i++) {
    const aas_edge_t& edge = AAS_EdgeOfEntry(AAS_FaceEdgeEntry(face, i));
    for (int k = 0; k < 2; k++) {
      const float* v = AAS_Vertex(edge.v[k]);
      out[0] += v[0];
      out[1] += v[1];
      out[2] += v[2];
    }
  }
  const float scale = 0.5f / static_cast<float>(face.numEdges);
  out[0] *= scale;
  out[1] *= scale;
  out[2] *= scale;
}

int AAS_SafeFallHeight() {
  const float g = aassettings.gravity;
  const float t = std::sqrt(300000.0f) / g;
  return static_cast<int>(0.5f * g * t * t);
}

float AAS_FallImpact(float heightDifference) {
  const float g = aassettings.gravity;
  const float t = std::sqrt(2 * std::fabs(heightDifference) / g);
  const float speed = t * g;
  return speed * speed * 0.0001f;
}

// Equals upSpeed squared over 2g: 270 at gravity 800 rises about 45.6 units.
float AAS_JumpApexHeight(float upSpeed) {
  const float g = aassettings.gravity;
  const float t = upSpeed / g;
  return 0.5f * g * t * t;
}

// Air time is the rise to the apex plus a fall of rsMaxJumpFallHeight, all of it covered at
// maxVelocity. With gravity 800, fall height 450, speed 270 and maximum 320 that is about (1.06 +
// 0.34) * 320, or 447.
float AAS_JumpReachDistance(float upSpeed) {
  const float g = aassettings.gravity;
  return aassettings.maxVelocity * (std::sqrt(aassettings.rsMaxJumpFallHeight / (0.5f * g)) + upSpeed / g);
}

// The four best points and bestDist carry over from call to call: the caller passes the returned
// distance back in, so a loop over edge pairs ends with the closest stretch of all. Start points
// lie on AB, end points on CD; the numbers 1 and 2 mark the two ends of the stretch.
float AAS_NearestEdgeSpan(const float A[3], const float B[3], const float C[3], const float D[3],
                          const aas_plane_t* plane1, const aas_plane_t* plane2, float bestStart1[3],
                          float bestEnd1[3], float bestStart2[3], float bestEnd2[3], float bestDist) {
  // Directions are taken from above only; heights come back through the planes, A and B projected
  // onto CD using plane2, C and D projected onto AB using plane1.
  const float dAB[3] = {B[0] - A[0], B[1] - A[1], 0};
  const float dCD[3] = {D[0] - C[0], D[1] - C[1], 0};
  float pA[3];
  float pB[3];
  float pC[3];
  float pD[3];
  AssignToLine(A, C, dCD, pA);
  AssignToLine(B, C, dCD, pB);
  AssignToLine(C, A, dAB, pC);
  AssignToLine(D, A, dAB, pD);
  pA[2] = HeightOnPlane(plane2, pA);
  pB[2] = HeightOnPlane(plane2, pB);
  pC[2] = HeightOnPlane(plane1, pC);
  pD[2] = HeightOnPlane(plane1, pD);

  // The pairs in order: (point on edge 1, point on edge 2), each with the point whose
  // betweenness is tested and the other edge's ends.
  struct pair_t {
    const float* s;
    const float* e;
    const float* tested;
    const float* lo;
    const float* hi;
  };
  const pair_t pairs[4] = {{A, pA, pA, C, D}, {B, pB, pB, C, D}, {pC, C, pC, A, B}, {pD, D, pD, A, B}};
  bool found = false;
  for (const pair_t& pair : pairs) {
    if (!Vec_IsBetween(pair.tested, pair.lo, pair.hi)) {
      continue;
    }
    const float dist = Vec_Distance(pair.s, pair.e);
    // Within half a unit counts as the same distance: the stretch widens but bestDist stays. At a
    // best of 20, 19.6 and 20.3 widen, while 19.5 starts a new stretch.
    if (dist > bestDist - 0.5f && dist < bestDist + 0.5f) {
      Widen(pair.s, bestStart1, bestStart2);
      Widen(pair.e, bestEnd1, bestEnd2);
    } else if (dist < bestDist) {
      Vec_Copy(pair.s, bestStart1);
      Vec_Copy(pair.s, bestStart2);
      Vec_Copy(pair.e, bestEnd1);
      Vec_Copy(pair.e, bestEnd2);
      bestDist = dist;
    }
    // Set even when the distance was no improvement, so the comparison of bare ends below runs
    // only if no projection fell within the opposite edge.
    found = true;
  }
  if (!found) {
    const float* firsts[4] = {A, A, B, B};
    const float* seconds[4] = {C, D, C, D};
    for (int i = 0; i < 4; i++) {
      const float dist = Vec_Distance(firsts[i], seconds[i]);
      // Ends are compared strictly and never widen the stretch, so both best pairs collapse to the
      // same two points.
      if (dist < bestDist) {
        Vec_Copy(firsts[i], bestStart1);
        Vec_Copy(firsts[i], bestStart2);
        Vec_Copy(seconds[i], bestEnd1);
        Vec_Copy(seconds[i], bestEnd2);
        bestDist = dist;
      }
    }
  }
  return bestDist;
}

int AAS_TeamRestrictionFlags(int entity) {
  int team = 0;
  // The variable starts at 0, so a lookup that does not write it means no restriction. The bits
  // returned lie above TRAVELTYPE_MASK and can be combined with a travel type.
  AAS_MapEntityInt(entity, "bot_notteam", &team);
  if (team == 1) {
    return static_cast<int>(TRAVELFLAG_NOTTEAM1);
  }
  if (team == 2) {
    return static_cast<int>(TRAVELFLAG_NOTTEAM2);
  }
  return 0;
}

// True whenever the normal presence bit is missing; the crouch bit itself is not looked at.
int AAS_IsCrouchOnlyArea(int area) { return (aasworld.areaSettings[area].presenceType & PRESENCE_NORMAL) ? 0 : 1; }
int AAS_IsLiquidArea(int area) { return (aasworld.areaSettings[area].areaFlags & AREA_LIQUID) ? 1 : 0; }
// From here down the tests return the masked bits rather than 0 or 1, so compare them with zero,
// not with 1.
int AAS_IsGroundedArea(int area) { return aasworld.areaSettings[area].areaFlags & AREA_GROUNDED; }
int AAS_IsLadderArea(int area) { return aasworld.areaSettings[area].areaFlags & AREA_LADDER; }
int AAS_IsLavaArea(int area) { return aasworld.areaSettings[area].contents & AREACONTENTS_LAVA; }
int AAS_IsSlimeArea(int area) { return aasworld.areaSettings[area].contents & AREACONTENTS_SLIME; }
int AAS_IsClusterPortalArea(int area) { return aasworld.areaSettings[area].contents & AREACONTENTS_CLUSTERPORTAL; }
int AAS_IsTeleporterArea(int area) { return aasworld.areaSettings[area].contents & AREACONTENTS_TELEPORTER; }
int AAS_IsJumpPadArea(int area) { return aasworld.areaSettings[area].contents & AREACONTENTS_JUMPPAD; }
int AAS_IsDoNotEnterArea(int area) { return aasworld.areaSettings[area].contents & AREACONTENTS_DONOTENTER; }
