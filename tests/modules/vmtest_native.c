/* A native game module for the module manager's tests. It is C, built with exceptions
   enabled, so that an engine error raised inside one of its system calls unwinds through its
   frames. */
#include <stdint.h>
#include <string.h>

typedef intptr_t (*syscallfn_t)(intptr_t number, ...);

static syscallfn_t engineCall;

/* The engine reads the number and 15 arguments: pass them all. */
static intptr_t Trap(intptr_t number, intptr_t a, intptr_t b) {
  return engineCall(number, a, b, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0,
                    (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0, (intptr_t)0);
}

__attribute__((visibility("default"))) void dllEntry(syscallfn_t call) { engineCall = call; }

__attribute__((visibility("default"))) intptr_t vmMain(int command, intptr_t a1, intptr_t a2, intptr_t a3,
                                                       intptr_t a4, intptr_t a5, intptr_t a6, intptr_t a7,
                                                       intptr_t a8, intptr_t a9, intptr_t a10) {
  switch (command) {
    case 0: /* all ten arguments arrive, at full width */
      return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10;
    case 1: /* a system call with two arguments */
      return Trap(a1, a2, a3);
    case 2: { /* a host pointer into this module's own memory */
      char buffer[32];
      memset(buffer, 0, sizeof(buffer));
      Trap(a1, (intptr_t)buffer, (intptr_t)sizeof(buffer));
      return (intptr_t)strlen(buffer) * 1000 + buffer[0];
    }
    default:
      return -1;
  }
}
