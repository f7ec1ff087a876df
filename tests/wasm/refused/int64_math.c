/* 64-bit integer arithmetic inside a function with a 32-bit signature. */
#include "yvm_module.h"

__attribute__((noinline)) static int Mix(int a, int b) {
  volatile long long product = (long long)a * b;
  return (int)(product >> 7);
}

YVM_ENTRY intptr_t vmMain(int command, intptr_t a, intptr_t b) { return Mix(command, (int)(a + b)); }
