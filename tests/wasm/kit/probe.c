/* A module from outside the project, built with the module kit alone (test_module_kit.cpp
   copies it to a scratch folder): its own definitions (PROBE_SCALE), include folder
   (probe_offset.h) and warnings, and the kit's math.h. */
#include <math.h>

#include "probe_offset.h"
#include "yvm_module.h"

static float Bits(intptr_t word) {
  union {
    int32_t i;
    float f;
  } u;
  u.i = (int32_t)word;
  return u.f;
}

static intptr_t FloatResult(float f) {
  union {
    int32_t i;
    float f;
  } u;
  u.f = f;
  return u.i;
}

static intptr_t Run(int command, const intptr_t* arguments) {
  const float x = Bits(arguments[0]);
  switch (command) {
    case 0: return PROBE_SCALE * (int)arguments[0] + PROBE_OFFSET;
    case 1: return FloatResult(sqrtf(x));
    case 2: return FloatResult(sinf(x));
    case 3: return FloatResult(cosf(x));
    case 4: return FloatResult(atan2f(x, 0.75f));
    case 5: return FloatResult(expf(x));
    case 6: return FloatResult(logf(x));
    case 7: return FloatResult(powf(x, 1.5f));
    case 8: return FloatResult(acosf(x / 8.0f));
    case 9: return FloatResult(fmodf(x, 0.7f));
    case 10: return FloatResult(floorf(x) + ceilf(-x) + fabsf(x - 3.0f));
    case 11: return FloatResult((float)tan(x * 0.25));
    default: return -1;
  }
}

YVM_MAIN(Run)
