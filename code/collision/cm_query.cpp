// Where a point or a box lies in the loaded tree: the leaf at a point, the leaves and brushes
// a box touches, and the content flags at a point (in the world or in a placed model).
#include "collision/cm_local.h"
#include "common/error.h"

// Walks down from a node to the leaf that holds the point and returns the leaf's number. Negative
// node numbers stand for leaves: -1 is leaf 0, -6 is leaf 5. A negative start node is decoded at
// once, and numbers out of range are drop errors.
int CM_PointLeafInNode(const vec3f_t point, int node) {
  if (node >= cm.numNodes || (node < 0 && ~node >= cm.numLeafs)) {
    Com_RaiseError(ERRC_DROP, "CM_PointLeafInNode: bad node %i", node);
  }
  while (node >= 0) {
    const cmnode_t* n = &cm.nodes[node];
    const planerec_t* plane = &n->plane;
    float d;
    // For an axial plane one coordinate takes the place of the dot product.
    if (plane->axisType < 3) {
      d = point[plane->axisType] - plane->dist;
    } else {
      d = Math_DotVectors(plane->normal, point) - plane->dist;
    }
    // A point exactly on the plane goes to children[0].
    node = d >= 0 ? n->children[0] : n->children[1];
  }
  cm_pointTestCount++;
  return -1 - node;
}

int CM_LeafAtPoint(const vec3f_t point) {
  if (!cm.numNodes) {
    return 0;
  }
  return CM_PointLeafInNode(point, 0);
}

// Hands the callback the negative code of each leaf the box reaches. It recurses only where the
// box straddles a plane; a box wholly on one side just moves down in the loop.
void CM_BoxLeafWalk(leafquery_t* query, int node) {
  while (node >= 0) {
    const cmnode_t* n = &cm.nodes[node];
    switch (Math_BoxPlaneSide(query->mins, query->maxs, &n->plane)) {
      case 1:
        node = n->children[0];
        break;
      case 2:
        node = n->children[1];
        break;
      default:
        CM_BoxLeafWalk(query, n->children[0]);
        node = n->children[1];
        break;
    }
  }
  query->callback(query, node);
}

void CM_CollectLeaf(leafquery_t* query, int node) {
  const int leaf = -1 - node;
  // The last leaf with a cluster is kept even when the list is full: callers use it when
  // the list overflowed.
  if (cm.leafs[leaf].cluster != -1) {
    query->lastLeaf = leaf;
  }
  // The walk goes on after an overflow, so lastLeaf can still change while the list keeps its
  // first maxCount leaves.
  if (query->count >= query->maxCount) {
    query->overflowed = 1;
    return;
  }
  static_cast<int*>(query->list)[query->count++] = leaf;
}

void CM_CollectBrushes(leafquery_t* query, int node) {
  const cmleaf_t* leaf = &cm.leafs[-1 - node];
  auto** list = static_cast<cmbrush_t**>(query->list);
  for (int k = 0; k < leaf->numBrushRefs; k++) {
    cmbrush_t* brush = &cm.brushes[cm.leafBrushes[leaf->firstBrushRef + k]];
    if (brush->checkStamp == cm.checkStamp) {
      continue;
    }
    // Stamped before the box test, so a brush that sits in several leaves is tested and listed
    // once per walk, whether or not it touches the box.
    brush->checkStamp = cm.checkStamp;
    bool touches = true;
    for (int axis = 0; axis < 3; axis++) {
      // Faces that only touch the box do not count.
      if (brush->mins[axis] >= query->maxs[axis] || brush->maxs[axis] <= query->mins[axis]) {
        touches = false;
      }
    }
    if (!touches) {
      continue;
    }
    if (query->count >= query->maxCount) {
      query->overflowed = 1;
      return;
    }
    list[query->count++] = brush;
  }
}

