// Questions about the loaded level's tree: the leaf of a point, a cluster's visibility row,
// and the potential visibility between two points.
#pragma once

#include <cstdint>

#include "common/lib/mathlib.h"

struct bspnode_t;

// The leaf the point lies in; a drop error with no level loaded.
const bspnode_t* R_PointInLeaf(const vec3f_t point);
// The cluster's row of visible clusters; every cluster visible without visibility data or
// for a cluster outside the level's.
const uint8_t* R_ClusterVis(int cluster);
int RE_PointsInPVS(const float first[3], const float second[3]);
