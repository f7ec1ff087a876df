// Debug drawing of the last patch that a trace hit: each plane of each facet's volume, moved
// out by cm_debugSize and by the reach of a player-sized box, becomes one polygon.
#include <cmath>

#include "collision/cm_patch.h"
#include "collision/cm_winding.h"
#include "common/cvar.h"
#include "common/lib/mathlib.h"
#include "common/print.h"

const patchcollider_t* cm_lastHitPatch;
const facetrec_t* cm_lastHitFacet;
botdebugdrawfn_t cm_drawBotDebugPolygons;

namespace {

constexpr int DEBUG_COLOUR_FACET = 1;
constexpr int DEBUG_COLOUR_MIXED = 2;
constexpr int DEBUG_COLOUR_HIT_FACET = 4;

cvarrec_t* r_debugSurface;
cvarrec_t* cm_debugSize;

// Plane k of a facet's volume: a border with its inward flag, or (k = borderCount) the
// surface plane with inward 0.
void VolumePlane(const facetrec_t* facet, int k, int* planeNum, int* inward) {
  if (k < facet->borderCount) {
    *planeNum = facet->borderPlanes[k];
    *inward = facet->borderInward[k];
  } else {
    *planeNum = facet->surfacePlane;
    *inward = 0;
  }
}

// The table plane, negated when asked, pushed out (sign +1) or in (-1) by the debug size
// and by the reach of the debug box along the normal.
void MovedPlane(const patchcollider_t* pc, int planeNum, bool negate, float sign, float plane[4]) {
  const float* source = pc->planes[planeNum].plane;
  for (int n = 0; n < 4; n++) {
    plane[n] = negate ? -source[n] : source[n];
  }
  plane[3] += sign * cm_debugSize->valueFloat;
  vec3f_t corner;
  static const float DEBUG_BOX[3] = {15, 15, 28};
  for (int n = 0; n < 3; n++) {
    corner[n] = plane[n] > 0 ? DEBUG_BOX[n] : -DEBUG_BOX[n];
  }
  const vec3f_t negated = {-plane[0], -plane[1], -plane[2]};
  plane[3] += sign * std::fabs(Math_DotVectors(corner, negated));
}

void DrawFacet(debugpolyfn_t drawPoly, const patchcollider_t* pc, const facetrec_t* facet) {
  for (int k = 0; k <= facet->borderCount; k++) {
    int planeNum;
    int inward;
    VolumePlane(facet, k, &planeNum, &inward);
    float plane[4];
    MovedPlane(pc, planeNum, inward != 0, 1, plane);
    WindingOwner w(BaseWindingForPlane(plane, plane[3]));

    for (int j = 0; j <= facet->borderCount && w.get(); j++) {
      int clipNum;
      int clipInward;
      VolumePlane(facet, j, &clipNum, &clipInward);
      if (clipNum == planeNum) {
        continue;
      }
      float clip[4];
      MovedPlane(pc, clipNum, clipInward == 0, -1, clip);
      ClipWindingInPlace(w.slot(), clip, clip[3], 0.1f);
    }

    if (w.get()) {
      const int colour = facet == cm_lastHitFacet ? DEBUG_COLOUR_HIT_FACET : DEBUG_COLOUR_FACET;
      drawPoly(colour, w.get()->pointCount, w.get()->points[0]);
    } else {
      Com_Print("winding chopped away by border planes\n");
    }
  }
}

}  // namespace

void CM_ForgetPatchDebug() {
  cm_lastHitPatch = nullptr;
  cm_lastHitFacet = nullptr;
}

void CM_ResetPatchDebugForTests() {
  CM_ForgetPatchDebug();
  r_debugSurface = cm_debugSize = nullptr;
  CM_ResetPatchTraceForTests();
}

void CM_DrawDebugGeometry(debugpolyfn_t drawPoly) {
  if (!r_debugSurface) {
    r_debugSurface = Cvar_Get("r_debugSurface", "0", 0);
  }
  if (r_debugSurface->valueInt != 1) {
    if (cm_drawBotDebugPolygons) {
      cm_drawBotDebugPolygons(drawPoly, r_debugSurface->valueInt);
    }
    return;
  }
  if (!cm_lastHitPatch) {
    return;
  }
  if (!cm_debugSize) {
    cm_debugSize = Cvar_Get("cm_debugSize", "2", 0);
  }

  const patchcollider_t* pc = cm_lastHitPatch;
  for (int f = 0; f < pc->facetCount; f++) {
    DrawFacet(drawPoly, pc, &pc->facets[f]);
  }

  vec3f_t triangle[3];
  Math_CopyVector(cm_mixedBlockCorners[0], triangle[0]);
  Math_CopyVector(cm_mixedBlockCorners[1], triangle[1]);
  Math_CopyVector(cm_mixedBlockCorners[2], triangle[2]);
  drawPoly(DEBUG_COLOUR_MIXED, 3, triangle[0]);
  Math_CopyVector(cm_mixedBlockCorners[2], triangle[0]);
  Math_CopyVector(cm_mixedBlockCorners[3], triangle[1]);
  Math_CopyVector(cm_mixedBlockCorners[0], triangle[2]);
  drawPoly(DEBUG_COLOUR_MIXED, 3, triangle[0]);
}
