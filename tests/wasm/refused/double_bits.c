/* The 64 bits of a double taken apart, which a float cannot give. */
#include "yvm_module.h"

YVM_ENTRY intptr_t vmMain(int command) {
  union {
    double d;
    unsigned long long bits;
  } u;
  volatile double value = command * 0.5;
  u.d = value;
  return (intptr_t)(u.bits >> 52);
}