namespace {

// Runs both box queries. With no tree loaded, the count and lastLeaf stay 0. The overflow flag is
// not passed on: a count equal to listSize may mean that more were found.
int WalkBox(const vec3f_t mins, const vec3f_t maxs, void* list, int listSize,
            void (*callback)(leafquery_t*, int), int* lastLeaf) {
  // A new stamp makes brushes seen in earlier walks count as unvisited, with nothing to clear.
  cm.checkStamp++;
  leafquery_t query = {};
  Math_CopyVector(mins, query.mins);
  Math_CopyVector(maxs, query.maxs);
  query.list = list;
  query.maxCount = listSize;
  query.callback = callback;
  if (cm.numNodes) {
    CM_BoxLeafWalk(&query, 0);
  }
  if (lastLeaf) {
    *lastLeaf = query.lastLeaf;
  }
  return query.count;
}

}  // namespace

int CM_LeafsTouchingBox(const vec3f_t mins, const vec3f_t maxs, int* list, int listSize, int* lastLeaf) {
  return WalkBox(mins, maxs, list, listSize, CM_CollectLeaf, lastLeaf);
}

int CM_BrushesTouchingBox(const vec3f_t mins, const vec3f_t maxs, cmbrush_t** list, int listSize) {
  return WalkBox(mins, maxs, list, listSize, CM_CollectBrushes, nullptr);
}

// Boxes up to MARGIN apart still overlap: an edge at 10 meets one at 10.1 but not one at 10.25.
int CM_BoxesOverlap(const vec3f_t mins1, const vec3f_t maxs1, const vec3f_t mins2, const vec3f_t maxs2) {
  constexpr float MARGIN = 0.125f;
  for (int axis = 0; axis < 3; axis++) {
    if (maxs1[axis] < mins2[axis] - MARGIN || mins1[axis] > maxs2[axis] + MARGIN) {
      return 0;
    }
  }
  return 1;
}

int CM_BoxHoldsPoint(const vec3f_t mins, const vec3f_t maxs, const vec3f_t point) {
  return CM_BoxesOverlap(mins, maxs, point, point);
}

// Model 0 means the world, where the tree finds the leaf. Another handle uses the single leaf of
// its model, so the point must already be in that model's space.
int CM_ContentsAtPoint(const vec3f_t point, cmhandle_t model) {
  if (!cm.numNodes) {
    return 0;
  }
  const cmleaf_t* leaf;
  if (model) {
    leaf = &CM_ClipHandleToModel(model)->leaf;
  } else {
    leaf = &cm.leafs[CM_LeafAtPoint(point)];
  }
  int contents = 0;
  for (int k = 0; k < leaf->numBrushRefs; k++) {
    const cmbrush_t* brush = &cm.brushes[cm.leafBrushes[leaf->firstBrushRef + k]];
    // A quick rejection that lets points within the margin through; the sides below decide
    // exactly.
    if (!CM_BoxHoldsPoint(brush->mins, brush->maxs, point)) {
      continue;
    }
    bool inside = true;
    for (int i = 0; i < brush->numSides; i++) {
      const planerec_t* plane = brush->sides[i].plane;
      // A point exactly on a side is inside.
      if (Math_DotVectors(point, plane->normal) > plane->dist) {
        inside = false;
        break;
      }
    }
    if (inside) {
      // Where brushes overlap, their flags are combined.
      contents |= brush->contents;
    }
  }
  return contents;
}

int CM_TransformedContentsAtPoint(const vec3f_t point, cmhandle_t model, const vec3f_t origin,
                                  const vec3f_t angles) {
  vec3f_t local;
  for (int axis = 0; axis < 3; axis++) {
    local[axis] = point[axis] - origin[axis];
  }
  // The temporary box is never rotated.
  if (model != TEMP_BOX_HANDLE && (angles[0] || angles[1] || angles[2])) {
    vec3f_t forward;
    vec3f_t right;
    vec3f_t up;
    Math_AnglesToVectors(angles, forward, right, up);
    vec3f_t turned;
    // Projects the offset on the model's axes. The second axis points left, hence the minus: with
    // forward (0,1,0) and right (1,0,0), the offset (0,10,0) becomes (10,0,0).
    turned[0] = Math_DotVectors(local, forward);
    turned[1] = -Math_DotVectors(local, right);
    turned[2] = Math_DotVectors(local, up);
    Math_CopyVector(turned, local);
  }
  return CM_ContentsAtPoint(local, model);
}
