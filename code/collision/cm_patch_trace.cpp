// Traces against patch facets. A facet is a convex volume: behind its surface plane and
// every border, the last border being the surface reversed. Each plane is pushed out by the
// moving shape so that the shape's centre is traced as a point; a facet is never entered
// through its back.
#include <cmath>
#include <cstring>

#include "collision/cm_patch.h"
#include "collision/cm_tracework.h"
#include "common/cvar.h"
#include "common/lib/mathlib.h"

namespace {

// Above any real fraction, so a plane that is never reached sorts after every crossing.
constexpr float NO_CROSSING = 99999;

cvarrec_t* r_debugSurfaceUpdate;

// The pointers lead into the patch itself, so CM_ForgetPatchDebug must run before its memory is
// reused.
void NoteHitFacet(const patchcollider_t* pc, const facetrec_t* facet) {
  if (!r_debugSurfaceUpdate) {
    r_debugSurfaceUpdate = Cvar_Get("r_debugSurfaceUpdate", "1", 0);
  }
  if (r_debugSurfaceUpdate->valueInt) {
    cm_lastHitPatch = pc;
    cm_lastHitFacet = facet;
  }
}

// A facet plane pushed out by the shape, with the two points whose distances to it decide
// the sweep (a capsule leads with one of its end spheres).
struct expandedplane_t {
  float plane[4];
  vec3f_t start;
  vec3f_t end;
};

// Copies one table plane, negated when asked, and moves its distance by the shape's reach, so that
// the sweep can be tested as a point. With normal (0,0,1), distance 64 and corner (-15,-15,-24)
// the reach is -24, and the surface plane moves to 88.
void ExpandPlane(const tracework_t* tw, const facetplane_t& source, bool negate, bool surface, expandedplane_t* out) {
  float* plane = out->plane;
  for (int n = 0; n < 4; n++) {
    plane[n] = negate ? -source.plane[n] : source.plane[n];
  }
  if (tw->capsule.use) {
    plane[3] += tw->capsule.radius;
    // The end sphere nearest the plane touches first: the offset is subtracted when it points
    // along the normal, added otherwise.
    if (Math_DotVectors(plane, tw->capsule.offset) > 0) {
      Math_SubtractVectors(tw->start, tw->capsule.offset, out->start);
      Math_SubtractVectors(tw->end, tw->capsule.offset, out->end);
    } else {
      Math_AddVectors(tw->start, tw->capsule.offset, out->start);
      Math_AddVectors(tw->end, tw->capsule.offset, out->end);
    }
    return;
  }
  const float reach = Math_DotVectors(tw->cornerOffsets[source.signBits], plane);
  if (surface) {
    plane[3] -= reach;
  } else {
    // signBits describe the table plane, not its negated copy, so a negated border can give a
    // positive reach; the absolute value moves the plane outward either way.
    plane[3] += std::fabs(reach);
  }
  Math_CopyVector(tw->start, out->start);
  Math_CopyVector(tw->end, out->end);
}

// Works out each plane's crossing once, by plane number, then looks for facets whose surface is
// crossed from the front at a spot inside all borders. planeCount must not exceed
// MAX_PATCH_PLANES. With cm_playerCurveClip null or 0, points pass through patches.
void CM_TracePointAgainstPatch(tracework_t* tw, const patchcollider_t* pc) {
  if (!cm_playerCurveClip || !cm_playerCurveClip->valueInt || !tw->isPoint) {
    return;
  }

  bool frontFacing[MAX_PATCH_PLANES];
  float crossing[MAX_PATCH_PLANES];
  for (int i = 0; i < pc->planeCount; i++) {
    const facetplane_t& p = pc->planes[i];
    const float offset = Math_DotVectors(tw->cornerOffsets[p.signBits], p.plane);
    const float d1 = Math_DotVectors(tw->start, p.plane) - p.plane[3] + offset;
    const float d2 = Math_DotVectors(tw->end, p.plane) - p.plane[3] + offset;
    frontFacing[i] = d1 > 0;
    if (d1 == d2) {
      crossing[i] = NO_CROSSING;
    } else {
      // Distances 6 and -2 give 6 / 8 = 0.75. Zero or less means the line starts on the plane or
      // moves away from it.
      crossing[i] = d1 / (d1 - d2);
      if (crossing[i] <= 0) {
        crossing[i] = NO_CROSSING;
      }
    }
  }

  for (int f = 0; f < pc->facetCount; f++) {
    const facetrec_t* facet = &pc->facets[f];
    if (!frontFacing[facet->surfacePlane]) {
      continue;
    }
    const float t = crossing[facet->surfacePlane];
    if (t < 0 || t > tw->result.hitFraction) {
      continue;
    }
    bool missed = false;
    for (int j = 0; j < facet->borderCount && !missed; j++) {
      const int k = facet->borderPlanes[j];
      // True when the start is outside this border: the line must then have come inside by t.
      // Otherwise it starts inside and must not have left before t. NO_CROSSING fails the first
      // case and passes the second.
      if (frontFacing[k] != (facet->borderInward[j] != 0)) {
        missed = crossing[k] > t;
      } else {
        missed = crossing[k] < t;
      }
    }
    if (missed) {
      continue;
    }

    NoteHitFacet(pc, facet);
    const facetplane_t& surface = pc->planes[facet->surfacePlane];
    const float offset = Math_DotVectors(tw->cornerOffsets[surface.signBits], surface.plane);
    const float d1 = Math_DotVectors(tw->start, surface.plane) - surface.plane[3] + offset;
    const float d2 = Math_DotVectors(tw->end, surface.plane) - surface.plane[3] + offset;
    // Stops the point short of the surface. A front-facing start with a crossing in range moves
    // toward the plane, so d1 - d2 is positive.
    float fraction = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
    if (fraction < 0) {
      fraction = 0;
    }
    tw->result.hitFraction = fraction;
    Math_CopyVector(surface.plane, tw->result.hitPlane.normal);
    tw->result.hitPlane.dist = surface.plane[3];
  }
}

}  // namespace

