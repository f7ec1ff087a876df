// Traces through brushes: the walk down the BSP tree that splits the move at each plane,
// the sweep of the shape through one convex brush, the position tests, and the transformed
// trace for turned models. Capsules and patches have their own files.
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "collision/cm_tracework.h"
#include "common/cvar.h"
#include "common/lib/mathlib.h"

namespace {

// Non-axial planes are crossed this much wider for a box (the box's reach along an
// arbitrary normal is not worked out per plane).
constexpr float NONAXIAL_BOX_OFFSET = 2048;
constexpr int MAX_POSITION_LEAFS = 1024;

// The temporary box and capsule handles name inline models in levels that have that many.
bool IsTempHandle(cmhandle_t handle, cmhandle_t temp) { return handle == temp && handle >= cm.numSubmodels; }

bool CurvesEnabled() { return !cm_noCurves || !cm_noCurves->valueInt; }

// The plane distance moved out to where the shape's leading point touches it, and the two
// points whose distances decide the sweep.
struct sidedistances_t {
  float d1;
  float d2;
};

inline sidedistances_t SideDistances(const tracework_t* tw, const planerec_t* plane) {
  if (tw->capsule.use) {
    const float dist = plane->dist + tw->capsule.radius;
    vec3f_t startp;
    vec3f_t endp;
    if (Math_DotVectors(plane->normal, tw->capsule.offset) > 0) {
      Math_SubtractVectors(tw->start, tw->capsule.offset, startp);
      Math_SubtractVectors(tw->end, tw->capsule.offset, endp);
    } else {
      Math_AddVectors(tw->start, tw->capsule.offset, startp);
      Math_AddVectors(tw->end, tw->capsule.offset, endp);
    }
    return {Math_DotVectors(startp, plane->normal) - dist, Math_DotVectors(endp, plane->normal) - dist};
  }
  const float dist = plane->dist - Math_DotVectors(tw->cornerOffsets[plane->signBits], plane->normal);
  return {Math_DotVectors(tw->start, plane->normal) - dist, Math_DotVectors(tw->end, plane->normal) - dist};
}

// CM_BoxesOverlap of the move's box and the brush's bounds, inline in the brush loop.
inline bool SweepTouchesBrush(const tracework_t* tw, const cmbrush_t* brush) {
  for (int axis = 0; axis < 3; axis++) {
    if (tw->sweepMaxs[axis] < brush->mins[axis] - BRUSH_TOUCH_MARGIN ||
        tw->sweepMins[axis] > brush->maxs[axis] + BRUSH_TOUCH_MARGIN) {
      return false;
    }
  }
  return true;
}

// The move's box in the form the leaf-brush bounds are tested with.
struct sweepbox_t {
  __m128 mins;
  __m128 maxs;
};

sweepbox_t SweepBox(const tracework_t* tw) {
  return {_mm_setr_ps(tw->sweepMins[0], tw->sweepMins[1], tw->sweepMins[2], 0),
          _mm_setr_ps(tw->sweepMaxs[0], tw->sweepMaxs[1], tw->sweepMaxs[2], 0)};
}

// SweepTouchesBrush on the brush's widened bounds: the same comparisons on the same values,
// all three axes at once. (Each load takes one float beyond the vector; it is masked off.)
inline bool SweepTouchesBounds(const sweepbox_t& box, const leafbrushbounds_t* bounds) {
  const __m128 mins = _mm_loadu_ps(bounds->mins);
  const __m128 maxs = _mm_loadu_ps(bounds->maxs);
  const __m128 apart = _mm_or_ps(_mm_cmplt_ps(box.maxs, mins), _mm_cmpgt_ps(box.mins, maxs));
  return !(_mm_movemask_ps(apart) & 7);
}

void CM_SweepBrush(tracework_t* tw, const cmbrush_t* brush) {
  if (!brush->numSides) {
    return;
  }
  cm_brushTraceCount++;

  float enterFrac = -1;
  float leaveFrac = 1;
  const cmbrushside_t* leadSide = nullptr;
  bool startOut = false;
  bool endOut = false;
  for (int i = 0; i < brush->numSides; i++) {
    const cmbrushside_t* side = &brush->sides[i];
    const sidedistances_t d = SideDistances(tw, side->plane);
    if (d.d2 > 0) {
      endOut = true;
    }
    if (d.d1 > 0) {
      startOut = true;
    }
    // Wholly in front of one side: the brush is missed.
    if (d.d1 > 0 && (d.d2 >= SURFACE_CLIP_EPSILON || d.d2 >= d.d1)) {
      return;
    }
    if (d.d1 <= 0 && d.d2 <= 0) {
      continue;
    }
    if (d.d1 > d.d2) {
      float f = (d.d1 - SURFACE_CLIP_EPSILON) / (d.d1 - d.d2);
      if (f < 0) {
        f = 0;
      }
      if (f > enterFrac) {
        enterFrac = f;
        leadSide = side;
      }
    } else {
      float f = (d.d1 + SURFACE_CLIP_EPSILON) / (d.d1 - d.d2);
      if (f > 1) {
        f = 1;
      }
      if (f < leaveFrac) {
        leaveFrac = f;
      }
    }
  }

  traceresult_t* result = &tw->result;
  if (!startOut) {
    result->beganInSolid = 1;
    if (!endOut) {
      result->wholeInSolid = 1;
      result->hitFraction = 0;
      result->hitContents = brush->contents;
    }
    return;
  }
  if (enterFrac < leaveFrac && enterFrac > -1 && enterFrac < result->hitFraction) {
    result->hitFraction = enterFrac < 0 ? 0 : enterFrac;
    result->hitPlane = *leadSide->plane;
    result->hitSurfaceFlags = leadSide->surfaceFlags;
    result->hitContents = brush->contents;
  }
}

void CM_BoxInBrushTest(tracework_t* tw, const cmbrush_t* brush) {
  if (!brush->numSides) {
    return;
  }
  for (int axis = 0; axis < 3; axis++) {
    if (tw->sweepMins[axis] > brush->maxs[axis] || tw->sweepMaxs[axis] < brush->mins[axis]) {
      return;
    }
  }
  // The first six sides are the axial ones the bounds test already covered.
  for (int i = 6; i < brush->numSides; i++) {
    if (SideDistances(tw, brush->sides[i].plane).d1 > 0) {
      return;
    }
  }
  tw->result.beganInSolid = 1;
  tw->result.wholeInSolid = 1;
  tw->result.hitFraction = 0;
  tw->result.hitContents = brush->contents;
}

// The leaf's patches not yet seen by this trace whose contents count.
template <class Visit>
void ForEachPatch(const tracework_t* tw, const cmleaf_t* leaf, Visit&& visit) {
  for (int k = 0; k < leaf->numSurfaceRefs; k++) {
    cmpatch_t* patch = cm.patches[cm.leafSurfaces[leaf->firstSurfaceRef + k]];
    if (!patch || patch->checkStamp == cm.checkStamp) {
      continue;
    }
    patch->checkStamp = cm.checkStamp;
    if (!(patch->contents & tw->contentMask)) {
      continue;
    }
    if (!visit(patch)) {
      return;
    }
  }
}

// Which of a leaf's brushes are worth a look. Every one, in a model's leaf (the temporary box
// changes its brush's bounds at will, and models' lists have no leaf-brush bounds).
struct anybrush_t {
  bool operator()(int) const { return true; }
};

// In a leaf of the level's tree, the ones whose leaf-brush bounds the move's box comes near.
// Passing by another without marking it seen changes nothing: the same test passes it by
// wherever else this trace meets it, and the brush test itself would pass it by.
struct nearbrush_t {
  sweepbox_t box;
  const leafbrushbounds_t* bounds;
  nearbrush_t(const tracework_t* tw, const cmleaf_t* leaf)
      : box(SweepBox(tw)), bounds(&cm.leafBrushBounds[leaf->firstBrushRef]) {}
  bool operator()(int k) const { return SweepTouchesBounds(box, &bounds[k]); }
};

// The leaf's brushes that `near` lets through, not yet seen by this trace, whose contents
// count; false when visit stopped the loop.
template <class Near, class Visit>
bool ForEachLeafBrush(const tracework_t* tw, const cmleaf_t* leaf, const Near& near, Visit&& visit) {
  for (int k = 0; k < leaf->numBrushRefs; k++) {
    if (!near(k)) {
      continue;
    }
    cmbrush_t* brush = &cm.brushes[cm.leafBrushes[leaf->firstBrushRef + k]];
    if (brush->checkStamp == cm.checkStamp) {
      continue;
    }
    brush->checkStamp = cm.checkStamp;
    if (!(brush->contents & tw->contentMask)) {
      continue;
    }
    if (!visit(brush)) {
      return false;
    }
  }
  return true;
}

template <class Near>
void SweepLeaf(tracework_t* tw, const cmleaf_t* leaf, const Near& near) {
  const bool goOn = ForEachLeafBrush(tw, leaf, near, [tw](const cmbrush_t* brush) {
    if (!SweepTouchesBrush(tw, brush)) {
      return true;
    }
    CM_SweepBrush(tw, brush);
    return tw->result.hitFraction != 0;
  });
  // Most leaves hold no patch: no need to look at the setting then.
  if (!goOn || !leaf->numSurfaceRefs || !CurvesEnabled()) {
    return;
  }
  ForEachPatch(tw, leaf, [tw](const cmpatch_t* patch) {
    cm_patchTraceCount++;
    const float before = tw->result.hitFraction;
    CM_TraceAgainstPatch(tw, patch->collide);
    if (tw->result.hitFraction < before) {
      tw->result.hitSurfaceFlags = patch->surfaceFlags;
      tw->result.hitContents = patch->contents;
    }
    return tw->result.hitFraction != 0;
  });
}

// The brush bounds test of a position test has no margin, so a brush the widened leaf-brush
// bounds pass by is passed by there as well.
template <class Near>
void LeafPositionTest(tracework_t* tw, const cmleaf_t* leaf, const Near& near) {
  const bool goOn = ForEachLeafBrush(tw, leaf, near, [tw](const cmbrush_t* brush) {
    CM_BoxInBrushTest(tw, brush);
    return !tw->result.wholeInSolid;
  });
  // Most leaves hold no patch: no need to look at the setting then.
  if (!goOn || !leaf->numSurfaceRefs || !CurvesEnabled()) {
    return;
  }
  ForEachPatch(tw, leaf, [tw](const cmpatch_t* patch) {
    if (!CM_BoxInsidePatch(tw, patch->collide)) {
      return true;
    }
    tw->result.beganInSolid = 1;
    tw->result.wholeInSolid = 1;
    tw->result.hitFraction = 0;
    tw->result.hitContents = patch->contents;
    return false;
  });
}

void CM_WorldPositionTest(tracework_t* tw) {
  leafquery_t query = {};
  int leafs[MAX_POSITION_LEAFS];
  for (int axis = 0; axis < 3; axis++) {
    query.mins[axis] = tw->start[axis] + tw->size[0][axis] - 1;
    query.maxs[axis] = tw->start[axis] + tw->size[1][axis] + 1;
  }
  query.list = leafs;
  query.maxCount = MAX_POSITION_LEAFS;
  query.callback = CM_CollectLeaf;
  cm.checkStamp++;
  CM_BoxLeafWalk(&query, 0);
  cm.checkStamp++;
  for (int i = 0; i < query.count && !tw->result.wholeInSolid; i++) {
    const cmleaf_t* leaf = &cm.leafs[leafs[i]];
    LeafPositionTest(tw, leaf, nearbrush_t(tw, leaf));
  }
}

void CM_SweepTree(tracework_t* tw, int node, float p1f, float p2f, const vec3f_t p1, const vec3f_t p2) {
  if (tw->result.hitFraction <= p1f) {
    return;
  }
  if (node < 0) {
    const cmleaf_t* leaf = &cm.leafs[-1 - node];
    SweepLeaf(tw, leaf, nearbrush_t(tw, leaf));
    return;
  }

  const cmnode_t* n = &cm.nodes[node];
  // The walk is a chase down the tree: start fetching both children while this node's
  // distances are worked out.
  for (const int child : n->children) {
    if (child >= 0) {
      __builtin_prefetch(&cm.nodes[child]);
    } else {
      __builtin_prefetch(&cm.leafs[-1 - child]);
    }
  }
  const planerec_t* plane = &n->plane;
  float t1;
  float t2;
  float offset;
  if (plane->axisType < 3) {
    t1 = p1[plane->axisType] - plane->dist;
    t2 = p2[plane->axisType] - plane->dist;
    offset = tw->extents[plane->axisType];
  } else {
    t1 = Math_DotVectors(plane->normal, p1) - plane->dist;
    t2 = Math_DotVectors(plane->normal, p2) - plane->dist;
    offset = tw->isPoint ? 0 : NONAXIAL_BOX_OFFSET;
  }

  // Wholly on one side: only that child can be hit.
  if (t1 >= offset + 1 && t2 >= offset + 1) {
    CM_SweepTree(tw, n->children[0], p1f, p2f, p1, p2);
    return;
  }
  if (t1 < -offset - 1 && t2 < -offset - 1) {
    CM_SweepTree(tw, n->children[1], p1f, p2f, p1, p2);
    return;
  }

  // Split the move at the plane, each part reaching 0.125 past it.
  int side;
  float frac;
  float frac2;
  if (t1 < t2) {
    const float idist = 1.0f / (t1 - t2);
    side = 1;
    frac2 = (t1 + offset + SURFACE_CLIP_EPSILON) * idist;
    frac = (t1 - offset + SURFACE_CLIP_EPSILON) * idist;
  } else if (t1 > t2) {
    const float idist = 1.0f / (t1 - t2);
    side = 0;
    frac2 = (t1 - offset - SURFACE_CLIP_EPSILON) * idist;
    frac = (t1 + offset + SURFACE_CLIP_EPSILON) * idist;
  } else {
    side = 0;
    frac = 1;
    frac2 = 0;
  }

  frac = frac < 0 ? 0 : frac > 1 ? 1 : frac;
  float midf = p1f + (p2f - p1f) * frac;
  vec3f_t mid;
  for (int i = 0; i < 3; i++) {
    mid[i] = p1[i] + frac * (p2[i] - p1[i]);
  }
  CM_SweepTree(tw, n->children[side], p1f, midf, p1, mid);

  frac2 = frac2 < 0 ? 0 : frac2 > 1 ? 1 : frac2;
  midf = p1f + (p2f - p1f) * frac2;
  for (int i = 0; i < 3; i++) {
    mid[i] = p1[i] + frac2 * (p2[i] - p1[i]);
  }
  CM_SweepTree(tw, n->children[side ^ 1], midf, p2f, mid, p2);
}

void SetUpCapsule(capsule_t* capsule, int use, const vec3f_t halfSize) {
  capsule->use = use;
  capsule->radius = halfSize[0] <= halfSize[2] ? halfSize[0] : halfSize[2];
  capsule->halfHeight = halfSize[2];
  capsule->offset[0] = 0;
  capsule->offset[1] = 0;
  capsule->offset[2] = capsule->halfHeight - capsule->radius;
}

}  // namespace

