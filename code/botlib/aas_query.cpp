// Queries on the navigation tree: the area at a point, box traces that stop short of solid
// and of areas the body does not fit, area traces, area descriptions, and the face tests.
#include <cmath>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/bl_local.h"

namespace {

// The tree walks share one convention: node 1 is the root, a positive child is another node, 0 is
// solid, and a negative child is minus an area number. The line walks keep their pending pieces on
// a fixed local stack and work on the top one, and SplitEntry cuts a piece at a plane so that
// pieces come up in order from start to end. AAS_TraceBoundingBox notes the last area it passed
// and the plane it stopped on, from which AAS_FaceAtTraceEnd finds the face. All tree data comes
// from the global aasworld, which nothing here writes to.
constexpr int TRACE_STACK = 127;

// A piece of the traced line still to be followed, together with the subtree, nodeNum, it has to
// go through.
struct tracestack_t {
  float start[3];
  float end[3];
  // The plane on which the piece starts, set by SplitEntry; 0 for a piece that begins at the
  // trace's own start.
  int planeNum;
  int nodeNum;
};

float Dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float Distance(const float a[3], const float b[3]) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(Dot(d, d));
}

bool SameVector(const float a[3], const float b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

float PlaneDistance(const aas_plane_t& plane, const float p[3]) { return Dot(plane.normal, p) - plane.dist; }

// Where a box trace stops at s: start-solid when s is the trace's start, otherwise s backs
// off by 1/8 along the trace. The plane is turned to face back against the trace.
aas_boxtrace_t StopTrace(aas_boxtrace_t trace, const float start[3], const float end[3], tracestack_t* entry) {
  float v[3] = {0, 0, 0};
  // The exact compare works because SplitEntry copies the start into the near part unchanged. It
  // also keeps a zero-length trace away from the division below, since each piece of such a trace
  // begins at start.
  if (SameVector(entry->start, start)) {
    trace.startSolid = 1;
    trace.fraction = 0;
  } else {
    trace.startSolid = 0;
    for (int i = 0; i < 3; i++) {
      v[i] = end[i] - start[i];
    }
    const float length = std::sqrt(Dot(v, v));
    // The fraction is taken before the back-off, so the two differ slightly: a 100 unit trace
    // blocked at 40 gets fraction 0.4 but ends at 39.875.
    trace.fraction = Distance(entry->start, start) / length;
    for (int i = 0; i < 3; i++) {
      v[i] /= length;
      entry->start[i] -= v[i] * 0.125f;
    }
  }
  memcpy(trace.end, entry->start, sizeof(trace.end));
  trace.plane = entry->planeNum;
  // In the start-solid case v is still zero, so the plane stays as recorded. The flip relies on
  // planes being stored in pairs, with n and n ^ 1 facing opposite ways.
  if (Dot(aasworld.planes[trace.plane].normal, v) > 0) {
    trace.plane ^= 1;
  }
  return trace;
}

// Splits the top entry where its line crosses the node's plane: the top keeps the far part
// (from the split point, through this plane, into the far child) and the near part is
// pushed over it, to be traced first. False when the stack is full.
bool SplitEntry(tracestack_t* stack, int* depth, const aas_node_t& node, bool startInFront, float fraction) {
  if (*depth >= TRACE_STACK) {
    return false;
  }
  tracestack_t* entry = &stack[*depth - 1];
  // Copied before the entry changes, so the near part keeps the old start and the plane that start
  // lies on.
  tracestack_t nearPart = *entry;
  for (int i = 0; i < 3; i++) {
    nearPart.end[i] = entry->start[i] + (entry->end[i] - entry->start[i]) * fraction;
  }
  nearPart.nodeNum = startInFront ? node.children[0] : node.children[1];
  memcpy(entry->start, nearPart.end, sizeof(entry->start));
  entry->planeNum = node.planeNum;
  entry->nodeNum = startInFront ? node.children[1] : node.children[0];
  // After this push the caller's entry pointer names the far part and no longer the top, so it has
  // to be fetched again.
  stack[(*depth)++] = nearPart;
  return true;
}

}  // namespace

