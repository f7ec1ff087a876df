/* A game module that makes one cheap system call (the argument count) over and over: the
   rate measures the way from the module into the server's system-call table and back. */
#include "game_api.h"
#include "yvm_module.h"

YVM_SYSCALL(GTRAP_CMD_ARGUMENT_COUNT, int, trap_ArgumentCount, (void))

static intptr_t Run(int command, const intptr_t* arguments) {
  if (command != 100) return 0;
  int sum = 0;
  for (int i = 0; i < (int)arguments[0]; i++) sum += trap_ArgumentCount();
  return sum;
}

YVM_MAIN(Run)
