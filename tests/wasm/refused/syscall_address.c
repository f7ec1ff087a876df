/* A system call used through a function pointer. */
#include "yvm_module.h"

YVM_SYSCALL(3, int, trap_Value, (int x), x)

YVM_ENTRY intptr_t vmMain(int command) {
  int (*volatile call)(int) = trap_Value;
  return call(command);
}
