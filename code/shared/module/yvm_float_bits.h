/* A float's 32 bits and back, for the module library's own sources (yvm_helpers.c,
   yvm_math.c). */
#ifndef YVM_FLOAT_BITS_H
#define YVM_FLOAT_BITS_H

#include <stdint.h>

static inline uint32_t Bits(float f) {
  union {
    float f;
    uint32_t u;
  } v;
  v.f = f;
  return v.u;
}

static inline float FromBits(uint32_t u) {
  union {
    float f;
    uint32_t u;
  } v;
  v.u = u;
  return v.f;
}

#endif
