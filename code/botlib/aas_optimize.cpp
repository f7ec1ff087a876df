// Navigation data optimisation before a write: once reachabilities and clusters exist, the
// library needs faces only for ladders, so every other face (and the edges and vertexes
// only they use) is dropped, the rest renumbered densely, and the reachabilities' face and
// edge fields follow the new numbers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "botlib/aas_local.h"
#include "botlib/aas_reach.h"
#include "botlib/bl_local.h"
#include "botlib/bl_memory.h"

namespace {

// Gathers the reduced copy while the old arrays in aasworld stay readable. Counts start at 1
// because 0 means none in the signed index lists, where a sign could not be put on it. The struct
// does not free its raw blocks: they pass to aasworld at the end or are freed when an allocation
// fails.
struct optimized_t {
  aas_vertex_t* vertexes = nullptr;
  int numVertexes = 1;
  aas_edge_t* edges = nullptr;
  int numEdges = 1;
  int32_t* edgeIndex = nullptr;
  int edgeIndexSize = 0;
  aas_face_t* faces = nullptr;
  int numFaces = 1;
  int32_t* faceIndex = nullptr;
  int faceIndexSize = 0;
  aas_area_t* areas = nullptr;
  // Old number to new number; 0 while not copied.
  std::vector<int32_t> vertexMap, edgeMap, faceMap;
};

// Asks for at least one element, so an empty list still gets a block and null can only mean that
// memory ran out.
template <typename T>
T* Cleared(int count) {
  return static_cast<T*>(BotMem_AllocCleared(static_cast<int>(sizeof(T)) * (count > 0 ? count : 1)));
}

// The magnitude of a signed number from outside, with the sign kept apart; 0 for one out
// of range (its negation would overflow).
int32_t Magnitude(int32_t n) { return n == INT32_MIN ? 0 : (n < 0 ? -n : n); }
// The sign tells which way round a face or edge is used, so it must survive the renumbering: old
// -7 with new number 2 gives -2, and 0 stays 0.
int32_t WithSign(int32_t newNumber, int32_t old) { return old < 0 ? -newNumber : newNumber; }

// Copies an edge and its vertexes the first time it is asked for and afterwards finds it in the
// map, so shared edges and vertexes are stored once. New numbers follow the order of first use.
// Returns 0 for an edge number out of range.
int32_t OptimizedEdge(optimized_t& o, int32_t e) {
  const int32_t old = Magnitude(e);
  if (!old || old >= aasworld.numEdges) {
    return 0;
  }
  if (!o.edgeMap[old]) {
    aas_edge_t& edge = o.edges[o.numEdges];
    for (int k = 0; k < 2; k++) {
      const int v = aasworld.edges[old].v[k];
      if (!o.vertexMap[v]) {
        o.vertexes[o.numVertexes] = aasworld.vertexes[v];
        o.vertexMap[v] = o.numVertexes++;
      }
      edge.v[k] = o.vertexMap[v];
    }
    o.edgeMap[old] = o.numEdges++;
  }
  return WithSign(o.edgeMap[old], e);
}

// Works like OptimizedEdge, but also returns 0 for a face that is no ladder, which is how such
// faces drop out of the area lists.
int32_t OptimizedFace(optimized_t& o, int32_t f) {
  const int32_t old = Magnitude(f);
  if (!old || old >= aasworld.numFaces || !(aasworld.faces[old].flags & FACE_LADDER)) {
    return 0;
  }
  if (!o.faceMap[old]) {
    aas_face_t& face = o.faces[o.numFaces];
    face = aasworld.faces[old];
    // The copied fields still describe the old edge list. The new edges form one unbroken run from
    // firstEdge, because OptimizedEdge adds nothing to edgeIndex itself.
    face.numEdges = 0;
    face.firstEdge = o.edgeIndexSize;
    const aas_face_t& source = aasworld.faces[old];
    for (int i = 0; i < source.numEdges; i++) {
      const int32_t m = OptimizedEdge(o, aasworld.edgeIndex[source.firstEdge + i]);
      if (m) {
        o.edgeIndex[o.edgeIndexSize++] = m;
        face.numEdges++;
      }
    }
    o.faceMap[old] = o.numFaces++;
  }
  return WithSign(o.faceMap[old], f);
}

template <typename T>
void Replace(T** list, T* with) {
  if (*list) {
    BotMem_Free(*list);
  }
  *list = with;
}

}  // namespace

