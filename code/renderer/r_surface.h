// The tesselator's surface handlers: one per surface type, each appending the surface's
// vertexes and triangles to the current batch; the camera-facing quad that sprites and
// shader deforms stamp; and the level-of-detail error a grid may show at its distance.
#pragma once

#include <cstdint>

#include "common/lib/mathlib.h"

void RB_StampQuadTexCoords(const vec3f_t origin, const vec3f_t left, const vec3f_t up, const uint8_t color[4],
                           float s1, float t1, float s2, float t2);
void RB_StampQuad(const vec3f_t origin, const vec3f_t left, const vec3f_t up, const uint8_t color[4]);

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