int AAS_PointAreaNum(const float point[3]) {
  if (!aasworld.loaded) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_PointAreaNum: aas not loaded\n");
    return 0;
  }
  int node = 1;
  while (node > 0) {
    const aas_node_t& n = aasworld.nodes[node];
    const float d = PlaneDistance(aasworld.planes[n.planeNum], point);
    // A point exactly on the plane goes to the back child.
    node = d > 0 ? n.children[0] : n.children[1];
  }
  // The walk ended on a leaf: -37 gives area 37, while solid gives 0, the same answer as when
  // nothing is loaded.
  return node < 0 ? -node : 0;
}

int AAS_AreaReachability(int area) {
  // Area 0 passes this check, whereas AAS_AreaCluster and AAS_AreaPresenceType reject it.
  if (area < 0 || area >= aasworld.numAreas) {
    AAS_ReportFatal("AAS_AreaReachability: areanum %d out of range\n", area);
    return 0;
  }
  return aasworld.areaSettings[area].numReachableAreas;
}

// Numbers the areas of all clusters in one row: the counts of the lower clusters are summed and
// the area's number within its own cluster is added. With counts 0, 40 and 25, area 7 of cluster 2
// gets 0 + 40 + 7 = 47. A null point gives the total of all clusters instead.
int AAS_ReachAreaIndexOfPoint(const float* point) {
  if (!aasworld.initialized) {
    return 0;
  }
  if (!point) {
    int total = 0;
    for (int i = 0; i < aasworld.numClusters; i++) {
      total += aasworld.clusters[i].numReachabilityAreas;
    }
    return total;
  }
  const int area = AAS_PointAreaNum(point);
  if (!area || !AAS_AreaReachability(area)) {
    return 0;
  }
  int cluster = aasworld.areaSettings[area].cluster;
  int clusterAreaNum = aasworld.areaSettings[area].clusterAreaNum;
  // A negative cluster is minus a portal number. A portal touches two clusters, so it is counted
  // in the front one, with the number it has there.
  if (cluster < 0) {
    const aas_portal_t& portal = aasworld.portals[-cluster];
    cluster = portal.frontCluster;
    clusterAreaNum = portal.clusterAreaNum[0];
  }
  int index = 0;
  for (int i = 0; i < cluster; i++) {
    index += aasworld.clusters[i].numReachabilityAreas;
  }
  return index + clusterAreaNum;
}

// The result may be negative, which means the area is a portal and the value is minus the portal
// number.
int AAS_AreaCluster(int area) {
  if (area <= 0 || area >= aasworld.numAreas) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_AreaCluster: invalid area number\n");
    return 0;
  }
  return aasworld.areaSettings[area].cluster;
}

int AAS_AreaPresenceType(int area) {
  if (!aasworld.loaded) {
    return 0;
  }
  if (area <= 0 || area >= aasworld.numAreas) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_AreaPresenceType: invalid area number\n");
    return 0;
  }
  return aasworld.areaSettings[area].presenceType;
}

int AAS_PresenceAtPoint(const float point[3]) {
  if (!aasworld.loaded) {
    return 0;
  }
  const int area = AAS_PointAreaNum(point);
  // Area 0 is an ordinary answer for a point in solid, so it is handled here; AAS_AreaPresenceType
  // would print an error for it.
  return area ? AAS_AreaPresenceType(area) : PRESENCE_NONE;
}

// Returns the size of the description in bytes on success. On failure it returns 0 and leaves info
// untouched.
int AAS_AreaInfo(int area, aas_areadesc_t* info) {
  if (!info) {
    return 0;
  }
  if (area <= 0 || area >= aasworld.numAreas) {
    BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_AreaInfo: areanum %d out of range\n", area);
    return 0;
  }
  const aas_areasettings_t& s = aasworld.areaSettings[area];
  const aas_area_t& a = aasworld.areas[area];
  info->contents = s.contents;
  info->areaFlags = s.areaFlags;
  info->presenceType = s.presenceType;
  info->cluster = s.cluster;
  memcpy(info->mins, a.mins, sizeof(info->mins));
  memcpy(info->maxs, a.maxs, sizeof(info->maxs));
  memcpy(info->center, a.center, sizeof(info->center));
  return static_cast<int>(sizeof(aas_areadesc_t));
}