void CM_SweepLeaf(tracework_t* tw, const cmleaf_t* leaf) { SweepLeaf(tw, leaf, anybrush_t()); }

void CM_LeafPositionTest(tracework_t* tw, const cmleaf_t* leaf) { LeafPositionTest(tw, leaf, anybrush_t()); }

void CM_TraceCore(traceresult_t* results, const vec3f_t start, const vec3f_t end, const vec3f_t mins,
                  const vec3f_t maxs, cmhandle_t model, const vec3f_t origin, int contentMask, int capsule,
                  const capsule_t* givenCapsule) {
  const cmsubmodel_t* cmod = CM_ClipHandleToModel(model);
  cm.checkStamp++;
  cm_traceCount++;

  // Only the result starts cleared; every other field of the work record is set below
  // before anything reads it (clearing the whole record cost a fifth of a short trace).
  tracework_t tw;
  memset(&tw.result, 0, sizeof(tw.result));
  tw.result.hitFraction = 1;
  Math_CopyVector(origin, tw.modelOrigin);
  if (!cm.numNodes) {
    *results = tw.result;
    return;
  }

  static const vec3f_t ZERO = {0, 0, 0};
  if (!mins) {
    mins = ZERO;
  }
  if (!maxs) {
    maxs = ZERO;
  }
  tw.contentMask = contentMask;
  tw.isPoint = 0;
  tw.extents[0] = tw.extents[1] = tw.extents[2] = 0;
  for (int i = 0; i < 3; i++) {
    const float offset = (mins[i] + maxs[i]) * 0.5f;
    tw.size[0][i] = mins[i] - offset;
    tw.size[1][i] = maxs[i] - offset;
    tw.start[i] = start[i] + offset;
    tw.end[i] = end[i] + offset;
  }

  if (givenCapsule) {
    tw.capsule = *givenCapsule;
  } else {
    SetUpCapsule(&tw.capsule, capsule, tw.size[1]);
  }

  for (int s = 0; s < 8; s++) {
    for (int i = 0; i < 3; i++) {
      tw.cornerOffsets[s][i] = tw.size[(s >> i) & 1][i];
    }
  }

  for (int i = 0; i < 3; i++) {
    // One min and one max instruction rather than a branch on the move's direction: minss
    // gives its first operand when it is the smaller, maxss when it is the larger, which is
    // what the comparisons "start < end" and "end > start" (the same test) pick.
    const float low = _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(tw.start[i]), _mm_set_ss(tw.end[i])));
    const float high = _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(tw.end[i]), _mm_set_ss(tw.start[i])));
    if (tw.capsule.use) {
      const float reach = std::fabs(tw.capsule.offset[i]) + tw.capsule.radius;
      tw.sweepMins[i] = low - reach;
      tw.sweepMaxs[i] = high + reach;
    } else {
      tw.sweepMins[i] = low + tw.size[0][i];
      tw.sweepMaxs[i] = high + tw.size[1][i];
    }
  }

  if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
    if (model == 0) {
      CM_WorldPositionTest(&tw);
    } else if (IsTempHandle(model, TEMP_CAPSULE_HANDLE)) {
      if (tw.capsule.use) {
        CM_CapsuleInCapsuleTest(&tw);
      } else {
        CM_BoxInCapsuleTest(&tw);
      }
    } else {
      CM_LeafPositionTest(&tw, &cmod->leaf);
    }
  } else {
    tw.isPoint = tw.size[0][0] == 0 && tw.size[0][1] == 0 && tw.size[0][2] == 0;
    if (!tw.isPoint) {
      Math_CopyVector(tw.size[1], tw.extents);
    }
    if (model == 0) {
      CM_SweepTree(&tw, 0, 0, 1, tw.start, tw.end);
    } else if (IsTempHandle(model, TEMP_CAPSULE_HANDLE)) {
      if (tw.capsule.use) {
        CM_SweepCapsuleCapsule(&tw);
      } else {
        CM_SweepBoxCapsule(&tw);
      }
    } else {
      CM_SweepLeaf(&tw, &cmod->leaf);
    }
  }

  if (tw.result.hitFraction == 1) {
    Math_CopyVector(end, tw.result.stopPoint);
  } else {
    for (int i = 0; i < 3; i++) {
      tw.result.stopPoint[i] = start[i] + tw.result.hitFraction * (end[i] - start[i]);
    }
  }
  *results = tw.result;
}

