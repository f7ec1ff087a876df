// The sky's working state: the part of each face of the cube around the eye that the batch's
// sky triangles cover, and the cloud layer's texture coordinates on the 9 x 9 grid of each
// face. The stage iterator and the cloud coordinates are declared with the shaders.
#pragma once

#include "common/lib/mathlib.h"

constexpr int SKY_SUBDIVISIONS = 8;
constexpr int SKY_HALF_SUBDIVISIONS = SKY_SUBDIVISIONS / 2;
constexpr int SKY_GRID = SKY_SUBDIVISIONS + 1;
constexpr int SKY_MAX_CLIP_VERTS = 64;
constexpr float SKY_CLOUD_RADIUS = 4096.0f;  // the world's radius under the cloud sphere

struct rsky_t {
  float faceMins[6][2];  // visible rectangle of each face in face coordinates (-1..1)
  float faceMaxs[6][2];
  float cloudTexCoords[6][SKY_GRID][SKY_GRID][2];  // [face][t][s]
};

extern rsky_t rsky;

// Empties every face's rectangle.
void R_ClearSkyFaces();
// Widens the face rectangles by a polygon of points relative to the eye, clipped against the
// six planes from `stage` on. More than 62 points is a drop error.
void R_ClipSkyPolygon(int count, const vec3f_t* points, int stage);
// The point of face `face` at face coordinates (s, t) on a cube of half-size `size`.
void R_SkyFacePoint(int face, float s, float t, float size, vec3f_t out);