// AAS_ContinuePreparation calls this after the clusters are built and before the file is written.
// Face, edge and vertex numbers held elsewhere are stale afterwards; area numbers stay valid. If
// memory runs out, the loaded data is left as it was.
void AAS_OptimizeNavigationData() {
  if (!aasworld.loaded) {
    return;
  }
  optimized_t o;
  o.vertexes = Cleared<aas_vertex_t>(aasworld.numVertexes);
  o.edges = Cleared<aas_edge_t>(aasworld.numEdges);
  o.edgeIndex = Cleared<int32_t>(aasworld.edgeIndexSize);
  o.faces = Cleared<aas_face_t>(aasworld.numFaces);
  o.faceIndex = Cleared<int32_t>(aasworld.faceIndexSize);
  o.areas = Cleared<aas_area_t>(aasworld.numAreas);
  if (!o.vertexes || !o.edges || !o.edgeIndex || !o.faces || !o.faceIndex || !o.areas) {
    for (void* block : {static_cast<void*>(o.vertexes), static_cast<void*>(o.edges), static_cast<void*>(o.edgeIndex),
                        static_cast<void*>(o.faces), static_cast<void*>(o.faceIndex), static_cast<void*>(o.areas)}) {
      if (block) {
        BotMem_Free(block);
      }
    }
    BotLib_Print(BOTLIB_PRINT_ERROR, "no memory to optimize the navigation data\n");
    return;
  }
  o.vertexMap.assign(static_cast<size_t>(aasworld.numVertexes), 0);
  o.edgeMap.assign(static_cast<size_t>(aasworld.numEdges), 0);
  o.faceMap.assign(static_cast<size_t>(aasworld.numFaces), 0);

  // Area 0 stays zeroed. If the first area has faces 4, -9 and 12 and only 9 is a ladder, it ends
  // with numFaces 1 and the single entry -1.
  for (int a = 1; a < aasworld.numAreas; a++) {
    aas_area_t& area = o.areas[a];
    area = aasworld.areas[a];
    area.numFaces = 0;
    area.firstFace = o.faceIndexSize;
    const aas_area_t& source = aasworld.areas[a];
    for (int i = 0; i < source.numFaces; i++) {
      const int32_t n = OptimizedFace(o, aasworld.faceIndex[source.firstFace + i]);
      if (n) {
        o.faceIndex[o.faceIndexSize++] = n;
        area.numFaces++;
      }
    }
  }

  // The face and edge fields of elevators, jump pads and bobbing platforms hold other data.
  for (int r = 0; r < aasworld.reachabilitySize; r++) {
    aas_reach_t& reach = aasworld.reachability[r];
    const uint32_t type = reach.travelType & TRAVELTYPE_MASK;
    if (type == TRAVEL_ELEVATOR || type == TRAVEL_JUMPPAD || type == TRAVEL_FUNCBOB) {
      continue;
    }
    const int32_t face = Magnitude(reach.faceNum);
    // Must run before the Replace calls, since the range checks need the old counts. A dropped
    // face or edge has 0 in its map, so the field becomes 0 as well.
    reach.faceNum = face && face < aasworld.numFaces ? WithSign(o.faceMap[face], reach.faceNum) : 0;
    const int32_t edge = Magnitude(reach.edgeNum);
    reach.edgeNum = edge && edge < aasworld.numEdges ? WithSign(o.edgeMap[edge], reach.edgeNum) : 0;
  }

  // From here on aasworld owns the new blocks, and each count has to change together with its
  // array.
  Replace(&aasworld.vertexes, o.vertexes);
  aasworld.numVertexes = o.numVertexes;
  Replace(&aasworld.edges, o.edges);
  aasworld.numEdges = o.numEdges;
  Replace(&aasworld.edgeIndex, o.edgeIndex);
  aasworld.edgeIndexSize = o.edgeIndexSize;
  Replace(&aasworld.faces, o.faces);
  aasworld.numFaces = o.numFaces;
  Replace(&aasworld.faceIndex, o.faceIndex);
  aasworld.faceIndexSize = o.faceIndexSize;
  Replace(&aasworld.areas, o.areas);
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "AAS data optimized.\n");
}
