// The checks a loaded navigation file must pass before anything walks it: a file from a
// downloaded pack is outside input, so every index must lie inside the lump it names, the
// references that routing and clustering follow must hold, and the node tree must end.
#include <climits>
#include <cstdint>
#include <cstring>

#include "botlib/aas_file.h"
#include "botlib/aas_world.h"
#include "botlib/bl_memory.h"

namespace {

struct check_t {
  const char* path;

  bool Fail(int lump, const char* what, int record) const {
    AAS_ReportFatal("aas file %s: bad %s lump: %s in record %d\n", path, aasLumpName[lump], what, record);
    return false;
  }
};

bool InRange(int64_t value, int64_t count) { return value >= 0 && value < count; }

// A signed reference whose magnitude indexes a table (INT_MIN has none).
bool SignedInRange(int32_t value, int count) { return value != INT_MIN && InRange(value < 0 ? -value : value, count); }

// Planes are used in pairs: a plane number and that number ^ 1 must both exist.
bool PlaneInRange(int32_t plane, int count) { return InRange(plane, count) && InRange(plane ^ 1, count); }

bool RunInRange(int32_t first, int32_t count, int size) {
  return first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= size;
}

// Walks the tree from node 1 without recursion; a node met again on the current path is a
// cycle (a node reached along two paths is allowed).
bool TreeIsAcyclic(const aasworld_t& w) {
  struct frame_t {
    int node;
    int child;
  };
  const size_t nodes = static_cast<size_t>(w.numNodes);
  const size_t bytes = nodes * sizeof(frame_t) + nodes;
  if (bytes > static_cast<size_t>(INT_MAX)) {
    return false;
  }
  frame_t* stack = static_cast<frame_t*>(BotMem_Alloc(static_cast<int>(bytes)));
  uint8_t* state = reinterpret_cast<uint8_t*>(stack + nodes);  // 0 new, 1 on the path, 2 done
  memset(state, 0, nodes);
  int depth = 0;
  stack[depth++] = {1, 0};
  state[1] = 1;
  bool acyclic = true;
  while (depth > 0 && acyclic) {
    frame_t& top = stack[depth - 1];
    if (top.child == 2) {
      state[top.node] = 2;
      depth--;
      continue;
    }
    const int child = w.nodes[top.node].children[top.child++];
    if (child <= 0 || state[child] == 2) {
      continue;
    }
    if (state[child] == 1) {
      acyclic = false;
    } else {
      state[child] = 1;
      stack[depth++] = {child, 0};
    }
  }
  BotMem_Free(stack);
  return acyclic;
}

}  // namespace

