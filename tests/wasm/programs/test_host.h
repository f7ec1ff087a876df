/* The system calls that the test programs' host (tests/wasm/wasm_host.cpp) answers, and the
   check macro the programs report through. Each program runs all its checks for command 0. */
#ifndef TEST_HOST_H
#define TEST_HOST_H

#include "yvm_module.h"

YVM_SYSCALL_VOID(0, host_print, (const char* text), text)
/* Counts a failure when ok is 0; the transcript gets the label and both values either way. */
YVM_SYSCALL_VOID(1, host_check, (const char* label, int ok, int got, int want), label, ok, got, want)
YVM_SYSCALL_VOID(2, host_report_float, (const char* label, float value), label, value)
YVM_SYSCALL(3, int, host_sum15,
            (int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12,
             int a13, int a14, int a15),
            a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15)
/* Calls this module's vmMain again with command and argument, from inside the system call. */
YVM_SYSCALL(4, intptr_t, host_call_module, (int command, intptr_t argument), command, argument)
YVM_SYSCALL(5, float, host_scale, (float x, int times, float y), x, times, y)
/* Writes length bytes of value into the module's buffer; returns the sum of the old bytes. */
YVM_SYSCALL(6, int, host_fill, (void* buffer, int length, int value), buffer, length, value)
/* Stops the module with a drop error. */
YVM_SYSCALL_VOID(7, host_fail, (const char* text), text)

#define CHECK(label, got, want)                      \
  do {                                               \
    const int got_ = (int)(got);                     \
    const int want_ = (int)(want);                   \
    host_check(label, got_ == want_, got_, want_);   \
  } while (0)

/* Keeps the optimiser from folding a test's inputs into constants. */
static inline int opaque(int x) {
  volatile int v = x;
  return v;
}
static inline float opaquef(float x) {
  volatile float v = x;
  return v;
}

#endif
