// Area clustering: portal areas (small groups of grounded areas that split space into a
// front and a back side) are found or taken from the level, the other areas with
// reachabilities are flooded into clusters over their reachabilities, and each cluster's
// areas get dense indexes for routing. Floods and group searches walk explicit stacks, so a
// cluster of any size costs no call depth.
#include <cstdint>
#include <cstring>
#include <vector>

#include "botlib/aas_local.h"
#include "botlib/bl_libvar.h"
#include "botlib/bl_local.h"
#include "botlib/bl_log.h"
#include "botlib/bl_memory.h"

namespace {

// Capacities in records. Portals and clusters are filled from record 1, because number 0 means
// "none" in the cluster and portal fields, so at most 65535 real ones of each fit.
constexpr int AAS_MAX_PORTALS = 65536;
constexpr int AAS_MAX_PORTALINDEXSIZE = 65536;
constexpr int AAS_MAX_CLUSTERS = 65536;
// Limits the areas of one candidate group, not the portals of the level.
constexpr int MAX_PORTALAREAS = 1024;

// Never reset: AAS_BuildClusters compares the value before and after an attempt, so only the
// change counts.
int droppedPortals;  // portal bits taken away by failed attempts (they make the next differ)

aas_areasettings_t& Settings(int area) { return aasworld.areaSettings[area]; }
bool IsPortal(int area) { return (Settings(area).contents & AREACONTENTS_CLUSTERPORTAL) != 0; }

// Clears the cluster portal bit alone; the view and route portal bits stay on the area. The next
// attempt then floods through the area like any other.
void DropPortal(int area) {
  Settings(area).contents &= ~AREACONTENTS_CLUSTERPORTAL;
  droppedPortals++;
}

// The other area of face `faceNum` seen from `area` (0 for solid).
int OtherArea(const aas_face_t& face, int area) { return face.frontArea == area ? face.backArea : face.frontArea; }

// Records that the flood of `cluster` reached portal `area`. False means a third cluster reached
// it: the portal has just been dropped, so the clusters made so far no longer fit the portal bits
// and the attempt has to start over.
bool AttachPortalToCluster(int area, int cluster) {
  int portalNum = 0;
  for (int p = 1; p < aasworld.numPortals && !portalNum; p++) {
    if (aasworld.portals[p].areaNum == area) {
      portalNum = p;
    }
  }
  if (!portalNum) {
    AAS_ReportFatal("no portal of area %d\n", area);
    return true;
  }
  aas_portal_t& portal = aasworld.portals[portalNum];
  // A flood can reach the same portal over several reachabilities; without this test it would be
  // listed more than once in the cluster's portal list and numbered again for each entry.
  if (portal.frontCluster == cluster || portal.backCluster == cluster) {
    return true;
  }
  // Front and back follow the order of the floods, not geometry. A portal reached by cluster 3 and
  // then by cluster 5 gets front 3 and back 5; if cluster 7 reaches it too, it is dropped.
  if (!portal.frontCluster) {
    portal.frontCluster = cluster;
  } else if (!portal.backCluster) {
    portal.backCluster = cluster;
  } else {
    DropPortal(area);
    BotLog_Print("portal area %d is seperating more than two clusters\r\n", area);
    return false;
  }
  if (aasworld.portalIndexSize >= AAS_MAX_PORTALINDEXSIZE) {
    AAS_ReportFatal("AAS_MAX_PORTALINDEXSIZE\n");
    return true;
  }
  aas_cluster_t& c = aasworld.clusters[cluster];
  Settings(area).cluster = -portalNum;
  // Only the cluster being flooded adds portals, and its list began at the end of the index, so
  // this slot equals the old portalIndexSize and the check above covers it. Interleaving two
  // floods would mix their lists.
  aasworld.portalIndex[c.firstPortal + c.numPortals] = portalNum;
  aasworld.portalIndexSize++;
  c.numPortals++;
  return true;
}

// One step of the cluster flood at `area`: 0 failed, 1 done here, 2 the area joined and
// its reachabilities are to be followed.
int FloodStep(int area, int cluster) {
  if (area <= 0 || area >= aasworld.numAreas) {
    AAS_ReportFatal("AAS_FloodClusterAreas_r: areanum out of range\n");
    return 0;
  }
  // A portal carries the number of its first cluster's portal (-p): it is attached to
  // every cluster that reaches it, not taken for a member of another cluster.
  if (IsPortal(area)) {
    // Answering 1 rather than 2 keeps the flood from following the portal's own reachabilities,
    // which is what makes portals the borders of clusters.
    return AttachPortalToCluster(area, cluster) ? 1 : 0;
  }
  const int current = Settings(area).cluster;
  if (current == cluster) {
    return 1;
  }
  // MergeReachingAreas is there to prevent this case. It drops no portal, so AAS_BuildClusters
  // gives up instead of trying again.
  if (current) {
    AAS_ReportFatal("cluster %d touched cluster %d at area %d\r\n", cluster, current, area);
    return 0;
  }
  Settings(area).cluster = cluster;
  // A provisional number that NumberClusterMembers replaces once the cluster is complete.
  Settings(area).clusterAreaNum = aasworld.clusters[cluster].numAreas++;
  return 2;
}

// The flood from `start` over reachabilities, depth first in reachability order.
bool FloodClusterAreas(int start, int cluster) {
  struct frame_t {
    int area;
    int next;  // the next reachability of the area to follow
  };
  const int first = FloodStep(start, cluster);
  if (first != 2) {
    return first == 1;
  }
  std::vector<frame_t> stack = {{start, 0}};
  while (!stack.empty()) {
    frame_t& top = stack.back();
    const aas_areasettings_t& s = Settings(top.area);
    if (top.next >= s.numReachableAreas) {
      stack.pop_back();
      continue;
    }
    // `next` moves on before the push below, since growing the stack may move its frames and leave
    // `top` dangling; `top` must not be used after that push.
    const int target = aasworld.reachability[s.firstReachableArea + top.next++].areaNum;
    if (!target) {
      continue;
    }
    const int step = FloodStep(target, cluster);
    if (step == 0) {
      return false;
    }
    if (step == 2) {
      stack.push_back({target, 0});
    }
  }
  return true;
}

// Reachabilities run one way, so the flood misses areas that lead into the cluster but cannot be
// reached from it. This floods them into it as well. Afterwards no unassigned ordinary area leads
// into a finished cluster, which a later flood would otherwise run into and fail.
bool MergeReachingAreas(int cluster) {
  for (int i = 1; i < aasworld.numAreas; i++) {
    if (Settings(i).cluster || IsPortal(i)) {
      continue;
    }
    const aas_areasettings_t& s = Settings(i);
    for (int r = 0; r < s.numReachableAreas; r++) {
      const int target = aasworld.reachability[s.firstReachableArea + r].areaNum;
      // Leading to a portal does not tie an area to this cluster, as the portal may border two.
      // The portal test is needed because an attached portal has a nonzero (negative) cluster too.
      if (IsPortal(target) || !Settings(target).cluster) {
        continue;
      }
      if (!FloodClusterAreas(i, cluster)) {
        return false;
      }
      // The areas just added may be targets of lower-numbered areas already passed over. The
      // loop's increment resumes at area 1, and the scan ends because each restart has assigned at
      // least area i.
      i = 0;  // start the scan over
      break;
    }
  }
  return true;
}

// Gives the final dense numbers, replacing those of the flood. With two members and one portal
// that have reachabilities and one member that has none, the members get 0 and 1, the portal 2 and
// the last member 3; numReachabilityAreas is 3, so numbers below it are the ones with
// reachabilities.
void NumberClusterMembers(int cluster) {
  aas_cluster_t& c = aasworld.clusters[cluster];
  c.numAreas = 0;
  c.numReachabilityAreas = 0;
  // Members and portals with reachabilities first (routing keeps times for those only),
  // then the ones without.
  for (int withReach = 1; withReach >= 0; withReach--) {
    for (int i = 1; i < aasworld.numAreas; i++) {
      if (Settings(i).cluster == cluster && (Settings(i).numReachableAreas > 0) == (withReach == 1)) {
        Settings(i).clusterAreaNum = c.numAreas++;
        c.numReachabilityAreas += withReach;
      }
    }
    for (int k = 0; k < c.numPortals; k++) {
      aas_portal_t& portal = aasworld.portals[aasworld.portalIndex[c.firstPortal + k]];
      if ((Settings(portal.areaNum).numReachableAreas > 0) != (withReach == 1)) {
        continue;
      }
      // A portal belongs to two clusters and so keeps a number for each: slot 0 for the front
      // cluster, slot 1 for the back.
      portal.clusterAreaNum[portal.frontCluster == cluster ? 0 : 1] = c.numAreas++;
      c.numReachabilityAreas += withReach;
    }
  }
}

// Clears what an earlier attempt assigned, then grows one complete cluster at a time from the
// lowest unassigned area. False ends the attempt at once, with the tables partly filled.
bool FloodAllClusters() {
  for (int i = 0; i < aasworld.numAreas; i++) {
    Settings(i).cluster = 0;
  }
  for (int i = 1; i < aasworld.numAreas; i++) {
    // An area without reachabilities starts no cluster; it joins one only if a flood reaches it,
    // and otherwise keeps cluster 0.
    if (Settings(i).cluster || !Settings(i).numReachableAreas || IsPortal(i)) {
      continue;
    }
    if (aasworld.numClusters >= AAS_MAX_CLUSTERS) {
      AAS_ReportFatal("AAS_MAX_CLUSTERS\n");
      return false;
    }
    const int cluster = aasworld.numClusters;
    // The portal list starts where the previous cluster's ended. The cluster is counted in
    // numClusters only after it has been numbered.
    aasworld.clusters[cluster] = {0, 0, 0, aasworld.portalIndexSize};
    if (!FloodClusterAreas(i, cluster) || !MergeReachingAreas(cluster)) {
      return false;
    }
    NumberClusterMembers(cluster);
    aasworld.numClusters++;
  }
  return true;
}

// Must run before the floods, since AttachPortalToCluster looks portals up here by area. Both
// cluster fields start at 0, meaning not reached yet.
void MakePortalRecords() {
  for (int i = 1; i < aasworld.numAreas; i++) {
    if (!IsPortal(i)) {
      continue;
    }
    if (aasworld.numPortals >= AAS_MAX_PORTALS) {
      AAS_ReportFatal("AAS_MAX_PORTALS\n");
      return;
    }
    aasworld.portals[aasworld.numPortals++] = {i, 0, 0, {0, 0}};
  }
}

// Drops only the first portal that lacks a side, then asks for a new attempt: without it
// neighbouring areas may flood together, which can change the sides of the other portals.
bool CheckPortalSides() {
  for (int p = 1; p < aasworld.numPortals; p++) {
    const aas_portal_t& portal = aasworld.portals[p];
    if (!portal.frontCluster || !portal.backCluster) {
      DropPortal(portal.areaNum);
      BotLog_Print(portal.frontCluster ? "portal area %d has no back cluster\r\n"
                                       : "portal area %d has no front cluster\r\n",
                   portal.areaNum);
      return false;
    }
  }
  return true;
}

// `area` and, through non-solid faces, every neighbour whose presence bits are a strict
// subset of the area it was reached from; false when the group would pass its limit.
bool GatherLesserPresenceAreas(int area, std::vector<int>* group, std::vector<char>* inGroup) {
  struct frame_t {
    int area;
    int next;  // the next face of the area to look across
  };
  group->push_back(area);
  (*inGroup)[area] = 1;
  std::vector<frame_t> stack = {{area, 0}};
  while (!stack.empty()) {
    frame_t& top = stack.back();
    const aas_area_t& a = aasworld.areas[top.area];
    if (top.next >= a.numFaces) {
      stack.pop_back();
      continue;
    }
    const int entry = aasworld.faceIndex[a.firstFace + top.next++];
    const aas_face_t& face = aasworld.faces[entry < 0 ? -entry : entry];
    if (face.flags & FACE_SOLID) {
      continue;
    }
    const int other = OtherArea(face, top.area);
    if (other <= 0 || (*inGroup)[other]) {
      continue;
    }
    const int mine = Settings(top.area).presenceType;
    const int theirs = Settings(other).presenceType;
    // With mine 6, a neighbour of 2 joins: it adds no bit and lacks bit 4. One of 6 is equal and
    // stays out, and one of 3 stays out because it has bit 1, which mine lacks.
    if ((theirs & ~mine) || !(mine & ~theirs)) {
      continue;
    }
    if (static_cast<int>(group->size()) >= MAX_PORTALAREAS) {
      AAS_ReportFatal("MAX_PORTALAREAS\n");
      return false;
    }
    group->push_back(other);
    (*inGroup)[other] = 1;
    stack.push_back({other, 0});
  }
  return true;
}

// The areas are one face-connected set: a flood through non-solid faces between members
// reaches every member. An empty set is not connected.
bool AreasFaceConnected(const std::vector<int>& areas) {
  if (areas.empty()) {
    return false;
  }
  std::vector<char> member(static_cast<size_t>(aasworld.numAreas), 0);
  for (int a : areas) {
    member[a] = 1;
  }
  std::vector<char> reached(static_cast<size_t>(aasworld.numAreas), 0);
  std::vector<int> stack = {areas[0]};
  reached[areas[0]] = 1;
  size_t count = 1;
  while (!stack.empty()) {
    const int area = stack.back();
    stack.pop_back();
    const aas_area_t& a = aasworld.areas[area];
    for (int i = 0; i < a.numFaces; i++) {
      const int entry = aasworld.faceIndex[a.firstFace + i];
      const aas_face_t& face = aasworld.faces[entry < 0 ? -entry : entry];
      const int other = OtherArea(face, area);
      if ((face.flags & FACE_SOLID) || other <= 0 || !member[other] || reached[other]) {
        continue;
      }
      reached[other] = 1;
      count++;
      stack.push_back(other);
    }
  }
  // Holds only for a list without duplicates, as each area is counted once when reached; AddOnce
  // sees to that for the callers' lists.
  return count == areas.size();
}

// Compares edge numbers without their sign, so an edge used in opposite directions by two faces
// still matches.
bool FacesShareEdge(const std::vector<int>& faces1, const std::vector<int>& faces2) {
  for (int f1 : faces1) {
    const aas_face_t& a = aasworld.faces[f1];
    for (int f2 : faces2) {
      const aas_face_t& b = aasworld.faces[f2];
      for (int i = 0; i < a.numEdges; i++) {
        const int e1 = aasworld.edgeIndex[a.firstEdge + i];
        for (int k = 0; k < b.numEdges; k++) {
          const int e2 = aasworld.edgeIndex[b.firstEdge + k];
          if ((e1 < 0 ? -e1 : e1) == (e2 < 0 ? -e2 : e2)) {
            return true;
          }
        }
      }
    }
  }
  return false;
}

void AddOnce(std::vector<int>* list, int value) {
  for (int v : *list) {
    if (v == value) {
      return;
    }
  }
  list->push_back(value);
}

// Marks the group around `area` as portals if its open outer faces lie on exactly two planes, each
// with connected areas behind it. Returns the number of areas marked, or 0. Bits set for one
// candidate influence the tests of later ones, so the result depends on area order.
int TestPortalCandidate(int area) {
  if (IsPortal(area) || !(Settings(area).areaFlags & AREA_GROUNDED)) {
    return 0;
  }
  std::vector<int> group;
  std::vector<char> inGroup(static_cast<size_t>(aasworld.numAreas), 0);
  if (!GatherLesserPresenceAreas(area, &group, &inGroup)) {
    return 0;
  }
  int frontPlane = -1, backPlane = -1;
  std::vector<int> frontFaces, backFaces, frontAreas, backAreas;
  for (int member : group) {
    const aas_area_t& a = aasworld.areas[member];
    bool hasFront = false, hasBack = false;
    for (int i = 0; i < a.numFaces; i++) {
      const int entry = aasworld.faceIndex[a.firstFace + i];
      const int faceNum = entry < 0 ? -entry : entry;
      const aas_face_t& face = aasworld.faces[faceNum];
      if (face.flags & FACE_SOLID) {
        continue;
      }
      const int other = OtherArea(face, member);
      if (other > 0 && inGroup[other]) {
        continue;
      }
      // Refuses a group that borders an existing portal, so that a new portal does not open
      // directly onto another.
      if (IsPortal(other)) {
        return 0;
      }
      // Clearing the lowest bit makes planes 6 and 7 both count as 6, so the two planes of a pair
      // are one side. The first plane met becomes the front, the next different one the back.
      const int side = face.planeNum & ~1;
      if (frontPlane < 0 || side == frontPlane) {
        frontPlane = side;
        hasFront = true;
        AddOnce(&frontFaces, faceNum);
        AddOnce(&frontAreas, other);
      } else if (backPlane < 0 || side == backPlane) {
        backPlane = side;
        hasBack = true;
        AddOnce(&backFaces, faceNum);
        AddOnce(&backAreas, other);
      } else {
        return 0;  // a third side
      }
    }
    // Each member must itself touch both planes; an area inside the group that reaches only one
    // side rules the whole group out.
    if (!hasFront || !hasBack) {
      return 0;
    }
  }
  if (!AreasFaceConnected(frontAreas) || !AreasFaceConnected(backAreas) || FacesShareEdge(frontFaces, backFaces)) {
    return 0;
  }
  // Bits are set only after all tests have passed, so a refused candidate leaves the areas
  // unchanged.
  for (int member : group) {
    Settings(member).contents |= AREACONTENTS_CLUSTERPORTAL | AREACONTENTS_ROUTEPORTAL;
    BotLog_Print("possible portal: %d\r\n", member);
  }
  return static_cast<int>(group.size());
}

// Replaces a table from an earlier run with a cleared one. The old records are gone even when the
// allocation fails, in which case the pointer is null.
template <typename T>
T* NewTable(T** table, int count) {
  if (*table) {
    BotMem_Free(*table);
  }
  *table = static_cast<T*>(BotMem_AllocCleared(static_cast<int>(sizeof(T)) * count));
  return *table;
}

}  // namespace