bool AAS_ValidateWorld(const char* path) {
  const aasworld_t& w = aasworld;
  const check_t c = {path};
  for (int i = 0; i < w.numEdges; i++) {
    if (!InRange(w.edges[i].v[0], w.numVertexes) || !InRange(w.edges[i].v[1], w.numVertexes)) {
      return c.Fail(AASLUMP_EDGES, "vertex number out of range", i);
    }
  }
  for (int i = 0; i < w.edgeIndexSize; i++) {
    if (!SignedInRange(w.edgeIndex[i], w.numEdges)) {
      return c.Fail(AASLUMP_EDGEINDEX, "edge number out of range", i);
    }
  }
  for (int i = 0; i < w.numFaces; i++) {
    const aas_face_t& f = w.faces[i];
    if (!PlaneInRange(f.planeNum, w.numPlanes)) {
      return c.Fail(AASLUMP_FACES, "plane number out of range", i);
    }
    if (!RunInRange(f.firstEdge, f.numEdges, w.edgeIndexSize)) {
      return c.Fail(AASLUMP_FACES, "edges outside the edge index", i);
    }
    if (!InRange(f.frontArea, w.numAreas) || !InRange(f.backArea, w.numAreas)) {
      return c.Fail(AASLUMP_FACES, "area number out of range", i);
    }
  }
  for (int i = 0; i < w.faceIndexSize; i++) {
    if (!SignedInRange(w.faceIndex[i], w.numFaces)) {
      return c.Fail(AASLUMP_FACEINDEX, "face number out of range", i);
    }
  }
  for (int i = 0; i < w.numAreas; i++) {
    if (!RunInRange(w.areas[i].firstFace, w.areas[i].numFaces, w.faceIndexSize)) {
      return c.Fail(AASLUMP_AREAS, "faces outside the face index", i);
    }
  }
  if (w.numAreaSettings != w.numAreas) {
    return c.Fail(AASLUMP_AREASETTINGS, "not one record per area", w.numAreaSettings);
  }
  for (int i = 0; i < w.numAreaSettings; i++) {
    const aas_areasettings_t& s = w.areaSettings[i];
    if (!RunInRange(s.firstReachableArea, s.numReachableAreas, w.reachabilitySize)) {
      return c.Fail(AASLUMP_AREASETTINGS, "reachabilities outside the reachability lump", i);
    }
    if (s.cluster > 0) {
      if (s.cluster >= w.numClusters) {
        return c.Fail(AASLUMP_AREASETTINGS, "cluster number out of range", i);
      }
      if (!InRange(s.clusterAreaNum, w.clusters[s.cluster].numAreas)) {
        return c.Fail(AASLUMP_AREASETTINGS, "cluster area number out of range", i);
      }
    } else if (s.cluster < 0 && !SignedInRange(s.cluster, w.numPortals)) {
      return c.Fail(AASLUMP_AREASETTINGS, "portal number out of range", i);
    }
  }
  for (int i = 0; i < w.reachabilitySize; i++) {
    if (!InRange(w.reachability[i].areaNum, w.numAreas)) {
      return c.Fail(AASLUMP_REACHABILITY, "target area out of range", i);
    }
  }
  if (w.numNodes < 2) {
    return c.Fail(AASLUMP_NODES, "no root node", w.numNodes);
  }
  for (int i = 0; i < w.numNodes; i++) {
    const aas_node_t& n = w.nodes[i];
    if (!PlaneInRange(n.planeNum, w.numPlanes) && i != 0) {
      return c.Fail(AASLUMP_NODES, "plane number out of range", i);
    }
    for (int32_t child : n.children) {
      if (child > 0 ? child >= w.numNodes : (child < 0 && !SignedInRange(child, w.numAreas))) {
        return c.Fail(AASLUMP_NODES, "child out of range", i);
      }
    }
  }
  if (!TreeIsAcyclic(w)) {
    return c.Fail(AASLUMP_NODES, "the tree has a cycle", 1);
  }
  // A cluster holds its own areas and the portals on its border, so every area is counted
  // once and a portal once on each side: the routing tables sized by these counts then stay
  // within the file's own numbers.
  int64_t clusterAreas = 0;
  for (int i = 0; i < w.numClusters; i++) {
    const aas_cluster_t& cl = w.clusters[i];
    if (!RunInRange(cl.firstPortal, cl.numPortals, w.portalIndexSize)) {
      return c.Fail(AASLUMP_CLUSTERS, "portals outside the portal index", i);
    }
    clusterAreas += cl.numAreas;
    if (cl.numAreas < 0 || cl.numAreas > w.numAreas || cl.numReachabilityAreas < 0 ||
        cl.numReachabilityAreas > cl.numAreas || clusterAreas > static_cast<int64_t>(w.numAreas) + w.numPortals) {
      return c.Fail(AASLUMP_CLUSTERS, "area counts out of range", i);
    }
  }
  for (int i = 0; i < w.numPortals; i++) {
    const aas_portal_t& p = w.portals[i];
    if (!InRange(p.areaNum, w.numAreas) || !InRange(p.frontCluster, w.numClusters) ||
        !InRange(p.backCluster, w.numClusters)) {
      return c.Fail(AASLUMP_PORTALS, "area or cluster out of range", i);
    }
    const int sides[2] = {p.frontCluster, p.backCluster};
    for (int side = 0; side < 2; side++) {
      if (sides[side] > 0 ? !InRange(p.clusterAreaNum[side], w.clusters[sides[side]].numAreas)
                          : p.clusterAreaNum[side] < 0) {
        return c.Fail(AASLUMP_PORTALS, "cluster area number out of range", i);
      }
    }
  }
  for (int i = 0; i < w.portalIndexSize; i++) {
    if (!InRange(w.portalIndex[i], w.numPortals)) {
      return c.Fail(AASLUMP_PORTALINDEX, "portal number out of range", i);
    }
  }
  return true;
}