void CM_TraceBox(traceresult_t* results, const vec3f_t start, const vec3f_t end, const vec3f_t mins, const vec3f_t maxs,
                 cmhandle_t model, int contentMask, int capsule) {
  static const vec3f_t ORIGIN = {0, 0, 0};
  CM_TraceCore(results, start, end, mins, maxs, model, ORIGIN, contentMask, capsule, nullptr);
}

void CM_TraceBoxTransformed(traceresult_t* results, const vec3f_t start, const vec3f_t end, const vec3f_t mins,
                            const vec3f_t maxs, cmhandle_t model, int contentMask, const vec3f_t origin,
                            const vec3f_t angles, int capsule) {
  static const vec3f_t ZERO = {0, 0, 0};
  if (!mins) {
    mins = ZERO;
  }
  if (!maxs) {
    maxs = ZERO;
  }
  vec3f_t size[2];
  vec3f_t localStart;
  vec3f_t localEnd;
  for (int i = 0; i < 3; i++) {
    const float offset = (mins[i] + maxs[i]) * 0.5f;
    size[0][i] = mins[i] - offset;
    size[1][i] = maxs[i] - offset;
    localStart[i] = start[i] + offset - origin[i];
    localEnd[i] = end[i] + offset - origin[i];
  }

  const bool rotated = !IsTempHandle(model, TEMP_BOX_HANDLE) && (angles[0] || angles[1] || angles[2]);

  capsule_t shape;
  SetUpCapsule(&shape, capsule, size[1]);
  const float reach = shape.offset[2];

  vec3f_t matrix[3];
  if (rotated) {
    vec3f_t right;
    Math_AnglesToVectors(angles, matrix[0], right, matrix[2]);
    Math_ScaleVector(right, -1, matrix[1]);
    vec3f_t turned;
    for (int i = 0; i < 3; i++) {
      turned[i] = Math_DotVectors(localStart, matrix[i]);
    }
    Math_CopyVector(turned, localStart);
    for (int i = 0; i < 3; i++) {
      turned[i] = Math_DotVectors(localEnd, matrix[i]);
    }
    Math_CopyVector(turned, localEnd);
    // The capsule stays upright in the world: its axis is the world's up seen from the model.
    for (int i = 0; i < 3; i++) {
      shape.offset[i] = matrix[i][2] * reach;
    }
  }

  CM_TraceCore(results, localStart, localEnd, size[0], size[1], model, origin, contentMask, capsule, &shape);

  if (rotated && results->hitFraction != 1) {
    const float* n = results->hitPlane.normal;
    vec3f_t world;
    for (int i = 0; i < 3; i++) {
      world[i] = matrix[0][i] * n[0] + matrix[1][i] * n[1] + matrix[2][i] * n[2];
    }
    Math_CopyVector(world, results->hitPlane.normal);
  }

  for (int i = 0; i < 3; i++) {
    results->stopPoint[i] = start[i] + results->hitFraction * (end[i] - start[i]);
  }
}