// Returns 1 when clusters were built or nothing had to be done, 0 when building failed and the
// counts were set to zero. Portals are settled first; then whole attempts are repeated, each with
// fewer portals, until one succeeds.
int AAS_BuildClusters() {
  if (!aasworld.loaded) {
    return 1;
  }
  // A cluster table holding only its placeholder record means no clusters.
  if (aasworld.numClusters > 1 && !static_cast<int>(BotLibVar_Value("forceclustering")) &&
      !static_cast<int>(BotLibVar_Value("forcereachability"))) {
    return 1;
  }
  int forced = 0;
  for (int i = 1; i < aasworld.numAreas; i++) {
    // Done before the candidate search, so that TestPortalCandidate already sees these areas as
    // portals.
    if (Settings(i).contents & AREACONTENTS_VIEWPORTAL) {
      Settings(i).contents |= AREACONTENTS_CLUSTERPORTAL;
    }
    if (IsPortal(i)) {
      BotLog_Print("area %d is a forced portal area\r\n", i);
      forced++;
    }
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "%6d forced portal areas\n", forced);
  for (int i = 0; i < aasworld.numAreas; i++) {
    Settings(i).cluster = 0;
  }
  int candidates = 0;
  for (int i = 1; i < aasworld.numAreas; i++) {
    candidates += TestPortalCandidate(i);
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "\r%6d possible portal areas\n", candidates);
  // Because DropPortal leaves this bit alone, an area dropped later still counts as a view portal,
  // for instance in the detour search.
  for (int i = 1; i < aasworld.numAreas; i++) {
    if (IsPortal(i)) {
      Settings(i).contents |= AREACONTENTS_VIEWPORTAL;
    }
  }
  if (!NewTable(&aasworld.portals, AAS_MAX_PORTALS) || !NewTable(&aasworld.portalIndex, AAS_MAX_PORTALINDEXSIZE) ||
      !NewTable(&aasworld.clusters, AAS_MAX_CLUSTERS)) {
    aasworld.numPortals = aasworld.portalIndexSize = aasworld.numClusters = 0;
    BotLib_Print(BOTLIB_PRINT_ERROR, "no memory for the clusters\n");
    return 0;
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "\r%6d removed portal areas", 0);
  // Ends because each retry needs a portal dropped by the attempt before, and nothing in the loop
  // sets a portal bit again.
  for (int attempt = 0;; attempt++) {
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "\r%6d", attempt);
    // Record 0 of the portals and clusters stays the cleared placeholder, so both counts restart
    // at 1, while the portal index has no placeholder and restarts at 0.
    aasworld.numPortals = 1;
    aasworld.portalIndexSize = 0;
    aasworld.numClusters = 1;
    const int dropped = droppedPortals;
    MakePortalRecords();
    if (FloodAllClusters() && CheckPortalSides()) {
      break;
    }
    // An attempt that took no portal away would fail the same way again.
    if (droppedPortals == dropped) {
      BotLib_Print(BOTLIB_PRINT_MESSAGE, "\n");
      BotLib_Print(BOTLIB_PRINT_ERROR, "clustering failed: the level is left without navigation\n");
      aasworld.numPortals = aasworld.portalIndexSize = aasworld.numClusters = 0;
      return 0;
    }
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "\n");
  aasworld.saveFile = 1;
  for (int p = 1; p < aasworld.numPortals; p++) {
    BotLog_Print("portal %d: area %d\r\n", p, aasworld.portals[p].areaNum);
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "%6d portals created\n", aasworld.numPortals);
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "%6d clusters created\n", aasworld.numClusters);
  for (int c = 1; c < aasworld.numClusters; c++) {
    BotLib_Print(BOTLIB_PRINT_MESSAGE, "cluster %d has %d reachability areas\n", c,
                 aasworld.clusters[c].numReachabilityAreas);
  }
  // Squares need 64 bits: 65536 areas in one cluster already give 4294967296.
  int64_t total = 0, squares = 0;
  for (int c = 0; c < aasworld.numClusters; c++) {
    const int64_t n = aasworld.clusters[c].numReachabilityAreas;
    total += n;
    squares += n * n;
  }
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "%6i total reachability areas\n", static_cast<int>(total));
  // The squares make a few large clusters costlier than many small ones. Clusters of 100 and 200
  // areas with numPortals 5 give (50000 + 300 * 5) * 3 = 154500; one cluster of 300 would have
  // 90000 for the squares alone.
  BotLib_Print(BOTLIB_PRINT_MESSAGE, "%6i AAS memory/CPU usage (the lower the better)\n",
               static_cast<int>((squares + total * aasworld.numPortals) * 3));
  return 1;
}
