// Questions about the loaded level's tree: the leaf a point lies in, a cluster's visibility
// row, and whether one point may see another.
#include "renderer/r_local.h"
#include "renderer/r_world_query.h"
#include "renderer/r_world.h"

const bspnode_t* R_PointInLeaf(const vec3f_t point) {
  const bspworld_t* world = rworld.current;
  if (!world) {
    R_Error(ERRC_DROP, "R_PointInLeaf: bad model");
  }
  const bspnode_t* node = world->nodes;
  while (node->contents == -1) {
    const float side = Math_DotVectors(point, node->plane->normal) - node->plane->dist;
    node = node->children[side > 0 ? 0 : 1];
  }
  return node;
}

const uint8_t* R_ClusterVis(int cluster) {
  const bspworld_t* world = rworld.current;
  if (!world->clusterRows || cluster < 0 || cluster >= world->clusterCount) {
    return world->allVisibleRow;
  }
  return world->clusterRows + static_cast<size_t>(cluster) * static_cast<size_t>(world->clusterRowBytes);
}

int RE_PointsInPVS(const float first[3], const float second[3]) {
  const int from = R_PointInLeaf(first)->cluster;
  const int to = R_PointInLeaf(second)->cluster;
  // A point in no cluster sees nothing: outside the world, no row belongs to it.
  if (from < 0 || to < 0) {
    return 0;
  }
  const uint8_t* row = R_ClusterVis(from);
  return (row[to >> 3] >> (to & 7)) & 1;
}
