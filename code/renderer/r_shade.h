// The shader calculations on the tesselator's arrays: wave tables and waves, value noise,
// vertex deformations, colour and alpha generators with the fog adjustment, texture
// coordinate generators and modifiers, and the fog coordinates shared with the fog pass.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>

#include "renderer/r_shader.h"

constexpr int NOISE_SIZE = 256;

// The value noise tables, the same on every machine: a private 15-bit generator.
struct rnoise_t {
  float values[NOISE_SIZE];
  int32_t perm[NOISE_SIZE];
};
extern rnoise_t r_noise;

// The 15-bit generator behind the noise: x = x * 214013 + 2531011, (x >> 16) & 0x7fff.
struct noiserandom_t {
  uint32_t state;
  int Next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7fff);
  }
};

// The nearest integer, ties to even (the default rounding mode), as lrintf gives it on this
// platform, and with the same answer past the range; one instruction instead of a call.
inline int64_t R_Nearest(float value) { return _mm_cvtss_si64(_mm_set_ss(value)); }

// A value truncated toward zero, as a table index: past any integer (or not finite) it keeps only
// low bits, which is all that a masked index reads.
inline int R_TruncatedIndex(float value) {
  if (value > -2147483648.0f && value < 2147483648.0f) {
    return static_cast<int>(value);
  }
  if (!std::isfinite(value)) {
    return 0;
  }
  return static_cast<int>(std::fmod(std::trunc(static_cast<double>(value)), 1024.0));
}

void R_BuildNoiseTable();
float R_Noise4(float x, float y, float z, float t);

// The table of a wave function; any other function is a drop error naming the batch's shader.
const float* TableForFunc(int func);
float R_EvalWave(const wavedesc_t& wave);
float R_EvalWaveClamped(const wavedesc_t& wave);

void RB_DeformGeometry();
void RB_ComputeColors(const stagerec_t* stage);
void RB_ComputeTexCoords(const stagerec_t* stage);
// Whether a bundle's coordinates are the batch's own surface or lightmap coordinates,
// unmodified: the iterators then send tess.texCoords itself (stride 16) rather than a copy.
bool RB_BundleSendsBatchCoords(const texbundle_t& bundle);
// RB_ComputeTexCoords for the bundles whose coordinates are not sent straight.
void RB_ComputeSentTexCoords(const stagerec_t* stage);
void RB_DiffuseLightColors(uint8_t (*out)[4]);
// Fog coordinates for the batch's fog volume; false (and nothing written) without one.
bool RB_FogTexCoords(float (*out)[2]);

// One camera-facing quad appended to the batch: 4 vertexes and 6 indexes.
void RB_StampQuadTexCoords(const float origin[3], const float left[3], const float up[3], const uint8_t color[4],
                           float s1, float t1, float s2, float t2);
void RB_StampQuad(const float origin[3], const float left[3], const float up[3], const uint8_t color[4]);
