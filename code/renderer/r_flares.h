// Light flares: the pool of glows that the world's flare surfaces register while a view is
// drawn, each tested against the depth buffer at the view's end, faded in or out over time
// and drawn as a square in window pixels.
#pragma once

#include <cstdint>

#include "common/lib/mathlib.h"

constexpr int MAX_FLARE_SLOTS = 128;
// A flare is hidden when the depth buffer holds something this much nearer than its point.
constexpr float FLARE_DEPTH_TOLERANCE = 24.0f;

struct lightflare_t {
  lightflare_t* next;  // in the active or the free list
  int32_t addedFrame;  // the view's frame counter when last added
  int32_t inPortal;    // added in a portal or mirror view
  int32_t sceneNum;    // the view's scene number when added
  const void* surface;  // the surface record that added it
  int32_t batchFog;
  int32_t fadeTime;  // scene time (ms) when the current fade began
  int32_t visible;   // the last depth test's answer
  float drawIntensity;  // 0..1; above 0 while fading out
  int32_t windowX, windowY;
  float eyeZ;  // negative in front of the eye
  vec3f_t origin;
  vec3f_t color;  // scaled by the facing
};

struct rflares_t {
  lightflare_t pool[MAX_FLARE_SLOTS];
  lightflare_t* active;
  lightflare_t* free;
  int coeff;            // r_flareCoeff as an integer, 150 for 0
  int coeffChangeCount;  // r_flareCoeff's change count when it was last read
};

extern rflares_t rflares;
