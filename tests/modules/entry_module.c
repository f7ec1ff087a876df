/* A native module with both entry points: vmMain answers with the command plus its first
   argument, and command 7 makes a system call back into the engine. */
#include <stdint.h>

static intptr_t (*syscall_entry)(intptr_t number, ...);

void dllEntry(intptr_t (*entry)(intptr_t, ...)) { syscall_entry = entry; }

intptr_t vmMain(int command, intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                intptr_t a6, intptr_t a7, intptr_t a8, intptr_t a9) {
  (void)a1; (void)a2; (void)a3; (void)a4; (void)a5; (void)a6; (void)a7; (void)a8; (void)a9;
  if (command == 7) {
    return syscall_entry(a0, a1, a2);
  }
  return command + a0;
}
