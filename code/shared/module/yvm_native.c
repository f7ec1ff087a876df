/* The native build's half of the module interface: the engine hands its system-call entry to
   dllEntry once, right after loading the library. */
#include "yvm_module.h"

intptr_t (*yvm_engineCall)(intptr_t number, ...);

__attribute__((visibility("default"))) void dllEntry(intptr_t (*entry)(intptr_t number, ...)) {
  yvm_engineCall = entry;
}
