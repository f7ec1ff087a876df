// The tesselator's surface handlers: one per surface type, each appending the surface's
// vertexes and triangles to the current batch; and the level-of-detail error a grid may
// show at its distance.
#pragma once

#include <cstdint>

#include "common/lib/mathlib.h"

// The largest curve error a grid of that LoD sphere may leave out at its distance from the
// view.
float R_GridAllowedError(const vec3f_t lodCenter, float lodExtent);

// The handlers by surface type (the table rb_surfaceTable holds them).
void RB_SurfaceBad(int32_t* surface);
void RB_SurfaceSkip(int32_t* surface);
void RB_SurfaceFace(int32_t* surface);
void RB_SurfaceGrid(int32_t* surface);
void RB_SurfaceTriangles(int32_t* surface);
void RB_SurfacePolygon(int32_t* surface);
void RB_SurfaceMesh(int32_t* surface);
void RB_SurfaceFlare(int32_t* surface);
void RB_SurfaceEntity(int32_t* surface);
void RB_SurfaceDisplayList(int32_t* surface);

// The flare system's queue of the flares a view's surfaces register.
void RB_QueueFlare(void* surface, int batchFog, const vec3f_t point, const vec3f_t color, const vec3f_t normal);
