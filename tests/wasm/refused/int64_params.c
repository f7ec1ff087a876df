/* A function that takes and returns 64-bit integers. */
#include "yvm_module.h"

__attribute__((noinline)) static long long Add64(long long a, long long b) { return a + b; }

YVM_ENTRY intptr_t vmMain(int command, intptr_t a) { return (intptr_t)Add64(command, a); }