// Leaves result unchanged when no entity is hit. The fraction is not filled in, because start and
// end may be just a piece of the caller's line; AAS_TraceBoundingBox works it out from the end
// point.
int AAS_AreaEntityHit(int area, const float start[3], const float end[3], int presenceType, int passEntity,
                      aas_boxtrace_t* result) {
  float mins[3];
  float maxs[3];
  AAS_PresenceTypeBoundingBox(presenceType, mins, maxs);
  botlib_trace_t nearest = {};
  // Begins at the full length; the same record then goes to each entity's trace, so an earlier hit
  // is carried into the next call.
  nearest.fraction = 1;
  bool hit = false;
  for (const aas_link_t* link = aasworld.areaEntities ? aasworld.areaEntities[area] : nullptr; link;
       link = link->nextEntity) {
    if (link->entNum != passEntity && AAS_MapEntityTrace(link->entNum, start, mins, maxs, end, 0x10001, &nearest)) {
      hit = true;
    }
  }
  if (!hit) {
    return 0;
  }
  result->startSolid = nearest.startSolid;
  result->entity = nearest.entity;
  memcpy(result->end, nearest.end, sizeof(result->end));
  result->area = 0;
  result->plane = 0;
  return 1;
}

aas_boxtrace_t AAS_TraceBoundingBox(const float start[3], const float end[3], int presenceType, int passEntity) {
  aas_boxtrace_t trace = {};
  if (!aasworld.loaded) {
    return trace;
  }
  tracestack_t stack[TRACE_STACK];
  int depth = 0;
  stack[depth++] = {{start[0], start[1], start[2]}, {end[0], end[1], end[2]}, 0, 1};
  while (depth > 0) {
    tracestack_t* entry = &stack[depth - 1];
    const int nodeNum = entry->nodeNum;
    if (nodeNum < 0) {
      const int area = -nodeNum;
      // Presence types are bits. An area sharing none of the requested ones blocks the box just as
      // solid does, except that trace.area names it.
      if (!(aasworld.areaSettings[area].presenceType & presenceType)) {
        trace.entity = 0;
        trace.area = area;
        return StopTrace(trace, start, end, entry);
      }
      // A negative passEntity turns the entity tests off. Areas are visited from the start
      // onwards, so the first one with a hit can end the trace.
      if (passEntity >= 0 && AAS_AreaEntityHit(area, entry->start, entry->end, presenceType, passEntity, &trace)) {
        // For a start in solid, the fraction keeps the 0 it was cleared to. Otherwise it is
        // measured over the whole line, not this piece: a hit 30 units along a 120 unit trace
        // gives 0.25.
        if (!trace.startSolid) {
          const float full = Distance(end, start);
          trace.fraction = full > 0 ? Distance(trace.end, start) / full : 0;
        }
        return trace;
      }
      // Set only once the area has been passed, so when the next leaf stops the trace this still
      // names the area in front of the obstacle.
      trace.lastArea = area;
      depth--;
      continue;
    }
    if (nodeNum == 0) {
      trace.entity = 0;
      trace.area = 0;
      return StopTrace(trace, start, end, entry);
    }
    const aas_node_t& node = aasworld.nodes[nodeNum];
    const aas_plane_t& plane = aasworld.planes[node.planeNum];
    float front = PlaneDistance(plane, entry->start);
    const float back = PlaneDistance(plane, entry->end);
    // A piece wholly on one side just moves down to that child in place, so only crossings use up
    // stack.
    if (front >= 0 && back >= 0) {
      entry->nodeNum = node.children[0];
      continue;
    }
    if (front < 0 && back < 0) {
      entry->nodeNum = node.children[1];
      continue;
    }
    // The line crosses the plane: the part on the near side is traced first, and the split
    // point stays 1/8 short of the plane.
    if (front == back) {
      front -= 0.001f;
    }
    // With front 10 and back -10 this is 9.875 / 20 = 0.49375. The sign of the 1/8 follows the
    // starting side, so the split point stays on that side from either direction.
    float fraction = (front >= 0 ? front - 0.125f : front + 0.125f) / (front - back);
    // A start closer than 1/8 to the plane comes out negative: front 0.05 and back -9.95 give
    // -0.075 / 10 = -0.0075. The small positive value keeps the split point moving forward.
    if (fraction < 0) {
      fraction = 0.001f;
    } else if (fraction > 1) {
      fraction = 0.999f;
    }
    if (!SplitEntry(stack, &depth, node, front >= 0, fraction)) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_TraceBoundingBox: stack overflow\n");
      return trace;
    }
  }
  // The stack ran empty, so nothing stopped the box; lastArea keeps the final area passed.
  trace.startSolid = 0;
  trace.fraction = 1;
  memcpy(trace.end, end, sizeof(trace.end));
  trace.entity = 0;
  trace.area = 0;
  trace.plane = 0;
  return trace;
}

