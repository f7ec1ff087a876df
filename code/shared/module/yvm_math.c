/* The module library's own math functions for bytecode builds (math.h): single precision,
   accurate to a few units in the last place over the ranges games use. The functions the
   module maps to engine system calls (YVM_MATH_GAME, _CGAME, _UI) are left out here, so this
   file is compiled with the module's own definitions. */
#include "math.h"

#include <stdint.h>

#include "yvm_float_bits.h"

/* x times 2^k, for k in the float exponent range and a little beyond. */
static float Scale(float x, int k) {
  while (k > 127) {
    x *= 1.7014118e38f; /* 2^127 */
    k -= 127;
  }
  while (k < -126) {
    x *= 1.1754944e-38f; /* 2^-126 */
    k += 126;
  }
  return x * FromBits((uint32_t)(k + 127) << 23);
}

#if !defined(YVM_MATH_SIN)
/* x reduced by the nearest multiple k of pi/2 into [-pi/4, pi/4], k modulo 4. */
static float Reduce(float x, int* quadrant) {
  const float k = __builtin_floorf(x * 0.63661977f + 0.5f);
  *quadrant = (int)((int32_t)k & 3);
  return ((x - k * 1.5703125f) - k * 4.8351287841796875e-4f) - k * 3.13916473e-7f;
}

static float SinPoly(float r) {
  const float z = r * r;
  return r + r * z * (-1.6666654611e-1f + z * (8.3321608736e-3f + z * -1.9515295891e-4f));
}

static float CosPoly(float r) {
  const float z = r * r;
  return 1.0f - 0.5f * z + z * z * (4.166664568298827e-2f + z * (-1.388731625493765e-3f + z * 2.443315711809948e-5f));
}

float sinf(float x) {
  if (!__builtin_isfinite(x)) return x - x;
  int quadrant;
  const float r = Reduce(x, &quadrant);
  switch (quadrant) {
    case 0: return SinPoly(r);
    case 1: return CosPoly(r);
    case 2: return -SinPoly(r);
    default: return -CosPoly(r);
  }
}

float cosf(float x) {
  if (!__builtin_isfinite(x)) return x - x;
  int quadrant;
  const float r = Reduce(x, &quadrant);
  switch (quadrant) {
    case 0: return CosPoly(r);
    case 1: return -SinPoly(r);
    case 2: return -CosPoly(r);
    default: return SinPoly(r);
  }
}
#endif

float tanf(float x) { return sinf(x) / cosf(x); }

/* The arc tangent on [-tan(pi/8), tan(pi/8)]. */
static float AtanPoly(float x) {
  const float z = x * x;
  const float w = z * z;
  const float odd = z * (3.3333334327e-01f + w * (1.4285714924e-01f + w * (9.0908870101e-02f + w * (6.6610731184e-02f + w * 4.9768779427e-02f))));
  const float even = w * (-1.9999998808e-01f + w * (-1.1111110449e-01f + w * (-7.6918758452e-02f + w * -5.8335702866e-02f)));
  return x - x * (odd + even);
}

float atanf(float x) {
  if (__builtin_isnan(x)) return x;
  const float a = __builtin_fabsf(x);
  float result;
  if (a > 2.4142135f) {
    result = 1.5707963f - AtanPoly(1.0f / a);
  } else if (a > 0.41421356f) {
    result = 0.78539816f + AtanPoly((a - 1.0f) / (a + 1.0f));
  } else {
    result = AtanPoly(a);
  }
  return x < 0.0f ? -result : result;
}

