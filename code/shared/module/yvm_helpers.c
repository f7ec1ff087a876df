/* The runtime helpers of bytecode modules: operations WebAssembly has and the bytecode lacks
   (square root, rounding, bit counts, float to unsigned, and doubles in memory, which are
   kept as IEEE doubles while the bytecode computes them as floats). wasm2yvm calls them in
   place of those instructions, so they are written with 32-bit integer and float operations
   that do not compile back into the instruction they stand in for. Results are bit for bit
   what x86-64 gives, NaNs included, so that bytecode and native modules agree. */
#include <stdint.h>

#include "yvm_float_bits.h"

#if defined(__wasm__)
#define YVM_HELPER(name) __attribute__((export_name(#name))) name
#else
#define YVM_HELPER(name) name
#endif

typedef uint32_t u32;
typedef int32_t s32;

static u32 LoadWord(const unsigned char* p) {
  return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

static void StoreWord(unsigned char* p, u32 w) {
  p[0] = (unsigned char)w;
  p[1] = (unsigned char)(w >> 8);
  p[2] = (unsigned char)(w >> 16);
  p[3] = (unsigned char)(w >> 24);
}

static u32 QuietNan(u32 b) { return b | 0x400000u; }

/* A double's bits (high and low words) rounded to the nearest float, ties to even. */
static u32 DoubleToFloat(u32 hi, u32 lo) {
  const u32 sign = hi & 0x80000000u;
  const u32 exponent = (hi >> 20) & 0x7ffu;
  const u32 top = hi & 0xfffffu;  /* the upper 20 of the 52 fraction bits */
  if (exponent == 0x7ffu) {
    if (top | lo) return sign | 0x7fc00000u | top << 3 | lo >> 29;
    return sign | 0x7f800000u;
  }
  if (exponent == 0) return sign;  /* double subnormals lie far below the float range */
  const s32 e = (s32)exponent - 1023 + 127;
  const u32 significand = 0x800000u | top << 3 | lo >> 29; /* 24 bits */
  const u32 rest = lo & 0x1fffffffu;                        /* the 29 bits rounded away */
  if (e >= 255) return sign | 0x7f800000u;
  if (e <= 0) {
    const s32 shift = 1 - e;
    if (shift > 24) return sign;
    const u32 kept = significand >> shift;
    const u32 dropped = significand & ((1u << shift) - 1);
    const u32 half = 1u << (shift - 1);
    const int up = dropped > half || (dropped == half && (rest != 0 || (kept & 1)));
    return sign | (kept + (u32)up);
  }
  u32 result = sign | (u32)e << 23 | (significand & 0x7fffffu);
  if (rest > 0x10000000u || (rest == 0x10000000u && (result & 1))) result++;  /* a carry may make it infinite */
  return result;
}

float YVM_HELPER(__yvm_f64_load)(const void* address) {
  const unsigned char* p = address;
  return FromBits(DoubleToFloat(LoadWord(p + 4), LoadWord(p)));
}

void YVM_HELPER(__yvm_f64_store)(void* address, float value) {
  const u32 b = Bits(value);
  const u32 sign = b & 0x80000000u;
  const u32 exponent = (b >> 23) & 0xffu;
  u32 fraction = b & 0x7fffffu;
  u32 hi;
  if (exponent == 0xffu) {
    if (fraction) fraction |= 0x400000u;
    hi = sign | 0x7ff00000u | fraction >> 3;
  } else if (exponent == 0) {
    if (!fraction) {
      hi = sign;
    } else {
      s32 e = -126;
      while (!(fraction & 0x800000u)) {
        fraction <<= 1;
        e--;
      }
      fraction &= 0x7fffffu;
      hi = sign | (u32)(e + 1023) << 20 | fraction >> 3;
    }
  } else {
    hi = sign | (exponent - 127 + 1023) << 20 | fraction >> 3;
  }
  unsigned char* p = address;
  StoreWord(p, fraction << 29);
  StoreWord(p + 4, hi);
}

float YVM_HELPER(__yvm_sqrtf)(float x) {
  const u32 b = Bits(x);
  if ((b & 0x7fffffffu) == 0) return x;                        /* -0 and +0 */
  if ((b & 0x7f800000u) == 0x7f800000u && (b & 0x7fffffu)) return FromBits(QuietNan(b));
  if (b & 0x80000000u) return FromBits(0xffc00000u);           /* the default NaN */
  if (b == 0x7f800000u) return x;
  s32 e;
  u32 m;
  if (b >> 23) {
    e = (s32)(b >> 23) - 127;
    m = 0x800000u | (b & 0x7fffffu);
  } else {
    e = -126;
    m = b;
    while (!(m & 0x800000u)) {
      m <<= 1;
      e--;
    }
  }
  if (e & 1) {
    m <<= 1;
    e--;
  }
  /* The root of M = m * 2^23 (up to 48 bits) lies in [2^23, 2^24). A few Newton steps in
     floats on m / 2^23 in [1, 4) come within a unit or two of it; the exact integer
     remainder M - root^2 then settles it. */
  const float v = (float)(s32)m * (1.0f / 8388608.0f);
  float y = FromBits((Bits(v) >> 1) + 0x1fbb4f2eu);
  for (int i = 0; i < 3; i++) y = 0.5f * (y + v / y);
  s32 root = (s32)(y * 8388608.0f);
  if (root < 0x800000) root = 0x800000;
  if (root > 0xffffff) root = 0xffffff;
  /* M - root^2 with 24-bit limbs: root = hi * 2^12 + lo. */
  const s32 hi = root >> 12, lo = root & 0xfff;
  const s32 cross = 2 * hi * lo;
  s32 low = (s32)((m & 1u) << 23) - lo * lo - ((cross & 0xfff) << 12);
  s32 high = (s32)(m >> 1) - hi * hi - (cross >> 12);
  high += low >> 24; /* arithmetic shift: the borrow */
  low &= 0xffffff;
  s32 remainder = high * 0x1000000 + low;
  while (remainder < 0) {
    root--;
    remainder += 2 * root + 1;
  }
  while (remainder > 2 * root) {
    remainder -= 2 * root + 1;
    root++;
  }
  if (remainder > root) root++; /* nearest: the exact half cannot occur */
  return FromBits(((u32)(e / 2 + 127) << 23) + (u32)root - 0x800000u);
}

/* Rounding: the fraction bits below the binary point of an |x| < 2^23. */
static s32 Exponent(u32 b) { return (s32)((b >> 23) & 0xffu) - 127; }

static float Integral(u32 b) {
  if (Exponent(b) == 128 && (b & 0x7fffffu)) return FromBits(QuietNan(b));
  return FromBits(b);
}

float YVM_HELPER(__yvm_truncf)(float x) {
  const u32 b = Bits(x);
  const s32 e = Exponent(b);
  if (e >= 23) return Integral(b);
  if (e < 0) return FromBits(b & 0x80000000u);
  return FromBits(b & ~(0x7fffffu >> e));
}

static float RoundAway(float x, int negative) {
  /* Rounds x toward -inf (negative = 1) or +inf (negative = 0). */
  const u32 b = Bits(x);
  const s32 e = Exponent(b);
  const int isNegative = (b & 0x80000000u) != 0;
  if (e >= 23) return Integral(b);
  if (e < 0) {
    if (!(b & 0x7fffffffu)) return x;
    if (isNegative == negative) return FromBits(negative ? 0xbf800000u : 0x3f800000u);
    return FromBits(b & 0x80000000u);
  }
  const u32 fraction = 0x7fffffu >> e;
  if (!(b & fraction)) return x;
  const u32 bumped = isNegative == negative ? b + fraction : b;
  return FromBits(bumped & ~fraction);
}

float YVM_HELPER(__yvm_floorf)(float x) { return RoundAway(x, 1); }
float YVM_HELPER(__yvm_ceilf)(float x) { return RoundAway(x, 0); }

float YVM_HELPER(__yvm_nearestf)(float x) {
  const u32 b = Bits(x);
  if (Exponent(b) >= 23) return Integral(b);
  /* Adding and taking away 2^23 rounds to the nearest integer, ties to even. */
  float a = FromBits(b & 0x7fffffffu);
  a = (a + 8388608.0f) - 8388608.0f;
  return FromBits(Bits(a) | (b & 0x80000000u));
}

/* WebAssembly's min and max: a NaN operand gives NaN, and -0 is below +0. */
float YVM_HELPER(__yvm_fminimumf)(float a, float b) {
  if (a != a) return FromBits(QuietNan(Bits(a)));
  if (b != b) return FromBits(QuietNan(Bits(b)));
  if (a == b) return FromBits(Bits(a) | Bits(b));
  return a < b ? a : b;
}

float YVM_HELPER(__yvm_fmaximumf)(float a, float b) {
  if (a != a) return FromBits(QuietNan(Bits(a)));
  if (b != b) return FromBits(QuietNan(Bits(b)));
  if (a == b) return FromBits(Bits(a) & Bits(b));
  return a > b ? a : b;
}

int YVM_HELPER(__yvm_clz)(u32 x) {
  if (!x) return 32;
  int n = 0;
  if (!(x & 0xffff0000u)) { n += 16; x <<= 16; }
  if (!(x & 0xff000000u)) { n += 8; x <<= 8; }
  if (!(x & 0xf0000000u)) { n += 4; x <<= 4; }
  if (!(x & 0xc0000000u)) { n += 2; x <<= 2; }
  if (!(x & 0x80000000u)) n += 1;
  return n;
}

int YVM_HELPER(__yvm_ctz)(u32 x) {
  if (!x) return 32;
  int n = 0;
  if (!(x & 0xffffu)) { n += 16; x >>= 16; }
  if (!(x & 0xffu)) { n += 8; x >>= 8; }
  if (!(x & 0xfu)) { n += 4; x >>= 4; }
  if (!(x & 0x3u)) { n += 2; x >>= 2; }
  if (!(x & 0x1u)) n += 1;
  return n;
}

int YVM_HELPER(__yvm_popcount)(u32 x) {
  /* By nibbles from a table: the compiler recognises the usual bit tricks as popcount. */
  static const unsigned char kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
  int n = 0;
  for (int i = 0; i < 8; i++, x >>= 4) n += kBits[x & 15u];
  return n;
}

u32 YVM_HELPER(__yvm_f32_to_u32)(float f) {
  if (f >= 2147483648.0f) return (u32)(s32)(f - 2147483648.0f) + 0x80000000u;
  return (u32)(s32)f;
}