void CM_ResetPatchTraceForTests() { r_debugSurfaceUpdate = nullptr; }

// Narrows the stretch from enter to leave in which the sweep is behind the planes tested so far; 0
// means a miss. Past the first two returns d1 and d2 differ, so neither division is by zero.
int CM_ClipToFacetPlane(const float plane[4], const vec3f_t start, const vec3f_t end, float* enter, float* leave,
                        int* hit) {
  *hit = 0;
  const float d1 = Math_DotVectors(start, plane) - plane[3];
  const float d2 = Math_DotVectors(end, plane) - plane[3];
  // In front all the way: the facet is missed.
  if (d1 > 0 && (d2 >= SURFACE_CLIP_EPSILON || d2 >= d1)) {
    return 0;
  }
  if (d1 <= 0 && d2 <= 0) {
    return 1;
  }
  if (d1 > d2) {
    float f = (d1 - SURFACE_CLIP_EPSILON) / (d1 - d2);
    if (f < 0) {
      f = 0;
    }
    // On a tie the plane tested first keeps the hit, which in CM_TraceAgainstPatch favours the
    // surface over the borders.
    if (f > *enter) {
      *enter = f;
      *hit = 1;
    }
  } else {
    float f = (d1 + SURFACE_CLIP_EPSILON) / (d1 - d2);
    if (f > 1) {
      f = 1;
    }
    if (f < *leave) {
      *leave = f;
    }
  }
  return 1;
}

void CM_TraceAgainstPatch(tracework_t* tw, const patchcollider_t* pc) {
  if (!CM_BoxesOverlap(tw->sweepMins, tw->sweepMaxs, pc->bounds[0], pc->bounds[1])) {
    return;
  }
  if (tw->isPoint) {
    CM_TracePointAgainstPatch(tw, pc);
    return;
  }

  for (int f = 0; f < pc->facetCount; f++) {
    const facetrec_t* facet = &pc->facets[f];
    // Stays at -1 until a plane is crossed from front to back, so a shape that starts behind every
    // plane gets no hit here; CM_BoxInsidePatch tests for that case.
    float enter = -1;
    float leave = 1;
    int entryBorder = -1;
    int hit;
    expandedplane_t test;
    float best[4] = {0, 0, 0, 0};

    ExpandPlane(tw, pc->planes[facet->surfacePlane], false, true, &test);
    if (!CM_ClipToFacetPlane(test.plane, test.start, test.end, &enter, &leave, &hit)) {
      continue;
    }
    if (hit) {
      memcpy(best, test.plane, sizeof(best));
    }

    bool missed = false;
    for (int j = 0; j < facet->borderCount; j++) {
      ExpandPlane(tw, pc->planes[facet->borderPlanes[j]], facet->borderInward[j] != 0, false, &test);
      if (!CM_ClipToFacetPlane(test.plane, test.start, test.end, &enter, &leave, &hit)) {
        missed = true;
        break;
      }
      if (hit) {
        entryBorder = j;
        memcpy(best, test.plane, sizeof(best));
      }
    }
    // The last border is the reversed surface: if it gave the latest entry, the shape came from
    // behind and passes through.
    if (missed || entryBorder == facet->borderCount - 1) {
      continue;
    }

    if (enter < leave && enter >= 0 && enter < tw->result.hitFraction) {
      NoteHitFacet(pc, facet);
      tw->result.hitFraction = enter;
      // This is the pushed-out plane, so its distance is not that of the patch surface; the point
      // trace reports the table plane.
      Math_CopyVector(best, tw->result.hitPlane.normal);
      tw->result.hitPlane.dist = best[3];
    }
  }
}

// Tests the start position only, against the same pushed-out planes as the sweep. Exact contact
// (distance 0) counts as inside.
int CM_BoxInsidePatch(const tracework_t* tw, const patchcollider_t* pc) {
  if (tw->isPoint) {
    return 0;
  }
  for (int f = 0; f < pc->facetCount; f++) {
    const facetrec_t* facet = &pc->facets[f];
    expandedplane_t test;
    ExpandPlane(tw, pc->planes[facet->surfacePlane], false, true, &test);
    if (Math_DotVectors(test.plane, test.start) - test.plane[3] > 0) {
      continue;
    }
    bool outside = false;
    for (int j = 0; j < facet->borderCount && !outside; j++) {
      ExpandPlane(tw, pc->planes[facet->borderPlanes[j]], facet->borderInward[j] != 0, false, &test);
      outside = Math_DotVectors(test.plane, test.start) - test.plane[3] > 0;
    }
    if (!outside) {
      return 1;
    }
  }
  return 0;
}