#if !defined(YVM_MATH_SIN)
float atan2f(float y, float x) {
  if (__builtin_isnan(x) || __builtin_isnan(y)) return x + y;
  if (x == 0.0f && y == 0.0f) return __builtin_signbit(x) ? __builtin_copysignf(3.14159265f, y) : y;
  if (__builtin_isinf(x) && __builtin_isinf(y)) {
    return __builtin_copysignf(__builtin_signbit(x) ? 2.35619449f : 0.78539816f, y);
  }
  float angle;
  if (__builtin_fabsf(x) >= __builtin_fabsf(y)) {
    angle = atanf(y / x);
    if (x < 0.0f || (x == 0.0f && __builtin_signbit(x))) angle += __builtin_signbit(y) ? -3.14159265f : 3.14159265f;
  } else {
    angle = (y > 0.0f ? 1.5707963f : -1.5707963f) - atanf(x / y);
  }
  return angle;
}
#endif

float asinf(float x) {
  if (!(__builtin_fabsf(x) <= 1.0f)) return (x - x) / (x - x);
  return atan2f(x, __builtin_sqrtf((1.0f - x) * (1.0f + x)));
}

#if !defined(YVM_MATH_ACOS)
float acosf(float x) {
  if (!(__builtin_fabsf(x) <= 1.0f)) return (x - x) / (x - x);
  return atan2f(__builtin_sqrtf((1.0f - x) * (1.0f + x)), x);
}
#endif

float expf(float x) {
  if (__builtin_isnan(x)) return x;
  if (x > 88.72284f) return __builtin_inff();
  if (x < -103.97208f) return 0.0f;
  const float k = __builtin_floorf(x * 1.44269504f + 0.5f);
  const float r = (x - k * 0.693145752f) - k * 1.42860677e-6f;
  const float p = 1.0f + r * (1.0f + r * (0.5f + r * (1.6666667e-1f + r * (4.1666668e-2f + r * (8.3333333e-3f + r * 1.3888889e-3f)))));
  return Scale(p, (int)k);
}

float logf(float x) {
  if (__builtin_isnan(x) || x == __builtin_inff()) return x;
  if (x == 0.0f) return -__builtin_inff();
  if (x < 0.0f) return (x - x) / (x - x);
  int e = 0;
  if (x < 1.1754944e-38f) {
    x *= 16777216.0f; /* subnormal: 2^24 */
    e = -24;
  }
  const uint32_t b = Bits(x);
  e += (int)(b >> 23) - 127;
  float m = FromBits((b & 0x7fffffu) | 0x3f800000u); /* in [1, 2) */
  if (m > 1.41421356f) {
    m *= 0.5f;
    e++;
  }
  const float f = m - 1.0f;
  const float s = f / (2.0f + f);
  const float z = s * s;
  const float series = 2.0f * s * (1.0f + z * (0.33333334f + z * (0.2f + z * (0.14285715f + z * 0.11111111f))));
  return (float)e * 0.693145752f + (series + (float)e * 1.42860677e-6f);
}

float log2f(float x) { return logf(x) * 1.44269504f; }
float log10f(float x) { return logf(x) * 0.434294482f; }

float powf(float x, float y) {
  if (y == 0.0f || x == 1.0f) return 1.0f;
  if (__builtin_isnan(x) || __builtin_isnan(y)) return x + y;
  const float a = __builtin_fabsf(x);
  float sign = 1.0f;
  if (x < 0.0f) {
    if (__builtin_truncf(y) != y) return (x - x) / (x - x);
    /* An odd integer power keeps the sign (every float above 2^24 is even). */
    if (__builtin_fabsf(y) < 16777216.0f && ((int32_t)y & 1)) sign = -1.0f;
  }
  if (a == 0.0f) return y < 0.0f ? sign * __builtin_inff() : sign * 0.0f;
  return sign * expf(y * logf(a));
}

/* Exact: each subtraction of a power-of-two multiple of y loses nothing. */
float fmodf(float x, float y) {
  if (__builtin_isnan(x) || __builtin_isnan(y) || __builtin_isinf(x) || y == 0.0f) return (x - x) / (x - x) + y;
  float r = __builtin_fabsf(x);
  const float step = __builtin_fabsf(y);
  while (r >= step) {
    float t = step;
    while (t <= r * 0.5f) t *= 2.0f;
    r -= t;
  }
  return __builtin_copysignf(r, x);
}
