// Decal marks: the pieces of the loaded world's surfaces that a convex polygon, pushed along
// a projection, covers, for the client game to build its mark polygons from.
#pragma once

#include "shared/render_records.h"

// The fragments (runs of points in `points`) of the world's faces and grids that the
// polygon covers when moved along `projection`; how many were written (0 without a world or
// for fewer than 3 points).
int RE_MarkDecalFragments(int pointCount, const float (*polygon)[3], const float projection[3], int maxPoints,
                          float (*points)[3], int maxFragments, decalfragment_t* fragments);