// Fills areas in order from start to end and, if points is given, the place where the line enters
// each one. Returns how many were written.
int AAS_TraceAreas(const float start[3], const float end[3], int* areas, float (*points)[3], int maxAreas) {
  // Has to come before the write to areas[0], which needs room for one entry.
  if (maxAreas <= 0) {
    return 0;
  }
  areas[0] = 0;
  if (!aasworld.loaded) {
    return 0;
  }
  int count = 0;
  tracestack_t stack[TRACE_STACK];
  int depth = 0;
  stack[depth++] = {{start[0], start[1], start[2]}, {end[0], end[1], end[2]}, 0, 1};
  while (depth > 0) {
    tracestack_t* entry = &stack[depth - 1];
    const int nodeNum = entry->nodeNum;
    if (nodeNum < 0) {
      areas[count] = -nodeNum;
      if (points) {
        memcpy(points[count], entry->start, sizeof(entry->start));
      }
      if (++count >= maxAreas) {
        return count;
      }
      depth--;
      continue;
    }
    // Solid is skipped and does not end the walk, so areas behind a wall are listed too.
    if (nodeNum == 0) {
      depth--;
      continue;
    }
    const aas_node_t& node = aasworld.nodes[nodeNum];
    const aas_plane_t& plane = aasworld.planes[node.planeNum];
    const float front = PlaneDistance(plane, entry->start);
    const float back = PlaneDistance(plane, entry->end);
    if (front > 0 && back > 0) {
      entry->nodeNum = node.children[0];
      continue;
    }
    if (front <= 0 && back <= 0) {
      entry->nodeNum = node.children[1];
      continue;
    }
    // The split lies on the plane itself, with no 1/8 held back: front 3 and back -1 give 0.75.
    float fraction = front / (front - back);
    if (fraction < 0) {
      fraction = 0;
    } else if (fraction > 1) {
      fraction = 1;
    }
    if (!SplitEntry(stack, &depth, node, front >= 0, fraction)) {
      BotLib_Print(BOTLIB_PRINT_ERROR, "AAS_TraceAreas: stack overflow\n");
      return count;
    }
  }
  return count;
}

// ---- faces

int AAS_WithinFaceEdges(const aas_face_t* face, const float normal[3], const float point[3], float epsilon) {
  if (!aasworld.loaded) {
    return 0;
  }
  // The point must lie on the inner side of each edge in turn; the first edge it falls outside of
  // settles the answer.
  for (int i = 0; i < face->numEdges; i++) {
    const int edgeNum = aasworld.edgeIndex[face->firstEdge + i];
    const aas_edge_t& edge = aasworld.edges[edgeNum < 0 ? -edgeNum : edgeNum];
    // A negative edge number means the face uses the edge backwards, from v[1] to v[0]. Without
    // the swap its inward vector would point out of the face.
    const int side = edgeNum < 0;
    const float* v1 = aasworld.vertexes[edge.v[side]].v;
    const float* v2 = aasworld.vertexes[edge.v[!side]].v;
    const float along[3] = {v2[0] - v1[0], v2[1] - v1[1], v2[2] - v1[2]};
    const float inward[3] = {along[1] * normal[2] - along[2] * normal[1], along[2] * normal[0] - along[0] * normal[2],
                             along[0] * normal[1] - along[1] * normal[0]};
    const float offset[3] = {point[0] - v1[0], point[1] - v1[1], point[2] - v1[2]};
    // The inward vector is as long as the edge, so epsilon is a distance times that length. For an
    // edge (64, 0, 0) and normal (0, 0, 1) it is (0, -64, 0), and a point 0.0001 outside gives
    // -0.0064, which passes with epsilon 0.01.
    if (Dot(offset, inward) < -epsilon) {
      return 0;
    }
  }
  return 1;
}

