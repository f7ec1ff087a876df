// The sort of a view's draw surfaces, ascending by key and stable.
#pragma once

#include "renderer/r_scene.h"

// Sorts the first count surfaces (at most MAX_FRAME_DRAWSURFS, the number it returns).
int R_RadixSortDrawSurfs(sortedsurf_t* list, int count);
