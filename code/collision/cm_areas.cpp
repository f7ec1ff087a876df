// Visibility rows of the clusters and the areas joined through open area portals: portal
// reference counts, the flood that groups connected areas, and the area masks that the
// server culls snapshots with.
#include <cstring>

#include "collision/cm_local.h"
#include "common/cvar.h"
#include "common/error.h"

namespace {

// The cvar pointer stays null until a load registers it, so it is tested before its value is read.
bool AreasIgnored() { return cm_noAreas && cm_noAreas->valueInt; }

// The table has one row of numAreas counts per area: with 4 areas, the pair (1, 2) is entry 6.
// Callers check the range first.
int* PortalCount(int area1, int area2) { return &cm.portalRefs[area1 * cm.numAreas + area2]; }

}  // namespace

const uint8_t* CM_GetClusterVis(int cluster) {
  if (cluster < 0 || cluster >= cm.numClusters || !cm.hasVis) {
    // Without visibility data the loader makes a single row with all bits set, so no cluster
    // number may be scaled into it.
    return cm.visRows;
  }
  return cm.visRows + static_cast<int64_t>(cluster) * cm.clusterBytes;
}

void FloodArea_r(int area, int group) {
  cmarea_t* a = &cm.areas[area];
  // A current stamp means this flood has already been here. Meeting the same group again ends the
  // recursion around loops of portals.
  if (a->floodStamp == cm.floodStamp) {
    if (a->floodNum == group) {
      return;
    }
    Com_RaiseError(ERRC_DROP, "FloodArea_r: reflooded");
  }
  a->floodNum = group;
  a->floodStamp = cm.floodStamp;
  for (int other = 0; other < cm.numAreas; other++) {
    if (*PortalCount(area, other) > 0) {
      FloodArea_r(other, group);
    }
  }
}

void CM_RefloodAreas() {
  // A new stamp makes all earlier group numbers stale without clearing them.
  cm.floodStamp++;
  int group = 0;
  for (int area = 0; area < cm.numAreas; area++) {
    if (cm.areas[area].floodStamp != cm.floodStamp) {
      FloodArea_r(area, ++group);
    }
  }
}

void CM_AdjustAreaPortalState(int area1, int area2, bool open) {
  if (area1 < 0 || area2 < 0) {
    return;  // an entity outside every area
  }
  if (area1 >= cm.numAreas || area2 >= cm.numAreas) {
    Com_RaiseError(ERRC_DROP, "CM_ChangeAreaPortalState: bad area number");
  }
  // Both directions change together, because the flood follows rows and needs a symmetric table.
  // With two portals open between a pair, closing one leaves a count of 1 and the areas stay
  // joined.
  if (open) {
    (*PortalCount(area1, area2))++;
    (*PortalCount(area2, area1))++;
  } else {
    (*PortalCount(area1, area2))--;
    (*PortalCount(area2, area1))--;
    if (*PortalCount(area2, area1) < 0) {
      Com_RaiseError(ERRC_DROP, "CM_AdjustAreaPortalState: negative reference count");
    }
  }
  CM_RefloodAreas();
}

int CM_AreasAreConnected(int area1, int area2) {
  if (AreasIgnored()) {
    return 1;
  }
  if (area1 < 0 || area2 < 0) {
    return 0;
  }
  if (area1 >= cm.numAreas || area2 >= cm.numAreas) {
    Com_RaiseError(ERRC_DROP, "area >= cm.numAreas");
  }
  return cm.areas[area1].floodNum == cm.areas[area2].floodNum ? 1 : 0;
}

int CM_BuildAreaMask(uint8_t* bytes, int area) {
  const int count = (cm.numAreas + 7) >> 3;
  if (AreasIgnored() || area < 0) {
    memset(bytes, 0xFF, static_cast<size_t>(count));
    return count;
  }
  if (area >= cm.numAreas) {
    Com_RaiseError(ERRC_DROP, "CM_BuildAreaMask: bad area number %i", area);
  }
  const int group = cm.areas[area].floodNum;
  for (int i = 0; i < cm.numAreas; i++) {
    if (cm.areas[i].floodNum == group) {
      // Bits are only added here, so the caller must clear the buffer first unless it wants to
      // merge masks. Area 10 sets bit 2 of byte 1.
      bytes[i >> 3] |= static_cast<uint8_t>(1 << (i & 7));
    }
  }
  return count;
}