int AAS_PointWithinFace(int faceNum, const float point[3], float epsilon) {
  // The sign of a face number only tells which side is meant, so it is dropped before indexing.
  const int index = faceNum < 0 ? -faceNum : faceNum;
  if (!aasworld.loaded || index >= aasworld.numFaces) {
    return 0;
  }
  const aas_face_t* face = &aasworld.faces[index];
  return AAS_WithinFaceEdges(face, aasworld.planes[face->planeNum].normal, point, epsilon);
}

const aas_face_t* AAS_GroundFaceUnder(int area, const float point[3]) {
  if (!aasworld.loaded || area <= 0 || area >= aasworld.numAreas) {
    return nullptr;
  }
  const aas_area_t& a = aasworld.areas[area];
  for (int i = 0; i < a.numFaces; i++) {
    const int faceNum = aasworld.faceIndex[a.firstFace + i];
    const aas_face_t* face = &aasworld.faces[faceNum < 0 ? -faceNum : faceNum];
    if (!(face->flags & FACE_GROUND)) {
      continue;
    }
    // A vertical normal makes the inward vectors horizontal, so the height of the point plays no
    // part. Its sign follows the face's plane, because the edges wind around that normal.
    const float up[3] = {0, 0, aasworld.planes[face->planeNum].normal[2] < 0 ? -1.0f : 1.0f};
    if (AAS_WithinFaceEdges(face, up, point, 0.01f)) {
      return face;
    }
  }
  return nullptr;
}

const aas_face_t* AAS_FaceAtTraceEnd(const aas_boxtrace_t* trace) {
  if (!aasworld.loaded || trace->startSolid || trace->lastArea <= 0 || trace->lastArea >= aasworld.numAreas) {
    return nullptr;
  }
  const aas_area_t& a = aasworld.areas[trace->lastArea];
  for (int i = 0; i < a.numFaces; i++) {
    const int faceNum = aasworld.faceIndex[a.firstFace + i];
    const aas_face_t* face = &aasworld.faces[faceNum < 0 ? -faceNum : faceNum];
    // Clearing the low bit matches either plane of a pair, since StopTrace may have flipped the
    // number: 6 and 7 both compare as 6.
    if ((face->planeNum & ~1) == (trace->plane & ~1) &&
        AAS_WithinFaceEdges(face, aasworld.planes[face->planeNum].normal, trace->end, 0.01f)) {
      return face;
    }
  }
  return nullptr;
}

// The caller must have a loaded aasworld and a face number in range. A negative number gives the
// same normal as the positive one.
void AAS_PlaneOfFace(int faceNum, float normal[3], float* dist) {
  const aas_face_t& face = aasworld.faces[faceNum < 0 ? -faceNum : faceNum];
  const aas_plane_t& plane = aasworld.planes[face.planeNum];
  memcpy(normal, plane.normal, sizeof(plane.normal));
  *dist = plane.dist;
}

const aas_plane_t* AAS_PlaneOfNum(int planeNum) {
  if (!aasworld.loaded || planeNum < 0 || planeNum >= aasworld.numPlanes) {
    return nullptr;
  }
  return &aasworld.planes[planeNum];
}

// Returns how far a plane has to shift for the box to be treated as a point. For normal (0, 0, 1),
// mins z -24 and maxs z 32, side 0 picks the bottom and returns 24, and side 1 picks the top and
// returns -32.
float AAS_BoxPlaneOffset(const float normal[3], const float mins[3], const float maxs[3], int side) {
  float corner[3];
  for (int i = 0; i < 3; i++) {
    corner[i] = 0;
    if (side) {
      // Components within 0.001 of zero leave the corner at 0, so a nearly axial normal does not
      // pick up the box's other extents.
      if (normal[i] > 0.001f) {
        corner[i] = maxs[i];
      } else if (normal[i] < -0.001f) {
        corner[i] = mins[i];
      }
    } else {
      if (normal[i] < -0.001f) {
        corner[i] = maxs[i];
      } else if (normal[i] > 0.001f) {
        corner[i] = mins[i];
      }
    }
  }
  return -Dot(normal, corner);
}
