/* A native module for the client's host tests: every entry call becomes the system call of
   the same number, with the entry's arguments passed on unchanged. */
#include <stdint.h>

static intptr_t (*engineCall)(intptr_t number, ...);

__attribute__((visibility("default"))) void dllEntry(intptr_t (*entry)(intptr_t number, ...)) { engineCall = entry; }

__attribute__((visibility("default"))) intptr_t vmMain(int command, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                                                       intptr_t a5, intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9,
                                                       intptr_t a10) {
  return engineCall(command, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, (intptr_t)0, (intptr_t)0, (intptr_t)0,
                    (intptr_t)0, (intptr_t)0);
}
