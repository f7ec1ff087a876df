/* <math.h> for game modules. A native build gets the C library's (include_next). A bytecode
   build gets functions of single precision (the bytecode has 32-bit floats only, so the
   double forms compute in float too):
     - square root, floor, ceiling, truncation, absolute value, minimum and maximum are the
       translator's exact operations (runtime helpers that give x86-64's results to the bit);
     - sine, cosine, arc tangent and square root (and, for the client game, arc cosine) are
       the engine's system calls when the module says which module it is: define
       YVM_MATH_GAME, YVM_MATH_CGAME or YVM_MATH_UI (on the command line, -DYVM_MATH_CGAME)
       before this header. The square root is then the processor's, answered by the VM
       without a call into the engine, far cheaper than the runtime helper and bit for bit
       the same. Otherwise, and for every other function, the module library's own
       (yvm_math.c), accurate to a few units in the last place, not bit-identical to a
       native build's C library. */
#ifndef YVM_MODULE_MATH_H
#define YVM_MODULE_MATH_H

#if !defined(__wasm__)
#include_next <math.h>
#else

#include "yvm_module.h"

#define M_PI 3.14159265358979323846
#define M_PI_2 1.57079632679489661923
#define HUGE_VALF __builtin_huge_valf()
#define HUGE_VAL __builtin_huge_val()
#define INFINITY __builtin_inff()
#define NAN __builtin_nanf("")
#define isnan(x) __builtin_isnan(x)
#define isinf(x) __builtin_isinf(x)
#define isfinite(x) __builtin_isfinite(x)
#define signbit(x) __builtin_signbit(x)

/* The engine's math system calls by module. */
#if defined(YVM_MATH_CGAME)
#include "cgame_api.h"
#define YVM_MATH_SIN CGTRAP_SINE
#define YVM_MATH_COS CGTRAP_COSINE
#define YVM_MATH_ATAN2 CGTRAP_ARC_TANGENT2
#define YVM_MATH_ACOS CGTRAP_ARC_COSINE
#define YVM_MATH_SQRT CGTRAP_SQUARE_ROOT
#elif defined(YVM_MATH_UI)
#include "ui_api.h"
#define YVM_MATH_SIN UITRAP_SINE
#define YVM_MATH_COS UITRAP_COSINE
#define YVM_MATH_ATAN2 UITRAP_ARC_TANGENT2
#define YVM_MATH_SQRT UITRAP_SQUARE_ROOT
#elif defined(YVM_MATH_GAME)
#include "game_api.h"
#define YVM_MATH_SIN GTRAP_SIN
#define YVM_MATH_COS GTRAP_COS
#define YVM_MATH_ATAN2 GTRAP_ATAN2
#define YVM_MATH_SQRT GTRAP_SQRT
#endif

#ifdef YVM_MATH_SIN
YVM_SYSCALL(YVM_MATH_SIN, float, sinf, (float x), x)
YVM_SYSCALL(YVM_MATH_COS, float, cosf, (float x), x)
YVM_SYSCALL(YVM_MATH_ATAN2, float, atan2f, (float y, float x), y, x)
#else
float sinf(float x);
float cosf(float x);
float atan2f(float y, float x);
#endif
#ifdef YVM_MATH_ACOS
YVM_SYSCALL(YVM_MATH_ACOS, float, acosf, (float x), x)
#else
float acosf(float x);
#endif

float tanf(float x);
float atanf(float x);
float asinf(float x);
float expf(float x);
float logf(float x);
float log2f(float x);
float log10f(float x);
float powf(float x, float y);
float fmodf(float x, float y);

#ifdef YVM_MATH_SQRT
/* The engine answers its square-root call inside the VM, at the cost of an instruction. */
YVM_SYSCALL(YVM_MATH_SQRT, float, sqrtf, (float x), x)
#else
static inline float sqrtf(float x) { return __builtin_sqrtf(x); }
#endif
static inline float fabsf(float x) { return __builtin_fabsf(x); }
static inline float floorf(float x) { return __builtin_floorf(x); }
static inline float ceilf(float x) { return __builtin_ceilf(x); }
static inline float truncf(float x) { return __builtin_truncf(x); }
static inline float fminf(float x, float y) { return __builtin_fminf(x, y); }
static inline float fmaxf(float x, float y) { return __builtin_fmaxf(x, y); }
static inline float roundf(float x) { return x < 0.0f ? -floorf(0.5f - x) : floorf(x + 0.5f); }
static inline float copysignf(float x, float y) { return __builtin_copysignf(x, y); }

/* The double forms, in single precision. */
static inline double sqrt(double x) { return sqrtf((float)x); }
static inline double fabs(double x) { return fabsf((float)x); }
static inline double floor(double x) { return floorf((float)x); }
static inline double ceil(double x) { return ceilf((float)x); }
static inline double trunc(double x) { return truncf((float)x); }
static inline double round(double x) { return roundf((float)x); }
static inline double fmin(double x, double y) { return fminf((float)x, (float)y); }
static inline double fmax(double x, double y) { return fmaxf((float)x, (float)y); }
static inline double sin(double x) { return sinf((float)x); }
static inline double cos(double x) { return cosf((float)x); }
static inline double tan(double x) { return tanf((float)x); }
static inline double atan(double x) { return atanf((float)x); }
static inline double atan2(double y, double x) { return atan2f((float)y, (float)x); }
static inline double asin(double x) { return asinf((float)x); }
static inline double acos(double x) { return acosf((float)x); }
static inline double exp(double x) { return expf((float)x); }
static inline double log(double x) { return logf((float)x); }
static inline double log10(double x) { return log10f((float)x); }
static inline double pow(double x, double y) { return powf((float)x, (float)y); }
static inline double fmod(double x, double y) { return fmodf((float)x, (float)y); }

#endif
#endif
